<?php
// Router for PHP's built-in server: a stand-in for the vendor's error-report script.
// Other paths serve the document root's files. Keeps each post whole in DRIVER_DUMP_DIR (request-N.body, request-N.type) and answers with
// the body of DUMP/reply ("OK" when absent) after DUMP/delay seconds; "?reply=", "?delay=" and
// "?status=" override them for one request. Run php with enable_post_data_reading=0 so that
// php://input holds the raw multipart body.
$dump = getenv('DRIVER_DUMP_DIR');
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);

if ($path !== '/mailer.php') {
    return false; // files of the document root, as the server serves them
}

$n = 0;
while (file_exists("$dump/request-$n.body")) {
    $n++;
}
file_put_contents("$dump/request-$n.method", $_SERVER['REQUEST_METHOD']);
file_put_contents("$dump/request-$n.type.tmp", $_SERVER['CONTENT_TYPE'] ?? '');
file_put_contents("$dump/request-$n.body.tmp", file_get_contents('php://input'));
rename("$dump/request-$n.type.tmp", "$dump/request-$n.type");
rename("$dump/request-$n.body.tmp", "$dump/request-$n.body");

$reply = file_exists("$dump/reply") ? file_get_contents("$dump/reply") : "OK";
if (isset($_GET['reply'])) {
    $reply = $_GET['reply'];
}
$delay = file_exists("$dump/delay") ? floatval(file_get_contents("$dump/delay")) : 0;
if (isset($_GET['delay'])) {
    $delay = floatval($_GET['delay']);
}
if (isset($_GET['status'])) {
    http_response_code(intval($_GET['status']));
}
if ($delay > 0) {
    usleep(intval($delay * 1000000));
}
header('Content-Type: text/plain');
echo $reply;
return true;
