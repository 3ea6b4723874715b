/*
 * Writes the run's timestamped log file with logins masked, and keeps an action journal in compact
 * form. Helpers here also maintain created-item lists and delete old logs. Two mutexes split the
 * state: file_lock guards the FILE, path and flush time, and journal_lock guards the journal, its
 * packed path text, targets, whole entries and the path index. AppendEntry releases journal_lock
 * before it writes its log line under file_lock, so it never holds both. path_slots is derived
 * from the journal and stores entry indices, so DeleteOtherTargetEntries rebuilds it after
 * compacting the journal.
 */
#include "engine/installer_log.h"
#include "package/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

#include <wx/filename.h>

#include "engine/shell_open.h"
#include "transfer/text_bytes.h"
#include "transfer/url_text.h"

namespace {

const char kLogPrefix[] = "QuorbixInstaller";
const char kLogNamePrefix[] = "QuorbixInstallerLog_";
const char kLogSuffix[] = ".txt";

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

// An empty string counts as blank too. Bytes are read unsigned, so no byte above 127 is ever taken
// for whitespace.
bool IsBlank(const std::string& text)
{
    for (unsigned char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            return false;
    return true;
}

// localtime_r fills the caller's tm rather than a shared static one. When conversion or formatting
// fails, the line is still written, just without a stamp.
std::string TimeStamp()
{
    time_t now = std::time(nullptr);
    struct tm local;
    char text[64];
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof text, "[%Y/%m/%d %H:%M:%S] ", &local) == 0)
        return std::string();
    return text;
}

// A difference in password alone makes two FTP targets different.
bool SameFTPTarget(const CInstallTargetSettings& a, const CInstallTargetSettings& b)
{
    return a.ftp_dir == b.ftp_dir && a.ftp_host == b.ftp_host && a.ftp_password == b.ftp_password &&
           a.ftp_user == b.ftp_user && a.ftp_port == b.ftp_port;
}

// Only entries of the given kind can belong to another target. FTP entries compare all five FTP
// settings and local entries compare only local_dir. Any other kind is never counted as another
// target.
bool BelongsToOtherTarget(const CJournalEntry& entry, int target_kind, const CInstallTargetSettings& target)
{
    if (entry.target_kind != target_kind)
        return false;
    if (target_kind == kJournalFTP)
        return !SameFTPTarget(entry.target, target);
    if (target_kind == kJournalLocal)
        return entry.target->local_dir != target.local_dir;
    return false;
}

// The time in a log's name: the decimal digits after "QuorbixInstallerLog_", optionally signed.
// False when there are none or they do not fit.
bool ParseLogTime(const std::string& name, long long& seconds)
{
    const size_t prefix = std::strlen(kLogNamePrefix);
    if (name.compare(0, prefix, kLogNamePrefix) != 0)
        return false;
    size_t i = prefix;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) {
        negative = name[i] == '-';
        ++i;
    }
    const size_t first_digit = i;
    long long value = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        int digit = name[i] - '0';
        // Overflow is checked before multiplying. For example, with value 922337203685477580 and
        // digit 8, (LLONG_MAX - 8) / 10 is 922337203685477579, so appending the digit would
        // overflow and the name yields no time.
        if (value > (LLONG_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // Only the leading run of digits is read, and whatever follows is not checked here. A bare
    // sign, or no digit at all, fails.
    if (i == first_digit)
        return false;
    // value is at most LLONG_MAX, so negating it cannot overflow.
    seconds = negative ? -value : value;
    return true;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Copies in 1 KiB blocks until fread returns 0. A short write stops at once, and ferror separates
// a read error from end of file. Neither stream is closed here.
bool CopyStream(FILE* from, FILE* to)
{
    char block[1024];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, from)) > 0)
        if (std::fwrite(block, 1, got, to) != got)
            return false;
    return !std::ferror(from);
}

// The same path on the same target: a path on another server, in another FTP folder or in
// another local folder names another item.
bool SameCreatedItem(const CCreatedItem& a, const CCreatedItem& b)
{
    // The remote flags are compared first, so GetFTPURL is only compared when both items are
    // remote.
    if (a.path != b.path || a.target.remote != b.target.remote)
        return false;
    return a.target.remote ? a.target.GetFTPURL() == b.target.GetFTPURL() : a.target.local_dir == b.target.local_dir;
}

} // namespace

// A linear scan: the later item overwrites the first match in place, keeping its position but
// taking the new temporary and folder flags.
void AddCreatedFolderItem(std::vector<CCreatedItem>& folders, const CCreatedItem& item)
{
    for (CCreatedItem& listed : folders) {
        if (SameCreatedItem(listed, item)) {
            listed = item;
            return;
        }
    }
    folders.push_back(item);
}

// Unlike folders, the first listed file wins and the new one is dropped.
bool AddCreatedFileItem(std::vector<CCreatedItem>& files, const CCreatedItem& item)
{
    for (const CCreatedItem& listed : files)
        if (SameCreatedItem(listed, item))
            return false;
    files.push_back(item);
    return true;
}

CInstallerLog::CInstallerLog() : file(nullptr) {}

CInstallerLog::~CInstallerLog()
{
    Close();
}

bool CInstallerLog::Open(const wxString& new_path)
{
    std::lock_guard<std::mutex> guard(file_lock);
    // An earlier file is closed first. A failed open therefore leaves the log closed while path
    // still names the old file, because path is only set on success.
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    // The log names hosts, users and folders: readable by the user only. Its name can be foretold
    // and its folder may be shared, so it is always a new file, never one that a link or another
    // account's file at that name leads to.
    const std::string name = new_path.utf8_string();
    // O_CLOEXEC keeps the descriptor out of programs launched later, such as the viewer that View
    // starts.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(name.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // This user's own log of that name (an earlier run in the same second) is replaced.
        struct stat st;
        // Only a regular file owned by this user with a single hard link is unlinked. The retry
        // keeps O_EXCL, so anything that appears at the name between the unlink and the open makes
        // it fail.
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            st.st_nlink == 1 && ::unlink(name.c_str()) == 0)
            fd = ::open(name.c_str(), flags, 0600);
    }
    if (fd < 0)
        return false;
    // If fdopen fails, no FILE owns the descriptor yet, so it is closed by hand.
    file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        return false;
    }
    path = new_path;
    return true;
}

void CInstallerLog::Close()
{
    std::lock_guard<std::mutex> guard(file_lock);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

bool CInstallerLog::IsOpen() const
{
    std::lock_guard<std::mutex> guard(file_lock);
    return file != nullptr;
}

void CInstallerLog::WriteString(const wxString& text)
{
    WriteLine(Utf8(text));
}

void CInstallerLog::WriteLine(const std::string& text)
{
    WriteLogLine(text, true);
}

void CInstallerLog::WriteLogLine(const std::string& text, bool flush)
{
    // Masking runs before the lock is taken, so other writers do not wait on it.
    const std::string masked = MaskURLLogins(text);
    std::lock_guard<std::mutex> guard(file_lock);
    if (!file)
        return;
    // The blank test uses the masked text. Blank lines are written bare, with no time.
    const std::string line = IsBlank(masked) ? masked : TimeStamp() + masked;
    std::fwrite(line.data(), 1, line.size(), file);
    // A journal line (one per file of a pass) waits in the buffer for the next other line, a
    // reading of the log, the close, or a second's time, whichever comes first.
    const auto now = std::chrono::steady_clock::now();
    // Unflushed writes are still pushed out once a second has passed since the last flush, so a
    // crash loses at most about a second of journal lines.
    if (flush || now - last_flush >= std::chrono::seconds(1)) {
        std::fflush(file);
        last_flush = now;
    }
}

wxString CInstallerLog::GetPath() const
{
    std::lock_guard<std::mutex> guard(file_lock);
    return path;
}

FILE* CInstallerLog::OpenForReading() const
{
    if (!file)
        return nullptr;
    std::fflush(file);  // journal lines may wait in the buffer
    // The file that is being written, and no other: not a link, nor a file put in its place.
    const int fd = ::open(path.utf8_string().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat reading, writing;
    // Matching device and inode against the writing descriptor proves both name the same file. A
    // log renamed or replaced at its path since Open fails here.
    if (::fstat(fd, &reading) != 0 || ::fstat(::fileno(file), &writing) != 0 || reading.st_dev != writing.st_dev ||
        reading.st_ino != writing.st_ino) {
        ::close(fd);
        return nullptr;
    }
    // The caller closes the returned FILE. If fdopen fails, the descriptor is closed here instead.
    FILE* in = ::fdopen(fd, "rb");
    if (!in)
        ::close(fd);
    return in;
}

bool CInstallerLog::ReadAll(std::string& out) const
{
    out.clear();
    // Reading under file_lock means no line is half written while the log is read. out was cleared
    // first, so a failure leaves it empty.
    std::lock_guard<std::mutex> guard(file_lock);
    FILE* in = OpenForReading();
    if (!in)
        return false;
    char block[8192];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        out.append(block, got);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

bool CInstallerLog::ReadAll(wxString& out) const
{
    std::string bytes;
    out.clear();
    if (!ReadAll(bytes))
        return false;
    out = wxString::FromUTF8(bytes.data(), bytes.size());
    // Bytes that are not valid UTF-8 make FromUTF8 give an empty string. The bytes are then taken
    // one character per byte, so nothing is lost. An empty log gives an empty string and true.
    if (out.empty() && !bytes.empty())
        out = wxString::From8BitData(bytes.data(), bytes.size());
    return true;
}

bool CInstallerLog::View()
{
    return View(DefaultShellOpener());
}

bool CInstallerLog::View(CShellOpener& opener)
{
    std::string copy_path;
    {
        std::lock_guard<std::mutex> guard(file_lock);
        FILE* in = OpenForReading();
        if (!in)
            return false;
        // A new file of our own, made exclusively and readable by the user only; a name planted
        // in the shared temporary folder cannot redirect it.
        std::string pattern = Utf8(wxFileName::GetTempDir()) + "/XXXXXX.txt";
        // mkostemps writes the chosen name into its argument, so it needs a mutable NUL-terminated
        // copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd < 0) {
            std::fclose(in);
            return false;
        }
        FILE* out = ::fdopen(fd, "wb");
        if (!out) {
            ::close(fd);
            ::unlink(name.data());
            std::fclose(in);
            return false;
        }
        bool ok = CopyStream(in, out);
        // fclose writes out buffered data, so a failed close counts as a failed copy, and the
        // partial copy is removed.
        ok = (std::fclose(out) == 0) && ok;
        std::fclose(in);
        if (!ok) {
            ::unlink(name.data());
            return false;
        }
        copy_path = name.data();
    }
    // The program is launched after the lock is released, so a slow launch does not block writers.
    // The copy stays in the temporary folder for the program to read.
    return opener.Open(wxString::FromUTF8(copy_path));
}

int CInstallerLog::AddJournalEntry(int target_kind, int item_type, const wxString& entry_path,
                                   const CTargetRef& target, int32_t size)
{
    CJournalEntry entry;
    entry.done = false;
    entry.item_type = item_type;
    entry.path = entry_path;
    entry.target_kind = target_kind;
    entry.size = size;
    entry.target = target;
    // For plain entries the log line is just the path.
    return AppendEntry(entry, entry_path + "\n");
}

int CInstallerLog::AddKeptEntry(int target_kind, const wxString& entry_path, const wxString& aside,
                                const CTargetRef& target)
{
    return AddAsideEntry(kJournalKept, target_kind, entry_path, aside, target,
                         "Keeping aside " + entry_path + " as " + aside + "\n");
}

int CInstallerLog::AddCopiedEntry(int target_kind, const wxString& entry_path, const wxString& copy,
                                  const CTargetRef& target)
{
    return AddAsideEntry(kJournalCopied, target_kind, entry_path, copy, target,
                         "Keeping a copy of " + entry_path + " at " + copy + "\n");
}

int CInstallerLog::AddAsideEntry(int32_t item_type, int target_kind, const wxString& entry_path, const wxString& aside,
                                 const CTargetRef& target, const wxString& line)
{
    CJournalEntry entry;
    entry.item_type = item_type;
    entry.path = entry_path;
    entry.aside = aside;
    entry.target_kind = target_kind;
    entry.target = target;
    return AppendEntry(entry, line);
}

int CInstallerLog::AppendEntry(const CJournalEntry& entry, const wxString& line)
{
    std::string bytes = BytesOf(entry.path);
    // An entry is stored whole when it has an aside path, or when its path does not come back from
    // BytesOf and TextFromBytes unchanged. The conversion runs before the lock is taken.
    const bool whole = !entry.aside.empty() || TextFromBytes(bytes) != entry.path;
    int index;
    {
        std::lock_guard<std::mutex> guard(journal_lock);
        CStoredEntry stored;
        stored.size = entry.size;
        stored.done = entry.done;
        stored.item_type = entry.item_type;
        stored.target_kind = entry.target_kind;
        // An entry is also stored whole once the packed text would pass what a uint32_t offset and
        // length can address.
        if (whole || journal_text.size() + bytes.size() > UINT32_MAX) {
            stored.whole = true;
            // Whole entries are keyed by journal index; journal.size() here equals the index that
            // push_back gives the entry below.
            journal_whole.emplace(journal.size(), entry);
        } else {
            stored.target = TargetIndex(entry.target);
            stored.text_start = static_cast<uint32_t>(journal_text.size());
            stored.path_length = static_cast<uint32_t>(bytes.size());
            journal_text += bytes;
        }
        journal.push_back(stored);
        const size_t at = journal.size() - 1;
        // Every item type except folders counts in files. The slot key is the path bytes, whether
        // the entry is packed or whole.
        if (entry.item_type != kJournalFolder)
            ++FindSlot(entry.target_kind, bytes, at, true)->files;
        // CountDone reads the stored entry, so it must come after push_back.
        if (entry.done)
            CountDone(at, 1);
        index = int(at);
    }
    // Written without a flush after the journal lock is released, so the line may wait in the
    // buffer.
    WriteLogLine(Utf8(line), false);
    return index;
}

uint32_t CInstallerLog::TargetIndex(const CTargetRef& target)
{
    // Targets are deduplicated by the address of the settings that the reference points at. Two
    // references to equal but separate settings therefore get two indices.
    auto known = journal_target_index.find(target.operator->());
    if (known == journal_target_index.end()) {
        known = journal_target_index.emplace(target.operator->(), static_cast<uint32_t>(journal_targets.size())).first;
        journal_targets.push_back(target);
    }
    return known->second;
}

CJournalEntry CInstallerLog::EntryAt(size_t index) const
{
    const CStoredEntry& stored = journal[index];
    if (stored.whole) {
        CJournalEntry entry = journal_whole.at(index);
        // Only the stored entry's done flag is kept current, for example by SetDone and
        // SettleKept, so it overrides the copy in journal_whole.
        entry.done = stored.done;
        return entry;
    }
    CJournalEntry entry;
    entry.done = stored.done;
    entry.item_type = stored.item_type;
    entry.path = TextFromBytes(journal_text.substr(stored.text_start, stored.path_length));
    entry.target_kind = stored.target_kind;
    entry.size = stored.size;
    entry.target = journal_targets[stored.target];
    return entry;
}

CJournalEntry CInstallerLog::TargetEntry(size_t index) const
{
    // For packed entries this skips decoding the path, which BelongsToOtherTarget does not read.
    if (journal[index].whole)
        return EntryAt(index);
    CJournalEntry entry;
    entry.target_kind = journal[index].target_kind;
    entry.target = journal_targets[journal[index].target];
    return entry;
}

std::string_view CInstallerLog::KeyBytes(size_t index, std::string& scratch) const
{
    const CStoredEntry& stored = journal[index];
    if (stored.whole) {
        scratch = BytesOf(journal_whole.at(index).path);
        return scratch;
    }
    // The view is valid only while journal_text, or scratch for whole entries, stays unchanged.
    return std::string_view(journal_text).substr(stored.text_start, stored.path_length);
}

uint32_t CInstallerLog::KeyHash(int target_kind, std::string_view bytes)
{
    // FNV-1a over the kind and the bytes.
    uint32_t h = 2166136261u;
    h = (h ^ static_cast<uint32_t>(target_kind)) * 16777619u;
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

const CInstallerLog::CPathSlot* CInstallerLog::FindSlot(int target_kind, std::string_view bytes) const
{
    if (path_slots.empty())
        return nullptr;
    const uint32_t hash = KeyHash(target_kind, bytes);
    const size_t mask = path_slots.size() - 1;
    std::string scratch;
    // Linear probing from hash & mask. The table size is a power of two (64, then doubled), so the
    // mask wraps the index. The table is never more than three quarters full, so a free slot
    // always ends the loop. A match needs an equal hash, an equal kind and equal bytes read back
    // from the slot's entry.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const CPathSlot& slot = path_slots[i];
        if (slot.entry == UINT32_MAX)
            return nullptr;
        if (slot.hash == hash && journal[slot.entry].target_kind == target_kind &&
            KeyBytes(slot.entry, scratch) == bytes)
            return &slot;
    }
}

CInstallerLog::CPathSlot* CInstallerLog::FindSlot(int target_kind, std::string_view bytes, size_t entry_index,
                                                  bool create)
{
    if (const CPathSlot* found = static_cast<const CInstallerLog*>(this)->FindSlot(target_kind, bytes))
        return const_cast<CPathSlot*>(found);
    if (!create)
        return nullptr;
    // The table grows before an insert that would pass three quarters full. For example, with 48
    // of 64 slots used, the 49th insert doubles it to 128. An empty table starts at 64. Old slots
    // are placed again by their stored hash, without reading their keys.
    if ((path_slot_count + 1) * 4 > path_slots.size() * 3) {
        std::vector<CPathSlot> old(std::max<size_t>(64, path_slots.size() * 2));
        old.swap(path_slots);
        const size_t mask = path_slots.size() - 1;
        for (const CPathSlot& slot : old) {
            if (slot.entry == UINT32_MAX)
                continue;
            size_t i = slot.hash & mask;
            while (path_slots[i].entry != UINT32_MAX)
                i = (i + 1) & mask;
            path_slots[i] = slot;
        }
    }
    const uint32_t hash = KeyHash(target_kind, bytes);
    const size_t mask = path_slots.size() - 1;
    size_t i = hash & mask;
    while (path_slots[i].entry != UINT32_MAX)
        i = (i + 1) & mask;
    // A slot keeps the index of the first entry that gave its key; later entries with the same key
    // only change its counts.
    path_slots[i].entry = static_cast<uint32_t>(entry_index);
    path_slots[i].hash = hash;
    ++path_slot_count;
    return &path_slots[i];
}

void CInstallerLog::RebuildPathSlots()
{
    // Slots store journal indices, which shift when entries are removed. The table is therefore
    // dropped, then refilled and its counts recomputed by replaying the journal in order.
    std::vector<CPathSlot>().swap(path_slots);
    path_slot_count = 0;
    std::string scratch;
    for (size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].item_type != kJournalFolder)
            ++FindSlot(journal[i].target_kind, KeyBytes(i, scratch), i, true)->files;
        if (journal[i].done)
            CountDone(i, 1);
    }
}

void CInstallerLog::SettleKept(int target_kind, const wxString& aside)
{
    std::lock_guard<std::mutex> guard(journal_lock);
    // Kept-aside and copied entries have an aside path: they are all kept whole.
    for (const auto& [index, entry] : journal_whole)
        if ((entry.item_type == kJournalKept || entry.item_type == kJournalCopied) &&
            entry.target_kind == target_kind && entry.aside == aside)
            journal[index].done = false;
}

bool CInstallerLog::HasFileEntry(int target_kind, const wxString& entry_path) const
{
    const std::string bytes = BytesOf(entry_path);
    std::lock_guard<std::mutex> guard(journal_lock);
    const CPathSlot* slot = FindSlot(target_kind, bytes);
    return slot && slot->files > 0;
}

void CInstallerLog::CountDone(size_t index, int change)
{
    // Only folders and files answer IsDone: a kept-aside or overwritten file is not uploaded.
    const CStoredEntry& stored = journal[index];
    if (stored.item_type != kJournalFolder && stored.item_type != kJournalFile)
        return;
    std::string scratch;
    // Creates the slot when it is missing. The max clamps the count at zero, so a negative change
    // cannot push it below nothing.
    CPathSlot* slot = FindSlot(stored.target_kind, KeyBytes(index, scratch), index, true);
    slot->done = std::max(0, slot->done + change);
}

void CInstallerLog::SetDone(int index)
{
    std::lock_guard<std::mutex> guard(journal_lock);
    // Out-of-range indices and entries already done are ignored, so repeated calls count once.
    if (index >= 0 && size_t(index) < journal.size() && !journal[size_t(index)].done) {
        journal[size_t(index)].done = true;
        CountDone(size_t(index), 1);
    }
}

bool CInstallerLog::IsDone(int target_kind, const wxString& entry_path) const
{
    const std::string bytes = BytesOf(entry_path);
    std::lock_guard<std::mutex> guard(journal_lock);
    const CPathSlot* slot = FindSlot(target_kind, bytes);
    return slot && slot->done > 0;
}

void CInstallerLog::CollectEntries(int target_kind, std::vector<CJournalEntry>& out) const
{
    std::lock_guard<std::mutex> guard(journal_lock);
    // Results are appended to out without clearing it first.
    for (size_t i = 0; i < journal.size(); ++i)
        if (journal[i].target_kind == target_kind)
            out.push_back(EntryAt(i));
}

bool CInstallerLog::HasOtherTargetEntries(int target_kind, const CInstallTargetSettings& target) const
{
    std::lock_guard<std::mutex> guard(journal_lock);
    // Scans from the newest entry backwards and stops at the first one that belongs to another
    // target.
    for (size_t i = journal.size(); i-- > 0;)
        if (journal[i].target_kind == target_kind && BelongsToOtherTarget(TargetEntry(i), target_kind, target))
            return true;
    return false;
}

bool CInstallerLog::DeleteOtherTargetEntries(int target_kind, const CInstallTargetSettings& target)
{
    std::lock_guard<std::mutex> guard(journal_lock);
    std::deque<CStoredEntry> kept;
    std::map<size_t, CJournalEntry> kept_whole;
    for (size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].target_kind == target_kind && BelongsToOtherTarget(TargetEntry(i), target_kind, target))
            continue;
        if (journal[i].whole)
            kept_whole.emplace(kept.size(), std::move(journal_whole.at(i)));
        kept.push_back(journal[i]);
    }
    journal.swap(kept);
    journal_whole.swap(kept_whole);
    RebuildPathSlots();
    return true;
}

size_t CInstallerLog::GetJournalSize() const
{
    std::lock_guard<std::mutex> guard(journal_lock);
    return journal.size();
}

wxString LogFileName(long long seconds)
{
    return wxString::Format("%s%lld%s", kLogNamePrefix, seconds, kLogSuffix);
}

bool DeleteOldLogs(const wxString& folder)
{
    return DeleteOldLogs(folder, static_cast<long long>(std::time(nullptr)));
}

bool DeleteOldLogs(const wxString& folder, long long now)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The folder name is passed to filesystem as UTF-8 through u8path.
    fs::directory_iterator it(fs::u8path(Utf8(folder)), ec);
    if (ec)
        return false;
    std::vector<std::pair<fs::path, std::string>> logs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An iteration error ends the scan, but names already gathered are still handled.
        if (ec)
            break;
        std::string name = it->path().filename().u8string();
        // Matching against the shorter kLogPrefix admits any such .txt file, not only names from
        // LogFileName. ParseLogTime then decides, and a file whose name gives no time is deleted.
        if (name.compare(0, std::strlen(kLogPrefix), kLogPrefix) != 0 || !EndsWith(name, kLogSuffix) ||
            name.size() < std::strlen(kLogPrefix) + std::strlen(kLogSuffix))
            continue;
        std::error_code type_ec;
        // Folders are skipped. If the type check fails, is_directory returns false, so the entry
        // stays a candidate.
        if (it->is_directory(type_ec))
            continue;
        logs.emplace_back(it->path(), std::move(name));
    }
    // Files are deleted only after the scan, so removal does not disturb the directory iteration.
    // Removal errors are ignored.
    for (const auto& log : logs) {
        long long seconds = 0;
        // Older than a day: seconds + 86400 < now, written so that it cannot overflow.
        if (!ParseLogTime(log.second, seconds) || seconds < now - 86400) {
            std::error_code remove_ec;
            fs::remove(log.first, remove_ec);
        }
    }
    // The result says whether any candidate was found, not whether any file was deleted.
    const bool found = !logs.empty();
    return found;
}
