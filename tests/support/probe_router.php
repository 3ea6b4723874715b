<?php
// Router for PHP's built-in server, for server-probe tests. Every request is recorded in
// DUMP/requests as "URI auth=USER", followed by " secret=VALUE" when it carried the installer's
// script secret (the X-Qvt-Secret header). A request with "?cmd=NAME" for which the file DUMP/rule-NAME
// exists is answered by that rule instead of the script, so that a test can play a hostile or
// broken server; every other request runs the real script of the document root.
// A rule is JSON: {"status": N, "body": TEXT, "body64": BASE64, "mode": MODE, "seconds": S}
//   mode "text" (default) the body; "huge" 16 MiB of "x"; "slow" the body after S seconds;
//   "cut" promises 1000 bytes, sends the body and hangs up; "hold" the body once the file
//   DUMP/release-NAME exists (the test lets the request go), or after S seconds (default 30).
$dump = getenv('DRIVER_DUMP_DIR');
$uri = $_SERVER['REQUEST_URI'];
$user = isset($_SERVER['PHP_AUTH_USER']) ? $_SERVER['PHP_AUTH_USER'] : '';
$secret = isset($_SERVER['HTTP_X_QVT_SECRET']) ? ' secret=' . $_SERVER['HTTP_X_QVT_SECRET'] : '';
file_put_contents("$dump/requests", "$uri auth=$user$secret\n", FILE_APPEND | LOCK_EX);

$cmd = isset($_GET['cmd']) ? preg_replace('/[^a-z0-9-]/', '', $_GET['cmd']) : '';
$rule_file = "$dump/rule-$cmd";
if ($cmd === '' || !file_exists($rule_file)) {
    return false;
}
$rule = json_decode(file_get_contents($rule_file), true);
$body = isset($rule['body64']) ? base64_decode($rule['body64']) : (isset($rule['body']) ? $rule['body'] : '');
if (isset($rule['status'])) {
    http_response_code($rule['status']);
}
header('Content-Type: text/plain');
$mode = isset($rule['mode']) ? $rule['mode'] : 'text';
while (ob_get_level() > 0) {
    ob_end_flush();
}
ob_implicit_flush(true);
if ($mode === 'huge') {
    $chunk = str_repeat('x', 65536);
    for ($i = 0; $i < 256; $i++) {
        if (connection_aborted()) {
            break;
        }
        echo $chunk;
        flush();
    }
} elseif ($mode === 'slow') {
    sleep(intval(isset($rule['seconds']) ? $rule['seconds'] : 5));
    echo $body;
} elseif ($mode === 'hold') {
    $until = microtime(true) + intval(isset($rule['seconds']) ? $rule['seconds'] : 30);
    while (!file_exists("$dump/release-$cmd") && microtime(true) < $until) {
        usleep(20000);
    }
    echo $body;
} elseif ($mode === 'cut') {
    header('Content-Length: 1000');
    echo $body;
    flush();
} else {
    echo $body;
}
return true;
