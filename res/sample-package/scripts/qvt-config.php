<?php
// Configuration script: the installer uploads it into its work folder and asks it about the
// web server with "?cmd=COMMAND". Booleans are answered as 1 or 0.
header('Content-Type: text/plain');

function qvt_bool($value)
{
    echo $value ? '1' : '0';
}

function qvt_ini_on($name)
{
    $v = strtolower((string) ini_get($name));
    return $v === '1' || $v === 'on' || $v === 'yes' || $v === 'true';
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
case 'empty-loaders-dir':
    echo 'no loaders';
    break;
case 'testrtl':
    echo 'no loader';
    break;
default:
    http_response_code(400);
    echo 'unknown command';
}
