<?php
// Encoded test script. In a package whose files need the PHP loader this file is encoded, and
// "?cmd=version" answers the loader's version as "MAJOR.MINOR" only when a loader runs it.
// Sample Notes needs no loader: as plain PHP it answers that none is present.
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

$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
if ($cmd === 'version') {
    echo 'no loader';
} else {
    http_response_code(400);
    echo 'unknown command';
}
