#include "engine/kept_record.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "engine/config_file.h"
#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/state_store.h"
#include "engine/target_settings.h"
#include "engine/text_bytes.h"
#include "transfer/transfer_session.h"

namespace {

const char* const kRunWord = "run";
const char* const kKeptWord = "kept";
const char* const kFileWord = "file";
const char* const kFolderWord = "folder";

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

CKeptRecordEntry ParseLine(const std::string& line)
{
    CKeptRecordEntry entry;
    entry.line = line;
    const std::vector<std::string> fields = Fields(line);
    std::string first, second;
    const bool one = fields.size() >= 2 && Unescaped(fields[1], first);
    const bool two = fields.size() >= 3 && Unescaped(fields[2], second);
    if (fields[0] == kRunWord && fields.size() == 2 && one)
        entry.kind = KeptEntryKind::Run;
    else if (fields[0] == kKeptWord && fields.size() == 3 && one && two && !first.empty() && !second.empty())
        entry.kind = KeptEntryKind::Kept;
    else if (fields[0] == kFileWord && fields.size() == 2 && one && !first.empty())
        entry.kind = KeptEntryKind::File;
    else if (fields[0] == kFolderWord && fields.size() == 2 && one && !first.empty())
        entry.kind = KeptEntryKind::Folder;
    else
        return entry;  // Other: kept as it is
    entry.path = TextFromBytes(first);
    entry.aside = TextFromBytes(second);
    return entry;
}

bool MakeFolderOf(const wxString& file_path)
{
    const wxString folder = wxFileName(file_path).GetPath();
    return folder.empty() || wxFileName::DirExists(folder) || wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
}

bool WriteWhole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Cuts the file at fd after its last line end (a last line without one was cut short).
bool CutTornLine(int fd)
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
            if (block[i] == '\n')
                return start + i + 1 == st.st_size || ::ftruncate(fd, start + i + 1) == 0;
        end = start;
    }
    return st.st_size == 0 || ::ftruncate(fd, 0) == 0;
}

// How a put-back reaches the target: a remote one through an FTP session, a local one through
// the file system.
struct CPutBackPlace {
    virtual ~CPutBackPlace() = default;
    // Whether nothing of that name is there (false when it cannot be told).
    virtual bool Missing(const wxString& path) = 0;
    virtual bool Rename(const wxString& from, const wxString& to) = 0;
    // Why the last operation failed, for the log.
    virtual wxString Why() = 0;
};

struct CFTPPlace : CPutBackPlace {
    CFTPPlace(CTransferSession& session, const std::string& url) : session(session), url(url) {}
    bool Missing(const wxString& path) override
    {
        return session.FTPFileIsMissing(url.c_str(), BytesOf(path).c_str(), session.HasHandle());
    }
    bool Rename(const wxString& from, const wxString& to) override
    {
        return session.FTPRename(url.c_str(), BytesOf(from).c_str(), BytesOf(to).c_str(), session.HasHandle()) == 0;
    }
    wxString Why() override
    {
        wxString reply = session.GetLastFTPResponse();
        reply.Trim();
        return "FTP response " + (reply.empty() ? wxString::FromUTF8(session.GetErrorText()) : reply);
    }
    CTransferSession& session;
    std::string url;
};

struct CLocalPlace : CPutBackPlace {
    bool Missing(const wxString& path) override
    {
        struct stat st;
        return ::lstat(BytesOf(path).c_str(), &st) != 0 && errno == ENOENT;
    }
    bool Rename(const wxString& from, const wxString& to) override
    {
        return Done(::rename(BytesOf(from).c_str(), BytesOf(to).c_str()) == 0);
    }
    wxString Why() override { return wxString::FromUTF8(std::strerror(error_no)); }
    bool Done(bool ok)
    {
        error_no = ok ? 0 : errno;
        return ok;
    }
    int error_no = 0;
};

CPutBackOutcome PutBack(CInstaller& installer, CPutBackPlace& place, const wxString& record_path,
                        const std::function<void()>& starting)
{
    CPutBackOutcome outcome;
    std::vector<CKeptRecordEntry> entries;
    if (!CKeptRecord::Read(record_path, entries)) {
        installer.Log("Unable to read the record of an earlier run " + record_path + "\n");
        return outcome;
    }
    bool any = false;
    for (const CKeptRecordEntry& entry : entries)
        any = any || entry.kind == KeptEntryKind::Kept;
    if (!any) {
        // Nothing of the user's was moved: the record of what that run created is done with.
        if (!entries.empty() && CKeptRecord::Rewrite(record_path, {}))
            installer.Log("Dropped the record of an earlier run that moved nothing aside\n");
        return outcome;
    }
    if (starting)
        starting();
    installer.Log("An earlier run on this target did not end: putting back the files it moved aside\n");
    std::vector<bool> stays(entries.size(), false);
    for (size_t i = entries.size(); i-- > 0;) {
        const CKeptRecordEntry& kept = entries[i];
        if (kept.kind != KeptEntryKind::Kept)
            continue;
        // What that run wrote at the file's own name after it moved the file aside.
        bool written = false;
        for (size_t j = i + 1; j < entries.size() && !written; ++j)
            written = entries[j].kind == KeptEntryKind::File && entries[j].path == kept.path;
        if (place.Missing(kept.aside))
            continue;  // never moved, or back already
        if (!written && !place.Missing(kept.path)) {
            installer.Log("Not put back: " + kept.path + " is there again; the earlier file stays as " + kept.aside +
                          "\n");
            stays[i] = true;
            ++outcome.left;
            continue;
        }
        // Over what that run wrote there, as the roll-back does.
        if (place.Rename(kept.aside, kept.path)) {
            installer.Log("Put back : " + kept.path + "\n");
            ++outcome.put_back;
        } else {
            installer.Log("Unable to put back " + kept.path + " from " + kept.aside + ", " + place.Why() + "\n");
            stays[i] = true;
            ++outcome.left;
        }
    }
    // The record keeps the files left aside, what it knows of their paths, and the lines of kinds
    // that other code handles.
    std::set<wxString> left_paths;
    for (size_t i = 0; i < entries.size(); ++i)
        if (stays[i])
            left_paths.insert(entries[i].path);
    std::vector<CKeptRecordEntry> keep;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CKeptRecordEntry& entry = entries[i];
        if (entry.kind == KeptEntryKind::Run || entry.kind == KeptEntryKind::Other || stays[i] ||
            (entry.kind == KeptEntryKind::File && left_paths.count(entry.path)))
            keep.push_back(entry);
    }
    if (!CKeptRecord::Rewrite(record_path, keep))
        installer.Log("Unable to rewrite the record of an earlier run " + record_path + "\n");
    installer.Log(wxString::Format("Files put back: %d, left aside: %d\n", outcome.put_back, outcome.left));
    return outcome;
}

}  // namespace

CKeptRecord::CKeptRecord(const wxString& file_path, const wxString& run_stamp) : path(file_path), stamp(run_stamp) {}

CKeptRecord::~CKeptRecord()
{
    if (file)
        std::fclose(file);
}

bool CKeptRecord::AddKept(const wxString& item_path, const wxString& aside)
{
    CKeptRecordEntry entry;
    entry.kind = KeptEntryKind::Kept;
    entry.path = item_path;
    entry.aside = aside;
    return Append(entry, true);
}

bool CKeptRecord::AddItem(const wxString& item_path, bool folder)
{
    CKeptRecordEntry entry;
    entry.kind = folder ? KeptEntryKind::Folder : KeptEntryKind::File;
    entry.path = item_path;
    return Append(entry, false);
}

bool CKeptRecord::Append(const CKeptRecordEntry& entry, bool sync)
{
    std::lock_guard<std::mutex> guard(lock);
    if (path.empty())
        return false;
    if (!file) {
        if (!MakeFolderOf(path)) {
            error = "cannot make the folder of " + path;
            return false;
        }
        const int fd = ::open(BytesOf(path).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        // A line that an earlier process did not finish goes, so that it cannot run into this one.
        if (fd >= 0 && !CutTornLine(fd)) {
            error = path + ": " + wxString::FromUTF8(std::strerror(errno));
            ::close(fd);
            return false;
        }
        if (fd < 0 || !(file = ::fdopen(fd, "ab"))) {
            error = path + ": " + wxString::FromUTF8(std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return false;
        }
    }
    std::string text;
    if (!run_written) {
        CKeptRecordEntry run;
        run.kind = KeptEntryKind::Run;
        run.path = stamp;
        text = FormatLine(run);
    }
    text += FormatLine(entry);
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    if (ok && sync)
        ok = ::fdatasync(::fileno(file)) == 0;
    if (!ok) {
        error = path + ": " + wxString::FromUTF8(std::strerror(errno));
        return false;
    }
    run_written = true;
    return true;
}

std::string CKeptRecord::FormatLine(const CKeptRecordEntry& entry)
{
    switch (entry.kind) {
    case KeptEntryKind::Run:
        return std::string(kRunWord) + "\t" + Escaped(BytesOf(entry.path)) + "\n";
    case KeptEntryKind::Kept:
        return std::string(kKeptWord) + "\t" + Escaped(BytesOf(entry.path)) + "\t" + Escaped(BytesOf(entry.aside)) +
               "\n";
    case KeptEntryKind::File:
        return std::string(kFileWord) + "\t" + Escaped(BytesOf(entry.path)) + "\n";
    case KeptEntryKind::Folder:
        return std::string(kFolderWord) + "\t" + Escaped(BytesOf(entry.path)) + "\n";
    case KeptEntryKind::Other:
        break;
    }
    return entry.line + "\n";
}

wxString CKeptRecord::PathFor(const CInstallTargetSettings& target, const package_config* config)
{
    wxString base = CConfigFile::FilePath(CInstallStateStore::ApplicationName(config));
    if (base.EndsWith(".ini"))
        base.RemoveLast(4);
    return base + ".kept-" + target.GetTargetId() + ".txt";
}

bool CKeptRecord::Read(const wxString& file_path, std::vector<CKeptRecordEntry>& entries)
{
    entries.clear();
    FILE* in = std::fopen(BytesOf(file_path).c_str(), "rb");
    if (!in)
        return errno == ENOENT;
    std::string text;
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        text.append(block, n);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    if (!ok)
        return false;
    // Only whole lines: the last one may have been cut short by the end of the process.
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start)
            entries.push_back(ParseLine(text.substr(start, end - start)));
    return true;
}

bool CKeptRecord::Rewrite(const wxString& file_path, const std::vector<CKeptRecordEntry>& entries)
{
    // A run line with nothing of its own below it is left out.
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == KeptEntryKind::Run &&
            (i + 1 == entries.size() || entries[i + 1].kind == KeptEntryKind::Run))
            continue;
        text += FormatLine(entries[i]);
    }
    const std::string target = BytesOf(file_path);
    if (text.empty())
        return ::unlink(target.c_str()) == 0 || errno == ENOENT;
    if (!MakeFolderOf(file_path))
        return false;
    const std::string fresh = target + ".new";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = WriteWhole(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(fresh.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(fresh.c_str());
    return ok;
}

bool CKeptRecord::ForgetRun(const wxString& file_path, const wxString& run_stamp)
{
    std::vector<CKeptRecordEntry> entries;
    if (!Read(file_path, entries))
        return false;
    if (entries.empty())
        return true;
    std::vector<CKeptRecordEntry> keep;
    bool in_run = false;
    for (const CKeptRecordEntry& entry : entries) {
        if (entry.kind == KeptEntryKind::Run)
            in_run = entry.path == run_stamp;
        if (!in_run)
            keep.push_back(entry);
    }
    return keep.size() == entries.size() || Rewrite(file_path, keep);
}

CPutBackOutcome PutBackForCurrentTarget(CInstaller& installer, const package_config* config, CTransferSession& session,
                                        const std::function<void()>& starting)
{
    const CInstallTargetSettings target(installer);
    const wxString record = CKeptRecord::PathFor(target, config);
    if (::access(BytesOf(record).c_str(), F_OK) != 0)
        return CPutBackOutcome();
    const CPutBackOutcome outcome =
        target.remote ? PutBackKeptFiles(installer, session, target.GetFTPPathURL(std::string()), record, starting)
                      : PutBackKeptLocalFiles(installer, record, starting);
    CWorkState state = installer.GetWorkState();
    state.kept_put_back += outcome.put_back;
    state.kept_left = outcome.left;
    installer.SetWorkState(state);
    return outcome;
}

bool ForgetThisRun(const CInstaller& installer, const package_config* config)
{
    return CKeptRecord::ForgetRun(CKeptRecord::PathFor(CInstallTargetSettings(installer), config),
                                  KeptAsideStamp(installer));
}

CPutBackOutcome PutBackKeptFiles(CInstaller& installer, CTransferSession& session, const std::string& url,
                                 const wxString& record_path, const std::function<void()>& starting)
{
    CFTPPlace place(session, url);
    return PutBack(installer, place, record_path, starting);
}

CPutBackOutcome PutBackKeptLocalFiles(CInstaller& installer, const wxString& record_path,
                                      const std::function<void()>& starting)
{
    CLocalPlace place;
    return PutBack(installer, place, record_path, starting);
}
