<?php
// Router for PHP's built-in server that demands an HTTP login (Basic) before it serves the
// document root unchanged (PHP files run). The login it accepts is the user and password in the
// environment variables LOGIN_USER and LOGIN_PASSWORD. Every request is recorded in DUMP/requests
// as "URI auth=USER" (the user as sent, empty without a login).
$dump = getenv('DRIVER_DUMP_DIR');
$user = isset($_SERVER['PHP_AUTH_USER']) ? $_SERVER['PHP_AUTH_USER'] : '';
$password = isset($_SERVER['PHP_AUTH_PW']) ? $_SERVER['PHP_AUTH_PW'] : '';
if ($dump !== false && $dump !== '') {
    file_put_contents("$dump/requests", $_SERVER['REQUEST_URI'] . " auth=$user\n", FILE_APPEND | LOCK_EX);
}
if ($user !== getenv('LOGIN_USER') || $password !== getenv('LOGIN_PASSWORD')) {
    header('WWW-Authenticate: Basic realm="test"');
    http_response_code(401);
    echo "Login required.";
    return true;
}
return false;
