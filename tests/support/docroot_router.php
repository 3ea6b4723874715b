<?php
// Router for PHP's built-in server that serves the document root unchanged (PHP files run) and
// records the target of every request, one per line, in requests.log of the dump folder, followed
// by " secret=VALUE" when it carried the installer's script secret (the X-Qvt-Secret header).
// Requests that came through as a proxy's (absolute "http://host/path" targets) are served by
// their path.
$dump = getenv('DRIVER_DUMP_DIR');
if ($dump !== false && $dump !== '') {
    $secret = isset($_SERVER['HTTP_X_QVT_SECRET']) ? ' secret=' . $_SERVER['HTTP_X_QVT_SECRET'] : '';
    file_put_contents($dump . '/requests.log', $_SERVER['REQUEST_URI'] . $secret . "\n", FILE_APPEND | LOCK_EX);
}
return false;
