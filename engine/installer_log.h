// The run's log file, its action journal, and the items that checks and tasks created on the
// target. The log and the journal are shared by every thread of the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

#include "engine/target_settings.h"

class CShellOpener;

enum JournalTargetKind { kJournalFTP = 1, kJournalLocal = 2 };
// kJournalKept: a file that was on the target before the run, moved aside (entry path: its own
// path; aside: where it went) before the run wrote its own file there; done once the move
// succeeded. The roll-back moves it back, the tidy-up of a finished installation deletes it.
// kJournalInPlace: a file that was on the target before the run and could not be moved aside
// (the server has no rename); the run wrote over it. The roll-back never deletes it.
// kJournalCopied: a file that was on an FTP target before the run and that the server would not
// move aside, downloaded whole to a copy on this computer (entry path: its own path; aside: the
// copy's full local path) before the run wrote its own file there; done once the copy is whole.
// The roll-back uploads the copy back, the tidy-up of a finished installation deletes the copy.
enum JournalItemType {
    kJournalFolder = 0,
    kJournalFile = 1,
    kJournalKept = 2,
    kJournalInPlace = 3,
    kJournalCopied = 4
};

// One action on the target: entered before it is done, flagged done after it succeeded.
class CJournalEntry {
public:
    CJournalEntry() = default;
    CJournalEntry(const CJournalEntry&) = default;
    CJournalEntry& operator=(const CJournalEntry&) = default;
    CJournalEntry(CJournalEntry&&) = default;
    CJournalEntry& operator=(CJournalEntry&&) = default;
    virtual ~CJournalEntry() = default;

    bool done = false;
    int32_t item_type = 0;    // a JournalItemType
    wxString path;            // relative to the FTP folder, or the full local path
    wxString aside;           // kJournalKept: the kept-aside path, in the same form as path;
                              // kJournalCopied: the full path of the copy on this computer
    int32_t target_kind = 0;  // 1 an FTP server, 2 a local folder
    int32_t size = 0;
    CTargetRef target;  // shared with the other entries and items of the same target
};

// A file or folder that the run created on the target.
struct CCreatedItem {
    CInstallTargetSettings target;
    wxString path;
    bool temporary = false;  // belongs to the work folders, goes away at the tidy-up
    bool folder = false;
};

// Puts a created folder on the list: an item with the same path on the same target is replaced,
// else it is appended.
void AddCreatedFolderItem(std::vector<CCreatedItem>& folders, const CCreatedItem& item);
// Appends a created file unless an item with the same path on the same target is listed; false
// when it was.
bool AddCreatedFileItem(std::vector<CCreatedItem>& files, const CCreatedItem& item);

class CInstallerLog {
public:
    CInstallerLog();
    CInstallerLog(const CInstallerLog&) = delete;
    CInstallerLog& operator=(const CInstallerLog&) = delete;
    virtual ~CInstallerLog();

    // Closes an open file and opens path for writing as a new file (readable by the user only),
    // never through a link: a file of that name is replaced only when it is a plain file of this
    // user's; anything else there leaves the log closed.
    bool Open(const wxString& path);
    void Close();
    bool IsOpen() const;

    // Writes text as it stands, preceded by the local time "[%Y/%m/%d %H:%M:%S] " unless the text
    // is blank; the caller ends it with "\n". A login in an address is masked. Dropped when no
    // file is open. Safe from any thread: every line stays whole.
    void WriteString(const wxString& text);
    void WriteLine(const std::string& text);

    wxString GetPath() const;

    // The whole log as written so far; false when no log is open or it cannot be read.
    bool ReadAll(std::string& out) const;
    bool ReadAll(wxString& out) const;

    // Opens a private copy of the log with the user's program.
    bool View();
    bool View(CShellOpener& opener);

    // Appends an entry (not done), writes its path to the log and returns its index.
    // A target given as a CTargetRef is shared by the entry; settings given as they are are copied.
    int AddJournalEntry(int target_kind, int item_type, const wxString& path, const CTargetRef& target,
                        int32_t size);
    // A kJournalKept entry (not done): path is about to be moved to aside.
    int AddKeptEntry(int target_kind, const wxString& path, const wxString& aside, const CTargetRef& target);
    // A kJournalCopied entry (not done): path was copied to copy, a full local path.
    int AddCopiedEntry(int target_kind, const wxString& path, const wxString& copy, const CTargetRef& target);
    void SetDone(int index);
    // Clears the done flag of the kJournalKept and kJournalCopied entries of that kind whose file
    // went to aside (the roll-back put it back, or left it for the user): the tidy-up no longer
    // deletes it.
    void SettleKept(int target_kind, const wxString& aside);
    // Whether a folder or file entry of that kind with exactly that path is flagged done.
    // Constant time: the log keeps an index of the done entries.
    bool IsDone(int target_kind, const wxString& path) const;
    // Whether this run journaled anything for a file at that path (done or not, of any item type
    // but folders): such a file is this run's own or was seen already, never a file from before.
    bool HasFileEntry(int target_kind, const wxString& path) const;
    // Appends a copy of every entry of that kind, oldest first.
    void CollectEntries(int target_kind, std::vector<CJournalEntry>& out) const;
    bool HasOtherTargetEntries(int target_kind, const CInstallTargetSettings& target) const;
    bool DeleteOtherTargetEntries(int target_kind, const CInstallTargetSettings& target);
    size_t GetJournalSize() const;

private:
    void WriteLogLine(const std::string& text, bool flush);
    // Appends entry to the journal and line to the log; the entry's index.
    int AppendEntry(const CJournalEntry& entry, const wxString& line);
    // A kJournalKept or kJournalCopied entry (not done) with its log line.
    int AddAsideEntry(int32_t item_type, int target_kind, const wxString& path, const wxString& aside,
                      const CTargetRef& target, const wxString& line);
    // The log file opened anew for reading, or null when no log is open; file_lock_ is held.
    FILE* OpenForReading() const;

    // The journal is kept small, since a pass enters one entry per file and folder (tens of
    // thousands in a large package): an entry's path is bytes in journal_text (as BytesOf gives
    // them) and its target an index into journal_targets (entries share their targets). An entry
    // whose path does not come back from its bytes exactly, or that has an aside path, is kept
    // whole in journal_whole instead. All under journal_lock_.
    struct CStoredEntry {
        uint32_t text_start = 0;
        uint32_t path_length = 0;
        uint32_t target = 0;
        int32_t size = 0;
        int32_t item_type = 0;
        int32_t target_kind = 0;
        bool done = false;
        bool whole = false;
    };
    // One slot per target kind and path (BytesOf) seen: how many entries of it are flagged done
    // (folders and files only) and how many entries other than folders there are. The key is
    // read from the journal entry named by entry. Open addressing; a slot whose counts fell to
    // nothing stays (it answers no).
    struct CPathSlot {
        uint32_t entry = UINT32_MAX;  // UINT32_MAX: free
        uint32_t hash = 0;
        int32_t done = 0;
        int32_t files = 0;
    };
    CJournalEntry EntryAt(size_t index) const;
    // Only the target kind and target of an entry (all of a whole one): what BelongsToOtherTarget reads.
    CJournalEntry TargetEntry(size_t index) const;
    // The path bytes of an entry (a view into journal_text, or into scratch for a whole entry).
    std::string_view KeyBytes(size_t index, std::string& scratch) const;
    static uint32_t KeyHash(int target_kind, std::string_view bytes);
    // The slot of that kind and path; null when there is none and create is false.
    CPathSlot* FindSlot(int target_kind, std::string_view bytes, size_t entry_index, bool create);
    const CPathSlot* FindSlot(int target_kind, std::string_view bytes) const;
    void CountDone(size_t index, int change);
    void RebuildPathSlots();
    uint32_t TargetIndex(const CTargetRef& target);

    mutable std::mutex file_lock;
    mutable std::mutex journal_lock;
    // A deque: it grows without moving the entries it holds.
    std::deque<CStoredEntry> journal;
    std::string journal_text;
    std::vector<CTargetRef> journal_targets;
    std::unordered_map<const CInstallTargetSettings*, uint32_t> journal_target_index;
    std::map<size_t, CJournalEntry> journal_whole;
    std::vector<CPathSlot> path_slots;
    size_t path_slot_count = 0;
    FILE* file;
    std::chrono::steady_clock::time_point last_flush;  // under file_lock_
    wxString path;
};

// "QuorbixInstallerLog_<seconds>.txt".
wxString LogFileName(long long seconds);

// Deletes the logs in folder that are more than a day older than now (seconds since the epoch),
// or whose name gives no time. False when the folder holds no "QuorbixInstaller*.txt".
bool DeleteOldLogs(const wxString& folder);
bool DeleteOldLogs(const wxString& folder, long long now);
