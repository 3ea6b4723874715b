// The on-disk record of what a run did to a target that a later run must be able to undo: the
// files from before the run that it moved aside, and the items it created. The run's journal
// lives in memory; this record outlives the process (a kill, a crash, a power cut), so that the
// next start for the same target puts the user's files back before it does anything else there.
//
// One file per target, beside the installation state records, named by the target id. Text, one
// entry a line, fields separated by a tab, each field's bytes with "\\", tab, CR and LF escaped:
//
//     run     <stamp>                 the entries below belong to the run of that stamp
//     kept    <path>  <aside>         the file at path is about to be moved aside to aside, on the
//                                     target itself (same folder)
//     file    <path>                  the run is about to write its own file at path
//     folder  <path>                  the run is about to create the folder path
//     copy    <path>  <local copy>    the file at path, which the server would not move aside, is
//                                     about to be replaced; its bytes are in the local copy (a
//                                     full path on this computer)
//     temp-file    <path>             the run is about to write one of its own temporary files (a
//     temp-folder  <path>             helper script) or create a temporary folder (its work folder)
//
// Paths are those of the journal: relative to the FTP folder for a remote target, full paths for a
// local one. A line of another kind (a later kind) is kept as it is and left to the code that
// knows it. Every line is appended and flushed before its action, a "kept" and a "copy" line also
// synced to the disk; a line without its line end (the process died while writing it) is ignored
// when read.
//
// Threads: CKeptRecord locks itself (the FTP threads of a pass share one); the static operations
// run on one task's thread at a time.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <wx/string.h>

class CInstaller;
class CInstallTargetSettings;
class CTransferSession;
class package_config;

enum class KeptEntryKind { Run, Kept, File, Folder, Copy, TempFile, TempFolder, Other };

struct CKeptRecordEntry {
    KeptEntryKind kind = KeptEntryKind::Other;
    wxString path;     // Run: the stamp; the others: the item's path
    wxString aside;    // Kept: where the file went; Copy: the local copy's full path
    std::string line;  // Other: the line as read, without its line end
};

class CKeptRecord {
public:
    // The record at file_path; nothing is written until the first Add.
    CKeptRecord(const wxString& file_path, const wxString& run_stamp);
    ~CKeptRecord();
    CKeptRecord(const CKeptRecord&) = delete;
    CKeptRecord& operator=(const CKeptRecord&) = delete;

    // Appends a line (the run's "run" line first, once), flushed before the call returns; a kept
    // or copy line is synced to the disk as well. False when it could not be written: the caller's
    // action then has no record (the error is in GetError).
    bool AddKept(const wxString& path, const wxString& aside);
    bool AddCopy(const wxString& path, const wxString& copy);
    bool AddItem(const wxString& path, bool folder);
    bool AddTemporary(const wxString& path, bool folder);
    const wxString& GetError() const { return error; }

    // The record file of a target: "<state records file without .ini>.kept-<target id>.txt".
    static wxString PathFor(const CInstallTargetSettings& target, const package_config* config);

    // The whole lines of the record, in order. True with nothing for a missing file; false when it
    // exists but cannot be read.
    static bool Read(const wxString& file_path, std::vector<CKeptRecordEntry>& entries);
    // Replaces the record with entries (a new file renamed over it); removes it when entries hold
    // nothing but run lines. False when that failed (the old record then stays).
    static bool Rewrite(const wxString& file_path, const std::vector<CKeptRecordEntry>& entries);
    // Drops the entries of the run of that stamp (its roll-back or tidy-up is done with them).
    static bool ForgetRun(const wxString& file_path, const wxString& run_stamp);

    // The line of an entry, with its line end.
    static std::string FormatLine(const CKeptRecordEntry& entry);

private:
    bool Append(KeptEntryKind kind, const wxString& item_path, const wxString& aside, bool sync);

    std::mutex lock;
    wxString path;
    wxString stamp;
    FILE* file = nullptr;
    bool run_written = false;
    wxString error;
};

// What PutBackKeptFiles did.
struct CPutBackOutcome {
    int put_back = 0;  // files back under their own names
    int left = 0;      // files that are still aside (the record keeps them)
    int removed = 0;   // temporary items of a dead run removed
};

// Puts back, on the FTP folder url (the target's GetFTPPathURL("")), every file that the record
// at record_path says a run moved aside or copied, newest first: a file whose kept-aside name (or
// local copy) is gone needs nothing; one whose own name is free, or holds what that run wrote
// there, is renamed back (its copy uploaded, and then deleted); one whose own name holds a file
// the run did not write (it came back meanwhile), or that the server refuses to rename or take,
// stays aside and is counted in left. Then the temporary items of the runs other than this one
// (KeptAsideStamp) go: those in that run's work folder (the folder named by its stamp), deepest
// first; a dead run's package files stay (the new run installs over them). Each step goes to the
// installer's log. The record keeps the files left (and what it knows about their paths) and the
// items that could not be removed; without any it is removed. starting, when given, is called
// once before the first file is put back (not at all when the record lists none). Task thread.
CPutBackOutcome PutBackKeptFiles(CInstaller& installer, CTransferSession& session, const std::string& url,
                                 const wxString& record_path, const std::function<void()>& starting = nullptr);

// What a start does first on the installer's current target, before anything else there: puts
// back what the target's record lists (remote through session, which may be fresh), adds the
// counts to the installer's work state (kept_put_back, kept_left), which the window that started
// the task shows when the task has ended. Nothing when there is no record. Task thread.
CPutBackOutcome PutBackForCurrentTarget(CInstaller& installer, const package_config* config, CTransferSession& session,
                                        const std::function<void()>& starting = nullptr);

// Drops this run's entries (KeptAsideStamp) from the record of the installer's current target:
// the roll-back has put back every file the run moved aside, or the tidy-up of a finished
// installation has dealt with them. Task thread.
bool ForgetThisRun(const CInstaller& installer, const package_config* config);

// Writes a temporary item of this run (path relative to the target: a script in the work folder)
// to the record of the installer's current target, before it is made there; a failure goes to the
// log (the run's own tidy-up and roll-back still remove the item). Any thread.
bool RecordTemporaryItem(CInstaller& installer, const package_config* config, const wxString& path, bool folder);

// The same for a local target: the paths are full paths on this computer.
CPutBackOutcome PutBackKeptLocalFiles(CInstaller& installer, const wxString& record_path,
                                      const std::function<void()>& starting = nullptr);
