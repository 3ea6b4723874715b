<?php
// Helper script: the installer uploads it into its work folder and requests "?cmd=ping" to find
// the web address of the install folder. The reply must be exactly "pong". It answers anyone: the
// search pings hosts that it only tries, and the installer's secret never goes to those. It tells
// nothing and does nothing else.
header('Content-Type: text/plain');
$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
if ($cmd === 'ping') {
    echo 'pong';
} else {
    http_response_code(400);
    echo 'unknown command';
}
