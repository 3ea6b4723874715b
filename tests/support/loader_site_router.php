<?php
// A loader download site of our own for PHP's built-in server: the controller script
// "/loader-controller-3.php" with its three commands, written from the protocol the installer
// relies on:
//   ?cmd=test               "OK"
//   ?cmd=info&QUERY         exactly 300 characters: the archive's size, ":", blanks
//   ?cmd=dl&QUERY           the archive (DUMP/loaders.tar.gz)
// Every request is recorded in DUMP/requests as one line "URI". Faults come from the JSON file
// DUMP/faults, read at each request (every key optional):
//   "test": TEXT             the test reply instead of "OK"
//   "status": {CMD: N}       the HTTP status for a command (the body stays)
//   "not_available": true    info answers "LOADERS NOT AVAILABLE"
//   "info_length": N         the info reply padded (or cut) to N characters instead of 300
//   "info_size": N           the size that info announces instead of the archive's
//   "dl_send": N             dl sends only the first N bytes of the archive
//   "dl_append": TEXT        dl sends TEXT after the archive
//   "dl_pause_ms": N         dl pauses N ms after each piece of "dl_piece" bytes (default 4096)
//   "dl_hold": true          dl answers only once the file DUMP/release-dl exists (30 s at most)
$dump = getenv('DRIVER_DUMP_DIR');
$uri = $_SERVER['REQUEST_URI'];
file_put_contents("$dump/requests", "$uri\n", FILE_APPEND | LOCK_EX);

$path = parse_url($uri, PHP_URL_PATH);
header('Content-Type: text/plain');
if ($path !== '/loader-controller-3.php') {
    http_response_code(404);
    echo '404 Not Found';
    return true;
}
$faults = [];
if (is_file("$dump/faults")) {
    $faults = json_decode(file_get_contents("$dump/faults"), true);
    if (!is_array($faults)) {
        $faults = [];
    }
}
$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
if (isset($faults['status'][$cmd])) {
    http_response_code(intval($faults['status'][$cmd]));
}
$archive_file = "$dump/loaders.tar.gz";
$archive = is_file($archive_file) ? file_get_contents($archive_file) : '';

switch ($cmd) {
case 'test':
    echo isset($faults['test']) ? $faults['test'] : 'OK';
    break;
case 'info':
    if (!empty($faults['not_available'])) {
        echo 'LOADERS NOT AVAILABLE for ' . (isset($_GET['uname']) ? $_GET['uname'] : '');
        break;
    }
    $size = isset($faults['info_size']) ? intval($faults['info_size']) : strlen($archive);
    $length = isset($faults['info_length']) ? intval($faults['info_length']) : 300;
    echo substr(str_pad($size . ':', $length, ' '), 0, $length);
    break;
case 'dl':
    if (!empty($faults['dl_hold'])) {
        $until = microtime(true) + 30;
        while (!file_exists("$dump/release-dl") && microtime(true) < $until) {
            usleep(20000);
        }
    }
    $data = $archive;
    if (isset($faults['dl_send'])) {
        $data = substr($data, 0, intval($faults['dl_send']));
    }
    if (isset($faults['dl_append'])) {
        $data .= $faults['dl_append'];
    }
    header('Content-Type: application/x-gzip');
    header('Content-Length: ' . strlen($data));
    while (ob_get_level() > 0) {
        ob_end_flush();
    }
    ob_implicit_flush(true);
    $pause = isset($faults['dl_pause_ms']) ? intval($faults['dl_pause_ms']) : 0;
    $piece = isset($faults['dl_piece']) ? max(1, intval($faults['dl_piece'])) : 4096;
    if ($pause <= 0) {
        echo $data;
        break;
    }
    for ($at = 0; $at < strlen($data); $at += $piece) {
        echo substr($data, $at, $piece);
        flush();
        if (connection_aborted()) {
            break;
        }
        usleep($pause * 1000);
    }
    break;
default:
    http_response_code(400);
    echo 'unknown command';
}
return true;
