<?php
// Post-install script of Sample Notes: checks that the notes folder can be written and creates
// the notes file. The installer requests it once after the upload and shows the reply.
header('Content-Type: text/plain');
$data = dirname(__DIR__) . '/data';
$file = $data . '/notes.txt';
if (!is_dir($data) && !@mkdir($data, 0777)) {
    echo "ERROR: cannot create the folder data";
    exit;
}
if (!is_file($file) && @file_put_contents($file, "Welcome to Sample Notes.\n") === false) {
    echo "ERROR: the folder data is not writable";
    exit;
}
echo "OK";
