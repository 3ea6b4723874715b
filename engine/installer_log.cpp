#include "engine/installer_log.h"
#include "package/files.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <wx/filename.h>

#include "engine/shell_open.h"
#include "engine/text_bytes.h"
#include "transfer/url_text.h"

namespace {

const char kLogPrefix[] = "QuorbixInstaller";
const char kLogNamePrefix[] = "QuorbixInstallerLog_";
const char kLogSuffix[] = ".txt";

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

bool IsBlank(const std::string& text)
{
    for (unsigned char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            return false;
    return true;
}

std::string TimeStamp()
{
    time_t now = std::time(nullptr);
    struct tm local;
    char text[64];
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof text, "[%Y/%m/%d %H:%M:%S] ", &local) == 0)
        return std::string();
    return text;
}

bool SameFTPTarget(const CInstallTargetSettings& a, const CInstallTargetSettings& b)
{
    return a.ftp_dir == b.ftp_dir && a.ftp_host == b.ftp_host && a.ftp_password == b.ftp_password &&
           a.ftp_user == b.ftp_user && a.ftp_port == b.ftp_port;
}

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
        if (value > (LLONG_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (i == first_digit)
        return false;
    seconds = negative ? -value : value;
    return true;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool CopyStream(FILE* from, FILE* to)
{
    char block[1024];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, from)) > 0)
        if (std::fwrite(block, 1, got, to) != got)
            return false;
    return !std::ferror(from);
}

} // namespace

void AddCreatedFolderItem(std::vector<CCreatedItem>& folders, const CCreatedItem& item)
{
    for (CCreatedItem& listed : folders) {
        if (listed.path == item.path) {
            listed = item;
            return;
        }
    }
    folders.push_back(item);
}

bool AddCreatedFileItem(std::vector<CCreatedItem>& files, const CCreatedItem& item)
{
    for (const CCreatedItem& listed : files)
        if (listed.path == item.path)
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
    std::lock_guard<std::mutex> guard(file_lock_);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    // The log names hosts, users and folders: readable by the user only.
    int fd = open_regular(new_path.utf8_string(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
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
    std::lock_guard<std::mutex> guard(file_lock_);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

bool CInstallerLog::IsOpen() const
{
    std::lock_guard<std::mutex> guard(file_lock_);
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
    const std::string masked = MaskURLLogins(text);
    std::lock_guard<std::mutex> guard(file_lock_);
    if (!file)
        return;
    const std::string line = IsBlank(masked) ? masked : TimeStamp() + masked;
    std::fwrite(line.data(), 1, line.size(), file);
    // A journal line (one per file of a pass) waits in the buffer for the next other line, a
    // reading of the log, the close, or a second's time, whichever comes first.
    const auto now = std::chrono::steady_clock::now();
    if (flush || now - last_flush_ >= std::chrono::seconds(1)) {
        std::fflush(file);
        last_flush_ = now;
    }
}

wxString CInstallerLog::GetPath() const
{
    std::lock_guard<std::mutex> guard(file_lock_);
    return path;
}

FILE* CInstallerLog::OpenForReading() const
{
    if (file)
        std::fflush(file);  // journal lines may wait in the buffer
    return file ? fopen_regular(path.utf8_string(), "rb") : nullptr;
}

bool CInstallerLog::ReadAll(std::string& out) const
{
    out.clear();
    std::lock_guard<std::mutex> guard(file_lock_);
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
        std::lock_guard<std::mutex> guard(file_lock_);
        FILE* in = OpenForReading();
        if (!in)
            return false;
        // A new file of our own, made exclusively and readable by the user only; a name planted
        // in the shared temporary folder cannot redirect it.
        std::string pattern = Utf8(wxFileName::GetTempDir()) + "/XXXXXX.txt";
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
        ok = (std::fclose(out) == 0) && ok;
        std::fclose(in);
        if (!ok) {
            ::unlink(name.data());
            return false;
        }
        copy_path = name.data();
    }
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
    return AppendEntry(entry, entry_path + "\n");
}

int CInstallerLog::AddKeptEntry(int target_kind, const wxString& entry_path, const wxString& aside,
                                const CTargetRef& target)
{
    CJournalEntry entry;
    entry.item_type = kJournalKept;
    entry.path = entry_path;
    entry.aside = aside;
    entry.target_kind = target_kind;
    entry.target = target;
    return AppendEntry(entry, "Keeping aside " + entry_path + " as " + aside + "\n");
}

int CInstallerLog::AppendEntry(const CJournalEntry& entry, const wxString& line)
{
    int index;
    {
        std::lock_guard<std::mutex> guard(journal_lock_);
        if (entry.item_type != kJournalFolder)
            ++file_index[DoneKey(entry.target_kind, entry.path)];
        journal.push_back(entry);
        index = int(journal.size() - 1);
    }
    WriteLogLine(Utf8(line), false);
    return index;
}

void CInstallerLog::SettleKept(int target_kind, const wxString& aside)
{
    std::lock_guard<std::mutex> guard(journal_lock_);
    for (CJournalEntry& entry : journal)
        if (entry.item_type == kJournalKept && entry.target_kind == target_kind && entry.aside == aside)
            entry.done = false;
}

bool CInstallerLog::HasFileEntry(int target_kind, const wxString& entry_path) const
{
    const std::string key = DoneKey(target_kind, entry_path);
    std::lock_guard<std::mutex> guard(journal_lock_);
    return file_index.count(key) != 0;
}

std::string CInstallerLog::DoneKey(int target_kind, const wxString& entry_path)
{
    std::string key = std::to_string(target_kind);
    key += '\0';
    // BytesOf, not utf8_string: the latter keeps a converted copy inside the entry's text.
    key += BytesOf(entry_path);
    return key;
}

void CInstallerLog::CountDone(const CJournalEntry& entry, int change)
{
    // Only folders and files answer IsDone: a kept-aside or overwritten file is not uploaded.
    if (entry.item_type != kJournalFolder && entry.item_type != kJournalFile)
        return;
    const std::string key = DoneKey(entry.target_kind, entry.path);
    const int count = (done_index[key] += change);
    if (count <= 0)
        done_index.erase(key);
}

void CInstallerLog::SetDone(int index)
{
    std::lock_guard<std::mutex> guard(journal_lock_);
    if (index >= 0 && size_t(index) < journal.size() && !journal[size_t(index)].done) {
        journal[size_t(index)].done = true;
        CountDone(journal[size_t(index)], 1);
    }
}

bool CInstallerLog::IsDone(int target_kind, const wxString& entry_path) const
{
    const std::string key = DoneKey(target_kind, entry_path);
    std::lock_guard<std::mutex> guard(journal_lock_);
    return done_index.count(key) != 0;
}

void CInstallerLog::CollectEntries(int target_kind, std::vector<CJournalEntry>& out) const
{
    std::lock_guard<std::mutex> guard(journal_lock_);
    for (const CJournalEntry& entry : journal)
        if (entry.target_kind == target_kind)
            out.push_back(entry);
}

bool CInstallerLog::HasOtherTargetEntries(int target_kind, const CInstallTargetSettings& target) const
{
    std::lock_guard<std::mutex> guard(journal_lock_);
    for (auto it = journal.rbegin(); it != journal.rend(); ++it)
        if (BelongsToOtherTarget(*it, target_kind, target))
            return true;
    return false;
}

bool CInstallerLog::DeleteOtherTargetEntries(int target_kind, const CInstallTargetSettings& target)
{
    std::lock_guard<std::mutex> guard(journal_lock_);
    std::deque<CJournalEntry> kept;
    for (CJournalEntry& entry : journal) {
        if (!BelongsToOtherTarget(entry, target_kind, target)) {
            kept.push_back(std::move(entry));
            continue;
        }
        if (entry.done)
            CountDone(entry, -1);
        if (entry.item_type != kJournalFolder) {
            const std::string key = DoneKey(entry.target_kind, entry.path);
            if (--file_index[key] <= 0)
                file_index.erase(key);
        }
    }
    journal.swap(kept);
    return true;
}

size_t CInstallerLog::GetJournalSize() const
{
    std::lock_guard<std::mutex> guard(journal_lock_);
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
    fs::directory_iterator it(fs::u8path(Utf8(folder)), ec);
    if (ec)
        return false;
    std::vector<std::pair<fs::path, std::string>> logs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().u8string();
        if (name.compare(0, std::strlen(kLogPrefix), kLogPrefix) != 0 || !EndsWith(name, kLogSuffix) ||
            name.size() < std::strlen(kLogPrefix) + std::strlen(kLogSuffix))
            continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            continue;
        logs.emplace_back(it->path(), std::move(name));
    }
    for (const auto& log : logs) {
        long long seconds = 0;
        // Older than a day: seconds + 86400 < now, written so that it cannot overflow.
        if (!ParseLogTime(log.second, seconds) || seconds < now - 86400) {
            std::error_code remove_ec;
            fs::remove(log.first, remove_ec);
        }
    }
    const bool found = !logs.empty();
    return found;
}
