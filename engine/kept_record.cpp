#include "engine/kept_record.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "engine/config_file.h"
#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/local_copies.h"
#include "engine/state_store.h"
#include "engine/target_settings.h"
#include "engine/text_bytes.h"
#include "package/files.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

// Each kind's word and whether its line has a second field (the aside or the copy).
struct CKindWord {
    KeptEntryKind kind;
    const char* word;
    bool two_fields;
};
const CKindWord kKindWords[] = {
    {KeptEntryKind::Run, "run", false},
    {KeptEntryKind::Kept, "kept", true},
    {KeptEntryKind::File, "file", false},
    {KeptEntryKind::Folder, "folder", false},
    {KeptEntryKind::Copy, "copy", true},
    {KeptEntryKind::TempFile, "temp-file", false},
    {KeptEntryKind::TempFolder, "temp-folder", false},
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

CKeptRecordEntry ParseLine(const std::string& line)
{
    CKeptRecordEntry entry;
    entry.line = line;
    const std::vector<std::string> fields = Fields(line);
    std::string first, second;
    const bool one = fields.size() >= 2 && Unescaped(fields[1], first);
    const bool two = fields.size() >= 3 && Unescaped(fields[2], second);
    const CKindWord* known = nullptr;
    for (const CKindWord& kind : kKindWords)
        if (fields[0] == kind.word)
            known = &kind;
    if (!known || fields.size() != (known->two_fields ? 3u : 2u) || !one || (known->two_fields && !two))
        return entry;  // Other: kept as it is
    // Every item line names its item (and a second field its place); a run's stamp may be empty.
    if (known->kind != KeptEntryKind::Run && (first.empty() || (known->two_fields && second.empty())))
        return entry;
    entry.kind = known->kind;
    entry.path = TextFromBytes(first);
    entry.aside = TextFromBytes(second);
    return entry;
}

bool MakeFolderOf(const wxString& file_path)
{
    const wxString folder = wxFileName(file_path).GetPath();
    return folder.empty() || wxFileName::DirExists(folder) || wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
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
    // Writes bytes as the file at path (over what is there).
    virtual bool Write(const wxString& path, const std::string& bytes) = 0;
    // Deletes the file, or removes the empty folder, at path.
    virtual bool Remove(const wxString& path, bool folder) = 0;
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
    bool Write(const wxString& path, const std::string& bytes) override
    {
        std::string encoded;
        if (!EncodeURLPath(BytesOf(path), encoded))
            return false;
        return session.PutData((url + encoded).c_str(), bytes.data(), int(bytes.size()), true, session.HasHandle()) ==
               0;
    }
    bool Remove(const wxString& path, bool folder) override
    {
        const std::string bytes = BytesOf(path);
        return (folder ? session.FTPRmDir(url.c_str(), bytes.c_str(), session.HasHandle())
                       : session.FTPDelete(url.c_str(), bytes.c_str(), session.HasHandle())) == 0;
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
    bool Write(const wxString& path, const std::string& bytes) override
    {
        FILE* out = std::fopen(BytesOf(path).c_str(), "wb");
        if (!out)
            return Done(false);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        const int write_error = errno;
        const bool closed = std::fclose(out) == 0;
        if (!written)
            errno = write_error;
        return Done(written && closed);
    }
    bool Remove(const wxString& path, bool folder) override
    {
        const std::string bytes = BytesOf(path);
        return Done((folder ? ::rmdir(bytes.c_str()) : ::unlink(bytes.c_str())) == 0);
    }
    wxString Why() override { return wxString::FromUTF8(std::strerror(error_no)); }
    bool Done(bool ok)
    {
        error_no = ok ? 0 : errno;
        return ok;
    }
    int error_no = 0;
};

// Whether path has a part named stamp (the work folder of the run of that stamp, or in it).
bool InFolderNamed(const wxString& path, const wxString& stamp)
{
    if (stamp.empty())
        return false;
    for (const wxString& part : wxSplit(path, '/', '\0'))
        if (part == stamp)
            return true;
    return false;
}

CPutBackOutcome PutBack(CInstaller& installer, CPutBackPlace& place, const wxString& record_path,
                        const std::function<void()>& starting)
{
    CPutBackOutcome outcome;
    std::vector<CKeptRecordEntry> entries;
    if (!CKeptRecord::Read(record_path, entries)) {
        installer.Log("Unable to read the record of an earlier run " + record_path + "\n");
        return outcome;
    }
    // The stamp of the run each entry belongs to. The items of this run are its own to deal with.
    const wxString this_run = KeptAsideStamp(installer);
    std::vector<wxString> run_of(entries.size());
    {
        wxString run;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind == KeptEntryKind::Run)
                run = entries[i].path;
            run_of[i] = run;
        }
    }
    // An earlier run's temporary items, and whatever it wrote in its own work folder, go; nothing
    // outside that folder is taken for one of them.
    auto temporary = [&](size_t i) {
        const KeptEntryKind kind = entries[i].kind;
        return kind != KeptEntryKind::Run && kind != KeptEntryKind::Kept && kind != KeptEntryKind::Copy &&
               kind != KeptEntryKind::Other && run_of[i] != this_run && InFolderNamed(entries[i].path, run_of[i]);
    };
    bool files = false;
    bool items = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        files = files || entries[i].kind == KeptEntryKind::Kept || entries[i].kind == KeptEntryKind::Copy;
        items = items || temporary(i);
    }
    std::vector<bool> stays(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i)
        stays[i] = run_of[i] == this_run &&
                   (entries[i].kind == KeptEntryKind::TempFile || entries[i].kind == KeptEntryKind::TempFolder);
    if (!files && !items) {
        // Nothing of the user's was moved: the record of what that run created is done with.
        std::vector<CKeptRecordEntry> keep;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].kind == KeptEntryKind::Run || entries[i].kind == KeptEntryKind::Other || stays[i])
                keep.push_back(entries[i]);
        if (keep.size() != entries.size() && CKeptRecord::Rewrite(record_path, keep))
            installer.Log("Dropped the record of an earlier run that moved nothing aside\n");
        return outcome;
    }
    // The user hears of files put back; the earlier run's own items go with a word in the log.
    if (files && starting)
        starting();
    if (files)
        installer.Log("An earlier run on this target did not end: putting back the files it moved aside\n");
    // What that run wrote at the file's own name after it moved the file aside (or copied it).
    std::map<wxString, size_t> last_written;  // a path's last "file" line
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == KeptEntryKind::File)
            last_written[entries[i].path] = i;
    auto written_after = [&](size_t i) {
        const auto it = last_written.find(entries[i].path);
        return it != last_written.end() && it->second > i;
    };
    for (size_t i = entries.size(); i-- > 0;) {
        const CKeptRecordEntry& kept = entries[i];
        if (kept.kind == KeptEntryKind::Copy) {
            std::string bytes;
            if (!ReadLocalCopy(kept.aside, bytes)) {
                struct stat st;
                if (::lstat(BytesOf(kept.aside).c_str(), &st) != 0 && errno == ENOENT) {
                    installer.Log("Not put back: " + kept.path + ", its copy " + kept.aside + " is gone\n");
                    continue;  // back already, or deleted by a tidy-up that ended before the record
                }
                installer.Log("Unable to put back " + kept.path + ": its copy " + kept.aside + " cannot be read\n");
                stays[i] = true;
                ++outcome.left;
                continue;
            }
            if (!written_after(i) && !place.Missing(kept.path)) {
                installer.Log("Not put back: " + kept.path + " is there again; the earlier file stays in " +
                              kept.aside + "\n");
                stays[i] = true;
                ++outcome.left;
                continue;
            }
            if (!place.Write(kept.path, bytes)) {
                installer.Log("Unable to put back " + kept.path + " from " + kept.aside + ", " + place.Why() + "\n");
                stays[i] = true;
                ++outcome.left;
                continue;
            }
            installer.Log("Put back : " + kept.path + "\n");
            ++outcome.put_back;
            if (!DeleteLocalCopy(kept.aside))
                installer.Log("Unable to delete the copy " + kept.aside + "\n");
            continue;
        }
        if (kept.kind != KeptEntryKind::Kept)
            continue;
        if (place.Missing(kept.aside))
            continue;  // never moved, or back already
        if (!written_after(i) && !place.Missing(kept.path)) {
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
    // Then the earlier runs' temporary items (a helper script in the user's web folder), the
    // newest first: the files in a folder go before it.
    int items_left = 0;
    for (size_t i = entries.size(); i-- > 0;) {
        if (!temporary(i))
            continue;
        const CKeptRecordEntry& item = entries[i];
        const bool folder = item.kind == KeptEntryKind::Folder || item.kind == KeptEntryKind::TempFolder;
        // A file that is gone (the run's own tidy-up got to it) is not asked to go again. A folder
        // is: a server without MLST tells a folder from nothing only by that.
        if (!folder && place.Missing(item.path))
            continue;
        if (place.Remove(item.path, folder)) {
            installer.Log("Removed what an earlier run left: " + item.path + "\n");
            ++outcome.removed;
        } else if (!place.Missing(item.path)) {
            installer.Log("Unable to remove " + item.path + ", left by an earlier run, " + place.Why() + "\n");
            stays[i] = true;
            ++items_left;
        }
    }
    // The record keeps the files left aside, what it knows of their paths, the items still there,
    // and the lines of kinds that other code handles.
    std::set<wxString> left_paths;
    for (size_t i = 0; i < entries.size(); ++i)
        if (stays[i] && (entries[i].kind == KeptEntryKind::Kept || entries[i].kind == KeptEntryKind::Copy))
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
    if (files)
        installer.Log(wxString::Format("Files put back: %d, left aside: %d\n", outcome.put_back, outcome.left));
    if (items)
        installer.Log(wxString::Format("Items of an earlier run removed: %d, left: %d\n", outcome.removed, items_left));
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
    return Append(KeptEntryKind::Kept, item_path, aside, true);
}

bool CKeptRecord::AddCopy(const wxString& item_path, const wxString& copy)
{
    return Append(KeptEntryKind::Copy, item_path, copy, true);
}

bool CKeptRecord::AddTemporary(const wxString& item_path, bool folder)
{
    return Append(folder ? KeptEntryKind::TempFolder : KeptEntryKind::TempFile, item_path, wxString(), false);
}

bool CKeptRecord::AddItem(const wxString& item_path, bool folder)
{
    return Append(folder ? KeptEntryKind::Folder : KeptEntryKind::File, item_path, wxString(), false);
}

bool CKeptRecord::Append(KeptEntryKind kind, const wxString& item_path, const wxString& aside, bool sync)
{
    CKeptRecordEntry entry;
    entry.kind = kind;
    entry.path = item_path;
    entry.aside = aside;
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
    for (const CKindWord& kind : kKindWords)
        if (kind.kind == entry.kind)
            return kind.word + ("\t" + Escaped(BytesOf(entry.path))) +
                   (kind.two_fields ? "\t" + Escaped(BytesOf(entry.aside)) : std::string()) + "\n";
    return entry.line + "\n";  // Other: as it was read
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
    const std::string bytes = BytesOf(file_path);
    struct stat st;
    if (::lstat(bytes.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    std::string text;
    if (!ReadFileBytes(bytes, text))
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
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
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

bool RecordTemporaryItem(CInstaller& installer, const package_config* config, const wxString& path, bool folder)
{
    const CInstallTargetSettings target(installer);
    wxString item = path;
    if (!target.remote) {
        wxString local = installer.GetLocalDir();
        if (!local.empty() && !local.EndsWith("/"))
            local += "/";
        item = local + path;
    }
    CKeptRecord record(CKeptRecord::PathFor(target, config), KeptAsideStamp(installer));
    if (record.AddTemporary(item, folder))
        return true;
    installer.Log("Unable to write the record of kept files: " + record.GetError() + "\n");
    return false;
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
