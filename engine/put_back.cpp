#include "engine/put_back.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>

#include "engine/folder_modes.h"
#include "engine/ftp_connections.h"
#include "engine/installer.h"
#include "engine/job_steps.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "engine/local_copies.h"
#include "engine/script_secret.h"
#include "engine/target_settings.h"
#include "package/archive.h"
#include "package/entry_names.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

// Seconds that the listing of one folder may take.
const int kFolderListTimeout = 60;
// The most connections a put-back opens.
const int kMostConnections = 5;

// The time part that two times are compared by: "YYYYMMDDHHMMSS" of an FTP server (a fraction
// dropped), or a local time as written.
wxString ComparableTime(const wxString& time)
{
    const int dot = time.Find('.');
    return time.length() >= 14 && dot == 14 ? time.Left(14) : time;
}

// The facts of one name, as a listing or a question gave them.
struct CNameFacts {
    PutBackPresence presence = PutBackPresence::Unknown;
    long long size = -1;
    wxString time;
};

// Parses an MLSD reply into name -> facts (files only; a folder of that name counts as there).
void ParseMachineListing(const std::string& reply, std::map<std::string, CNameFacts>& out)
{
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            end = reply.size();
        std::string line = reply.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size())
            continue;
        const std::string name = line.substr(space + 1);
        CNameFacts facts;
        facts.presence = PutBackPresence::There;
        size_t pos = 0;
        const std::string all = line.substr(0, space);
        while (pos < all.size()) {
            size_t semi = all.find(';', pos);
            if (semi == std::string::npos)
                semi = all.size();
            const std::string fact = all.substr(pos, semi - pos);
            pos = semi + 1;
            const size_t equals = fact.find('=');
            if (equals == std::string::npos)
                continue;
            std::string key = fact.substr(0, equals);
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string value = fact.substr(equals + 1);
            if (key == "size") {
                char* stop = nullptr;
                const long long size = std::strtoll(value.c_str(), &stop, 10);
                if (stop && *stop == '\0' && !value.empty())
                    facts.size = size;
            } else if (key == "modify") {
                facts.time = ComparableTime(wxString::FromUTF8(value.c_str()));
            }
        }
        out[name] = facts;
    }
}

// One kept (or copied) file of a run other than this process's, with what the record says of it.
struct CKeptFile {
    size_t line = 0;  // its line's index among the record's lines
    wxString path;
    wxString aside;  // the kept file on the target, or the local copy
    bool copy = false;
    bool finished = false;
    long long expected_size = -1;
    bool wrote = false;
    long long wrote_size = -1;
    wxString wrote_time;
    bool written_after = false;
    std::vector<size_t> evidence;  // the lines about it that stay with it (wrote, file)
    CNameFacts at_path;            // what is at its own name now
    CNameFacts at_aside;           // the kept file on the target, or the local copy
    CPutBackDecision decision;
    bool done = false;  // its step was carried out
    bool tried = false;
    wxString failure;  // why its step failed
};

// One temporary item of a run other than this process's.
struct CDeadItem {
    size_t line = 0;
    wxString path;
    bool folder = false;
    bool removed = false;
};

// How the put-back reaches the target.
class CPutBackPlace {
public:
    virtual ~CPutBackPlace() = default;
    // Fills in the facts of the files' names and of what is aside.
    virtual void LearnFacts(std::vector<CKeptFile*>& files) = 0;
    // Carries out the decided steps (over several connections on an FTP target).
    virtual void Act(std::vector<CKeptFile*>& files) = 0;
    // Removes a temporary item: kRemoved, kGone (nothing was there), or kStays with why.
    enum RemoveResult { kRemoved, kGone, kStays };
    virtual RemoveResult Remove(const CDeadItem& item, wxString& why) = 0;
    virtual bool Stopped() = 0;
};

// ---- an FTP target ----

class CFTPPutBackPlace : public CPutBackPlace {
public:
    CFTPPutBackPlace(const CInstallTargetSettings& target, int connection_count, CTaskCheckpoint* stop_point)
        : base(target.GetFTPPathURL(std::string())), connections(connection_count), stop(stop_point)
    {}

    ~CFTPPutBackPlace() override
    {
        if (single)
            single->DestroyHandle();
    }

    bool Stopped() override { return stopped || (stop && !stop->KeepGoing()); }

    void LearnFacts(std::vector<CKeptFile*>& files) override
    {
        // Each folder listed once, the folders over several connections.
        std::map<wxString, std::vector<CKeptFile*>> by_folder;
        for (CKeptFile* file : files)
            by_folder[job_steps::FolderPart(file->path)].push_back(file);
        std::vector<std::pair<wxString, std::vector<CKeptFile*>>> folders(by_folder.begin(), by_folder.end());
        RunOnConnections(folders.size(), [&](CTransferSession& session, size_t i) {
            return LearnFolder(session, folders[i].first, folders[i].second);
        });
    }

    void Act(std::vector<CKeptFile*>& files) override
    {
        // The files of one name go one after another, the newest run's first; names apart.
        std::map<wxString, std::vector<CKeptFile*>> by_path;
        std::vector<wxString> order;
        for (CKeptFile* file : files) {
            if (file->decision.step == PutBackStep::Nothing || file->decision.step == PutBackStep::Stay)
                continue;
            std::vector<CKeptFile*>& chain = by_path[file->path];
            if (chain.empty())
                order.push_back(file->path);
            chain.push_back(file);
        }
        RunOnConnections(order.size(), [&](CTransferSession& session, size_t i) {
            std::vector<CKeptFile*>& chain = by_path[order[i]];
            for (CKeptFile* file : chain)
                if (!Step(session, *file))
                    return false;
            return true;
        });
    }

    RemoveResult Remove(const CDeadItem& item, wxString& why) override
    {
        CTransferSession& session = Single();
        const std::string path = BytesOf(item.path);
        // A file that is gone (the run's own tidy-up got to it) is not asked to go again. A
        // folder is: a server without MLST tells a folder from nothing only by that.
        if (!item.folder && session.FTPFileIsMissing(base.c_str(), path.c_str(), true))
            return kGone;
        const int rc = item.folder ? session.FTPRmDir(base.c_str(), path.c_str(), true)
                                   : session.FTPDelete(base.c_str(), path.c_str(), true);
        if (rc == CURLE_OK)
            return kRemoved;
        why = Why(session);
        std::string name = path;
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        if (rc == CURLE_QUOTE_ERROR && session.FTPFileIsMissing(base.c_str(), name.c_str(), true))
            return kGone;
        return kStays;
    }

private:
    static wxString Why(CTransferSession& session)
    {
        wxString reply = session.GetLastFTPResponse();
        reply.Trim();
        return "FTP response " + (reply.empty() ? wxString::FromUTF8(session.GetErrorText()) : reply);
    }

    CTransferSession& Single()
    {
        if (!single) {
            single = std::make_unique<CTransferSession>();
            single->give_up_when_silent = true;
            single->stop_point = stop;
            single->CreateHandle();
        }
        return *single;
    }

    // Runs work over the connections; what a stop or a silent server left untried stays.
    void RunOnConnections(size_t count, const std::function<bool(CTransferSession&, size_t)>& work)
    {
        const CConnectionsOutcome outcome = RunOnFTPConnections(connections, count, stop, work);
        stopped = stopped || outcome.stopped;
    }

    bool LearnFolder(CTransferSession& session, const wxString& folder, std::vector<CKeptFile*>& files)
    {
        std::string encoded;
        if (!EncodeURLPath(BytesOf(folder), encoded))
            return true;  // the facts stay unknown: nothing is done to those files
        std::string listing;
        const int rc = session.FTPListFacts((base + encoded).c_str(), listing, kFolderListTimeout, true);
        std::map<std::string, CNameFacts> listed;
        bool whole = false;
        if (rc == CURLE_OK) {
            ParseMachineListing(listing, listed);
            whole = true;
        } else if (session.ServerWentSilent() || rc == CURLE_ABORTED_BY_CALLBACK) {
            return false;
        } else if (session.GetResponseCode() == 550 &&
                   session.FTPFileIsMissing(base.c_str(), BytesOf(folder.BeforeLast('/')).c_str(), true)) {
            whole = true;  // the folder is gone, and every name in it
        }
        // The names a listing cannot show (a server without MLSD) are asked about one by one.
        auto facts_of = [&](const wxString& path) {
            const std::string name = BytesOf(job_steps::FileNamePart(path));
            if (whole) {
                const auto found = listed.find(name);
                if (found != listed.end())
                    return found->second;
                // Some servers leave names that begin with "." out of a listing: such a name is
                // asked about on its own.
                if (rc != CURLE_OK || name.empty() || name[0] != '.') {
                    CNameFacts missing;
                    missing.presence = PutBackPresence::Missing;
                    return missing;
                }
            }
            return AskFacts(session, path);
        };
        for (CKeptFile* file : files) {
            file->at_path = facts_of(file->path);
            if (!file->copy)
                file->at_aside = facts_of(file->aside);
        }
        return true;
    }

    CNameFacts AskFacts(CTransferSession& session, const wxString& path)
    {
        CNameFacts facts;
        const std::string bytes = BytesOf(path);
        long long size = -1;
        if (session.FTPFileSize(base.c_str(), bytes.c_str(), size, true) == CURLE_OK) {
            facts.presence = PutBackPresence::There;
            facts.size = size;
            std::string time;
            if (session.FTPModificationTime(base.c_str(), bytes.c_str(), time, true) == CURLE_OK)
                facts.time = wxString::FromUTF8(time.c_str());
            return facts;
        }
        if (session.FTPFileIsMissing(base.c_str(), bytes.c_str(), true))
            facts.presence = PutBackPresence::Missing;
        return facts;
    }

    // One file's step; false when the server did not answer (the others then wait).
    bool Step(CTransferSession& session, CKeptFile& file)
    {
        file.tried = true;
        const std::string path = BytesOf(file.path);
        const std::string aside = BytesOf(file.aside);
        if (file.decision.step == PutBackStep::DeleteAside) {
            if (file.copy) {
                file.done = true;  // deleted once the record no longer names it
                return true;
            }
            const int rc = session.FTPDelete(base.c_str(), aside.c_str(), true);
            file.done = rc == CURLE_OK ||
                        (rc == CURLE_QUOTE_ERROR && session.FTPFileIsMissing(base.c_str(), aside.c_str(), true));
            if (!file.done)
                file.failure = Why(session);
            return rc == CURLE_OK || rc == CURLE_QUOTE_ERROR;
        }
        const bool over = file.decision.step == PutBackStep::RestoreOver;
        if (file.copy) {
            std::string encoded;
            if (!EncodeURLPath(path, encoded)) {
                file.failure = "a name that cannot be sent";
                return true;
            }
            auto send = [&] {
                CLocalCopyReader reader;
                if (!reader.Open(file.aside)) {
                    file.failure = reader.Error();
                    return int(CURLE_READ_ERROR);
                }
                return session.PutFile((base + encoded).c_str(), &reader, nullptr, reader.Size(), true);
            };
            int rc = send();
            // A server that does not let a file be written over gets what the run left deleted first.
            if (rc == CURLE_UPLOAD_FAILED && over && session.FTPDelete(base.c_str(), path.c_str(), true) == CURLE_OK)
                rc = send();
            file.done = rc == CURLE_OK;
            if (!file.done && file.failure.empty())
                file.failure = Why(session);
            return file.done || !session.ServerWentSilent();
        }
        // Over what that run wrote there, as the roll-back does. A refused rename leaves both as
        // they are: nothing is deleted for a rename that may not come.
        const int rc = session.FTPRename(base.c_str(), aside.c_str(), path.c_str(), true);
        file.done = rc == CURLE_OK;
        if (!file.done)
            file.failure = Why(session);
        return file.done || rc == CURLE_QUOTE_ERROR;
    }

    std::string base;
    int connections;
    CTaskCheckpoint* stop;
    std::unique_ptr<CTransferSession> single;
    bool stopped = false;
};

}  // namespace

CPutBackDecision DecidePutBack(const CPutBackFacts& facts)
{
    CPutBackDecision decision;
    if (facts.aside == PutBackPresence::Unknown) {
        decision.step = PutBackStep::Stay;
        decision.reason = PutBackReason::NotTold;
        return decision;
    }
    if (facts.aside == PutBackPresence::Missing) {
        // A file aside that is gone was never moved, or is back already. A copy that is gone
        // held the user's bytes: that is a loss, never dropped in silence.
        if (facts.copy && !facts.finished) {
            decision.step = PutBackStep::Stay;
            decision.reason = PutBackReason::CopyGone;
        }
        return decision;
    }
    if (facts.finished) {
        decision.step = PutBackStep::DeleteAside;
        return decision;
    }
    if (facts.path == PutBackPresence::Missing) {
        decision.step = PutBackStep::Restore;
        return decision;
    }
    if (facts.path == PutBackPresence::Unknown || facts.path_size < 0) {
        decision.step = PutBackStep::Stay;
        decision.reason = PutBackReason::NotTold;
        return decision;
    }
    bool runs_own = false;
    if (facts.wrote) {
        // What the run wrote there whole: the same size, and the same time where the target gave
        // one when it was written.
        runs_own = facts.path_size == facts.wrote_size;
        if (runs_own && !facts.wrote_time.empty()) {
            if (facts.path_time.empty()) {
                decision.step = PutBackStep::Stay;
                decision.reason = PutBackReason::NotTold;
                return decision;
            }
            runs_own = ComparableTime(facts.path_time) == ComparableTime(facts.wrote_time);
        }
    } else if (facts.expected_size >= 0) {
        // The run ended while it wrote there (its "wrote" line never came): what is there is its
        // write cut short, or whole, unless it is larger than that.
        runs_own = facts.path_size <= facts.expected_size;
    } else {
        // An older driver's record: what it wrote after it moved the file aside.
        runs_own = facts.written_after;
    }
    if (runs_own) {
        decision.step = PutBackStep::RestoreOver;
    } else {
        decision.step = PutBackStep::Stay;
        decision.reason = PutBackReason::ChangedSince;
    }
    return decision;
}

wxString TargetBusyText(long pid)
{
    const wxString who = pid > 0 ? wxString::Format(_("Another run of the installer (process %ld)"), pid)
                                 : wxString(_("Another run of the installer"));
    return who + _(" is working on this target now.\nWait until it has ended, or end it, and try again.");
}

namespace {

// ---- a local target ----

// The facts of a file on this computer: a name on a local target, or a local copy (which must be
// a regular file of this user's to count as there).
CNameFacts LocalFacts(const wxString& path, bool own_file)
{
    CNameFacts facts;
    struct stat st;
    if (::lstat(BytesOf(path).c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            facts.presence = PutBackPresence::Missing;
        return facts;
    }
    if (own_file && (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()))
        return facts;  // not told: no copy of this run's
    facts.presence = PutBackPresence::There;
    if (S_ISREG(st.st_mode)) {
        facts.size = st.st_size;
        facts.time = LocalWriteTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return facts;
}

class CLocalPutBackPlace : public CPutBackPlace {
public:
    explicit CLocalPutBackPlace(CTaskCheckpoint* stop_point) : stop(stop_point) {}
    bool Stopped() override { return stop && !stop->KeepGoing(); }

    void LearnFacts(std::vector<CKeptFile*>& files) override
    {
        for (CKeptFile* file : files) {
            file->at_path = LocalFacts(file->path, false);
            if (!file->copy)
                file->at_aside = LocalFacts(file->aside, false);
        }
    }

    void Act(std::vector<CKeptFile*>& files) override
    {
        for (CKeptFile* file : files) {
            if (Stopped())
                return;
            if (file->decision.step == PutBackStep::Nothing || file->decision.step == PutBackStep::Stay)
                continue;
            file->tried = true;
            const std::string path = BytesOf(file->path);
            const std::string aside = BytesOf(file->aside);
            if (file->decision.step == PutBackStep::DeleteAside) {
                file->done = ::unlink(aside.c_str()) == 0 || errno == ENOENT;
            } else {
                // Over what that run wrote there, which is newer.
                file->done = ::rename(aside.c_str(), path.c_str()) == 0;
            }
            if (!file->done)
                file->failure = wxString::FromUTF8(std::strerror(errno));
        }
    }

    RemoveResult Remove(const CDeadItem& item, wxString& why) override
    {
        const std::string bytes = BytesOf(item.path);
        if ((item.folder ? ::rmdir(bytes.c_str()) : ::unlink(bytes.c_str())) == 0)
            return kRemoved;
        if (errno == ENOENT)
            return kGone;
        why = wxString::FromUTF8(std::strerror(errno));
        return kStays;
    }

private:
    CTaskCheckpoint* stop;
};

// Whether path (the journal's form: relative for FTP, full for local) lies inside root ("" for
// the whole FTP folder), with no part that climbs out.
bool InsideRoot(const wxString& path, const wxString& root, bool remote)
{
    const std::string bytes = BytesOf(path);
    if (bytes.empty() || bytes.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return false;
    std::string relative = bytes;
    if (!remote) {
        const std::string prefix = BytesOf(root) + "/";
        if (root.empty() || bytes.compare(0, prefix.size(), prefix) != 0)
            return false;
        relative = bytes.substr(prefix.size());
    } else if (!root.empty()) {
        const std::string prefix = BytesOf(root) + "/";
        if (bytes.compare(0, prefix.size(), prefix) != 0)
            return false;
    }
    if (relative.empty() || relative[0] == '/')
        return false;
    std::string name = relative;
    if (name.back() == '/')
        name.pop_back();
    // No "." or ".." part, no empty part.
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return IsSafeEntryName(name);
}

wxString LeftLine(const CKeptFile& file)
{
    switch (file.decision.reason) {
    case PutBackReason::ChangedSince:
        return wxString::Format(file.copy ? _("%s: changed since; the earlier file stays in its copy %s")
                                          : _("%s: changed since; the earlier file stays as %s"),
                                file.path, file.copy ? file.aside : job_steps::FileNamePart(file.aside));
    case PutBackReason::CopyGone:
        return wxString::Format(_("%s: its copy on this computer is gone (%s)"), file.path, file.aside);
    default:
        break;
    }
    if (!file.failure.empty())
        return wxString::Format(file.copy ? _("%s: could not be put back (%s); it stays in its copy %s")
                                          : _("%s: could not be put back (%s); it stays as %s"),
                                file.path, file.failure, file.copy ? file.aside : job_steps::FileNamePart(file.aside));
    return wxString::Format(file.copy ? _("%s: not put back; it stays in its copy %s")
                                      : _("%s: not put back; it stays as %s"),
                            file.path, file.copy ? file.aside : job_steps::FileNamePart(file.aside));
}

}  // namespace

CPutBackOutcome PutBackForCurrentTarget(CInstaller& installer, const package_config* config, CTaskCheckpoint* stop,
                                        const std::function<void()>& starting)
{
    CPutBackOutcome outcome;
    const CInstallTargetSettings target(installer);
    const std::shared_ptr<CKeptRecordFile> record = ThisRunsRecordFile(installer, config);
    const wxString owner = record->GetOwner();
    // The target is this run's from here on, or another live run's, which it is left to.
    long holder = 0;
    switch (record->Claim(&holder)) {
    case CKeptRecordFile::ClaimResult::Busy:
        outcome.busy_pid = holder;
        installer.Log(
            wxString::Format("Another run (process %ld) holds the record of kept files of this target, ", holder) +
            record->GetPath() + ": nothing is done there\n");
        return outcome;
    case CKeptRecordFile::ClaimResult::Failed:
        outcome.error = record->GetError();
        installer.Log("Unable to take the record of kept files: " + outcome.error + "\n");
        return outcome;
    case CKeptRecordFile::ClaimResult::Held:
        break;
    }
    const wxString path = record->GetPath();
    if (::access(BytesOf(path).c_str(), F_OK) != 0)
        return outcome;
    std::vector<CKeptRecordEntry> entries;
    if (!ReadKeptRecord(path, entries)) {
        outcome.error = "cannot read " + path;
        installer.Log("Unable to read the record of an earlier run " + path + "\n");
        return outcome;
    }

    // Each line's run: its stamp and owner; a run of this process is its own to deal with.
    std::vector<wxString> stamp_of(entries.size()), owner_of(entries.size());
    {
        wxString stamp, who;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind == KeptEntryKind::Run) {
                stamp = entries[i].path;
                who = entries[i].owner;
            }
            stamp_of[i] = stamp;
            owner_of[i] = who;
        }
    }
    // Each run (owner and stamp) by a number, and each run's lines about a path: a record of a
    // large upload has tens of thousands of lines, each looked at once.
    std::vector<size_t> run_of(entries.size());
    {
        std::map<std::pair<wxString, wxString>, size_t> runs;
        for (size_t i = 0; i < entries.size(); ++i)
            run_of[i] = runs.emplace(std::make_pair(owner_of[i], stamp_of[i]), runs.size()).first->second;
    }
    auto mine = [&](size_t i) { return !owner.empty() && owner_of[i] == owner; };
    std::set<size_t> finished_runs;
    std::map<std::pair<size_t, wxString>, std::vector<size_t>> evidence_lines;  // Wrote and File lines
    for (size_t i = 0; i < entries.size(); ++i) {
        if (mine(i))
            continue;
        if (entries[i].kind == KeptEntryKind::Finished)
            finished_runs.insert(run_of[i]);
        if (entries[i].kind == KeptEntryKind::Wrote || entries[i].kind == KeptEntryKind::File)
            evidence_lines[{run_of[i], entries[i].path}].push_back(i);
    }

    const wxString package_folder = installer.GetPackageFolderName();
    wxString root;
    if (target.remote) {
        root = package_folder;
    } else {
        root = installer.GetLocalDir();
        while (root.length() > 1 && root.EndsWith("/"))
            root.RemoveLast();
        if (!package_folder.empty())
            root += "/" + package_folder;
    }
    const wxString copies = LocalCopyFolderFor(path);

    // The lines that stay in the record: all of this process's, and those of the others that are
    // not settled below.
    std::vector<bool> keep(entries.size(), true);
    std::vector<CKeptFile> files;
    std::vector<CDeadItem> items;
    std::vector<size_t> mode_lines;  // folders whose mode an earlier run changed
    int untrusted = 0;
    auto distrust = [&](size_t i, const wxString& why) {
        ++untrusted;
        std::string line = FormatKeptLine(entries[i]);
        line.pop_back();  // its line end
        std::replace(line.begin(), line.end(), '\t', ' ');
        installer.Log("Not trusted, left in the record of an earlier run: " + TextFromBytes(EscapedName(line)) + " (" +
                      why + ")\n");
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const CKeptRecordEntry& entry = entries[i];
        if (mine(i) || entry.kind == KeptEntryKind::Run || entry.kind == KeptEntryKind::Other)
            continue;
        switch (entry.kind) {
        case KeptEntryKind::Kept:
        case KeptEntryKind::Copy: {
            const bool copy = entry.kind == KeptEntryKind::Copy;
            if (!InsideRoot(entry.path, root, target.remote) || entry.path.EndsWith("/")) {
                distrust(i, "a path outside the installation");
                continue;
            }
            if (copy ? !IsLocalCopyPath(entry.aside, copies, stamp_of[i])
                     : !IsKeptAsideNameOf(entry.path, entry.aside, stamp_of[i])) {
                distrust(i, copy ? "a copy outside the copy folder" : "not the kept name of its file");
                continue;
            }
            CKeptFile file;
            file.line = i;
            file.path = entry.path;
            file.aside = entry.aside;
            file.copy = copy;
            file.finished = finished_runs.count(run_of[i]) != 0;
            file.expected_size = entry.size;
            // What the same run wrote at the path after this line.
            static const std::vector<size_t> kNoLines;
            const auto found = evidence_lines.find({run_of[i], entry.path});
            for (const size_t j : found == evidence_lines.end() ? kNoLines : found->second) {
                if (j < i)
                    continue;
                if (entries[j].kind == KeptEntryKind::Wrote) {
                    file.wrote = true;
                    file.wrote_size = entries[j].size;
                    file.wrote_time = entries[j].time;
                    file.evidence.push_back(j);
                } else if (entries[j].kind == KeptEntryKind::File) {
                    file.written_after = true;
                    file.evidence.push_back(j);
                }
            }
            files.push_back(file);
            break;
        }
        case KeptEntryKind::TempFile:
        case KeptEntryKind::TempFolder:
        case KeptEntryKind::Folder:
        case KeptEntryKind::File: {
            // What a dead run made in its own work folder goes; its other items (the package's
            // files and folders) stay for the new run, and their lines go.
            const wxString work = (root.empty() ? wxString() : root + "/") + stamp_of[i];
            const bool in_work = IsWorkFolderName(stamp_of[i]) && InsideRoot(entry.path, root, target.remote) &&
                                 (entry.path == work || entry.path == work + "/" || entry.path.StartsWith(work + "/"));
            const bool temporary = entry.kind == KeptEntryKind::TempFile || entry.kind == KeptEntryKind::TempFolder;
            if (in_work) {
                CDeadItem item;
                item.line = i;
                item.path = entry.path;
                item.folder = entry.kind == KeptEntryKind::Folder || entry.kind == KeptEntryKind::TempFolder;
                items.push_back(item);
            } else if (temporary) {
                distrust(i, "a temporary item outside its run's work folder");
            } else {
                keep[i] = false;  // settled below, with the files it may be evidence for
            }
            break;
        }
        case KeptEntryKind::Wrote:
        case KeptEntryKind::Finished:
            keep[i] = false;  // settled with the files they are about
            break;
        case KeptEntryKind::Mode:
            if (InsideRoot(entry.path, root, target.remote))
                mode_lines.push_back(i);  // settled below
            else
                distrust(i, "a path outside the installation");
            break;
        default:
            break;
        }
    }

    const bool any_files = !files.empty();
    bool any_action = false;
    std::unique_ptr<CPutBackPlace> place;
    if (target.remote) {
        const int connections = installer.IsMultiConnection() ? installer.GetConnectionCount() : 1;
        place = std::make_unique<CFTPPutBackPlace>(target, std::min(kMostConnections, std::max(1, connections)), stop);
    } else {
        place = std::make_unique<CLocalPutBackPlace>(stop);
    }

    if (any_files) {
        if (starting)
            starting();
        installer.Log("An earlier run on this target did not end: putting back the files it moved aside\n");
        std::vector<CKeptFile*> pointers;
        for (CKeptFile& file : files)
            pointers.push_back(&file);
        place->LearnFacts(pointers);
        for (CKeptFile& file : files)
            if (file.copy)
                file.at_aside = LocalFacts(file.aside, true);
        // The files of each name, in the record's order.
        std::map<wxString, std::vector<size_t>> of_name;
        for (size_t k = 0; k < files.size(); ++k)
            of_name[files[k].path].push_back(k);
        // Newest first: a file kept twice goes back through the later run's first.
        for (size_t k = files.size(); k-- > 0;) {
            CKeptFile& file = files[k];
            CPutBackFacts facts;
            facts.copy = file.copy;
            facts.finished = file.finished;
            facts.expected_size = file.expected_size;
            facts.wrote = file.wrote;
            facts.wrote_size = file.wrote_size;
            facts.wrote_time = file.wrote_time;
            facts.written_after = file.written_after;
            CNameFacts at_path = file.at_path;
            // A step of this put-back on the same name (a newer run's file put back) changes what
            // is there: it then holds what was aside.
            for (const size_t later : of_name[file.path]) {
                if (later <= k)
                    continue;
                const CKeptFile& newer = files[later];
                const PutBackStep step = newer.decision.step;
                if (step != PutBackStep::Restore && step != PutBackStep::RestoreOver)
                    continue;
                at_path = newer.at_aside;
                if (newer.copy)
                    at_path.time.clear();  // an upload gets a time of its own
            }
            facts.aside = file.at_aside.presence;
            facts.path = at_path.presence;
            facts.path_size = at_path.size;
            facts.path_time = at_path.time;
            file.decision = DecidePutBack(facts);
            if (file.decision.step != PutBackStep::Nothing && file.decision.step != PutBackStep::Stay)
                any_action = true;
        }
        if (any_action)
            place->Act(pointers);
    }

    // Then the earlier runs' temporary items (a helper script in the user's web folder), the
    // newest first: the files in a folder go before it.
    int items_left = 0;
    for (size_t k = items.size(); k-- > 0;) {
        CDeadItem& item = items[k];
        if (place->Stopped()) {
            outcome.stopped = true;
            break;
        }
        wxString why;
        const CPutBackPlace::RemoveResult result = place->Remove(item, why);
        if (result == CPutBackPlace::kGone) {
            item.removed = true;
        } else if (result == CPutBackPlace::kRemoved) {
            item.removed = true;
            installer.Log("Removed what an earlier run left: " + item.path + "\n");
            ++outcome.removed;
        } else {
            installer.Log("Unable to remove " + item.path + ", left by an earlier run, " + why + "\n");
            ++items_left;
        }
    }
    for (const CDeadItem& item : items)
        keep[item.line] = !item.removed;

    // The folders whose mode an earlier run opened get theirs back, the newest line first: the
    // oldest, the mode from before any run, is the last set.
    for (size_t k = mode_lines.size(); k-- > 0 && !place->Stopped();)
        keep[mode_lines[k]] = !SettleFolderMode(installer, target, entries[mode_lines[k]].path,
                                                entries[mode_lines[k]].aside);

    // What each file's step did, for the log, the user and the record.
    std::vector<wxString> copies_to_delete;
    int put_back = 0, deleted = 0;
    for (CKeptFile& file : files) {
        const PutBackStep step = file.decision.step;
        bool settled = false;
        if (step == PutBackStep::Nothing) {
            settled = true;
        } else if (step == PutBackStep::Stay) {
            if (file.decision.reason == PutBackReason::ChangedSince)
                installer.Log("Not put back: " + file.path +
                              " is there again or changed since; the earlier file stays " +
                              (file.copy ? "in " : "as ") + file.aside + "\n");
            else if (file.decision.reason == PutBackReason::CopyGone)
                installer.Log("Not put back: " + file.path + ", its copy " + file.aside + " is gone\n");
            else
                installer.Log("Not put back: " + file.path +
                              ", what is there could not be told; the earlier file stays " +
                              (file.copy ? "in " : "as ") + file.aside + "\n");
            outcome.left.push_back(LeftLine(file));
        } else if (!file.tried) {
            outcome.stopped = true;
            outcome.left.push_back(LeftLine(file));
        } else if (!file.done) {
            installer.Log("Unable to put back " + file.path + " from " + file.aside + ", " + file.failure + "\n");
            if (step == PutBackStep::DeleteAside)
                installer.Log("Unable to delete " + file.aside + ", which a finished run kept aside\n");
            else
                outcome.left.push_back(LeftLine(file));
        } else if (step == PutBackStep::DeleteAside) {
            installer.Log("Deleted what a finished run kept aside: " + file.aside + "\n");
            ++deleted;
            settled = true;
            if (file.copy)
                copies_to_delete.push_back(file.aside);
        } else {
            installer.Log("Put back : " + file.path + "\n");
            ++put_back;
            settled = true;
            if (file.copy)
                copies_to_delete.push_back(file.aside);
        }
        keep[file.line] = !settled;
        for (const size_t j : file.evidence)
            if (!settled)
                keep[j] = true;
    }
    outcome.put_back = put_back;
    outcome.removed += deleted;

    // The record: the lines of the earlier runs as settled above; this process's own lines, and
    // any appended meanwhile, as they are.
    std::vector<bool> other_keep;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!mine(i))
            other_keep.push_back(keep[i]);
    // The edit reads the record again: what was read of it here is no longer needed.
    std::vector<CKeptRecordEntry>().swap(entries);
    std::vector<wxString>().swap(stamp_of);
    std::vector<wxString>().swap(owner_of);
    decltype(evidence_lines)().swap(evidence_lines);
    const bool edited = record->Edit([&](std::vector<CKeptRecordEntry>& now) {
        std::vector<CKeptRecordEntry> out;
        out.reserve(now.size());
        size_t n = 0;
        bool own = false;
        for (CKeptRecordEntry& entry : now) {
            if (entry.kind == KeptEntryKind::Run)
                own = !owner.empty() && entry.owner == owner;
            if (own || n >= other_keep.size()) {
                out.push_back(std::move(entry));
                continue;
            }
            if (other_keep[n++])
                out.push_back(std::move(entry));
        }
        now.swap(out);
    });
    if (!edited) {
        installer.Log("Unable to rewrite the record of an earlier run " + path + ": " + record->GetError() + "\n");
    } else {
        // Only now that the record no longer names them: a copy that went back, or of a finished run.
        for (const wxString& copy : copies_to_delete)
            if (!DeleteLocalCopy(copy))
                installer.Log("Unable to delete the copy " + copy + "\n");
    }
    if (any_files)
        installer.Log(wxString::Format("Files put back: %d, left aside: %d\n", outcome.put_back,
                                       static_cast<int>(outcome.left.size())));
    if (!items.empty())
        installer.Log(
            wxString::Format("Items of an earlier run removed: %d, left: %d\n", outcome.removed - deleted, items_left));
    if (untrusted > 0)
        installer.Log(wxString::Format("Lines of the record not trusted: %d\n", untrusted));
    if (!any_files && items.empty() && edited && std::find(other_keep.begin(), other_keep.end(), false) != other_keep.end())
        installer.Log("Dropped the record of an earlier run that moved nothing aside\n");

    // The user hears of each file left once in a start (the check runs again after a question).
    CWorkState state = installer.GetWorkState();
    state.kept_put_back += outcome.put_back;
    for (const wxString& line : outcome.left)
        if (record->TellOnce(line))
            state.kept_left.push_back(line);
    installer.SetWorkState(state);
    return outcome;
}
