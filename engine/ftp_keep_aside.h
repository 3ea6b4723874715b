// Keeping a user's file on an FTP server before the run writes over it or takes it away from its
// name: moved aside under a kept name in its folder when the server renames files, else copied to
// this computer. The upload does it for each package file that finds one in its way; the network
// check does it for the package folder's ".htaccess" that a package with relayed loaders takes
// away. Either way the move (or the copy) has its line in the record of kept files on the disk
// before it is made, and its entry in the journal, so that the roll-back and a later start put the
// file back and the tidy-up of a finished installation deletes what was kept.
//
// Threads: a plain function; the caller's steps are called on the caller's thread.
#pragma once

#include <functional>
#include <string>

#include <wx/string.h>

class CTransferSession;

// What the caller gives the keeping of one file: its own record, journal and reports.
struct CKeepAsideSteps {
    // Whether the server renames files (RNFR/RNTO).
    bool renames = false;
    // The kept-aside name of path (relative to the address's folder, like path), on which nothing
    // lands; "" when none can be chosen (the keeping fails, reported).
    std::function<wxString(const wxString& path)> kept_name;
    // Writes the move to the record of kept files (on the disk before it returns) and journals it:
    // the journal's index, or -2 when the record could not be written (reported: nothing may be
    // moved).
    std::function<int(const wxString& path, const wxString& aside, int size)> journal_kept;
    // The journal entry index was done.
    std::function<void(int index)> journal_done;
    // The folder on this computer for copies ("": none, the file is written over where it is) and
    // the owner text that the copies' names carry.
    wxString copy_folder;
    wxString copy_owner;
    // No copy folder: the file is journaled as written over.
    std::function<void(const wxString& path)> journal_in_place;
    // Writes the copy to the record (on the disk before it returns) and journals it, done; false
    // when the record could not be written (reported: the file must not be replaced).
    std::function<bool(const wxString& path, const wxString& copy, int size)> journal_copied;
    // Whether the caller is being stopped: a transfer cut short then is no failure.
    std::function<bool()> stopping;
    std::function<void(const wxString& text)> log;
    // Reports a failure that ends the caller's work, with the user's text.
    std::function<void(const wxString& text)> report;
    // Logs and reports a failed transfer (the caller's own wording for a server's failure).
    std::function<void(CTransferSession& session, const wxString& operation, const wxString& path, int code,
                       const wxString& reply)>
        fail;
};

// What became of a file from before the run at a path.
enum class KeptHow {
    Moved,        // moved aside on the server
    Copied,       // copied to this computer; it is still at its name
    WrittenOver,  // no copy folder: journaled as written over
    Gone,         // nothing of that name was there after all
    Failed        // reported; the file stays as it is
};

// What the server says is at path (relative to url's folder): a file, nothing, or it cannot tell
// (no answer, or neither MLST nor SIZE tells).
enum class NamePresence { There, Missing, Unknown };
NamePresence PresenceOnServer(CTransferSession& session, const std::string& url, const wxString& path);

// Keeps the file at path (relative to the FTP folder address url, which ends with "/"; size: the
// bytes the run may write there, -1 when it writes nothing of its own there): moved aside when
// the server renames files, else downloaded into the copy folder. A rename that got no answer may
// have happened: the folder is asked (the kept name, then the file's own name) and the move counts
// as made only when the file is at the kept name and not at its own; as not made only when it is
// at its own name and not at the kept one; anything else fails (reported), and the record, which
// names the move, is left to the next start.
KeptHow KeepFileAside(CTransferSession& session, const std::string& url, const wxString& path, int size,
                      const CKeepAsideSteps& steps);
