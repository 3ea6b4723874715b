// The on-disk record of what a run did to a target that a later run must be able to undo: the
// files from before the run that it moved aside or copied, and the items it created. The run's
// journal lives in memory; this record outlives the process (a kill, a crash, a power cut), so
// that the next start for the same target puts the user's files back before it does anything
// else there (engine/put_back.h).
//
// One file per target, beside the installation state records, named by the target id. Text, one
// entry a line, fields separated by a tab, each field's bytes with "\\", tab, CR and LF escaped:
//
//     run       <stamp>  <owner>         the lines below, up to the next run line, belong to the
//                                        run of that stamp (its work folder's name) in the process
//                                        owner ("<process id>.<random>"; a record of an older
//                                        driver has no owner)
//     kept      <path>   <aside>  <size> the file at path is about to be moved aside to aside, on
//                                        the target itself (same folder), and then <size> bytes of
//                                        the run's own written at path (an older driver wrote no
//                                        size); the upload writes the lines of a folder's files
//                                        with its listing, so a run that died may have named moves
//                                        that never came (nothing is at aside then)
//     copy      <path>   <copy>   <size> the file at path, which the server would not move aside,
//                                        is about to be written over with <size> bytes; its bytes
//                                        are in the local copy, a file of the record's copy folder
//                                        (engine/local_copies.h)
//     wrote     <path>   <size>   <time> the run's own file at path (where it kept or copied one)
//                                        is whole: <size> bytes, and its time as the target gives
//                                        it (the FTP server's "YYYYMMDDHHMMSS", or a local file's
//                                        modification time in nanoseconds; "-" when none is given)
//     file      <path>                   the run may write its own file at path (the upload
//                                        writes these for the package's files as it reads the
//                                        package, ahead of their transfers)
//     folder    <path>                   the run may create the folder path
//     temp-file    <path>                the run is about to write one of its own temporary files
//     temp-folder  <path>                (a helper script) or create a temporary folder (its work
//                                        folder)
//     finished  <stamp>                  the run's installation is in place and it no longer rolls
//                                        back: what it kept aside or copied is to be deleted, not
//                                        put back
//     mode      <path>   <mode>          the run is about to change the mode of the folder path;
//                                        mode (three or four octal digits) is the one it gets back
//                                        (engine/folder_modes.h), whether the run finishes, rolls
//                                        back or dies
//
// Paths are those of the journal: relative to the FTP folder for a remote target, full paths for a
// local one. A line of another kind (a later kind) is kept as it is and left to the code that
// knows it. Every line is on the disk (written and synced) before the action it records; a line
// without its line end (the process died while writing it) is ignored when read, and cut off
// before anything more is appended. The syncs are grouped: one covers every line that the
// threads of a run wrote meanwhile, and none is made under the caller's locks.
//
// A run holds the record of each target it writes to for its whole life: an exclusive lock on the
// file beside it ("<record>.lock", with the process id in it) that the system drops when the
// process ends, however it ends. A start that finds the lock held leaves the record, and the
// target, to the run that holds it.
//
// Threads: CKeptRecordFile and CKeptRecords lock themselves (the FTP threads of a pass share one
// file); Read is a plain function.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <wx/string.h>

class CInstaller;
class CInstallTargetSettings;
class package_config;

enum class KeptEntryKind { Run, Kept, File, Folder, Copy, TempFile, TempFolder, Wrote, Finished, Mode, Other };

struct CKeptRecordEntry {
    KeptEntryKind kind = KeptEntryKind::Other;
    wxString path;        // Run, Finished: the stamp; the others: the item's path
    wxString aside;       // Kept: where the file went; Copy: the local copy's full path; Mode: the
                          // folder's mode to give back
    wxString owner;       // Run: the process that wrote the section ("" from an older driver)
    long long size = -1;  // Kept, Copy: the bytes to be written at path (-1: not said); Wrote: written
    wxString time;        // Wrote: the target's time of what was written ("" when none was given)
    std::string line;     // Other: the line as read, without its line end
};

// The record file of one target as one process writes it: its lock (the claim), one descriptor,
// the appends and the grouped syncs.
class CKeptRecordFile {
public:
    CKeptRecordFile(const wxString& record_path, const wxString& owner);
    // Releases the claim.
    ~CKeptRecordFile();
    CKeptRecordFile(const CKeptRecordFile&) = delete;
    CKeptRecordFile& operator=(const CKeptRecordFile&) = delete;

    enum class ClaimResult { Held, Busy, Failed };
    // Takes the record's lock for this process, or finds it taken by this file already (Held).
    // Busy: a live process holds it (its id in holder_pid when it wrote one, else 0). Failed: the
    // lock file cannot be made (GetError says why).
    ClaimResult Claim(long* holder_pid = nullptr);

    // Appends entry to the section of the run of stamp (that run's "run" line first when the last
    // line belongs to another section). Returns the line's number (above 0), or 0 when it could
    // not be written (GetError says why; the file is cut back to its last whole line). now: the
    // line goes to the file at once; else it may wait in memory until a sync or until enough
    // lines wait (a line that an action follows is synced with WaitOnDisk first).
    uint64_t Append(const wxString& stamp, const CKeptRecordEntry& entry, bool now = true);
    // Appends the "file" or "folder" line of path unless this process wrote it for stamp before;
    // returns the number of the line that covers it (0 on failure).
    uint64_t AppendOnce(const wxString& stamp, const wxString& path, bool folder);
    // Blocks until line number is on the disk: true then; false when it could not be written or
    // synced. One sync covers every line appended before it began.
    bool WaitOnDisk(uint64_t number);

    // Replaces the record with what edit leaves of its whole lines, read under the file's lock so
    // that no line appended meanwhile is lost (a new file synced and renamed over it; removed
    // when it holds nothing but run lines). False when that failed (the record is unchanged).
    bool Edit(const std::function<void(std::vector<CKeptRecordEntry>&)>& edit);

    const wxString& GetPath() const { return path; }
    const wxString& GetOwner() const { return owner; }
    wxString GetError();
    // True the first time this process tells the user line (what a put-back left): a put-back
    // that runs again in the same start tells only what is new.
    bool TellOnce(const wxString& line);

private:
    // Under lock.
    bool OpenFile();
    bool FlushPending();
    void CloseFile();

    std::mutex lock;
    std::condition_variable sync_ended;
    wxString path;
    wxString owner;
    wxString error;
    int lock_fd = -1;
    int fd = -1;
    long long whole_length = 0;  // the file's length up to its last whole line
    wxString section;            // the stamp of the file's last line ("" after opening)
    std::string pending;         // lines not yet written to the file
    uint64_t appended = 0;       // lines appended so far, the number of the last one
    uint64_t written = 0;        // ... written to the file
    uint64_t synced = 0;         // ... synced to the disk
    uint64_t lost_through = 0;   // lines up to this number that were not written, or whose sync failed
    bool syncing = false;
    // AppendOnce's lines, by the hash of "<stamp>\t<line>" (a line whose hash comes twice is
    // written once: such lines only say what the run may create).
    std::unordered_set<size_t> written_once;
    std::set<wxString> told;  // TellOnce's lines
};

// The record files that one installer context holds: one CKeptRecordFile per record path, each
// with the context's owner text. Made with the context; its claims last as long as it does.
class CKeptRecords {
public:
    // owner: the text that marks this context's sections; a new NewOwner() when empty.
    explicit CKeptRecords(const wxString& owner = wxString());
    std::shared_ptr<CKeptRecordFile> File(const wxString& record_path);
    const wxString& GetOwner() const { return owner; }
    // "<process id>.<16 random hex digits>": no other process, and no later process with the
    // same id, has it.
    static wxString NewOwner();

private:
    std::mutex lock;
    wxString owner;
    std::map<wxString, std::shared_ptr<CKeptRecordFile>> files;
};

// The lines of one run (stamp) in a record file: what the jobs write before they act.
class CKeptRecord {
public:
    CKeptRecord(std::shared_ptr<CKeptRecordFile> file, const wxString& run_stamp);
    // A record file of its own, under an owner of its own (as another process would write it).
    CKeptRecord(const wxString& file_path, const wxString& run_stamp);

    // Each returns when its line is on the disk; false when it is not (GetError): the caller's
    // action must then not happen.
    bool AddKept(const wxString& path, const wxString& aside, long long size);
    bool AddCopy(const wxString& path, const wxString& copy, long long size);
    bool AddItem(const wxString& path, bool folder);
    bool AddTemporary(const wxString& path, bool folder);
    bool AddFinished();
    bool AddMode(const wxString& path, const wxString& mode);
    // Written, not waited for: what the run wrote at path, after it wrote it.
    bool AddWrote(const wxString& path, long long size, const wxString& time);
    // The lines of the upload's files and folders, written ahead of them (see AppendOnce); wait
    // for the returned number with WaitOnDisk before the action.
    uint64_t AddItemAhead(const wxString& path, bool folder);
    // A kept line written ahead of its move, in a batch (wait for the returned number with
    // WaitOnDisk before the move; 0 when it could not be written). A line whose move never
    // happens names a kept file that is not there, which a later start passes over.
    uint64_t AddKeptAhead(const wxString& path, const wxString& aside, long long size);
    bool WaitOnDisk(uint64_t number);

    wxString GetError();
    CKeptRecordFile& GetFile() { return *file; }
    const wxString& GetStamp() const { return stamp; }

private:
    bool AddOnDisk(const CKeptRecordEntry& entry);
    std::shared_ptr<CKeptRecordFile> file;
    wxString stamp;
};

// The record file of a target: "<state records file without .ini>.kept-<target id>.txt".
wxString KeptRecordPath(const CInstallTargetSettings& target, const package_config* config);

// The whole lines of the record, in order. True with nothing for a missing file; false when it
// exists but cannot be read.
bool ReadKeptRecord(const wxString& file_path, std::vector<CKeptRecordEntry>& entries);

// The line of an entry, with its line end.
std::string FormatKeptLine(const CKeptRecordEntry& entry);

// Drops the sections of the run of stamp (and of owner, when given) from entries; a run line
// that has nothing of its own below it goes too.
void DropRun(std::vector<CKeptRecordEntry>& entries, const wxString& stamp, const wxString& owner = wxString());

// ---- the record of the installer's current target, for this run ----

// The record file of the installer's current target, held by the context.
std::shared_ptr<CKeptRecordFile> ThisRunsRecordFile(CInstaller& installer, const package_config* config);
// This run's lines in it (KeptAsideStamp).
CKeptRecord ThisRunsRecord(CInstaller& installer, const package_config* config);

// Writes a temporary item of this run (path relative to the target: a script in the work folder)
// before it is made there. False when the line is not on the disk: the item must then not be
// made (the reason goes to the log and to error). Any thread.
bool RecordTemporaryItem(CInstaller& installer, const package_config* config, const wxString& path, bool folder,
                         wxString* error = nullptr);

// The tidy-up of a finished installation begins: this run no longer rolls back, and what it kept
// aside is to be deleted. On the disk before it returns true. Task thread.
bool MarkThisRunFinished(CInstaller& installer, const package_config* config, wxString* error = nullptr);

// Drops this run's sections from the record of the installer's current target: the roll-back
// has put back every file the run moved aside, or the tidy-up of a finished installation has
// dealt with them. Task thread.
bool ForgetThisRun(CInstaller& installer, const package_config* config);

// Drops this run's lines about the files at paths (their kept, copy and wrote lines): they are
// back under their own names. Task thread.
bool ForgetPutBackFiles(CInstaller& installer, const package_config* config, const std::vector<wxString>& paths);

// The time a "wrote" line gives a local file: its modification time in nanoseconds.
wxString LocalWriteTime(long long seconds, long nanoseconds);

// The text the user sees when a record cannot be written: the run stops before it acts.
wxString RecordFailureText(const wxString& error);
