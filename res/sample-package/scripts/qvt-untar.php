<?php
// Untar helper: unpacks a tar or tar.gz file that was uploaded into the work folder's "tmp"
// folder into a folder below the package folder. Used by the scripts on the server.
//   ?cmd=untar&file=NAME[&dest=FOLDER]   NAME: a file in tmp; FOLDER: relative to the package folder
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

// The member names of a tar or tar.gz file as they stand in its headers (PharData tidies names
// such as "../x" before showing them, so they are read here). False when the file is not a whole
// archive, or when it holds a link or device: packages come as files and folders only.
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
        if ($type === '0' || $type === "\0" || $type === '5') {
            $names[] = rtrim($name, '/');
        }
        if ($data_blocks > 0 && gzseek($gz, $data_blocks * 512, SEEK_CUR) !== 0) {
            break;
        }
    }
    gzclose($gz);
    return $ok ? $names : false;
}

$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
if ($cmd !== 'untar') {
    http_response_code(400);
    echo 'unknown command';
    exit;
}
$file = isset($_GET['file']) ? basename($_GET['file']) : '';
$dest = isset($_GET['dest']) ? $_GET['dest'] : '';
$tmp = __DIR__ . '/tmp/' . $file;
$package_folder = dirname(__DIR__);
if ($file === '' || !is_file($tmp) || ($dest !== '' && !qvt_safe_relative($dest))) {
    echo 'ERROR: bad arguments';
    exit;
}
$target = $dest === '' ? $package_folder : $package_folder . '/' . $dest;
try {
    $names = qvt_tar_names($tmp);
    if ($names === false) {
        echo 'ERROR: not a whole archive of files and folders';
        exit;
    }
    foreach ($names as $name) {
        if (!qvt_safe_relative($name)) {
            echo 'ERROR: unsafe entry name';
            exit;
        }
    }
    $archive = new PharData($tmp);
    $archive->extractTo($target, null, true);
    echo 'OK';
} catch (Exception $e) {
    echo 'ERROR: ' . $e->getMessage();
}
