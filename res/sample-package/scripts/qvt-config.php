<?php
// Configuration script: the installer uploads it into its work folder and asks it about the
// web server with "?cmd=COMMAND". Booleans are answered as 1 or 0.
header('Content-Type: text/plain');

// Only the installer that placed this script may use it: each of its requests carries the run's
// secret in the "X-Qvt-Secret" header, and qvt-secret.php beside this script returns the SHA-256
// digest of that secret. Any other request is refused with HTTP 403 before anything is done.
function qvt_from_installer()
{
    $file = __DIR__ . '/qvt-secret.php';
    if (!is_file($file) || is_link($file)) {
        return false;
    }
    $digest = include $file;
    $secret = isset($_SERVER['HTTP_X_QVT_SECRET']) ? $_SERVER['HTTP_X_QVT_SECRET'] : '';
    if (!is_string($digest) || strlen($digest) !== 64 || !is_string($secret) || $secret === '') {
        return false;
    }
    return hash_equals($digest, hash('sha256', $secret));
}

if (!qvt_from_installer()) {
    http_response_code(403);
    echo "QVT-REFUSED: the request does not carry the installer's secret";
    exit;
}

function qvt_bool($value)
{
    echo $value ? '1' : '0';
}

function qvt_ini_on($name)
{
    $v = strtolower((string) ini_get($name));
    return $v === '1' || $v === 'on' || $v === 'yes' || $v === 'true';
}

// A relative path of plain components: no "..", no absolute path, no back-slash or zero byte.
function qvt_safe_relative($path)
{
    if ($path === '' || $path[0] === '/' || strpos($path, '\\') !== false || strpos($path, "\0") !== false) {
        return false;
    }
    foreach (explode('/', $path) as $part) {
        if ($part === '' || $part === '.' || $part === '..') {
            return false;
        }
    }
    return true;
}

// The member names of a tar.gz file as they stand in its headers (PharData tidies names such as
// "../x" before showing them, so they are read here); folders end with "/". False when the file is not a whole tar.gz
// archive, or when it holds a link or device: loaders come as files and folders only.
function qvt_tar_names($file)
{
    $gz = @gzopen($file, 'rb');
    if (!$gz) {
        return false;
    }
    $names = [];
    $long_name = null;
    $ok = false;
    while (strlen($header = gzread($gz, 512)) === 512) {
        if (trim($header, "\0") === '') {
            $ok = true;
            break;
        }
        $size = octdec(trim(substr($header, 124, 12), " \0"));
        $type = $header[156];
        $data_blocks = intdiv($size + 511, 512);
        if ($type === 'L') {
            $long_name = rtrim(gzread($gz, $data_blocks * 512), "\0");
            continue;
        }
        $name = rtrim(substr($header, 0, 100), "\0");
        if (substr($header, 257, 5) === 'ustar') {
            $prefix = rtrim(substr($header, 345, 155), "\0");
            if ($prefix !== '') {
                $name = $prefix . '/' . $name;
            }
        }
        if ($long_name !== null) {
            $name = $long_name;
            $long_name = null;
        }
        if (!in_array($type, ['0', "\0", '5', 'x', 'g'], true)) {
            gzclose($gz);
            return false;
        }
        if ($type === '0' || $type === "\0") {
            $names[] = $name;
        } elseif ($type === '5') {
            $names[] = rtrim($name, '/') . '/';
        }
        if ($data_blocks > 0 && gzseek($gz, $data_blocks * 512, SEEK_CUR) !== 0) {
            break;
        }
    }
    gzclose($gz);
    return $ok ? $names : false;
}

// Sends what is echoed at once, so that the installer can follow a long request.
function qvt_stream_now()
{
    while (ob_get_level() > 0) {
        ob_end_flush();
    }
    ob_implicit_flush(true);
}

// Deletes what a folder holds (not the folder itself); links are removed, never followed.
function qvt_empty_folder($dir)
{
    $count = 0;
    if (!is_dir($dir) || is_link($dir)) {
        return 0;
    }
    foreach (scandir($dir) as $name) {
        if ($name === '.' || $name === '..') {
            continue;
        }
        $path = $dir . '/' . $name;
        if (is_dir($path) && !is_link($path)) {
            $count += qvt_empty_folder($path);
            if (@rmdir($path)) {
                $count++;
            }
        } elseif (@unlink($path)) {
            $count++;
        }
    }
    return $count;
}

// Fetches the loaders from the vendor's download site straight onto this server and unpacks them
// into the package folder (the folder above the work folder). The report streams "(done/total)"
// marks while the archive comes in, then lists the files and folders ("NAME/") that it created,
// relative to the package folder, as lines "NEW-ITEM: NAME", and ends with "OK"; or it ends with a
// failure token: "INSTALLER-FAIL" (with
// "LOADERS NOT AVAILABLE" when the site has none for this server, with "OPEN-URL-READ" when PHP
// may not open addresses) or "TAR ERROR". The folders come from where this script lies; the
// request's "work-dir" and "package-folder" values name the same folders and are not needed.
function qvt_transfer_loader($work)
{
    $domain = isset($_GET['domain']) ? $_GET['domain'] : '';
    $attempt = isset($_GET['attempt']) ? intval($_GET['attempt']) : 0;
    if (!preg_match('/^[A-Za-z0-9.-]{1,253}(:[0-9]{1,5})?$/', $domain)) {
        echo 'INSTALLER-FAIL: bad download site name';
        return;
    }
    if (!qvt_ini_on('allow_url_fopen')) {
        echo 'INSTALLER-FAIL OPEN-URL-READ';
        return;
    }
    qvt_stream_now();
    $query = 'uname=' . urlencode(php_uname())
        . '&php=' . urlencode(PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION . '.' . PHP_RELEASE_VERSION)
        . '&ts=' . ((defined('PHP_ZTS') && PHP_ZTS) ? 1 : 0) . '&gzip=1&attempt=' . $attempt;
    $base = 'http://' . $domain . '/loader-controller-3.php?cmd=';
    $context = stream_context_create(['http' => ['timeout' => 30]]);
    $info = @file_get_contents($base . 'info&' . $query, false, $context, 0, 4096);
    if ($info === false) {
        echo 'INSTALLER-FAIL: the download site did not answer';
        return;
    }
    if (strpos($info, 'LOADERS NOT AVAILABLE') !== false) {
        echo 'INSTALLER-FAIL LOADERS NOT AVAILABLE';
        return;
    }
    $total = intval($info);
    if ($total <= 0 || $total > 256 * 1024 * 1024) {
        echo 'INSTALLER-FAIL: the download site gave no size';
        return;
    }
    // Named after the host: the installer asks for this name in "delete-files" when it cancels.
    $host = preg_replace('/:.*$/', '', $domain);
    $download = $work . '/tmp/' . $host . '.tmp';
    $in = @fopen($base . 'dl&' . $query, 'rb', false, $context);
    $out = $in ? @fopen($download, 'wb') : false;
    if (!$in || !$out) {
        echo 'INSTALLER-FAIL: the download could not start';
        if ($in) {
            fclose($in);
        }
        return;
    }
    $done = 0;
    echo 'Downloading ';
    while (!feof($in) && $done <= $total) {
        $chunk = fread($in, 65536);
        if ($chunk === false || ($chunk === '' && stream_get_meta_data($in)['timed_out'])) {
            break;
        }
        if ($chunk === '') {
            continue;
        }
        fwrite($out, $chunk);
        $done += strlen($chunk);
        echo '(' . min($done, $total) . '/' . $total . ') ';
        flush();
        if (connection_aborted()) {
            break;
        }
    }
    fclose($in);
    fclose($out);
    if ($done !== $total) {
        @unlink($download);
        echo "\nINSTALLER-FAIL: the download ended after $done of $total bytes";
        return;
    }
    // PharData knows an archive by its name.
    $archive_file = $work . '/tmp/' . $host . '-loaders.tar.gz';
    if (!@rename($download, $archive_file)) {
        @unlink($download);
        echo "\nINSTALLER-FAIL: the download could not be kept";
        return;
    }
    $target = dirname($work);
    try {
        $names = qvt_tar_names($archive_file);
        if ($names === false) {
            throw new Exception('not a tar.gz archive of files and folders');
        }
        // What the archive brings that is not there yet, folders above its entries included.
        $wanted = [];
        foreach ($names as $name) {
            $plain = rtrim($name, '/');
            if (!qvt_safe_relative($plain)) {
                throw new Exception('unsafe entry name');
            }
            $parts = explode('/', $plain);
            for ($i = 1; $i < count($parts); $i++) {
                $wanted[implode('/', array_slice($parts, 0, $i)) . '/'] = true;
            }
            $wanted[$name] = true;
        }
        $new = [];
        foreach (array_keys($wanted) as $item) {
            if (!file_exists($target . '/' . rtrim($item, '/'))) {
                $new[] = $item;
            }
        }
        sort($new, SORT_STRING);
        $archive = new PharData($archive_file);
        $archive->extractTo($target, null, true);
    } catch (Exception $e) {
        @unlink($archive_file);
        echo "\nTAR ERROR: " . $e->getMessage();
        return;
    }
    @unlink($archive_file);
    // The items this request created, one per line, folders before what they hold.
    foreach ($new as $item) {
        echo "\nNEW-ITEM: " . $item;
    }
    echo "\nOK";
}

$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
$work = __DIR__;
switch ($cmd) {
case 'uname':
    echo php_uname();
    break;
case 'uname-m':
    echo php_uname('m');
    break;
case 'testmode':
    // Modes of a file and of a folder that the installer created over FTP: this script and the
    // folder "modetestdir" beside it. Answered as "FILE:FOLDER" in decimal.
    $dir = $work . '/modetestdir';
    if (!is_dir($dir)) {
        echo '0:0';
        break;
    }
    clearstatcache();
    echo (fileperms(__FILE__) & 0777) . ':' . (fileperms($dir) & 0777);
    break;
case 'extensions-dir':
    echo ini_get('extension_dir');
    break;
case 'can-write':
    $probe = $work . '/qvt-write-test.tmp';
    $ok = @file_put_contents($probe, 'x') === 1;
    @unlink($probe);
    qvt_bool($ok);
    break;
case 'can-append':
    // The installer has made the helper script writable before asking.
    $helper = $work . '/qvt-helper.php';
    $ok = false;
    if (is_file($helper)) {
        $before = file_get_contents($helper);
        $ok = @file_put_contents($helper, "\n", FILE_APPEND) !== false;
        if ($ok) {
            file_put_contents($helper, $before);
        }
    }
    qvt_bool($ok);
    break;
case 'get-bad-extensions':
    $bad = [];
    foreach (get_loaded_extensions() as $ext) {
        if (stripos($ext, 'dbg') !== false || stripos($ext, 'ixed') !== false) {
            $bad[] = $ext;
        }
    }
    echo implode(',', $bad);
    break;
case 'server-software':
    echo isset($_SERVER['SERVER_SOFTWARE']) ? $_SERVER['SERVER_SOFTWARE'] : php_sapi_name();
    break;
case 'loaders-loaded':
    qvt_bool(false);
    break;
case 'thread-safe':
    qvt_bool(defined('PHP_ZTS') && PHP_ZTS);
    break;
case 'cgi':
    qvt_bool(strpos(php_sapi_name(), 'cgi') !== false);
    break;
case 'debug':
    qvt_bool(defined('PHP_DEBUG') && PHP_DEBUG);
    break;
case 'test-dl':
    qvt_bool(function_exists('dl') && qvt_ini_on('enable_dl'));
    break;
case 'safe-mode':
    qvt_bool(qvt_ini_on('safe_mode'));
    break;
case 'extension-dir-exists':
    qvt_bool(is_dir((string) ini_get('extension_dir')));
    break;
case 'test-url-open':
    qvt_bool(qvt_ini_on('allow_url_fopen'));
    break;
case 'test-gzip':
    qvt_bool(function_exists('gzopen'));
    break;
case 'test-unzip':
    echo (class_exists('ZipArchive') || class_exists('PharData')) ? 'UNZIP SUPPORTED' : 'UNZIP NOT SUPPORTED';
    break;
case 'php-version':
    echo PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION . '.' . PHP_RELEASE_VERSION;
    break;
case 'delete-files':
    // Paths joined by ":"; each is a file name in the work folder's "tmp" folder.
    $paths = isset($_GET['paths']) ? explode(':', $_GET['paths']) : [];
    $deleted = 0;
    foreach ($paths as $path) {
        $name = basename($path);
        if ($name === '' || $name === '.' || $name === '..') {
            continue;
        }
        if (@unlink($work . '/tmp/' . $name)) {
            $deleted++;
        }
    }
    echo 'deleted ' . $deleted;
    break;
case 'transfer-loader':
    qvt_transfer_loader($work);
    break;
case 'empty-loaders-dir':
    // The loader folder beside the work folder, in the package folder.
    echo 'emptied ' . qvt_empty_folder(dirname($work) . '/quorbix');
    break;
case 'testrtl':
    // The loader's self-test: which loader extension this PHP runs, if any.
    $loaded = [];
    foreach (get_loaded_extensions() as $ext) {
        if (stripos($ext, 'quorbix') !== false) {
            $loaded[] = $ext;
        }
    }
    echo $loaded ? 'loader loaded: ' . implode(',', $loaded) : 'no loader';
    break;
default:
    http_response_code(400);
    echo 'unknown command';
}
