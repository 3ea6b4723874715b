// Files that were on the target before the run and are in the way of a package file. The run moves
// such a file aside (a rename beside it) before it writes its own file there, the roll-back moves it
// back, and the tidy-up of a finished installation deletes it. Plain functions, any thread.
#pragma once

#include <set>
#include <string>

#include <wx/string.h>

class CInstaller;

// The name of this run's kept-aside files: the work folder's name ("qvt-work-dir-<seconds>-<random
// part>", engine/script_secret.h), which no other run uses on the same target and nobody can
// guess; a new name of that form when no work folder is chosen.
wxString KeptAsideStamp(const CInstaller& installer);

// Where the file at path ("/" separated; relative or full) is kept aside: the same folder, a
// hidden name that ends as the file's own name does, so that a web server serving that folder
// treats the kept file as it treated the file (a ".php" file is run, not shown as text; a
// ".htaccess" stays a ".ht" name): "." + the name without its extension + ".kept-" + stamp +
// the extension ("lib/a.php" -> "lib/.a.kept-qvt-work-dir-7.php"); a name that begins with "."
// gets no second one (".htaccess" -> ".htaccess.kept-qvt-work-dir-7"). The stamp keeps it apart
// from every package file and from the kept-aside files of other runs.
wxString KeptAsideName(const wxString& path, const wxString& stamp);

// The name that drivers before this one gave a kept-aside file: "." + its name + ".kept-" +
// stamp ("lib/.a.php.kept-qvt-work-dir-7"). Records of their runs still name such files.
wxString LegacyKeptAsideName(const wxString& path, const wxString& stamp);

// Whether aside is where a run of that stamp kept the file at path aside (either form).
bool IsKeptAsideNameOf(const wxString& path, const wxString& aside, const wxString& stamp);

// Whether name (a file-name part) is a kept-aside name of any run, in either form: such a file is
// never taken for a file of the package.
bool IsKeptAsideName(const wxString& name);

// A name's bytes with the ASCII letters in lower case: a server whose names ignore case writes
// "index.php" over "Index.php", so a listed name is matched that way.
std::string FoldedName(const std::string& name);

// The names (FoldedName of the bytes) of what a LIST reply shows in a folder other than
// sub-folders: the files that a package file of the same name would overwrite. Kept-aside names
// of earlier runs are left out. False when a line of the reply could not be read: the listing then
// cannot tell which files are there. (Many servers leave names that begin with "." out of a plain
// LIST: such a name is asked about on its own.)
bool ListedFileNames(const std::string& reply, std::set<std::string>& names);
