<?php
// Router for PHP's built-in server, for HTTP transfer tests. Controls and counters live in
// DRIVER_DUMP_DIR; other paths serve the document root's files.
//   /flaky?fails=N&body=TEXT  the first N requests promise 100 bytes, send a few and hang up;
//                             later ones answer TEXT
//   /slow?seconds=S&body=TEXT sends nothing for S seconds, then TEXT
//   /progress?steps=N          streams "working (1/N) (2/N) ... (N/N) done", one mark at a time
//   /echo                      keeps the raw body in DUMP/echo-body and answers with the
//                              request's method and that body
//   /secret                    answers the request's X-Qvt-Secret header ("none" without one)
//                              and counts the requests in DUMP/secret-count
$dump = getenv('DRIVER_DUMP_DIR');
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);

function stream_now()
{
    while (ob_get_level() > 0) {
        ob_end_flush();
    }
    ob_implicit_flush(true);
}

if ($path === '/flaky') {
    $counter = "$dump/flaky-count";
    $n = file_exists($counter) ? intval(file_get_contents($counter)) : 0;
    file_put_contents($counter, strval($n + 1));
    if ($n < intval($_GET['fails'] ?? 0)) {
        header('Content-Length: 100');
        stream_now();
        echo "partial-$n";
        flush();
        exit;
    }
    echo $_GET['body'] ?? 'whole body';
    return true;
}
if ($path === '/slow') {
    usleep(intval(floatval($_GET['seconds'] ?? 1) * 1000000));
    echo $_GET['body'] ?? 'slow body';
    return true;
}
if ($path === '/progress') {
    stream_now();
    $steps = intval($_GET['steps'] ?? 3);
    echo "working ";
    for ($i = 1; $i <= $steps; $i++) {
        echo "($i/$steps) ";
        flush();
        usleep(50000);
    }
    echo "done";
    return true;
}
if ($path === '/secret') {
    $counter = "$dump/secret-count";
    file_put_contents($counter, strval((file_exists($counter) ? intval(file_get_contents($counter)) : 0) + 1));
    echo $_SERVER['HTTP_X_QVT_SECRET'] ?? 'none';
    return true;
}
if ($path === '/echo') {
    file_put_contents("$dump/echo-body", file_get_contents('php://input'));
    echo $_SERVER['REQUEST_METHOD'] . "\n" . file_get_contents('php://input');
    return true;
}
return false;
