<?php
// Router for tests that serve a folder as it is: every request goes to the file it names (PHP
// files run), and a missing file gets the built-in server's own 404.
return false;
