<?php
// Untar helper: unpacks a tar or tar.gz file that was uploaded into the work folder's "tmp"
// folder into a folder below the package folder. Used by the scripts on the server.
//   ?cmd=untar&file=NAME[&dest=FOLDER]   NAME: a file in tmp; FOLDER: relative to the package folder
header('Content-Type: text/plain');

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
    $archive = new PharData($tmp);
    foreach (new RecursiveIteratorIterator($archive) as $entry) {
        $name = substr($entry->getPathname(), strlen('phar://' . $tmp) + 1);
        if (!qvt_safe_relative($name)) {
            echo 'ERROR: unsafe entry name';
            exit;
        }
    }
    $archive->extractTo($target, null, true);
    echo 'OK';
} catch (Exception $e) {
    echo 'ERROR: ' . $e->getMessage();
}
