// Files that were on the target before the run and are in the way of a package file. The run moves
// such a file aside (a rename beside it) before it writes its own file there, the roll-back moves it
// back, and the tidy-up of a finished installation deletes it. Plain functions, any thread.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

class CInstaller;

// The name of this run's kept-aside files: the work folder's name ("qvt-work-dir-<seconds>-<random
// part>", engine/script_secret.h), which no other run uses on the same target and nobody can
// guess; a new name of that form when no work folder is chosen.
wxString KeptAsideStamp(const CInstaller& installer);

// Whether text is a stamp that a run gives its kept-aside names (KeptAsideStamp's form). The one
// place that knows the stamp's form.
bool IsKeptAsideStamp(const wxString& text);

// Where the file at path ("/" separated; relative or full) is kept aside: the same folder, a
// hidden name that ends as the file's own name does, so that a web server serving that folder
// treats the kept file as it treated the file (a ".php" file is run, not shown as text; a
// ".htaccess" stays a ".ht" name): the name without its extension (with a "." put before it
// when it has none) + ".kept-" + stamp + a tag + the extension. The tag keeps the kept names of
// one folder apart: "~d" for a name that begins with "." (so that "a.php" and ".a.php", "env" and
// ".env" never share one), and for the choice-th name of a file whose first kept name is taken
// by something else in its folder, that number ("~2", "~d2"):
//     "lib/a.php"  -> "lib/.a.kept-qvt-work-dir-7.php"     (choice 2: ".a.kept-qvt-work-dir-7~2.php")
//     "lib/.a.php" -> "lib/.a.kept-qvt-work-dir-7~d.php"   (choice 2: ".a.kept-qvt-work-dir-7~d2.php")
//     ".htaccess"  -> ".htaccess.kept-qvt-work-dir-7~d"
// Two names of a folder never share a kept name of one stamp and choice, and the stamp keeps them
// apart from every package file and from the kept-aside files of other runs.
wxString KeptAsideName(const wxString& path, const wxString& stamp, int choice = 1);

// The name that drivers before this one gave a kept-aside file: "." + its name + ".kept-" +
// stamp ("lib/.a.php.kept-qvt-work-dir-7"). Records of their runs still name such files.
wxString LegacyKeptAsideName(const wxString& path, const wxString& stamp);

// Whether aside is where a run of that stamp kept the file at path aside: any choice of
// KeptAsideName, LegacyKeptAsideName, or the form of the drivers in between (a name that begins
// with "." without its tag: ".htaccess.kept-qvt-work-dir-7").
bool IsKeptAsideNameOf(const wxString& path, const wxString& aside, const wxString& stamp);

// Whether name (a file-name part) is a kept-aside name of any run, in any of those forms: such a
// file is never taken for a file of the package.
bool IsKeptAsideName(const wxString& name);

// The names (file-name parts) whose kept-aside name name is, in any of those forms, each with
// the stamp of the run that kept it: one, or two where the forms leave it open (".env.kept-<stamp>"
// is "env" kept by this driver, or ".env" kept by an earlier one). None for a name that is no
// kept-aside name. For a start that finds what a run left by its names alone.
std::vector<std::pair<wxString, wxString>> KeptAsideOriginals(const wxString& name);

// Renames the local file from to the name to, which must be free: a name that holds anything
// (taken meanwhile) fails the rename with EEXIST, and is never replaced. False with errno.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// A name's bytes with the ASCII letters in lower case: a server whose names ignore case writes
// "index.php" over "Index.php", so a listed name is matched that way.
std::string FoldedName(const std::string& name);

// The names (FoldedName of the bytes) of what a LIST reply shows in a folder other than
// sub-folders: the files that a package file of the same name would overwrite. Kept-aside names
// of earlier runs are left out. taken, when given, receives every name that the reply shows
// (folders and kept-aside names too): a rename must not land on any of them. False when a line of
// the reply could not be read: the listing then cannot tell which files are there. (Many servers
// leave names that begin with "." out of a plain LIST: such a name is asked about on its own.)
bool ListedFileNames(const std::string& reply, std::set<std::string>& names, std::set<std::string>* taken = nullptr);
