// The install location page's decisions about the folder typed by the user, without a window:
// how it is stored, which folders count as a target, the folders to create along its path, and
// the texts that describe where the files go.
//
// On this platform a folder is absolute when it begins with "/"; "\" is an ordinary file-name
// character and is kept as typed.
#pragma once

#include <vector>

#include <wx/string.h>

// The typed folder as the context stores it: without blanks and unprintable characters at both
// ends, and ending in one "/" unless it is empty.
wxString NormaliseInstallFolder(const wxString& typed);

// Begins with "/".
bool IsAbsoluteFolder(const wxString& folder);

// The folder names the root folder once "." and ".." and doubled separators are read (for
// example "/", "//", "/tmp/..", "/./"): the application would be extracted straight into "/".
bool IsRootFolder(const wxString& folder);

// The folders to create for folder, shortest first: the prefix up to each "/" after the first
// character, then the whole folder, each without a trailing "/" and each once ("/a//b/" gives
// "/a" and "/a/b").
std::vector<wxString> FolderPrefixes(const wxString& folder);

// Creates the folders of FolderPrefixes(folder) that do not exist yet, shortest first, and appends
// each one it created to created. A prefix that exists as a folder is passed over; at the first
// failure (including a prefix that exists as something else than a folder) it stops and returns
// false with the prefix and the system's error text; the folders created before it stay.
bool CreateFolderPath(const wxString& folder, std::vector<wxString>& created, wxString& failed_prefix,
                      wxString& error_text);

// The two texts above the folder field and whether the Change button stays, for the package
// folder name now set, the package's default name and whether the package lets the user change it.
struct CLocationTexts {
    wxString description;  // translated
    wxString folder_label; // translated
    bool change_button = true;
};
CLocationTexts LocationTextsFor(const wxString& name, const wxString& default_name, bool name_changeable);
