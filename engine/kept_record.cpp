#include "engine/kept_record.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/intl.h>

#include "engine/config_file.h"
#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/local_copies.h"
#include "engine/state_store.h"
#include "engine/target_settings.h"
#include "package/files.h"
#include "transfer/text_bytes.h"

namespace {

// Lines wait in memory until this many bytes wait, a sync, or a line that goes at once.
const size_t kPendingBytes = 64 * 1024;

// Each kind's word and how many fields its line has after the word (the last ones optional).
struct CKindWord {
    KeptEntryKind kind;
    const char* word;
    size_t min_fields;
    size_t max_fields;
};
const CKindWord kKindWords[] = {
    {KeptEntryKind::Run, "run", 1, 4},
    {KeptEntryKind::Kept, "kept", 2, 3},
    {KeptEntryKind::File, "file", 1, 1},
    {KeptEntryKind::Folder, "folder", 1, 1},
    {KeptEntryKind::Copy, "copy", 2, 3},
    {KeptEntryKind::TempFile, "temp-file", 1, 1},
    {KeptEntryKind::TempFolder, "temp-folder", 1, 1},
    {KeptEntryKind::Wrote, "wrote", 3, 3},
    {KeptEntryKind::Finished, "finished", 1, 1},
    {KeptEntryKind::Restore, "restore", 2, 2},
    {KeptEntryKind::Mode, "mode", 2, 2},
};

std::string Escaped(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// False for an escape that this writer never makes.
bool Unescaped(const std::string& field, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A byte count: digits only, no sign, no more than fit.
bool ParseSize(const std::string& text, long long& size)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    size = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// The fields of a line as bytes; kind Other for a line of no known kind, or with fields that do
// not hold up.
CKeptLine ParseLineBytes(const std::string& line)
{
    CKeptLine other;
    const std::vector<std::string> fields = Fields(line);
    const CKindWord* known = nullptr;
    for (const CKindWord& kind : kKindWords)
        if (fields[0] == kind.word)
            known = &kind;
    if (!known || fields.size() < known->min_fields + 1 || fields.size() > known->max_fields + 1)
        return other;
    std::vector<std::string> values(fields.size() - 1);
    for (size_t i = 1; i < fields.size(); ++i)
        if (!Unescaped(fields[i], values[i - 1]))
            return other;
    CKeptLine parsed;
    parsed.kind = known->kind;
    parsed.path = std::move(values[0]);
    switch (known->kind) {
    case KeptEntryKind::Run:
        if (values.size() == 3)
            return other;  // a folder without its package folder
        if (values.size() > 1)
            parsed.owner = std::move(values[1]);
        if (values.size() == 4) {
            parsed.placed = true;
            parsed.ftp_folder = std::move(values[2]);
            parsed.package_folder = std::move(values[3]);
        }
        return parsed;  // a run's stamp may be empty
    case KeptEntryKind::Kept:
    case KeptEntryKind::Copy:
    case KeptEntryKind::Restore:
        if (values[1].empty() || (values.size() > 2 && !ParseSize(values[2], parsed.size)))
            return other;
        parsed.aside = std::move(values[1]);
        break;
    case KeptEntryKind::Wrote:
        if (!ParseSize(values[1], parsed.size))
            return other;
        if (values[2] != "-")
            parsed.time = std::move(values[2]);
        break;
    case KeptEntryKind::Mode:
        if (values[1].empty())
            return other;
        parsed.aside = std::move(values[1]);
        break;
    default:
        break;
    }
    // Every item line names its item.
    if (parsed.path.empty())
        return other;
    return parsed;
}

CKeptRecordEntry ParseLine(const std::string& line)
{
    CKeptLine bytes = ParseLineBytes(line);
    CKeptRecordEntry entry;
    entry.kind = bytes.kind;
    if (bytes.kind == KeptEntryKind::Other) {
        entry.line = line;
        return entry;
    }
    entry.path = TextFromBytes(bytes.path);
    entry.aside = TextFromBytes(bytes.aside);
    entry.owner = TextFromBytes(bytes.owner);
    entry.time = TextFromBytes(bytes.time);
    entry.size = bytes.size;
    entry.placed = bytes.placed;
    entry.ftp_folder = TextFromBytes(bytes.ftp_folder);
    entry.package_folder = TextFromBytes(bytes.package_folder);
    return entry;
}

bool MakeFolderOf(const wxString& file_path)
{
    const wxString folder = wxFileName(file_path).GetPath();
    return folder.empty() || wxFileName::DirExists(folder) || wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
}

// Cuts the file at fd after its last line end (a last line without one was cut short); the
// length up to there in length.
bool CutTornLine(int fd, long long& length)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    off_t end = st.st_size;
    char block[4096];
    while (end > 0) {
        const off_t start = end > off_t(sizeof block) ? end - off_t(sizeof block) : 0;
        const ssize_t n = ::pread(fd, block, size_t(end - start), start);
        if (n != end - start)
            return false;
        for (ssize_t i = n; i-- > 0;)
            if (block[i] == '\n') {
                length = start + i + 1;
                return length == st.st_size || ::ftruncate(fd, off_t(length)) == 0;
            }
        end = start;
    }
    length = 0;
    return st.st_size == 0 || ::ftruncate(fd, 0) == 0;
}

// Syncs the folder that holds path, so that a rename or a new name in it is on the disk.
void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

wxString SystemText(int error_no)
{
    return wxString::FromUTF8(std::strerror(error_no));
}

wxString LockPathOf(const wxString& record_path)
{
    wxString base = record_path;
    if (base.EndsWith(".txt"))
        base.RemoveLast(4);
    return base + ".lock";
}

// A test seam, for the tests that kill a run at a drawn point: with DRIVER_TEST_KILL_AFTER_KEPT_LINES
// set to k, the process kills itself (SIGKILL, no clean-up of any kind) once k lines of records of
// kept files are on the disk. Never set outside those tests.
void KillAfterLinesOnDisk(long lines)
{
    static const long kKillAfter = [] {
        const char* value = std::getenv("DRIVER_TEST_KILL_AFTER_KEPT_LINES");
        return value ? std::atol(value) : 0L;
    }();
    static std::atomic<long> on_disk{0};
    if (kKillAfter > 0 && (on_disk += lines) >= kKillAfter)
        std::raise(SIGKILL);
}

}  // namespace

std::string FormatKeptLine(const CKeptRecordEntry& entry)
{
    auto field = [](const wxString& text) { return "\t" + Escaped(BytesOf(text)); };
    switch (entry.kind) {
    case KeptEntryKind::Run:
        if (entry.placed)
            return "run" + field(entry.path) + field(entry.owner) + field(entry.ftp_folder) +
                   field(entry.package_folder) + "\n";
        return "run" + field(entry.path) + (entry.owner.empty() ? std::string() : field(entry.owner)) + "\n";
    case KeptEntryKind::Kept:
    case KeptEntryKind::Copy:
        return std::string(entry.kind == KeptEntryKind::Kept ? "kept" : "copy") + field(entry.path) +
               field(entry.aside) + (entry.size >= 0 ? "\t" + std::to_string(entry.size) : std::string()) + "\n";
    case KeptEntryKind::Wrote:
        return "wrote" + field(entry.path) + "\t" + std::to_string(std::max(entry.size, 0LL)) +
               (entry.time.empty() ? std::string("\t-") : field(entry.time)) + "\n";
    case KeptEntryKind::Restore:
        return "restore" + field(entry.path) + field(entry.aside) + "\n";
    case KeptEntryKind::Mode:
        return "mode" + field(entry.path) + field(entry.aside) + "\n";
    case KeptEntryKind::Other:
        return entry.line + "\n";  // as it was read
    default:
        break;
    }
    for (const CKindWord& kind : kKindWords)
        if (kind.kind == entry.kind)
            return kind.word + field(entry.path) + "\n";
    return entry.line + "\n";
}

namespace {

// The entries of a record's text.
void ParseKeptRecord(const std::string& text, std::vector<CKeptRecordEntry>& entries)
{
    entries.clear();
    // Only whole lines: the last one may have been cut short by the end of the process. A record
    // of a large upload has tens of thousands of lines: room for them all at once.
    entries.reserve(size_t(std::count(text.begin(), text.end(), '\n')));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start)
            entries.push_back(ParseLine(text.substr(start, end - start)));
}

}  // namespace

bool ReadKeptRecord(const wxString& file_path, std::vector<CKeptRecordEntry>& entries)
{
    entries.clear();
    const std::string bytes = BytesOf(file_path);
    struct stat st;
    if (::lstat(bytes.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    std::string text;
    if (!ReadFileBytes(bytes, text))
        return false;
    ParseKeptRecord(text, entries);
    return true;
}

CKeptLine ParseKeptLine(const std::string& line)
{
    return ParseLineBytes(line);
}

namespace {

// The whole lines of a record's text, without their line ends (a last line without one was cut
// short by the end of the process).
void SplitLines(const std::string& text, std::vector<std::string>& lines)
{
    lines.clear();
    lines.reserve(size_t(std::count(text.begin(), text.end(), '\n')));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start)
            lines.push_back(text.substr(start, end - start));
}

}  // namespace

bool ReadKeptLines(const wxString& file_path, const std::function<void(size_t count)>& count,
                   const std::function<void(std::string& line)>& each)
{
    const std::string bytes = BytesOf(file_path);
    const int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    std::vector<char> piece(64 * 1024);
    // Two readings: the lines counted, then each given (a record of a large upload has tens of
    // thousands, which the caller makes room for at once).
    bool ok = true;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            ok = false;
            break;
        }
        size_t lines = 0;
        std::string line;
        for (;;) {
            const ssize_t n = ::read(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            const char* start = piece.data();
            const char* end = start + n;
            for (const char* at; (at = static_cast<const char*>(std::memchr(start, '\n', size_t(end - start))));
                 start = at + 1) {
                if (pass == 0) {
                    ++lines;
                    continue;
                }
                line.append(start, size_t(at - start));
                if (!line.empty())
                    each(line);
                line.clear();
            }
            if (pass == 1)
                line.append(start, size_t(end - start));  // the beginning of the next line
        }
        if (pass == 0 && ok)
            count(lines);
        // What follows the last line end was cut short by the end of the process.
    }
    ::close(fd);
    return ok;
}

void DropRun(std::vector<CKeptRecordEntry>& entries, const wxString& stamp, const wxString& owner)
{
    std::vector<CKeptRecordEntry> keep;
    keep.reserve(entries.size());
    bool in_run = false;
    for (CKeptRecordEntry& entry : entries) {
        if (entry.kind == KeptEntryKind::Run)
            in_run = entry.path == stamp && (owner.empty() || entry.owner == owner);
        if (!in_run)
            keep.push_back(std::move(entry));
    }
    entries.swap(keep);
}

namespace {

wxString RecordPathFor(const wxString& id, const package_config* config)
{
    wxString base = CConfigFile::FilePath(CInstallStateStore::ApplicationName(config));
    if (base.EndsWith(".ini"))
        base.RemoveLast(4);
    return base + ".kept-" + id + ".txt";
}

const long kDefaultFTPPort = 21;

wxString WithoutTrailingSlashes(wxString folder)
{
    while (folder.EndsWith("/"))
        folder.RemoveLast();
    return folder;
}

}  // namespace

wxString KeptRecordPath(const CInstallTargetSettings& target, const package_config* config)
{
    if (!target.remote)
        return RecordPathFor(target.GetTargetId(), config);
    const std::string text = "ftp://" + BytesOf(target.ftp_user) + "@" + FoldedName(BytesOf(target.ftp_host)) + ":" +
                             std::to_string(target.ftp_port);
    unsigned char digest[16];
    TargetDigest(text.data(), text.size(), digest);
    return RecordPathFor(DigestToUpperHex(digest), config);
}

wxString LegacyKeptRecordPath(const CInstallTargetSettings& target, const package_config* config)
{
    return target.remote ? RecordPathFor(target.GetTargetId(), config) : wxString();
}

bool TakesOverLegacyRecord(const CInstallTargetSettings& target)
{
    return target.remote && target.ftp_port == kDefaultFTPPort;
}

CKeptRun KeptRunPlace(const CInstallTargetSettings& target, const wxString& stamp)
{
    CKeptRun run;
    run.stamp = stamp;
    if (target.remote) {
        run.placed = true;
        run.ftp_folder = target.ftp_dir;
        run.package_folder = target.package_folder_name;
    }
    return run;
}

CKeptRun KeptRunOf(const CKeptRecordEntry& run_line)
{
    CKeptRun run;
    run.stamp = run_line.path;
    run.placed = run_line.placed;
    run.ftp_folder = run_line.ftp_folder;
    run.package_folder = run_line.package_folder;
    return run;
}

bool KeptRunIsOf(const CKeptRun& run, const CInstallTargetSettings& target)
{
    if (!run.placed)
        return true;
    return target.remote && WithoutTrailingSlashes(run.ftp_folder) == WithoutTrailingSlashes(target.ftp_dir) &&
           run.package_folder == target.package_folder_name;
}

wxString LocalWriteTime(long long seconds, long nanoseconds)
{
    return wxString::Format("%lld", seconds * 1000000000LL + nanoseconds);
}

wxString RecordFailureText(const wxString& error)
{
    return wxString(_("The installer could not write down on this computer what it is about to change on the "
                      "target, so it has stopped before changing it.\nPerhaps the disk of this computer is full: make "
                      "room on it and try again.\n")) +
           error;
}

// ---- CKeptRecordFile ----

CKeptRecordFile::CKeptRecordFile(const wxString& record_path, const wxString& run_owner)
    : path(record_path), owner(run_owner)
{}

CKeptRecordFile::~CKeptRecordFile()
{
    std::lock_guard<std::mutex> guard(lock);
    FlushPending();
    CloseFile();
    if (lock_fd >= 0)
        ::close(lock_fd);  // the claim ends with the descriptor
    for (const int fd_older : older_lock_fds)
        ::close(fd_older);
}

bool CKeptRecordFile::TellOnce(const wxString& line)
{
    std::lock_guard<std::mutex> guard(lock);
    return told.insert(line).second;
}

wxString CKeptRecordFile::GetError()
{
    std::lock_guard<std::mutex> guard(lock);
    return error;
}

namespace {

// Takes the exclusive lock of lock_path for this process, with the process id in it: the
// descriptor (>= 0), -1 when a live process holds it (its id in holder when it wrote one), -2
// when it cannot be taken (error says why).
int TakeLock(const wxString& lock_path, long* holder, wxString& error)
{
    if (holder)
        *holder = 0;
    if (!MakeFolderOf(lock_path)) {
        error = "cannot make the folder of " + lock_path;
        return -2;
    }
    const std::string bytes = BytesOf(lock_path);
    const int fd_lock = ::open(bytes.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_lock < 0) {
        error = lock_path + ": " + SystemText(errno);
        return -2;
    }
    if (::flock(fd_lock, LOCK_EX | LOCK_NB) != 0) {
        const int error_no = errno;
        if (error_no == EWOULDBLOCK || error_no == EINTR) {
            char text[32] = {};
            const ssize_t n = ::pread(fd_lock, text, sizeof text - 1, 0);
            if (holder && n > 0)
                *holder = std::strtol(text, nullptr, 10);
            ::close(fd_lock);
            error = wxString::Format("held by process %ld", holder ? *holder : 0L);
            return -1;
        }
        ::close(fd_lock);
        error = lock_path + ": " + SystemText(error_no);
        return -2;
    }
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd_lock, 0) != 0 || ::pwrite(fd_lock, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        // The lock holds all the same; only the id that another start would name is missing.
    }
    return fd_lock;
}

}  // namespace

CKeptRecordFile::ClaimResult CKeptRecordFile::Claim(long* holder_pid)
{
    std::unique_lock<std::mutex> guard(lock);
    if (holder_pid)
        *holder_pid = 0;
    // A take-over rewrites the file: no sync of it may be under way.
    sync_ended.wait(guard, [&] { return !syncing || older_pending.empty(); });
    if (lock_fd >= 0)
        return AdoptPending(holder_pid);
    const int fd_lock = TakeLock(LockPathOf(path), holder_pid, error);
    if (fd_lock == -1)
        return ClaimResult::Busy;
    if (fd_lock < 0)
        return ClaimResult::Failed;
    lock_fd = fd_lock;
    return AdoptPending(holder_pid);
}

void CKeptRecordFile::AdoptOlderRecord(const wxString& older_path, const CKeptRun& place)
{
    std::lock_guard<std::mutex> guard(lock);
    if (older_path.empty() || older_path == path || !older_known.insert(older_path).second)
        return;
    older_pending.emplace_back(older_path, place);
}

CKeptRecordFile::ClaimResult CKeptRecordFile::AdoptPending(long* holder_pid)
{
    while (!older_pending.empty()) {
        const auto [older_path, place] = older_pending.front();
        const int fd_older = TakeLock(LockPathOf(older_path), holder_pid, error);
        if (fd_older == -1)
            return ClaimResult::Busy;  // an older driver works on that target now
        if (fd_older < 0)
            return ClaimResult::Failed;
        if (!Adopt(older_path, place)) {
            ::close(fd_older);
            error = "cannot take over the record of an older driver " + older_path + ": " + error;
            return ClaimResult::Failed;
        }
        older_lock_fds.push_back(fd_older);
        older_pending.erase(older_pending.begin());
    }
    return ClaimResult::Held;
}

bool CKeptRecordFile::Adopt(const wxString& older_path, const CKeptRun& place)
{
    const std::string older_bytes = BytesOf(older_path);
    struct stat st;
    if (::lstat(older_bytes.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;  // nothing to take over
        error = older_path + ": " + SystemText(errno);
        return false;
    }
    std::string older_text;
    if (!ReadFileBytes(older_bytes, older_text)) {
        error = "cannot read " + older_path;
        return false;
    }
    std::vector<CKeptRecordEntry> older;
    ParseKeptRecord(older_text, older);
    // Its copies move to this record's copy folder (a copy that is there already, from a
    // take-over cut short, counts as moved).
    const wxString older_copies = LocalCopyFolderFor(older_path);
    const wxString copies = LocalCopyFolderFor(path);
    wxString stamp;
    for (CKeptRecordEntry& entry : older) {
        if (entry.kind == KeptEntryKind::Run)
            stamp = entry.path;
        if (entry.kind != KeptEntryKind::Copy || !IsLocalCopyPath(entry.aside, older_copies, stamp) ||
            !entry.aside.StartsWith(older_copies + "/"))
            continue;
        const wxString moved = copies + entry.aside.Mid(older_copies.length());
        wxString why;
        struct stat copy_st;
        const bool gone = ::lstat(BytesOf(entry.aside).c_str(), &copy_st) != 0 && errno == ENOENT;
        // A copy that is gone is named where it would be, so that the put-back counts the loss.
        if (!gone && !MoveLocalCopy(entry.aside, moved, why)) {
            error = why;
            return false;
        }
        entry.aside = moved;
    }
    ::rmdir(BytesOf(older_copies).c_str());  // gone with its last copy
    // Its sections, placed, after this record's own; a run that is here already (a take-over
    // that ended before the older record went) is not added twice.
    if (!FlushPending())
        return false;
    std::string text;
    const bool exists = ::lstat(BytesOf(path).c_str(), &st) == 0;
    if ((!exists && errno != ENOENT) || (exists && !ReadFileBytes(BytesOf(path), text))) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<CKeptRecordEntry> entries;
    ParseKeptRecord(text, entries);
    std::set<std::pair<wxString, wxString>> runs_here;
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Run)
            runs_here.insert({entry.path, entry.owner});
    bool skip = false;
    bool items = false;
    for (CKeptRecordEntry& entry : older) {
        if (entry.kind == KeptEntryKind::Run) {
            skip = runs_here.count({entry.path, entry.owner}) != 0;
            if (!entry.placed) {
                entry.placed = place.placed;
                entry.ftp_folder = place.ftp_folder;
                entry.package_folder = place.package_folder;
            }
        } else if (skip) {
            continue;
        } else {
            items = true;
        }
        text += FormatKeptLine(entry);
    }
    for (const CKeptRecordEntry& entry : entries)
        items = items || entry.kind != KeptEntryKind::Run;
    if (items || exists) {
        CloseFile();
        if (!WriteWhole(text, items, exists))
            return false;
    }
    if (::unlink(older_bytes.c_str()) != 0 && errno != ENOENT) {
        error = older_path + ": " + SystemText(errno);
        return false;
    }
    SyncFolderOf(older_bytes);
    return true;
}

bool CKeptRecordFile::OpenFile()
{
    if (fd >= 0)
        return true;
    if (!MakeFolderOf(path)) {
        error = "cannot make the folder of " + path;
        return false;
    }
    const int file = ::open(BytesOf(path).c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        error = path + ": " + SystemText(errno);
        return false;
    }
    // The record names the user's files: the user's alone, whoever made it.
    ::fchmod(file, 0600);
    // A line that an earlier process did not finish goes, so that it cannot run into this one.
    long long length = 0;
    if (!CutTornLine(file, length)) {
        error = path + ": " + SystemText(errno);
        ::close(file);
        return false;
    }
    fd = file;
    whole_length = length;
    section.clear();
    return true;
}

void CKeptRecordFile::CloseFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    section.clear();
}

bool CKeptRecordFile::FlushPending()
{
    if (pending.empty())
        return true;
    bool ok = fd >= 0;
    int error_no = EBADF;
    size_t done = 0;
    while (ok && done < pending.size()) {
        const ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error_no = n == 0 ? ENOSPC : errno;
            ok = false;
        }
    }
    if (ok) {
        whole_length += static_cast<long long>(pending.size());
        written = appended;
        pending.clear();
        return true;
    }
    // Back to the last whole line, so that the next line cannot run into half of this one; the
    // lines that waited are lost, and so is the action of each.
    error = path + ": " + SystemText(error_no);
    if (fd >= 0 && ::ftruncate(fd, off_t(whole_length)) != 0)
        CloseFile();  // cut again when opened next
    lost_through = appended;
    pending.clear();
    section.clear();
    written_once.clear();  // which of them were lost is not known: all are written again
    return false;
}

uint64_t CKeptRecordFile::Append(const CKeptRun& run, const CKeptRecordEntry& entry, bool now)
{
    std::string text;
    std::string run_text;
    {
        // Formatted before the lock is taken: many threads append at once.
        text = FormatKeptLine(entry);
        CKeptRecordEntry run_line;
        run_line.kind = KeptEntryKind::Run;
        run_line.path = run.stamp;
        run_line.owner = owner;
        run_line.placed = run.placed;
        run_line.ftp_folder = run.ftp_folder;
        run_line.package_folder = run.package_folder;
        run_text = FormatKeptLine(run_line);
    }
    std::unique_lock<std::mutex> guard(lock);
    if (lock_fd < 0 || !older_pending.empty()) {
        guard.unlock();
        long pid = 0;
        const ClaimResult claim = Claim(&pid);
        guard.lock();
        if (claim == ClaimResult::Busy) {
            error = wxString::Format(_("Another run of the installer (process %ld) is working on this target."), pid);
            return 0;
        }
        if (claim != ClaimResult::Held)
            return 0;
    }
    if (!OpenFile())
        return 0;
    if (section != run_text || run.stamp.empty())
        pending += run_text;
    pending += text;
    section = run_text;
    const uint64_t number = ++appended;
    if ((now || pending.size() >= kPendingBytes) && !FlushPending())
        return 0;
    return number;
}

uint64_t CKeptRecordFile::AppendOnce(const CKeptRun& run, const wxString& item_path, bool folder)
{
    CKeptRecordEntry entry;
    entry.kind = folder ? KeptEntryKind::Folder : KeptEntryKind::File;
    entry.path = item_path;
    const size_t key = std::hash<std::string>()(BytesOf(run.stamp) + "\t" + BytesOf(run.ftp_folder) + "\t" +
                                                BytesOf(run.package_folder) + "\t" + FormatKeptLine(entry));
    {
        std::lock_guard<std::mutex> guard(lock);
        if (written_once.count(key))
            return appended;  // on its way already: the latest line covers it
    }
    const uint64_t number = Append(run, entry, false);
    if (number != 0) {
        std::lock_guard<std::mutex> guard(lock);
        written_once.insert(key);
    }
    return number;
}

bool CKeptRecordFile::WaitOnDisk(uint64_t number)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (number <= lost_through && number > synced)
            return false;
        if (number <= synced)
            return true;
        if (syncing) {
            sync_ended.wait(guard);
            continue;
        }
        if (!FlushPending())
            return false;
        const uint64_t target = written;
        const int file = fd;
        syncing = true;
        guard.unlock();
        const int rc = file >= 0 ? ::fdatasync(file) : -1;
        const int error_no = rc == 0 ? 0 : (file >= 0 ? errno : EBADF);
        guard.lock();
        syncing = false;
        if (rc == 0) {
            KillAfterLinesOnDisk(long(target > synced ? target - synced : 0));
            synced = std::max(synced, target);
        } else {
            // Those lines may not be on the disk: none of their actions may happen.
            error = path + ": " + SystemText(error_no);
            lost_through = std::max(lost_through, target);
        }
        sync_ended.notify_all();
    }
}

bool CKeptRecordFile::Edit(const std::function<void(std::vector<CKeptRecordEntry>&)>& edit)
{
    return EditLines([&](std::vector<std::string>& lines) {
        std::vector<CKeptRecordEntry> entries;
        entries.reserve(lines.size());
        for (const std::string& line : lines)
            entries.push_back(ParseLine(line));
        edit(entries);
        lines.clear();
        for (const CKeptRecordEntry& entry : entries) {
            std::string line = FormatKeptLine(entry);
            line.pop_back();  // its line end
            lines.push_back(std::move(line));
        }
    });
}

bool CKeptRecordFile::EditLines(const std::function<void(std::vector<std::string>&)>& edit)
{
    // Only the process that holds the record changes it: another's lines, and the file that
    // process appends to, are never replaced under it.
    if (Claim() != ClaimResult::Held) {
        std::lock_guard<std::mutex> guard(lock);
        if (lock_fd < 0)
            error = _("Another run of the installer is working on this target.");
        return false;
    }
    std::unique_lock<std::mutex> guard(lock);
    sync_ended.wait(guard, [&] { return !syncing; });
    if (!FlushPending())
        return false;
    std::string old_text;
    struct stat st;
    const bool exists = ::lstat(BytesOf(path).c_str(), &st) == 0;
    if ((!exists && errno != ENOENT) || (exists && !ReadFileBytes(BytesOf(path), old_text))) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<std::string> lines;
    SplitLines(old_text, lines);
    edit(lines);
    written_once.clear();
    auto is_run = [](const std::string& line) { return line == "run" || line.compare(0, 4, "run\t") == 0; };
    // A run line with nothing of its own below it is left out.
    std::string text;
    bool items = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_run(lines[i]) && (i + 1 == lines.size() || is_run(lines[i + 1])))
            continue;
        items = items || !is_run(lines[i]);
        text += lines[i];
        text += '\n';
    }
    std::vector<std::string>().swap(lines);
    if (items && text == old_text)
        return true;  // nothing changed: the file stays as it is
    if (!items && !exists)
        return true;
    CloseFile();
    return WriteWhole(text, items, exists);
}

bool CKeptRecordFile::WriteWhole(const std::string& text, bool items, bool exists)
{
    const std::string target = BytesOf(path);
    if (!items) {
        const bool removed = !exists || ::unlink(target.c_str()) == 0 || errno == ENOENT;
        if (!removed)
            error = path + ": " + SystemText(errno);
        SyncFolderOf(target);
        return removed;
    }
    if (!MakeFolderOf(path)) {
        error = "cannot make the folder of " + path;
        return false;
    }
    const std::string fresh = target + ".new";
    const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = path + ": " + SystemText(errno);
        return false;
    }
    bool ok = WriteAll(out, text) && ::fsync(out) == 0;
    const int error_no = errno;
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(fresh.c_str(), target.c_str()) == 0;
    if (!ok) {
        error = path + ": " + SystemText(error_no ? error_no : errno);
        ::unlink(fresh.c_str());
        return false;
    }
    SyncFolderOf(target);
    KillAfterLinesOnDisk(long(std::count(text.begin(), text.end(), '\n')));
    return true;
}

// ---- CKeptRecords ----

CKeptRecords::CKeptRecords(const wxString& run_owner) : owner(run_owner.empty() ? NewOwner() : run_owner) {}

std::shared_ptr<CKeptRecordFile> CKeptRecords::File(const wxString& record_path)
{
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<CKeptRecordFile>& file = files[record_path];
    if (!file)
        file = std::make_shared<CKeptRecordFile>(record_path, owner);
    return file;
}

wxString CKeptRecords::NewOwner()
{
    std::random_device source;
    const unsigned long long high = source();
    const unsigned long long low = source();
    return wxString::Format("%ld.%016llx", static_cast<long>(::getpid()), (high << 32) ^ low);
}

// ---- CKeptRecord ----

CKeptRecord::CKeptRecord(std::shared_ptr<CKeptRecordFile> record_file, const CKeptRun& section)
    : file(std::move(record_file)), run(section)
{}

CKeptRecord::CKeptRecord(std::shared_ptr<CKeptRecordFile> record_file, const wxString& run_stamp)
    : file(std::move(record_file))
{
    run.stamp = run_stamp;
}

CKeptRecord::CKeptRecord(const wxString& file_path, const wxString& run_stamp)
    : file(std::make_shared<CKeptRecordFile>(file_path, CKeptRecords::NewOwner()))
{
    run.stamp = run_stamp;
}

bool CKeptRecord::AddOnDisk(const CKeptRecordEntry& entry)
{
    const uint64_t number = file->Append(run, entry, true);
    return number != 0 && file->WaitOnDisk(number);
}

namespace {

// The line of a file that the run keeps aside (Kept) or copies (Copy), about to write size bytes
// at its name.
CKeptRecordEntry KeptLine(KeptEntryKind kind, const wxString& item_path, const wxString& where, long long size)
{
    CKeptRecordEntry entry;
    entry.kind = kind;
    entry.path = item_path;
    entry.aside = where;
    entry.size = size;
    return entry;
}

}  // namespace

bool CKeptRecord::AddKept(const wxString& item_path, const wxString& aside, long long size)
{
    return AddOnDisk(KeptLine(KeptEntryKind::Kept, item_path, aside, size));
}

bool CKeptRecord::AddCopy(const wxString& item_path, const wxString& copy, long long size)
{
    return AddOnDisk(KeptLine(KeptEntryKind::Copy, item_path, copy, size));
}

bool CKeptRecord::AddItem(const wxString& item_path, bool folder)
{
    CKeptRecordEntry entry;
    entry.kind = folder ? KeptEntryKind::Folder : KeptEntryKind::File;
    entry.path = item_path;
    return AddOnDisk(entry);
}

bool CKeptRecord::AddTemporary(const wxString& item_path, bool folder)
{
    CKeptRecordEntry entry;
    entry.kind = folder ? KeptEntryKind::TempFolder : KeptEntryKind::TempFile;
    entry.path = item_path;
    return AddOnDisk(entry);
}

bool CKeptRecord::AddFinished()
{
    CKeptRecordEntry entry;
    entry.kind = KeptEntryKind::Finished;
    entry.path = run.stamp;
    return AddOnDisk(entry);
}

bool CKeptRecord::AddMode(const wxString& item_path, const wxString& mode)
{
    CKeptRecordEntry entry;
    entry.kind = KeptEntryKind::Mode;
    entry.path = item_path;
    entry.aside = mode;
    return AddOnDisk(entry);
}

bool CKeptRecord::AddWrote(const wxString& item_path, long long size, const wxString& time)
{
    CKeptRecordEntry entry;
    entry.kind = KeptEntryKind::Wrote;
    entry.path = item_path;
    entry.size = size;
    entry.time = time;
    // To the file at once (a kill loses nothing written), synced with the next line that waits.
    return file->Append(run, entry, true) != 0;
}

uint64_t CKeptRecord::AddKeptAhead(const wxString& item_path, const wxString& aside, long long size)
{
    return file->Append(run, KeptLine(KeptEntryKind::Kept, item_path, aside, size), false);
}

uint64_t CKeptRecord::AddRestoreAhead(const wxString& item_path, const wxString& copy)
{
    CKeptRecordEntry entry;
    entry.kind = KeptEntryKind::Restore;
    entry.path = item_path;
    entry.aside = copy;
    return file->Append(run, entry, false);
}

uint64_t CKeptRecord::AddItemAhead(const wxString& item_path, bool folder)
{
    return file->AppendOnce(run, item_path, folder);
}

bool CKeptRecord::WaitOnDisk(uint64_t number)
{
    return number != 0 && file->WaitOnDisk(number);
}

wxString CKeptRecord::GetError()
{
    return file->GetError();
}

// ---- this run ----

std::shared_ptr<CKeptRecordFile> RecordFileOf(CInstaller& installer, const package_config* config,
                                              const CInstallTargetSettings& target)
{
    std::shared_ptr<CKeptRecordFile> file = installer.GetKeptRecords().File(KeptRecordPath(target, config));
    if (TakesOverLegacyRecord(target))
        file->AdoptOlderRecord(LegacyKeptRecordPath(target, config), KeptRunPlace(target, wxString()));
    return file;
}

std::shared_ptr<CKeptRecordFile> ThisRunsRecordFile(CInstaller& installer, const package_config* config)
{
    return RecordFileOf(installer, config, CInstallTargetSettings(installer));
}

CKeptRecord ThisRunsRecord(CInstaller& installer, const package_config* config)
{
    const CInstallTargetSettings target(installer);
    return CKeptRecord(RecordFileOf(installer, config, target), KeptRunPlace(target, KeptAsideStamp(installer)));
}

namespace {

// A line of this run on the disk; its failure goes to the log and to error.
bool OnDisk(CInstaller& installer, CKeptRecord& record, bool written, wxString* error)
{
    if (written)
        return true;
    const wxString why = record.GetError();
    installer.Log("Unable to write the record of kept files: " + why + "\n");
    if (error)
        *error = why;
    return false;
}

}  // namespace

bool RecordTemporaryItem(CInstaller& installer, const package_config* config, const wxString& path, bool folder,
                         wxString* error)
{
    wxString item = path;
    if (!installer.IsRemote()) {
        wxString local = installer.GetLocalDir();
        if (!local.empty() && !local.EndsWith("/"))
            local += "/";
        item = local + path;
    }
    CKeptRecord record = ThisRunsRecord(installer, config);
    return OnDisk(installer, record, record.AddTemporary(item, folder), error);
}

bool RecordFolderOfThisRun(CInstaller& installer, const package_config* config, const wxString& path, bool of_login,
                           wxString* error)
{
    const CInstallTargetSettings target(installer);
    CKeptRun run = KeptRunPlace(target, KeptAsideStamp(installer));
    wxString item = path;
    if (!target.remote) {
        wxString local = installer.GetLocalDir();
        if (!local.empty() && !local.EndsWith("/"))
            local += "/";
        item = local + path;
    } else if (of_login) {
        // The levels of the FTP folder are relative to the folder the login gives.
        run.ftp_folder.clear();
        run.package_folder.clear();
    }
    CKeptRecord record(RecordFileOf(installer, config, target), run);
    return OnDisk(installer, record, record.AddItem(item, true), error);
}

bool MarkThisRunFinished(CInstaller& installer, const package_config* config, wxString* error)
{
    CKeptRecord record = ThisRunsRecord(installer, config);
    return OnDisk(installer, record, record.AddFinished(), error);
}

namespace {

// Whether the record at path has a section of owner's (a run of this process wrote there).
bool HasSectionsOf(const wxString& path, const wxString& owner)
{
    std::vector<CKeptRecordEntry> entries;
    if (!ReadKeptRecord(path, entries))
        return true;  // not known: the edit reads it again, under the record's lock
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Run && entry.owner == owner)
            return true;
    return false;
}

// Drops the lines of this process's own sections in the record of target for which drop says so
// (given the section's run and the line); the other runs' lines stay as they are. A record
// without a line of this process's is not touched (it may be another live run's).
bool DropOwnLines(CInstaller& installer, const package_config* config, const CInstallTargetSettings& target,
                  const std::function<bool(const CKeptRun&, const CKeptRecordEntry&)>& drop,
                  const std::function<void(const std::vector<CKeptRecordEntry>&, const wxString&)>& look = nullptr)
{
    const std::shared_ptr<CKeptRecordFile> file = RecordFileOf(installer, config, target);
    const wxString owner = file->GetOwner();
    if (!HasSectionsOf(file->GetPath(), owner))
        return true;
    const bool ok = file->Edit([&](std::vector<CKeptRecordEntry>& entries) {
        if (look)
            look(entries, owner);
        std::vector<CKeptRecordEntry> keep;
        bool mine = false;
        CKeptRun run;
        for (CKeptRecordEntry& entry : entries) {
            if (entry.kind == KeptEntryKind::Run) {
                mine = entry.owner == owner;
                run = KeptRunOf(entry);
            }
            if (!mine || entry.kind == KeptEntryKind::Run || !drop(run, entry))
                keep.push_back(std::move(entry));
        }
        entries.swap(keep);
    });
    if (!ok)
        installer.Log("Unable to rewrite the record of kept files: " + file->GetError() + "\n");
    return ok;
}

// Whether path (relative to the FTP login folder) is a level of target's FTP folder.
bool IsLevelOf(const wxString& path, const CInstallTargetSettings& target)
{
    const wxString folder = target.ftp_dir + "/";
    wxString level = path;
    while (level.EndsWith("/"))
        level.RemoveLast();
    return !level.empty() && folder.StartsWith(level + "/");
}

}  // namespace

bool ForgetThisRun(CInstaller& installer, const package_config* config, bool finished)
{
    const CInstallTargetSettings target(installer);
    // A finished installation over names where files of earlier runs that did not end still
    // stay (the user was told where): its lines about those names and its "finished" mark stay
    // too, so that a later start never puts those older files back over the installation.
    std::set<wxString> older_kept;
    bool keep_mark = false;
    auto about_name = [](const CKeptRecordEntry& entry) {
        return entry.kind == KeptEntryKind::File || entry.kind == KeptEntryKind::Wrote ||
               entry.kind == KeptEntryKind::Kept || entry.kind == KeptEntryKind::Copy;
    };
    auto look = [&](const std::vector<CKeptRecordEntry>& entries, const wxString& owner) {
        for (const bool mine : {false, true}) {
            bool in_section = false;
            for (const CKeptRecordEntry& entry : entries) {
                if (entry.kind == KeptEntryKind::Run) {
                    in_section = (entry.owner == owner) == mine && KeptRunIsOf(KeptRunOf(entry), target);
                } else if (in_section && !mine &&
                           (entry.kind == KeptEntryKind::Kept || entry.kind == KeptEntryKind::Copy)) {
                    older_kept.insert(entry.path);
                } else if (in_section && mine && about_name(entry) && older_kept.count(entry.path)) {
                    keep_mark = true;
                }
            }
        }
    };
    return DropOwnLines(
        installer, config, target,
        [&](const CKeptRun& run, const CKeptRecordEntry& entry) {
            if (KeptRunIsOf(run, target)) {
                if (finished && about_name(entry) && older_kept.count(entry.path))
                    return false;
                // The mark stays with the lines it is about.
                return !(finished && keep_mark && entry.kind == KeptEntryKind::Finished);
            }
            // The levels of this target's FTP folder, which its section at the login folder names.
            return run.placed && run.ftp_folder.empty() && run.package_folder.empty() &&
                   entry.kind == KeptEntryKind::Folder && IsLevelOf(entry.path, target);
        },
        finished ? std::function<void(const std::vector<CKeptRecordEntry>&, const wxString&)>(look) : nullptr);
}

bool ForgetPutBackFiles(CInstaller& installer, const package_config* config, const CInstallTargetSettings& target,
                        const std::vector<wxString>& paths)
{
    if (paths.empty())
        return true;
    const std::set<wxString> back(paths.begin(), paths.end());
    return DropOwnLines(installer, config, target, [&](const CKeptRun& run, const CKeptRecordEntry& entry) {
        const bool about_file = entry.kind == KeptEntryKind::Kept || entry.kind == KeptEntryKind::Copy ||
                                entry.kind == KeptEntryKind::Wrote;
        return about_file && KeptRunIsOf(run, target) && back.count(entry.path) != 0;
    });
}
