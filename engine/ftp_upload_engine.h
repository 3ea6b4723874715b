// The FTP upload engine: one pass of FTP work over a queue of items, run by several FTP threads
// at once, each on its own FTP connection (a kept CTransferSession handle).
//
// A pass has one of three modes (UploadPassMode):
//   Upload       every entry of the package archive becomes a folder or file on the server;
//   Delete       the given files and folders are deleted (the roll-back);
//   Permissions  the given files and folders get their permissions with SITE chmod.
//
// The upload reads the package archive, one compressed stream, once from front to back while
// several files are on their way to the server. Two tokens order the threads: START lets a thread
// take the next item, READ lets it read the shared stream, so files are taken and read in archive
// order. START goes round the threads in index order once, so that every connection opens, and
// is then free for whichever thread is ready first (not handed round a fixed ring), and
// READ comes in the order of the files' numbers, so a thread whose transfer is slow or stalls
// holds up no other thread that has work, except through the file it is reading (a small file
// is read whole at its turn, before any command about it, see CSharedStreamSource). Folders are claimed in a shared map so that none is created twice.
// Every action is entered in the installer's action journal before it is done and flagged done
// after it succeeded, so a later pass of the same run skips what is done and the roll-back knows
// what to delete. A folder is the one exception: it is entered once it is known to be the run's
// own, that is after the server refused the change into it and MKD made it (or got no answer and
// may have made it). A folder that was there before the run, or that could not be entered for
// want of an answer, is never entered, so the roll-back never removes it. The first error of a
// pass is reported once (kMessageUpload, or kMessagePermissions for permissions) and closes the
// pause gate, at which every other thread then waits.
//
// Using a manager (one manager serves one pass):
//
//     CFTPUploadManager m(use_server_perms, chmod_in_one_pass, caps, &progress, listener, &log, root);
//     task.AttachUploadManager(&m);           // pause, resume, stop and speed reach the pass
//     // upload:
//     m.ReadAhead(settings, std::move(side));  // first reading, beside the pass, on a side reader
//     m.SetStream(&reader);                   // second reading: the shared stream
//     bool ok = m.Run(connections, settings, kJournalFTP, delete_before_upload);
//     m.GetUploadedItems(items);              // kept for the permission pass
//     // m.FirstReadingFailed(): the package is damaged; the caller takes back what the pass did.
//     // Or, for an archive kind without a side reader, the first reading before the pass:
//     m.QueueArchive(settings, reader);       // the items and totals
//     reader.Close(); reader.OpenSection(...);
//     m.SetStream(&reader);
//     bool ok = m.Run(connections, settings, kJournalFTP, delete_before_upload);
//     // or a delete / permission pass over a list of items:
//     m.SetDeleteListener(...); m.SetTotalBytes(...); m.SetFileCount(...);
//     bool ok = m.RunPass(connections, items, UploadPassMode::Delete);
//     task.DetachUploadManager();
//
// Run and RunPass return false when the pass was aborted, or when an error was reported (the
// window has its message then). Every FTP thread has been joined when they return.
//
// The delete pass (the roll-back) reports no errors to the window: a file or folder that cannot be
// deleted is logged and skipped and the pass goes on; one that the server says is not there
// counts as deleted. A delete that gets no answer (connection lost, time-out) ends the pass.
// GetItemsLeft then tells how many of the pass's items remain; RunPass returns false only when
// the pass was aborted. It deletes the deepest items first (a folder after everything inside it),
// reports each deleted item through the delete listener (kProgressDeleteFTP) and leaves the
// journal as it is. Items take their FTP address from their own settings, so entries made on
// another target are deleted there. Paths that could leave the FTP folder (see IsSafeEntryName)
// are logged and skipped.
//
// Files in the way: before the first file of a folder that was there before the run is sent, that
// folder is listed once (a folder this run created costs nothing). A file of the package whose
// name is listed there and that the journal does not know is from before the run: it is moved
// aside (RNFR/RNTO to a KeptAsideName that nothing the listing shows in the folder holds, and no
// other file of the run is kept at: KeptNameFor; journaled as kJournalKept) when the server
// renames (a rename without an answer is looked at: see KeepFileAside), else
// downloaded to a copy on this computer (journaled as kJournalCopied) and then written over, so
// that the roll-back puts it back; a rename that the server refuses for one file leads there too.
// A listing that fails or cannot be read makes the thread ask the server about each file instead.
//
// After an error the pass waits at the closed pause gate: the window resumes (which ends the pass,
// since the failed thread's turn never comes) and/or stops it. A pause while the gate is closed
// and a stop of a paused pass return at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "engine/ftp_upload_thread.h"
#include "engine/listeners.h"
#include "engine/server_caps.h"
#include "engine/shared_stream_source.h"
#include "engine/target_settings.h"
#include "engine/task_jobs.h"
#include "package/archive.h"
#include "transfer/transfer_session.h"

class CInstallerLog;
class CKeptRecord;

// What CFTPUploadManager::ClaimFolder answers an FTP thread about a folder of an item's path.
enum class FolderClaim {
    Claimed,   // claimed by the caller, who creates it
    Exists,    // it is there
    Creating,  // another thread is creating it: ask again
};

// What CFTPUploadManager::ClaimFolderFiles answers about the files of a folder.
enum class FolderFilesClaim {
    Claimed,  // claimed by the caller, who lists it and calls SetFolderFiles
    Known,    // they are known
    Listing,  // another thread lists it: ask again
};

// Whether a file from before the run is at a path (CFTPUploadManager::FileInTheWay).
enum class InTheWay {
    No,
    Yes,
    Unknown,  // the listing cannot tell: ask the server
};

// A pass and its threads. Implements the pass controls that the worker task forwards.
//
// Threads: the job's task thread builds the manager, sets it up, runs the pass and reads its
// results; the GUI thread reaches it only through the pass controls (CUploadPassControl), by way of
// the worker task. The rest (the private part below) is called by the pass's own FTP threads and
// their stream sources, under the locks named there.
class CFTPUploadManager : public CTransferListener, public CUploadPassControl {
public:
    // progress_listener shows the pass's progress (the upload relay); installer_listener receives
    // the error message; log takes the journal and the log lines; root_path is the package folder
    // name, which replaces the archive's top folder.
    CFTPUploadManager(bool use_server_perms, bool chmod_in_one_pass, const CServerCaps& caps,
                      CTransferListener* progress_listener, CInstallerListener* installer_listener,
                      CInstallerLog* log, const wxString& root_path);
    ~CFTPUploadManager() override;
    CFTPUploadManager(const CFTPUploadManager&) = delete;
    CFTPUploadManager& operator=(const CFTPUploadManager&) = delete;

    // ---- the job's thread, before and after a pass ----

    // Fills the queue from an open archive (reading it to its end) and sums total_bytes and
    // file_count. True when every entry was queued; false when the archive is damaged or names an
    // entry that would leave the package folder (GetQueueError tells which), or when the package
    // folder name itself is not a safe name. Nothing of a refused archive should be uploaded.
    bool QueueArchive(const CInstallTargetSettings& settings, archive& reader);
    // The first reading beside the upload instead of before it: Run reads side (a second reader
    // of the package, open on the same section) on a thread of its own while the FTP threads
    // start, and the queue grows as the entries' headers are read (each name checked as
    // QueueArchive checks it). A file's data may be sent meanwhile, but no transfer ends (the
    // last bytes are held back), no file from before the run is written over or deleted, and no
    // progress is reported, until the reading has reached the end of the package whole; the
    // totals come then. When it finds the package damaged or refused, the pass is ended, its
    // transfers aborted, and Run returns false with FirstReadingFailed true (what the pass did on
    // the server is for the caller to take back). False when the package folder name is not a
    // safe name (GetQueueError tells why); the pass must then not run.
    bool ReadAhead(const CInstallTargetSettings& settings, std::unique_ptr<archive> side);
    // After Run: the first reading beside the pass found the package damaged or refused.
    bool FirstReadingFailed();
    // Whether the pass reads the package beside it (ReadAhead); false after Run.
    bool ReadingAhead() const { return ahead_reader != nullptr; }
    // Waits until the first reading beside the pass has ended; true when it saw the package
    // whole, false when it did not or the pass is finishing. True at once without one.
    bool WaitFirstReading();
    const wxString& GetQueueError() const { return queue_error; }
    // The reader that the threads of the upload pass share, opened anew after QueueArchive.
    void SetStream(archive* reader) { shared_archive = reader; }
    // Copies the queue (every queued item, for the later permission pass).
    void GetUploadedItems(std::vector<CUploadItem>& list);

    // The pass's totals: summed by QueueArchive, or set by the jobs before a delete or permission
    // pass. total_bytes is the progress's whole; file_count numbers the files of an upload pass.
    // Under queue_lock: the first reading beside a pass sets them when it ends.
    int GetTotalBytes();
    void SetTotalBytes(int bytes);
    int GetFileCount();
    void SetFileCount(int count);
    // Where a delete pass reports each deleted item (kProgressDeleteFTP), and a permission pass each
    // item done; none by default. Set before the pass.
    CDeleteListener* GetDeleteListener() const { return delete_listener; }
    void SetDeleteListener(CDeleteListener* listener) { delete_listener = listener; }
    CPermissionListener* GetPermissionListener() const { return permission_listener; }
    void SetPermissionListener(CPermissionListener* listener) { permission_listener = listener; }

    // Before Run: whether the server renames files, the stamp of kept-aside names, and the folders
    // (item paths ending with "/") that this run created before the pass.
    void SetFilesInTheWay(bool rename, const wxString& stamp, const std::set<wxString>& new_folders);
    // Before Run: the folder on this computer (LocalCopyFolderFor the kept record) where a file in
    // the way that the server will not move aside is copied before it is written over. Empty: such
    // a file is written over and journaled as kJournalInPlace. owner: the owner text of the
    // record's process (CKeptRecords), which the copies' names carry.
    void SetLocalCopyFolder(const wxString& folder, const wxString& owner = wxString())
    {
        copy_folder = folder;
        copy_owner = owner;
    }
    // Before Run: the on-disk record (none by default). Not owned; it outlives the pass. The pass
    // writes the lines of the package's files and folders ahead of their transfers, as the
    // threads take them (a batch at a time, so that one sync covers many), and each move-aside
    // and copy just before it is made; a thread acts on an item only once the item's line is on
    // the disk. A line that cannot be written stops the pass with an error (RecordFailureText),
    // before the action it was for. After a file written where one from before the run was kept
    // aside or copied, its size and the server's time of it (MDTM, where the server answers it)
    // go to the record, so that a later start can tell it from a file put there since.
    void SetKeptRecord(CKeptRecord* record) { kept_record = record; }

    // The upload pass with count connections. target_kind is the journal's target kind (1 FTP).
    // False without starting threads when a pass runs already or the pass was aborted before.
    bool Run(int count, const CInstallTargetSettings& settings, int target_kind, bool delete_before_upload);
    // A delete (UploadPassMode::Delete) or permission (UploadPassMode::Permissions) pass over
    // items, deepest first: a folder is handled only after everything inside it. An empty list
    // runs nothing (true).
    bool RunPass(int count, const std::vector<CUploadItem>& items, UploadPassMode mode);

    // After a pass: items of the last delete or permission pass that were not done (for a delete
    // pass: that remain on the server), counting those that an abort or a lost server left untried.
    int GetItemsLeft();
    // A delete got no answer from the server: the pass took no further items.
    bool IsServerLost() const { return server_lost; }

    // ---- any thread ----

    // CUploadPassControl (GUI thread, through the worker task). None of them blocks, except that
    // Abort returns only when a running pass has returned (all its threads joined).
    void Abort() override;
    void ClosePauseGate() override;
    void OpenPauseGate() override;
    void SetSpeed(int kib_per_s) override { speed = kib_per_s; }
    int GetSpeed() const { return speed; }
    bool IsFinishing() const { return finishing; }

    // CTransferListener (the FTP threads' transfers): forwarded to progress_listener.
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                            int file_no, int file_count) override;
    void OnTransferDone() override;
    void OnTransferStart() override;
    void SetDownloadMode(bool) override {}

private:
    // ---- called by the pass's FTP threads and their stream sources ----
    friend class CFTPThread;
    friend class CSharedStreamSource;
    // The queue tests take items as a thread does (tests/upload_queue_test.cpp).
    friend class CUploadQueueAccess;

    // Blocks while the gate is closed and the pass is not finishing; true.
    bool PassPauseGate();
    // The threads' sessions end a command or transfer in flight (kTransferAborted) once it is set.
    const std::atomic<bool>* FinishingFlag() const { return &finishing; }
    // A delete got no answer from the server: the pass takes no further items.
    void MarkServerLost() { server_lost = true; }
    bool ErrorReported();
    void Log(const wxString& text);

    // The files of a folder ("" the FTP folder, else an item path ending with "/"): claimed by the
    // caller, known, or listed by another thread (FolderFilesClaim).
    FolderFilesClaim ClaimFolderFiles(const wxString& folder);
    // listed false: the listing failed or could not be read (each file is asked about). taken:
    // every name the listing shows (FoldedName), which no kept-aside name may land on. The kept
    // lines of the queued files that the listing shows in the way go to the record ahead, so
    // that one sync covers the folder's moves (JournalKept).
    void SetFolderFiles(const wxString& folder, bool listed, std::set<std::string> names,
                        std::set<std::string> taken = {});
    // SetFolderFiles' part: the kept lines of the folder's queued files that are in the way.
    void WriteKeptLinesAhead(const wxString& folder);
    // A folder that this run created (before this pass or in it): nothing of it is in the way.
    bool FolderIsNew(const wxString& folder);
    void MarkFolderNew(const wxString& folder);
    // Whether a file from before the run is at path: no, yes, or unknown (ask the server).
    InTheWay FileInTheWay(const wxString& path);
    bool RenamesFiles() const { return rename_files; }
    const wxString& KeptStamp() const { return kept_stamp; }
    // The kept-aside name of the file at path in this pass (the same each time it is asked): the
    // first choice of KeptAsideName on which nothing lands that the folder's listing shows, that
    // this run kept aside there before, or that this pass chose for another file.
    wxString KeptNameFor(const wxString& path);
    // Writes the move-aside to the kept record (on the disk before it returns) and journals it; -2
    // when the record could not be written (the error is reported: nothing may be moved).
    int JournalKept(const wxString& path, const wxString& aside, int size);
    void JournalInPlace(const wxString& path);
    const wxString& LocalCopyFolderPath() const { return copy_folder; }
    const wxString& LocalCopyOwner() const { return copy_owner; }
    // Writes the copy of path at copy to the kept record (on the disk before it returns) and
    // journals it (a kJournalCopied entry, flagged done: the copy is whole); false when the
    // record could not be written (reported: the file must not be written over).
    bool JournalCopied(const wxString& path, const wxString& copy, int size);
    // After the file at path, where one from before the run was kept aside or copied, was
    // written whole: its size and time go to the kept record.
    void RecordWritten(CTransferSession& session, const std::string& url, const wxString& path, int size);
    // The next item; record_mark, when given, receives the number of the kept record's line that
    // covers it (0 when the record failed; 1 without a record), for RecordOnDisk.
    bool TakeNextItem(CUploadItem& item, int& number, uint64_t* record_mark = nullptr);
    // Waits until the kept record's line mark is on the disk; false (the error reported) when it
    // could not be written.
    bool RecordOnDisk(uint64_t mark);
    // Reports that the kept record cannot be written (once).
    void ReportRecordFailure();
    // Claimed by the caller (who creates it), there, or being created by another thread.
    FolderClaim ClaimFolder(const wxString& path);
    void MarkFolderCreated(const wxString& path);
    int JournalFolder(const wxString& path);
    void JournalDone(int index);
    int JournalFile(int size, const wxString& path);
    bool IsAlreadyUploaded(const wxString& path);
    void CountProgress(int size, const wxString& path, int index);
    // The stream of the next file entry of the shared archive, which must be the file at
    // expected_path; null (with error set) at the end of the archive, at damage, or when the
    // entry is another file. Only the holder of READ calls it.
    archive_stream* PositionStream(const wxString& expected_path, wxString& error);
    void SkipCurrentEntry();
    void BecomeReader(int index);
    // START: TakeStart waits until START is free and takes it; WakeNext frees it for any thread.
    // READ: TakeReadTurn waits until the file of that number is the next to read; PassReadToken
    // moves the turn to the next file. The waits return false when the pass is finishing.
    // In the first round START goes to the threads in index order, so that every connection of
    // the pass is opened (and a server's connection limit shows) before any thread's second item.
    bool TakeStart(int index);
    bool TakeReadTurn(int number);
    void WaitUntilFinishing();
    void WakeNext(int index);
    // keep_reporting: the thread goes on reporting its transfer's progress until the next thread
    // takes READ (a file read ahead of its transfer).
    void PassReadToken(int index, bool keep_reporting = false);
    void FinishAll();
    bool AllOutOfWork();
    void ReportItemDone(int index, UploadPassMode mode, const wxString& path, int size);
    void ReportError(UploadPassMode mode, int code, const wxString& detail, bool offer_send_log = false,
                     bool retry_mode = false);
    void MarkFailed() { failed = true; }

    bool BeginPass();
    void EndPass();
    // Creates and starts count threads of a mode; false when none could be started.
    bool StartThreads(int count, UploadPassMode mode, bool delete_before_upload);
    void JoinThreads();
    bool RunWave(int count, UploadPassMode mode);
    CFTPThread* ThreadAt(int index);

    bool use_server_perms;
    bool chmod_in_one_pass;
    CServerCaps server_caps;
    CTransferListener* progress_listener;
    CInstallerListener* installer_listener;
    CInstallerLog* log;
    wxString root_path;

    // Set by the jobs before a delete or permission pass (total_bytes and file_count also by
    // QueueArchive).
    CDeleteListener* delete_listener = nullptr;
    CPermissionListener* permission_listener = nullptr;
    int total_bytes = 0;
    int file_count = 0;

    // The pass: running, and whether it ends; Abort waits on pass_ended.
    std::mutex pass_mutex;
    std::condition_variable pass_ended;
    bool pass_running = false;
    std::atomic<bool> finishing{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> server_lost{false};

    std::mutex error_lock;
    bool error_reported = false;

    std::mutex gate_mutex;
    std::condition_variable gate_opened;
    bool gate_closed = false;

    std::mutex threads_lock;
    std::vector<CFTPThread*> threads;

    // START and READ (under turn_lock; turn_changed wakes the waiters, FinishAll included).
    std::mutex turn_lock;
    std::condition_variable turn_changed;
    bool start_free = false;
    int first_round_next = 0;  // the thread whose first turn at START comes next; -1: all had it
    int read_turn = 0;

    // The queue, kept small, since a pass may hold tens of thousands of items: an item's path and
    // permission are bytes in queue_text (as BytesOf gives them), its target an index into
    // queue_targets (items share their targets). An item whose texts do not come back from their
    // bytes exactly is kept whole in queue_odd instead. All under queue_lock.
    struct CQueuedItem {
        uint32_t text_start = 0;
        uint32_t path_length = 0;
        uint32_t permission_length = 0;
        uint32_t target = 0;
        int32_t size = 0;
        bool custom_permissions = false;
    };
    void ClearQueue();
    void PushQueued(const CUploadItem& item);
    CUploadItem QueuedAt(size_t index) const;
    // Starts a first reading afresh (no totals, no error, an empty queue); false, with the reason
    // in queue_error, when the package folder name is not a safe name.
    bool BeginFirstReading();
    // The walk of the first reading: queues the entries (ahead: under queue_lock, waking the
    // takers) and sums the totals. ahead: stops when the pass is finishing.
    bool ReadEntries(const CTargetRef& shared_settings, archive& reader, bool ahead);
    void ReadAheadEntries();
    void EndReadingAhead(int state);

    std::mutex queue_lock;
    std::vector<CQueuedItem> queue;
    std::string queue_text;
    std::vector<CTargetRef> queue_targets;
    std::map<const CInstallTargetSettings*, uint32_t> queue_target_index;
    std::map<size_t, CUploadItem> queue_odd;
    size_t queue_head = 0;
    int next_file_number = 0;
    // The first reading beside the pass (ReadAhead). first_reading is written under queue_lock
    // (queue_changed wakes the takers of items that wait for it, reading_ended those that wait for
    // its end).
    enum { kReadingNone, kReadingRunning, kReadingGood, kReadingBad, kReadingStopped };
    std::condition_variable queue_changed;
    // FTP threads waiting in TakeNextItem for the reading to queue an item (under queue_lock).
    int queue_takers = 0;
    // Wakes the waiters for the reading's end (WaitFirstReading), and only them.
    std::condition_variable reading_ended;
    std::atomic<int> first_reading{kReadingNone};
    std::unique_ptr<archive> ahead_reader;
    CTargetRef ahead_settings;
    std::thread ahead_thread;

    std::mutex folder_lock;
    std::map<wxString, FolderClaim> folder_states;  // as a later ClaimFolder answers
    // Under folder_lock: the folders whose files are known (see ClaimFolderFiles).
    struct CFolderFiles {
        bool ready = false;
        bool is_new = false;
        bool listed = false;
        std::set<std::string> names;  // the file names' bytes
        std::set<std::string> taken;  // every name listed, folded
    };
    std::map<wxString, CFolderFiles> folder_files;
    bool rename_files = false;
    wxString kept_stamp;
    // Under folder_lock: the kept-aside names (folded paths) that this run holds on the target:
    // those of its earlier passes (from the journal) and those this pass chose (kept_names).
    std::set<std::string> kept_taken;
    std::map<wxString, wxString> kept_names;
    CKeptRecord* kept_record = nullptr;
    size_t recorded_through = 0;         // under queue_lock: the queue's items with their lines
    uint64_t recorded_mark = 0;          // ... and the number of the last one
    bool record_ahead_failed = false;    // under queue_lock: a line could not be written
    // The kept lines written ahead (SetFolderFiles) and not yet waited for: path -> its aside
    // name, size and line number.
    struct CKeptAhead {
        wxString aside;
        int size = 0;
        uint64_t mark = 0;
    };
    std::mutex kept_ahead_lock;
    std::map<wxString, CKeptAhead> kept_ahead;
    std::atomic<bool> asks_times{true};  // the server answers MDTM (until it refuses it)
    std::set<wxString> new_folders;
    wxString copy_folder;
    wxString copy_owner;

    std::mutex journal_lock;
    std::mutex log_lock;
    std::mutex report_lock;
    int pass_items = 0;
    int done_items = 0;
    int done_bytes = 0;

    std::atomic<int> speed{0};
    archive* shared_archive = nullptr;
    archive_entry entry;
    bool stream_ended = false;
    CTargetRef template_settings;
    int target_kind = -1;
    wxString queue_error;
};
