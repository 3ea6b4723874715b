// The one rule for entry names that come out of a package (archive entries, locale files):
// a name that passes it, appended to a target folder, stays inside that folder on this computer
// and on an FTP server, whatever system serves it.
#pragma once

#include <string>

// True when name is a safe relative path. Refused are:
//   - the empty name, and names longer than kMaxEntryNameLength (1023) characters;
//   - absolute names: a leading "/" or a drive prefix such as "C:";
//   - any ".." segment ("..", "../x", "a/../b", "a/..");
//   - empty segments ("a//b"); a single trailing "/" (a folder entry) is allowed;
//   - control characters (bytes 0x01-0x1F and 0x7F), which could split FTP commands (CR, LF) or
//     hide parts of a name in logs;
//   - backslashes: a path separator on Windows servers and a plain character here, so a name
//     with "\" could mean a different (escaping) path on one side.
// "." segments ("./app/x") are allowed: they never leave the folder. Names are bytes; anything
// above 0x7F (UTF-8) is allowed.
// When why is given and the name is refused, it receives a short reason.
bool IsSafeEntryName(const std::string& name, std::string* why = nullptr);

// An archive entry's name with every "\" read as the separator "/" (archives written on Windows
// may use either). The readers apply it before IsSafeEntryName, so that "a\b" is "a/b" and
// "..\x" is refused like "../x".
std::string EntryNameWithSlashes(std::string name);
