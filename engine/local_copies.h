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

#include <string>

#include <wx/string.h>

#include "transfer/transfer_session.h"

// The copy folder of the kept record at record_path: the record's name with ".copies" in place
// of ".txt", beside it. Nothing is created.
wxString LocalCopyFolderFor(const wxString& record_path);

// Whether copy is a copy file of folder ("copy-" and six characters directly in it), or of the
// temporary folder that drivers before this one used for the run of stamp, a work folder's name
// ("<temp>/qvt-copies-<stamp>-<process id>"). Nothing else is ever read, sent or deleted as a
// copy.
bool IsLocalCopyPath(const wxString& copy, const wxString& folder, const wxString& stamp);

// A new copy file in a folder, written as a download arrives (a CDownloadSink). The folder is
// created when it is not there (readable by the user only); a folder of that name that is not a
// directory of this user (a link, another user's) is refused. The file is made exclusively,
// readable by the user only, and synced to the disk by Finish.
class CLocalCopyWriter : public CDownloadSink {
public:
    CLocalCopyWriter() = default;
    // Deletes a copy that was not finished.
    ~CLocalCopyWriter() override;
    CLocalCopyWriter(const CLocalCopyWriter&) = delete;
    CLocalCopyWriter& operator=(const CLocalCopyWriter&) = delete;

    // False with the reason in Error when the folder or the file cannot be made.
    bool Open(const wxString& folder);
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
