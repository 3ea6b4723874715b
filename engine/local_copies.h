// Copies on this computer of files that were on an FTP target before the run. Where the server
// will not move such a file aside (it refuses RNFR/RNTO), the upload downloads it into the copy
// folder of the target's kept record before writing the package's file over it; the roll-back
// (or, after a run that died, the next start) uploads the copy back, and the tidy-up of a
// finished installation deletes it. Each copy's full path is kept in the journal's kJournalCopied
// entry of its file and in the target's kept record (engine/kept_record.h), whose folder it
// shares: the user's configuration folder, which a restart does not empty (the system's
// temporary folder is emptied at boot). Copies are streamed to and from their files, never held
// whole in memory, so a file of any size goes and comes back whole.
//
// Threads: plain functions, any thread; a writer or reader belongs to one thread at a time.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

#include "transfer/transfer_session.h"

// The copy folder of the kept record at record_path: the record's name with ".copies" in place
// of ".txt", beside it. Nothing is created.
wxString LocalCopyFolderFor(const wxString& record_path);

// Whether copy is a copy file of folder ("copy-", the owner of the process that wrote it and six
// characters, or "copy-" and six characters from drivers before this one, directly in it), or of
// the temporary folder that drivers before this one used for the run of stamp, a work folder's name
// ("<temp>/qvt-copies-<stamp>-<process id>"). Nothing else is ever read, sent or deleted as a
// copy.
bool IsLocalCopyPath(const wxString& copy, const wxString& folder, const wxString& stamp);

// The copy files of folder that no line names and that this process is not writing: pieces of
// copies that a process left when it died while it wrote them (or whole copies whose line it
// never wrote: the file they came from was not written over). named: the copies (full paths) that
// the record still names; own_owner: this process's owner text (CKeptRecords), whose copies are
// its own (being written, or named by lines still to come). The caller holds the record's claim,
// so that no other live process writes copies there. Each piece is deleted, then the folder when
// that leaves it empty. Returns the pieces deleted (full paths); a piece that cannot be deleted
// is left.
std::vector<wxString> DeleteStrayCopies(const wxString& folder, const std::set<wxString>& named,
                                        const wxString& own_owner);

// Moves the copy from into to (a copy path of another folder, which is created as a copy folder
// is), never over anything. A copy that is at to already and no longer at from counts as moved.
// False with the reason in error.
bool MoveLocalCopy(const wxString& from, const wxString& to, wxString& error);

// A new copy file in a folder, written as a download arrives (a CDownloadSink). The folder is
// created when it is not there (readable by the user only); a folder of that name that is not a
// directory of this user (a link, another user's) is refused, and one that others may read or
// enter is made the user's alone first (refused when that fails). The file is made exclusively,
// readable by the user only, with the owner of the process that writes it in its name, and
// synced to the disk by Finish.
class CLocalCopyWriter : public CDownloadSink {
public:
    CLocalCopyWriter() = default;
    // Deletes a copy that was not finished.
    ~CLocalCopyWriter() override;
    CLocalCopyWriter(const CLocalCopyWriter&) = delete;
    CLocalCopyWriter& operator=(const CLocalCopyWriter&) = delete;

    // False with the reason in Error when the folder or the file cannot be made. owner: the
    // writing process's owner text (CKeptRecords), put in the copy's name.
    bool Open(const wxString& folder, const wxString& owner);
    bool Write(const char* data, size_t size) override;
    bool Restart() override;
    // Syncs and closes the copy: true with its full path in Path, or false (the copy deleted)
    // when it could not be written whole.
    bool Finish();
    // Deletes the copy (a download that failed).
    void Discard();
    const wxString& Path() const { return path; }
    long long Size() const { return size; }
    const wxString& Error() const { return error; }

private:
    bool Failed(const wxString& what, int error_no);
    int fd = -1;
    std::string name;  // the file's path, bytes
    wxString path;
    long long size = 0;
    wxString error;
};

// Reads a copy file for an upload (a CUploadSource): a regular file of this user, opened without
// following a link.
class CLocalCopyReader : public CUploadSource {
public:
    CLocalCopyReader() = default;
    ~CLocalCopyReader() override;
    CLocalCopyReader(const CLocalCopyReader&) = delete;
    CLocalCopyReader& operator=(const CLocalCopyReader&) = delete;

    // False with the reason in Error (errno in ErrorNumber: ENOENT for a copy that is gone).
    bool Open(const wxString& copy);
    long long Size() const { return size; }
    const wxString& Error() const { return error; }
    int ErrorNumber() const { return error_no; }
    int BytesConsumed() override;
    size_t Read(void* buffer, size_t size, size_t count) override;

private:
    int fd = -1;
    long long size = 0;
    long long consumed = 0;
    bool read_failed = false;
    wxString error;
    int error_no = 0;
};

// Deletes a copy (a copy that is gone already counts as deleted) and then its folder when that
// is empty. False when the copy is still there.
bool DeleteLocalCopy(const wxString& path);
