<?php
// Helper script: the installer uploads it into its work folder and requests "?cmd=ping" to find
// the web address of the install folder. The reply must be exactly "pong".
header('Content-Type: text/plain');
$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
if ($cmd === 'ping') {
    echo 'pong';
} else {
    http_response_code(400);
    echo 'unknown command';
}
