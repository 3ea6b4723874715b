// The on-disk record of what a run did to a target that a later run must be able to undo: the
// files from before the run that it moved aside or copied, and the items it created. The run's
// journal lives in memory; this record outlives the process (a kill, a crash, a power cut), so
// that the next start for the same target puts the user's files back before it does anything
// else there (engine/put_back.h).
//
// One file beside the installation state records for each FTP server and user (host, port, user:
// every folder of that account shares it), or for each local target (its folder and package
// folder), named by a digest of that (KeptRecordPath). Drivers before this one named an FTP
// target's record by its target id, which leaves the port out: a start on the default port takes
// such a record over (CKeptRecordFile::AdoptOlderRecord). Text, one entry a line, fields separated
// by a tab, each field's bytes with "\\", tab, CR and LF escaped:
//
//     run       <stamp>  <owner>  <FTP folder>  <package folder>
//                                        the lines below, up to the next run line, belong to the
//                                        run of that stamp (its work folder's name) in the process
//                                        owner ("<process id>.<random>"; a record of an older
//                                        driver has no owner), and on an FTP target their paths
//                                        are relative to that FTP folder ("" the folder that the
//                                        login gives, where the levels of a run's FTP folder are)
//                                        for a run in that package folder; a run line of a local
//                                        target, or of an older driver, has neither field
//     kept      <path>   <aside>  <size> the file at path is about to be moved aside to aside, on
//                                        the target itself (same folder), and then <size> bytes of
//                                        the run's own written at path (an older driver wrote no
//                                        size); the upload writes the lines of a folder's files
//                                        with its listing, so a run that died may have named moves
//                                        that never came (nothing is at aside then); aside is a
//                                        name that nothing held in its folder when the line was
//                                        written (KeptAsideName's choices); a rename whose answer
//                                        was lost is looked at, and the run stops, this line
//                                        kept, when the folder cannot tell whether it happened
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
//     folder    <path>                   the run may create the folder path (every MKD of a run
//                                        has its line first: the levels of the FTP folder, the
//                                        package folder, the upload's folders)
//     temp-file    <path>                the run is about to write one of its own temporary files
//     temp-folder  <path>                (a helper script) or create a temporary folder (its work
//                                        folder)
//     finished  <stamp>                  the run's installation is in place and it no longer rolls
//                                        back: what it kept aside or copied is to be deleted, not
//                                        put back; the mark holds for as long as any line of the
//                                        run is in the record
//     restore   <path>   <from>          a put-back (engine/put_back.h) is about to write the local
//                                        copy from at path: a put-back that dies while it writes
//                                        leaves the beginning of the copy there, which a later start
//                                        knows by this line and writes again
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
// target (every folder of that server and user), to the run that holds it. The local copies of a
// record are in its copy folder (engine/local_copies.h), and belong to it alone: what puts a copy
// back edits the record of the target that the copy was made on (ForgetPutBackFiles), whichever
// target the run has now.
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

enum class KeptEntryKind { Run, Kept, File, Folder, Copy, TempFile, TempFolder, Wrote, Finished, Restore, Mode, Other };

struct CKeptRecordEntry {
    KeptEntryKind kind = KeptEntryKind::Other;
    wxString path;        // Run, Finished: the stamp; the others: the item's path
    wxString aside;       // Kept: where the file went; Copy, Restore: the local copy's full path;
                          // Mode: the folder's mode to give back
    wxString owner;       // Run: the process that wrote the section ("" from an older driver)
    // Run: a section of an FTP target says where its paths are (placed): the FTP folder that they
    // are relative to ("" the folder the login gives) and the package folder of the run there. A
    // section of a local target, or of an older driver, says nothing (its record is its target's).
    bool placed = false;
    wxString ftp_folder;
    wxString package_folder;
    long long size = -1;  // Kept, Copy: the bytes to be written at path (-1: not said); Wrote: written
    wxString time;        // Wrote: the target's time of what was written ("" when none was given)
    std::string line;     // Other: the line as read, without its line end
};

// The run (and the place) that a section of a record belongs to: what its "run" line says.
struct CKeptRun {
    wxString stamp;
    bool placed = false;  // see CKeptRecordEntry
    wxString ftp_folder;
    wxString package_folder;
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
    // The record of an older driver (see AdoptOlderRecord) is taken over here, under both locks:
    // Busy when a live process holds the older record's lock, Failed when it cannot be taken over
    // (the older record stays as it was).
    ClaimResult Claim(long* holder_pid = nullptr);

    // The record that drivers before this one kept for one FTP folder and package folder of this
    // record's server, under the name older_path (and its lock and copy folder), which a claim
    // of this file then takes over: its lock is held as long as this file's, so that an older
    // driver on that target finds the target busy; its copies move into this record's copy
    // folder; its lines join this record (its sections placed at place), unless a section of the
    // same run is here already (a take-over cut short); then the older record goes. Each
    // older_path once; the next Claim (and the next line appended) acts on it.
    void AdoptOlderRecord(const wxString& older_path, const CKeptRun& place);

    // Appends entry to the section of the run of stamp (that run's "run" line first when the last
    // line belongs to another section). Returns the line's number (above 0), or 0 when it could
    // not be written (GetError says why; the file is cut back to its last whole line). now: the
    // line goes to the file at once; else it may wait in memory until a sync or until enough
    // lines wait (a line that an action follows is synced with WaitOnDisk first).
    uint64_t Append(const CKeptRun& run, const CKeptRecordEntry& entry, bool now = true);
    // Appends the "file" or "folder" line of path unless this process wrote it for run before;
    // returns the number of the line that covers it (0 on failure).
    uint64_t AppendOnce(const CKeptRun& run, const wxString& path, bool folder);
    // Blocks until line number is on the disk: true then; false when it could not be written or
    // synced. One sync covers every line appended before it began.
    bool WaitOnDisk(uint64_t number);

    // Replaces the record with what edit leaves of its whole lines, read under the file's lock so
    // that no line appended meanwhile is lost (a new file synced and renamed over it; a run line
    // with nothing of its own below it is left out; removed when it holds nothing but run lines).
    // False when that failed (the record is unchanged).
    bool Edit(const std::function<void(std::vector<CKeptRecordEntry>&)>& edit);
    // The same over the lines as they are in the file, without their line ends: for a reader of a
    // large record, which holds its lines as bytes.
    bool EditLines(const std::function<void(std::vector<std::string>&)>& edit);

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
    // Replaces the file with text (removed when nothing but run lines are left: items false).
    bool WriteWhole(const std::string& text, bool items, bool exists);
    // Takes over the older records waiting for it (AdoptOlderRecord).
    ClaimResult AdoptPending(long* holder_pid);
    bool Adopt(const wxString& older_path, const CKeptRun& place);

    std::mutex lock;
    std::condition_variable sync_ended;
    wxString path;
    wxString owner;
    wxString error;
    int lock_fd = -1;
    int fd = -1;
    long long whole_length = 0;  // the file's length up to its last whole line
    std::string section;         // the run line of the file's last line ("" after opening)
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
    // Older records to take over (AdoptOlderRecord), those taken over, and their locks.
    std::vector<std::pair<wxString, CKeptRun>> older_pending;
    std::set<wxString> older_known;
    std::vector<int> older_lock_fds;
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
    CKeptRecord(std::shared_ptr<CKeptRecordFile> file, const CKeptRun& run);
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
    // A restore line written ahead of the put-back's write of a copy, in a batch (as above).
    uint64_t AddRestoreAhead(const wxString& path, const wxString& copy);
    bool WaitOnDisk(uint64_t number);

    wxString GetError();
    CKeptRecordFile& GetFile() { return *file; }
    const wxString& GetStamp() const { return run.stamp; }
    const CKeptRun& GetRun() const { return run; }

private:
    bool AddOnDisk(const CKeptRecordEntry& entry);
    std::shared_ptr<CKeptRecordFile> file;
    CKeptRun run;
};

// The record file of a target: "<state records file without .ini>.kept-<id>.txt". An FTP
// target's record belongs to its server and user: the id is the digest of "ftp://" + user + "@"
// + host (in lower case) + ":" + port, so every folder of that account shares one record (its
// runs' sections say which folder, CKeptRun), and two servers on one host never do. A local
// target's is its target id (its folder and package folder), as the state records name it.
wxString KeptRecordPath(const CInstallTargetSettings& target, const package_config* config);

// The name that drivers before this one gave the record of an FTP target: its target id, which
// leaves out the port ("" for a local target).
wxString LegacyKeptRecordPath(const CInstallTargetSettings& target, const package_config* config);

// Whether a start for target takes over the record that an older driver kept under
// LegacyKeptRecordPath: only on the FTP default port 21. That name cannot tell ports apart, and
// the runs that wrote it were, but for a few, on the default port; a start on another port leaves
// it (and its copies) for a start on port 21, rather than put another server's files back here
// or send another server's copies here.
bool TakesOverLegacyRecord(const CInstallTargetSettings& target);

// The place of target's runs in its record (CKeptRun, without the stamp): the FTP folder and the
// package folder of an FTP target; nothing for a local one.
CKeptRun KeptRunPlace(const CInstallTargetSettings& target, const wxString& stamp);

// Whether a section (its run line, or a CKeptRun) is of target's place: the same FTP folder (a
// trailing "/" aside) and package folder, or a section that says nothing of its place.
bool KeptRunIsOf(const CKeptRun& run, const CInstallTargetSettings& target);
CKeptRun KeptRunOf(const CKeptRecordEntry& run_line);

// The whole lines of the record, in order. True with nothing for a missing file; false when it
// exists but cannot be read.
bool ReadKeptRecord(const wxString& file_path, std::vector<CKeptRecordEntry>& entries);

// The line of an entry, with its line end.
std::string FormatKeptLine(const CKeptRecordEntry& entry);

// One line of a record with its fields as bytes (what a reader of a large record holds).
struct CKeptLine {
    KeptEntryKind kind = KeptEntryKind::Other;
    std::string path;
    std::string aside;  // as CKeptRecordEntry's
    std::string owner;
    long long size = -1;
    std::string time;
    bool placed = false;  // Run: as CKeptRecordEntry's
    std::string ftp_folder;
    std::string package_folder;
};
// The fields of one line (without its line end); kind Other for a line of no known kind.
CKeptLine ParseKeptLine(const std::string& line);
// Reads the record a piece at a time, never whole: count is told how many whole lines there are,
// then each is given each of them, in order, without its line end. True with nothing for a
// missing file; false when it exists but cannot be read.
bool ReadKeptLines(const wxString& file_path, const std::function<void(size_t count)>& count,
                   const std::function<void(std::string& line)>& each);

// Drops the sections of the run of stamp (and of owner, when given) from entries; a run line
// that has nothing of its own below it goes too.
void DropRun(std::vector<CKeptRecordEntry>& entries, const wxString& stamp, const wxString& owner = wxString());

// ---- the record of the installer's current target, for this run ----

// The record file of the installer's current target, held by the context (with the record of an
// older driver to take over, TakesOverLegacyRecord).
std::shared_ptr<CKeptRecordFile> ThisRunsRecordFile(CInstaller& installer, const package_config* config);
// The record file of target, as this context writes it.
std::shared_ptr<CKeptRecordFile> RecordFileOf(CInstaller& installer, const package_config* config,
                                              const CInstallTargetSettings& target);
// This run's lines in it (KeptAsideStamp), in the section of the target's place.
CKeptRecord ThisRunsRecord(CInstaller& installer, const package_config* config);

// Writes a temporary item of this run (path relative to the target: a script in the work folder)
// before it is made there. False when the line is not on the disk: the item must then not be
// made (the reason goes to the log and to error). Any thread.
bool RecordTemporaryItem(CInstaller& installer, const package_config* config, const wxString& path, bool folder,
                         wxString* error = nullptr);

// Writes that this run may create the folder path (relative to the target: the FTP folder, or
// with of_login the folder that the FTP login gives, where the levels of the FTP folder itself
// are; relative to the local folder for a local target) before its MKD. False when the line is
// not on the disk: the folder must then not be made (the reason goes to the log and to error).
bool RecordFolderOfThisRun(CInstaller& installer, const package_config* config, const wxString& path, bool of_login,
                           wxString* error = nullptr);

// The tidy-up of a finished installation begins: this run no longer rolls back, and what it kept
// aside is to be deleted. On the disk before it returns true. Task thread.
bool MarkThisRunFinished(CInstaller& installer, const package_config* config, wxString* error = nullptr);

// Drops this process's sections of the installer's current target from its record (and the
// folder lines of the levels of its FTP folder): the roll-back has put back every file the run
// moved aside, or the tidy-up of a finished installation has dealt with them. The sections of
// other folders of the same server (a target this run had before) stay. After a finished
// installation (finished), its lines about names where an earlier run's kept file or copy stays
// in the record, and its "finished" mark, stay: the name holds a finished installation's file,
// which a later start never puts an older file over. Task thread.
bool ForgetThisRun(CInstaller& installer, const package_config* config, bool finished = false);

// Drops this process's lines about the files at paths of target (their kept, copy and wrote
// lines) from target's record, the one that names their copies: they are back under their own
// names. target is the target the files were kept on, which need not be the current one. Task
// thread.
bool ForgetPutBackFiles(CInstaller& installer, const package_config* config, const CInstallTargetSettings& target,
                        const std::vector<wxString>& paths);

// The time a "wrote" line gives a local file: its modification time in nanoseconds.
wxString LocalWriteTime(long long seconds, long nanoseconds);

// The text the user sees when a record cannot be written: the run stops before it acts.
wxString RecordFailureText(const wxString& error);
