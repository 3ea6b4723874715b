<?php
// Encoded test script. In a package whose files need the PHP loader this file is encoded, and
// "?cmd=version" answers the loader's version as "MAJOR.MINOR" only when a loader runs it.
// Sample Notes needs no loader: as plain PHP it answers that none is present.
header('Content-Type: text/plain');
$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
if ($cmd === 'version') {
    echo 'no loader';
} else {
    http_response_code(400);
    echo 'unknown command';
}
