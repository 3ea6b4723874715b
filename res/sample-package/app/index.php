<?php
// Sample Notes: shows the notes file and appends what the form posts.
$settings = require __DIR__ . '/config/settings.php';
$file = __DIR__ . '/data/' . basename($settings['notes_file']);
if ($_SERVER['REQUEST_METHOD'] === 'POST' && isset($_POST['note']) && trim($_POST['note']) !== '') {
    file_put_contents($file, str_replace(["\r", "\n"], ' ', $_POST['note']) . "\n", FILE_APPEND | LOCK_EX);
    header('Location: ' . $_SERVER['PHP_SELF']);
    exit;
}
$notes = is_file($file) ? file($file, FILE_IGNORE_NEW_LINES) : [];
$title = htmlspecialchars($settings['title']);
?>
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title><?= $title ?></title></head>
<body>
<h1><?= $title ?></h1>
<ul>
<?php foreach ($notes as $note): ?>
<li><?= htmlspecialchars($note) ?></li>
<?php endforeach; ?>
</ul>
<form method="post"><input name="note" size="60"> <button>Add</button></form>
</body></html>
