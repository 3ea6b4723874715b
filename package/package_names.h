// Checks for names that come from the package (plug-in folders and files, catalog languages,
// locale-file entries, package file names) before they are joined into a path beside the driver.
#pragma once

#include <string>

// One path component: not empty, not "." or "..", without "/" or "\" and without control
// characters (which could also forge lines of the log).
bool IsSafeName(const std::string& name);
// A relative path of one or more safe components joined by "/" (no leading, trailing or doubled "/").
bool IsSafeRelativePath(const std::string& path);
// The name in quotes for log lines: control characters and "\" escaped (EscapedName of
// archive.h), cut to a readable length.
std::string QuotedName(const std::string& name);
