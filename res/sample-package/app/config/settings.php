<?php
// Settings of Sample Notes.
return [
    'title' => 'Sample Notes',
    'notes_file' => 'notes.txt',
];
