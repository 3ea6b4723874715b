// Copies on this computer of files that were on an FTP target before the run. Where the server
// will not move such a file aside (it refuses RNFR/RNTO), the upload downloads it into the run's
// copy folder before writing the package's file over it; the roll-back uploads the copy back and
// the tidy-up of a finished installation deletes it. Each copy's full path is kept in the
// journal's kJournalCopied entry of its file and, for a run that dies, in the target's kept record
// (engine/kept_record.h). Plain functions, any thread.
#pragma once

#include <string>

#include <wx/string.h>

// The run's copy folder: "qvt-copies-" + stamp (KeptAsideStamp, the work folder's name) + "-" +
// the process id, in the system's temporary folder. Nothing is created.
wxString LocalCopyFolder(const wxString& stamp);

// Writes bytes exactly into a new file of folder ("copy-" and six characters, made exclusively
// and readable by the user only); folder is created first when it is not there (readable by the
// user only). A folder of that name that is not a directory of this user (a link, another
// user's) is refused. True with path set to the copy's full path; false with error set, and
// nothing left behind, when the copy could not be written whole.
bool SaveLocalCopy(const wxString& folder, const std::string& bytes, wxString& path, wxString& error);

// Reads a copy whole; false when it cannot be read.
bool ReadLocalCopy(const wxString& path, std::string& bytes);

// Deletes a copy (a copy that is gone already counts as deleted) and then its folder when that
// is empty. False when the copy is still there.
bool DeleteLocalCopy(const wxString& path);
