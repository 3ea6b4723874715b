#include "engine/put_back.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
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
#include "package/md5.h"
#include "package/package_trailer.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "transfer/ftp_list_parser.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

// Seconds that the listing of one folder may take.
const int kFolderListTimeout = 60;
// The most connections a put-back opens.
const int kMostConnections = 5;
// The piece in which a file on this computer, or a package's file, is read to be compared.
const size_t kComparePiece = 64 * 1024;

// The time part that two times are compared by: "YYYYMMDDHHMMSS" of an FTP server (a fraction
// dropped), or a local time as written.
std::string ComparableTime(const std::string& time)
{
    return time.size() > 14 && time[14] == '.' ? time.substr(0, 14) : time;
}

// The facts of one name, as a listing or a question gave them.
struct CNameFacts {
    PutBackPresence presence = PutBackPresence::Unknown;
    long long size = -1;
    std::string time;
};

// Parses an MLSD reply into name -> facts (a folder of that name counts as there).
void ParseMachineListing(const std::string& reply, std::map<std::string, CNameFacts>& out)
{
    ForEachListingLine(reply, [&](std::string& line) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size())
            return;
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
                facts.time = ComparableTime(value);
            }
        }
        out[name] = facts;
    });
}

// One line of the record, its fields as bytes (a record of a large upload has tens of thousands).
struct CLine {
    KeptEntryKind kind = KeptEntryKind::Other;
    uint32_t run = 0;
    long long size = -1;
    std::string path;
    std::string aside;
    std::string time;
};

// One run's sections in the record (its stamp and owner).
struct CRun {
    std::string stamp;
    std::string owner;
    bool mine = false;      // this process's: its own to deal with
    bool finished = false;  // it has a "finished" line
};

// Where the bytes are that a step is judged by: a name on the target (FTP: relative to the FTP
// folder; local: a full path), or a copy on this computer.
struct CBytesAt {
    bool copy = false;
    std::string path;
    bool operator<(const CBytesAt& other) const { return std::tie(copy, path) < std::tie(other.copy, other.path); }
};

// A question about the bytes at a place: are they the beginning (or the whole) of the package's
// file at path (of limit bytes, when known), or of a copy?
struct CBytesQuestion {
    CBytesAt at;
    long long size = -1;  // the bytes at the place
    bool of_copy = false;
    std::string source;    // the package file's item path, or the copy's path
    long long limit = -1;  // the package file: its size as the run wrote it (-1: not known)
    bool operator<(const CBytesQuestion& other) const
    {
        return std::tie(at, size, of_copy, source, limit) <
               std::tie(other.at, other.size, other.of_copy, other.source, other.limit);
    }
};

// One step to undo: a file that a run other than this process's kept aside or copied.
struct CStep {
    const CLine* line = nullptr;
    size_t index = 0;  // its line's index
    bool copy = false;
    bool finished = false;
    const CLine* wrote = nullptr;  // the same run's "wrote" line after it
    bool written_after = false;
    std::vector<size_t> evidence;  // the lines about it that stay with it (wrote, file)
    std::vector<size_t> restores;  // restore lines of put-backs that were writing its copy back
    // Lines of newer runs that finished about its name: a finished installation holds the name,
    // and nothing older goes over it. They stay in the record as long as the step does.
    std::vector<size_t> finished_over;
    CNameFacts at_path;            // what is at its name before any step of this put-back
    CNameFacts at_aside;           // the kept file on the target, or the local copy
    CPutBackDecision decision;
    bool done = false;     // its step was carried out (or there was nothing to carry out)
    bool tried = false;    // its step was begun
    bool blocked = false;  // a newer step of its name stays or failed: not tried
    wxString failure;      // why its step failed

    const std::string& Path() const { return line->path; }
    const std::string& Aside() const { return line->aside; }
};

// One temporary item of a run other than this process's.
// The index of a step or item that no line of the record names (found by name).
const size_t kNoLine = static_cast<size_t>(-1);

struct CDeadItem {
    size_t line = 0;
    std::string path;
    bool folder = false;
    bool tree = false;  // a work folder found by name: it goes with all that is in it
    bool removed = false;
};

// The digest of the bytes of a file on this computer: the whole file (which must hold exactly
// size bytes), or its first size bytes (prefix). Empty when it cannot be read.
std::string LocalDigest(const std::string& path, long long size, bool prefix)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    CMd5Stream digest;
    std::vector<char> piece(kComparePiece);
    long long read_so_far = 0;
    bool ok = true;
    for (;;) {
        size_t want = piece.size();
        if (prefix)
            want = static_cast<size_t>(std::min<long long>(want, size - read_so_far));
        if (want == 0)
            break;
        const ssize_t n = ::read(fd, piece.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        digest.Update(piece.data(), size_t(n));
        read_so_far += n;
        if (read_so_far > size) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok || read_so_far != size)
        return std::string();
    return digest.Hex();
}

// A download that is digested as it arrives, never held.
class CDigestSink : public CDownloadSink {
public:
    bool Write(const char* data, size_t size) override
    {
        digest.Update(data, size);
        received += static_cast<long long>(size);
        return true;
    }
    bool Restart() override
    {
        digest = CMd5Stream();
        received = 0;
        return true;
    }
    CMd5Stream digest;
    long long received = 0;
};

// One name of a folder's listing.
struct CListed {
    std::string name;
    bool folder = false;
};

// The names of an MLSD reply (machine) or of a LIST reply, without "." and "..".
void ParseNames(const std::string& reply, bool machine, std::vector<CListed>& out)
{
    ForEachListingLine(reply, [&](std::string& line) {
        while (!line.empty() && (line.back() == '\r' || (!machine && (line.back() == ' ' || line.back() == '\t'))))
            line.pop_back();
        CListed listed;
        if (machine) {
            const size_t space = line.find(' ');
            if (space == std::string::npos || space + 1 >= line.size())
                return;
            listed.name = line.substr(space + 1);
            std::string facts = line.substr(0, space);
            for (char& c : facts)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (facts.find("type=cdir") != std::string::npos || facts.find("type=pdir") != std::string::npos)
                return;
            listed.folder = facts.find("type=dir") != std::string::npos;
        } else {
            if (line.empty() || line.compare(0, 6, "total ") == 0 || line.size() > size_t(INT_MAX))
                return;
            FTPListLine parsed;
            if (!ParseFTPListLine(parsed, line.data(), int(line.size())))
                return;
            listed.name.assign(parsed.name, size_t(parsed.name_length));
            listed.folder = parsed.type_char == 'd' || (parsed.type_char == 0 && !parsed.may_retrieve);
        }
        if (listed.name.empty() || listed.name == "." || listed.name == "..")
            return;
        out.push_back(std::move(listed));
    });
}

// How the put-back reaches the target.
class CPutBackPlace {
public:
    // The names in folder (a path of the journal's form, with its "/"; "" for the FTP folder);
    // false when they cannot be had.
    virtual bool List(const std::string& folder, std::vector<CListed>& out) = 0;
    // Removes the folder (the journal's form, with its "/") and all that is in it: a dead run's
    // work folder, found by its name. False with why when something of it stays.
    virtual bool RemoveTree(const std::string& folder, wxString& why) = 0;
    virtual ~CPutBackPlace() = default;
    // Fills in the facts of the steps' names and of what is aside.
    virtual void LearnFacts(std::vector<CStep*>& steps) = 0;
    // The digests of the bytes at each place (the whole of what is there, which must be the size
    // given); a place that cannot be read gets none.
    virtual void Digests(const std::vector<std::pair<CBytesAt, long long>>& places,
                         std::vector<std::string>& digests) = 0;
    // Carries out the decided steps of each name, newest first (over several connections on an
    // FTP target); a step that is not done stops the chain of its name.
    virtual void Act(std::vector<std::vector<CStep*>>& chains) = 0;
    // Removes a temporary item: kRemoved, kGone (nothing was there), or kStays with why.
    enum RemoveResult { kRemoved, kGone, kStays };
    virtual RemoveResult Remove(const CDeadItem& item, wxString& why) = 0;
    virtual bool Stopped() = 0;
};

// Carries out one name's chain, newest first, with step for each step that moves something;
// stops at the first step that is not done (the older ones are blocked). False when the server
// went silent.
bool ActOnChain(std::vector<CStep*>& chain, const std::function<bool(CStep&)>& step)
{
    bool blocked = false;
    for (size_t k = chain.size(); k-- > 0;) {
        CStep& s = *chain[k];
        if (s.decision.step == PutBackStep::Nothing) {
            s.done = true;  // nothing was aside: nothing to put over anything
            continue;
        }
        if (blocked) {
            s.blocked = s.decision.step != PutBackStep::Stay;
            continue;
        }
        switch (s.decision.step) {
        case PutBackStep::Settle:
            s.done = true;
            continue;
        case PutBackStep::Stay:
        case PutBackStep::NeedsBytes:
            blocked = true;
            continue;
        default:
            break;
        }
        s.tried = true;
        const bool answered = step(s);
        if (!s.done)
            blocked = true;
        if (!answered) {
            for (size_t j = k; j-- > 0;) {
                const PutBackStep older = chain[j]->decision.step;
                chain[j]->blocked = older != PutBackStep::Stay && older != PutBackStep::Nothing;
                chain[j]->done = older == PutBackStep::Nothing;
            }
            return false;
        }
    }
    return true;
}

// ---- an FTP target ----

class CFTPPutBackPlace : public CPutBackPlace {
public:
    // borrowed: a session logged in already (the network check's) for the work of one connection;
    // none: one of its own.
    CFTPPutBackPlace(const CInstallTargetSettings& target, int connection_count, CTaskCheckpoint* stop_point,
                     CTransferSession* borrowed_session)
        : base(target.GetFTPPathURL(std::string())), connections(connection_count), stop(stop_point),
          borrowed(borrowed_session)
    {}

    ~CFTPPutBackPlace() override
    {
        if (single)
            single->DestroyHandle();
    }

    bool Stopped() override { return stopped || (stop && !stop->KeepGoing()); }

    void LearnFacts(std::vector<CStep*>& steps) override
    {
        // Each folder listed once, the folders over several connections.
        std::map<wxString, std::vector<CStep*>> by_folder;
        for (CStep* step : steps)
            by_folder[job_steps::FolderPart(TextFromBytes(step->Path()))].push_back(step);
        std::vector<std::pair<wxString, std::vector<CStep*>>> folders(by_folder.begin(), by_folder.end());
        RunOnConnections(folders.size(), [&](CTransferSession& session, size_t i) {
            return LearnFolder(session, folders[i].first, folders[i].second);
        });
    }

    void Digests(const std::vector<std::pair<CBytesAt, long long>>& places, std::vector<std::string>& digests) override
    {
        digests.assign(places.size(), std::string());
        RunOnConnections(places.size(), [&](CTransferSession& session, size_t i) {
            const CBytesAt& at = places[i].first;
            if (at.copy) {
                digests[i] = LocalDigest(at.path, places[i].second, false);
                return true;
            }
            std::string encoded;
            if (!EncodeURLPath(at.path, encoded))
                return true;
            CDigestSink sink;
            const int rc = session.GetURLToSink((base + encoded).c_str(), &sink, nullptr, true);
            if (rc == CURLE_OK && sink.received == places[i].second)
                digests[i] = sink.digest.Hex();
            return rc == CURLE_OK || !session.ServerWentSilent();
        });
    }

    void Act(std::vector<std::vector<CStep*>>& chains) override
    {
        RunOnConnections(chains.size(), [&](CTransferSession& session, size_t i) {
            return ActOnChain(chains[i], [&](CStep& step) { return Step(session, step); });
        });
    }

    RemoveResult Remove(const CDeadItem& item, wxString& why) override
    {
        CTransferSession& session = Single();
        const std::string& path = item.path;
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

    bool List(const std::string& folder, std::vector<CListed>& out) override
    {
        CTransferSession& session = Single();
        std::string encoded;
        if (!EncodeURLPath(folder, encoded))
            return false;
        std::string reply;
        int rc = session.FTPListFacts((base + encoded).c_str(), reply, kFolderListTimeout, true);
        if (rc == CURLE_OK) {
            ParseNames(reply, true, out);
            machine_listings[folder] = reply;  // the facts of its names, asked for once
            return true;
        }
        const long code = session.GetResponseCode();
        if (session.ServerWentSilent() || (code != 500 && code != 501 && code != 502))
            return false;
        rc = session.FTPListAll((base + encoded).c_str(), reply, kFolderListTimeout, true);
        if (rc != CURLE_OK)
            return false;
        ParseNames(reply, false, out);
        return true;
    }

    bool RemoveTree(const std::string& folder, wxString& why) override
    {
        std::vector<CListed> names;
        if (!List(folder, names)) {
            why = Why(Single());
            return false;
        }
        bool whole = true;
        for (const CListed& name : names) {
            if (Stopped())
                return false;
            if (name.folder) {
                whole = RemoveTree(folder + name.name + "/", why) && whole;
                continue;
            }
            CDeadItem item;
            item.path = folder + name.name;
            if (Remove(item, why) == kStays)
                whole = false;
        }
        CDeadItem item;
        item.path = folder;
        item.folder = true;
        return Remove(item, why) != kStays && whole;
    }

private:
    // The server's refusal of the failed command, or what the library saw where the server gave
    // none: never a reply that another command got.
    static wxString Why(CTransferSession& session) { return session.GetFailureText(); }

    CTransferSession& Single()
    {
        if (borrowed)
            return *borrowed;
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

    // The names of a folder's MLSD listing; false when it cannot be had.
    bool ListFolder(CTransferSession& session, const std::string& folder, std::map<std::string, CNameFacts>& listed,
                    int& rc)
    {
        const auto known = machine_listings.find(folder);
        if (known != machine_listings.end()) {
            ParseMachineListing(known->second, listed);
            return true;
        }
        std::string encoded;
        if (!EncodeURLPath(folder, encoded))
            return false;
        std::string listing;
        rc = session.FTPListFacts((base + encoded).c_str(), listing, kFolderListTimeout, true);
        if (rc != CURLE_OK)
            return false;
        ParseMachineListing(listing, listed);
        return true;
    }

    bool LearnFolder(CTransferSession& session, const wxString& folder_text, std::vector<CStep*>& steps)
    {
        const std::string folder = BytesOf(folder_text);
        std::map<std::string, CNameFacts> listed;
        int rc = CURLE_OK;
        bool whole = ListFolder(session, folder, listed, rc);
        bool gone = false;
        if (!whole && (session.ServerWentSilent() || rc == CURLE_ABORTED_BY_CALLBACK))
            return false;
        if (!whole && !folder.empty() && session.GetResponseCode() >= 500) {
            // A folder that cannot be listed is gone only when the listing of the folder above
            // shows that it is not there; else each name is asked about on its own.
            std::string name = folder;
            if (name.back() == '/')
                name.pop_back();
            const size_t slash = name.rfind('/');
            const std::string parent = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
            const std::string own = slash == std::string::npos ? name : name.substr(slash + 1);
            std::map<std::string, CNameFacts> above;
            int parent_rc = CURLE_OK;
            if (ListFolder(session, parent, above, parent_rc) && !above.empty() && above.count(own) == 0) {
                whole = gone = true;  // the folder is gone, and every name in it
                listed.clear();
            } else if (session.ServerWentSilent() || parent_rc == CURLE_ABORTED_BY_CALLBACK) {
                return false;
            }
        }
        // The names a listing cannot show (a server without MLSD) are asked about one by one.
        auto facts_of = [&](const std::string& path) {
            const size_t slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (whole) {
                const auto found = listed.find(name);
                if (found != listed.end())
                    return found->second;
                // Some servers leave names that begin with "." out of a listing: such a name is
                // asked about on its own.
                if (gone || name.empty() || name[0] != '.') {
                    CNameFacts missing;
                    missing.presence = PutBackPresence::Missing;
                    return missing;
                }
            }
            return AskFacts(session, path);
        };
        for (CStep* step : steps) {
            step->at_path = facts_of(step->Path());
            if (!step->copy)
                step->at_aside = facts_of(step->Aside());
        }
        return true;
    }

    CNameFacts AskFacts(CTransferSession& session, const std::string& path)
    {
        CNameFacts facts;
        long long size = -1;
        if (session.FTPFileSize(base.c_str(), path.c_str(), size, true) == CURLE_OK) {
            facts.presence = PutBackPresence::There;
            facts.size = size;
            std::string time;
            if (session.FTPModificationTime(base.c_str(), path.c_str(), time, true) == CURLE_OK)
                facts.time = ComparableTime(time);
            return facts;
        }
        if (session.FTPFileIsMissing(base.c_str(), path.c_str(), true))
            facts.presence = PutBackPresence::Missing;
        return facts;
    }

    // One file's step; false when the server did not answer (the others then wait).
    bool Step(CTransferSession& session, CStep& step)
    {
        const std::string& path = step.Path();
        const std::string& aside = step.Aside();
        if (step.decision.step == PutBackStep::DeleteAside) {
            if (step.copy) {
                step.done = true;  // deleted once the record no longer names it
                return true;
            }
            const int rc = session.FTPDelete(base.c_str(), aside.c_str(), true);
            step.done = rc == CURLE_OK ||
                        (rc == CURLE_QUOTE_ERROR && session.FTPFileIsMissing(base.c_str(), aside.c_str(), true));
            if (!step.done)
                step.failure = Why(session);
            return rc == CURLE_OK || rc == CURLE_QUOTE_ERROR;
        }
        const bool over = step.decision.step == PutBackStep::RestoreOver;
        if (step.copy) {
            if (!step.failure.empty())
                return true;  // its restore line could not be written: nothing is sent
            std::string encoded;
            if (!EncodeURLPath(path, encoded)) {
                step.failure = "a name that cannot be sent";
                return true;
            }
            auto send = [&] {
                CLocalCopyReader reader;
                if (!reader.Open(TextFromBytes(aside))) {
                    step.failure = reader.Error();
                    return int(CURLE_READ_ERROR);
                }
                return session.PutFile((base + encoded).c_str(), &reader, nullptr, reader.Size(), true);
            };
            int rc = send();
            // A server that does not let a file be written over gets what the run left deleted
            // first: the user's bytes are still in the copy, which stays until the record says
            // they are back.
            if (rc == CURLE_UPLOAD_FAILED && over && session.FTPDelete(base.c_str(), path.c_str(), true) == CURLE_OK)
                rc = send();
            step.done = rc == CURLE_OK;
            if (!step.done && step.failure.empty())
                step.failure = Why(session);
            return step.done || !session.ServerWentSilent();
        }
        // Over what that run wrote there, as the roll-back does. A refused rename leaves both as
        // they are: nothing is deleted for a rename that may not come.
        const int rc = session.FTPRename(base.c_str(), aside.c_str(), path.c_str(), true);
        step.done = rc == CURLE_OK;
        if (!step.done && session.FTPCommandMayHaveActed() && !session.ServerWentSilent() && !Stopped()) {
            // No reply: the rename may have been done. What the names hold now tells.
            const bool aside_gone = session.FTPFileIsMissing(base.c_str(), aside.c_str(), true);
            step.done = aside_gone && !session.FTPFileIsMissing(base.c_str(), path.c_str(), true);
        }
        if (!step.done)
            step.failure = Why(session);
        return step.done || rc == CURLE_QUOTE_ERROR || !session.ServerWentSilent();
    }

    std::string base;
    int connections;
    CTaskCheckpoint* stop;
    std::unique_ptr<CTransferSession> single;
    CTransferSession* borrowed;
    bool stopped = false;
    // The MLSD replies that List had (on one thread, before the facts are learned on several).
    std::map<std::string, std::string> machine_listings;
};

// ---- a local target ----

// The facts of a file on this computer: a name on a local target, or a local copy (which must be
// a regular file of this user's to count as there).
CNameFacts LocalFacts(const std::string& path, bool own_file)
{
    CNameFacts facts;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            facts.presence = PutBackPresence::Missing;
        return facts;
    }
    if (own_file && (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()))
        return facts;  // not told: no copy of this run's
    facts.presence = PutBackPresence::There;
    if (S_ISREG(st.st_mode)) {
        facts.size = st.st_size;
        facts.time = BytesOf(LocalWriteTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    }
    return facts;
}

class CLocalPutBackPlace : public CPutBackPlace {
public:
    explicit CLocalPutBackPlace(CTaskCheckpoint* stop_point) : stop(stop_point) {}
    bool Stopped() override { return stop && !stop->KeepGoing(); }

    void LearnFacts(std::vector<CStep*>& steps) override
    {
        for (CStep* step : steps) {
            step->at_path = LocalFacts(step->Path(), false);
            if (!step->copy)
                step->at_aside = LocalFacts(step->Aside(), false);
        }
    }

    void Digests(const std::vector<std::pair<CBytesAt, long long>>& places, std::vector<std::string>& digests) override
    {
        digests.clear();
        for (const auto& [at, size] : places)
            digests.push_back(Stopped() ? std::string() : LocalDigest(at.path, size, false));
    }

    void Act(std::vector<std::vector<CStep*>>& chains) override
    {
        for (std::vector<CStep*>& chain : chains) {
            if (Stopped())
                return;
            ActOnChain(chain, [&](CStep& step) {
                const std::string& path = step.Path();
                const std::string& aside = step.Aside();
                if (step.decision.step == PutBackStep::DeleteAside) {
                    step.done = ::unlink(aside.c_str()) == 0 || errno == ENOENT;
                } else {
                    // Over what that run wrote there, which is newer.
                    step.done = ::rename(aside.c_str(), path.c_str()) == 0;
                }
                if (!step.done)
                    step.failure = wxString::FromUTF8(std::strerror(errno));
                return true;
            });
        }
    }

    bool List(const std::string& folder, std::vector<CListed>& out) override
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return false;
        while (const dirent* entry = ::readdir(dir)) {
            CListed listed;
            listed.name = entry->d_name;
            if (listed.name == "." || listed.name == "..")
                continue;
            struct stat st;
            listed.folder = ::lstat((folder + listed.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            out.push_back(std::move(listed));
        }
        ::closedir(dir);
        return true;
    }

    bool RemoveTree(const std::string& folder, wxString& why) override
    {
        std::vector<CListed> names;
        if (!List(folder, names)) {
            why = wxString::FromUTF8(std::strerror(errno));
            return false;
        }
        bool whole = true;
        for (const CListed& name : names) {
            if (name.folder) {
                whole = RemoveTree(folder + name.name + "/", why) && whole;
                continue;
            }
            CDeadItem item;
            item.path = folder + name.name;
            if (Remove(item, why) == kStays)
                whole = false;
        }
        CDeadItem item;
        item.path = folder;
        item.folder = true;
        return Remove(item, why) != kStays && whole;
    }

    RemoveResult Remove(const CDeadItem& item, wxString& why) override
    {
        if ((item.folder ? ::rmdir(item.path.c_str()) : ::unlink(item.path.c_str())) == 0)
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
bool InsideRoot(const std::string& bytes, const std::string& root, bool remote)
{
    if (bytes.empty() || bytes.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return false;
    std::string relative = bytes;
    if (!remote) {
        const std::string prefix = root + "/";
        if (root.empty() || bytes.compare(0, prefix.size(), prefix) != 0)
            return false;
        relative = bytes.substr(prefix.size());
    } else if (!root.empty()) {
        const std::string prefix = root + "/";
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

wxString LeftLine(const CStep& step)
{
    const wxString path = TextFromBytes(step.Path());
    const wxString aside = TextFromBytes(step.Aside());
    const wxString where = step.copy ? aside : job_steps::FileNamePart(aside);
    switch (step.decision.reason) {
    case PutBackReason::ChangedSince:
        return wxString::Format(step.copy ? _("%s: changed since; the earlier file stays in its copy %s")
                                          : _("%s: changed since; the earlier file stays as %s"),
                                path, where);
    case PutBackReason::CopyGone:
        return wxString::Format(_("%s: its copy on this computer is gone (%s)"), path, aside);
    case PutBackReason::NewerStays:
        return wxString::Format(step.copy ? _("%s: a newer file of that name stays; the earlier file stays in its copy %s")
                                          : _("%s: a newer file of that name stays; the earlier file stays as %s"),
                                path, where);
    case PutBackReason::NotTold:
        return wxString::Format(step.copy
                                    ? _("%s: what is there could not be told; the earlier file stays in its copy %s")
                                    : _("%s: what is there could not be told; the earlier file stays as %s"),
                                path, where);
    default:
        break;
    }
    if (!step.failure.empty())
        return wxString::Format(step.copy ? _("%s: could not be put back (%s); it stays in its copy %s")
                                          : _("%s: could not be put back (%s); it stays as %s"),
                                path, step.failure, where);
    return wxString::Format(step.copy ? _("%s: not put back; it stays in its copy %s")
                                      : _("%s: not put back; it stays as %s"),
                            path, where);
}

// The line as it stands in the record, for the log.
wxString LineText(const CLine& line)
{
    CKeptRecordEntry entry;
    entry.kind = line.kind;
    entry.path = TextFromBytes(line.path);
    entry.aside = TextFromBytes(line.aside);
    entry.size = line.size;
    entry.time = TextFromBytes(line.time);
    std::string text = FormatKeptLine(entry);
    text.pop_back();  // its line end
    std::replace(text.begin(), text.end(), '\t', ' ');
    return TextFromBytes(EscapedName(text));
}

// Answers questions about bytes: the digests of the places (over the target), of the package's
// files (one reading of the package) and of the copies (on this computer), compared.
class CBytesAnswers {
public:
    CBytesAnswers(CInstaller& installer, CPutBackPlace& place, const std::string& package_root)
        : installer(installer), place(place), package_root(package_root)
    {}

    void Answer(const std::set<CBytesQuestion>& questions)
    {
        // The places, each once.
        std::map<std::pair<CBytesAt, long long>, size_t> place_index;
        std::vector<std::pair<CBytesAt, long long>> places;
        // The package's files: item path -> the lengths of their beginnings asked for.
        std::map<std::string, std::set<long long>> wanted;
        for (const CBytesQuestion& q : questions) {
            const auto key = std::make_pair(q.at, q.size);
            if (place_index.emplace(key, places.size()).second)
                places.push_back(key);
            if (!q.of_copy)
                wanted[q.source].insert(q.size);
        }
        std::vector<std::string> place_digests;
        place.Digests(places, place_digests);
        ReadPackage(wanted);
        for (const CBytesQuestion& q : questions) {
            const std::string& at = place_digests[place_index[std::make_pair(q.at, q.size)]];
            if (q.of_copy) {
                const CNameFacts copy = LocalFacts(q.source, true);
                PutBackCopyBytes answer = PutBackCopyBytes::Other;
                if (!at.empty() && copy.size >= q.size) {
                    const std::string beginning = LocalDigest(q.source, q.size, true);
                    if (beginning == at)
                        answer = copy.size == q.size ? PutBackCopyBytes::Whole : PutBackCopyBytes::Beginning;
                }
                copy_answers[q] = answer;
                continue;
            }
            PutBackProof answer = PutBackProof::No;
            const auto found = package.find(q.source);
            if (!at.empty() && found != package.end() && (q.limit < 0 || found->second.size == q.limit)) {
                const auto digest = found->second.beginnings.find(q.size);
                if (digest != found->second.beginnings.end() && digest->second == at)
                    answer = PutBackProof::Yes;
            }
            runs_answers[q] = answer;
        }
    }

    bool Has(const CBytesQuestion& q) const
    {
        return q.of_copy ? copy_answers.count(q) != 0 : runs_answers.count(q) != 0;
    }
    PutBackProof Runs(const CBytesQuestion& q) const
    {
        const auto found = runs_answers.find(q);
        return found == runs_answers.end() ? PutBackProof::NotAsked : found->second;
    }
    PutBackCopyBytes Copy(const CBytesQuestion& q) const
    {
        const auto found = copy_answers.find(q);
        return found == copy_answers.end() ? PutBackCopyBytes::NotAsked : found->second;
    }

private:
    struct CPackageFile {
        long long size = -1;
        std::map<long long, std::string> beginnings;  // length -> digest of the first length bytes
    };

    // Reads the package once, for the digests of the beginnings of the files in wanted. A package
    // that cannot be read answers nothing: the files stay unproven.
    void ReadPackage(const std::map<std::string, std::set<long long>>& wanted)
    {
        std::map<std::string, std::set<long long>> still;
        for (const auto& [path, lengths] : wanted)
            if (!package.count(path))
                still.insert({path, lengths});
        if (still.empty())
            return;
        const package_trailer* trailer = installer.GetPackageTrailer();
        if (!trailer)
            return;
        std::unique_ptr<archive> reader;
        tgz_archive tgz;
        if (installer.GetArchiveFormat() == kArchiveTarGz)
            reader = tgz.NewSideReader();
        else if (installer.GetArchiveFormat() == kArchiveZip)
            reader = std::make_unique<zip_archive>();
        if (!reader || !reader->OpenSection(BytesOf(installer.GetInstallationFilePath()), trailer->archive_offset,
                                            trailer->archive_length)) {
            installer.Log("Unable to read the package to compare the files of an earlier run\n");
            return;
        }
        archive_entry entry;
        std::vector<char> piece(kComparePiece);
        while (reader->Next(entry)) {
            const std::string name = entry.name;
            const size_t slash = name.find('/');
            std::string item = name;
            if (slash != std::string::npos)
                item = package_root.empty() ? name.substr(slash + 1) : package_root + name.substr(slash);
            const auto found = still.find(item);
            if (found == still.end() || entry.mode_text[0] == 'd' || item.empty() || item.back() == '/') {
                reader->SkipEntryData(entry);
                continue;
            }
            CPackageFile file;
            file.size = entry.size;
            // One digest for each length asked, all from one reading of the file.
            std::vector<std::pair<long long, CMd5Stream>> digests;
            for (const long long length : found->second)
                if (length <= entry.size)
                    digests.emplace_back(length, CMd5Stream());
            archive_stream* stream = reader->GetEntryStream();
            long long offset = 0;
            for (size_t n; stream && (n = stream->read(piece.data(), piece.size())) > 0; offset += n)
                for (auto& [length, digest] : digests)
                    if (offset < length)
                        digest.Update(piece.data(), size_t(std::min<long long>(length - offset, n)));
            if (!stream || stream->Failed() || offset != entry.size)
                break;
            for (auto& [length, digest] : digests)
                file.beginnings[length] = digest.Hex();
            package[item] = std::move(file);
        }
        if (reader->Failed())
            installer.Log("The package could not be read whole to compare the files of an earlier run: " +
                          TextFromBytes(reader->Error()) + "\n");
        reader->Close();
    }

    CInstaller& installer;
    CPutBackPlace& place;
    std::string package_root;  // what the archive's top folder is on the target
    std::map<std::string, CPackageFile> package;
    std::map<CBytesQuestion, PutBackProof> runs_answers;
    std::map<CBytesQuestion, PutBackCopyBytes> copy_answers;
};

// Whether the decision for facts compares the bytes at the name with the copy first.
bool AsksCopyBytes(const CPutBackFacts& facts)
{
    return facts.copy && facts.copy_size >= 0 && facts.path_size >= 0 &&
           (facts.path_size == facts.copy_size || (facts.restoring && facts.path_size < facts.copy_size));
}

}  // namespace

CPutBackDecision DecidePutBack(const CPutBackFacts& facts)
{
    CPutBackDecision decision;
    auto stay = [&](PutBackReason reason) {
        decision.step = PutBackStep::Stay;
        decision.reason = reason;
        return decision;
    };
    if (facts.aside == PutBackPresence::Unknown)
        return stay(PutBackReason::NotTold);
    if (facts.aside == PutBackPresence::Missing) {
        // A file aside that is gone was never moved, or is back already. A copy that is gone
        // held the user's bytes: that is a loss, never dropped in silence.
        if (facts.copy && !facts.finished)
            return stay(PutBackReason::CopyGone);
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
    if (facts.path == PutBackPresence::Unknown || facts.path_size < 0)
        return stay(PutBackReason::NotTold);
    // A copy's bytes at the name: the file was never written over, or a put-back wrote it back
    // whole; their beginning where a put-back that did not end was writing them.
    if (AsksCopyBytes(facts)) {
        switch (facts.copy_bytes) {
        case PutBackCopyBytes::NotAsked:
            decision.step = PutBackStep::NeedsBytes;
            return decision;
        case PutBackCopyBytes::Whole:
            decision.step = PutBackStep::Settle;
            return decision;
        case PutBackCopyBytes::Beginning:
            if (facts.restoring) {
                decision.step = PutBackStep::RestoreOver;
                return decision;
            }
            break;
        case PutBackCopyBytes::Other:
            break;
        }
    }
    // What the run wrote there, whole: its size, and its time where the target gives times.
    if (facts.wrote) {
        if (facts.path_size != facts.wrote_size)
            return stay(PutBackReason::ChangedSince);
        if (!facts.wrote_time.empty() && !facts.path_time.empty()) {
            if (ComparableTime(BytesOf(facts.path_time)) != ComparableTime(BytesOf(facts.wrote_time)))
                return stay(PutBackReason::ChangedSince);
            decision.step = PutBackStep::RestoreOver;
            return decision;
        }
    } else if (facts.expected_size >= 0 && facts.path_size > facts.expected_size) {
        return stay(PutBackReason::ChangedSince);  // larger than anything the run was writing
    }
    // Size and time cannot tell (a write cut short, a target without times): the bytes do.
    switch (facts.runs_bytes) {
    case PutBackProof::NotAsked:
        decision.step = PutBackStep::NeedsBytes;
        return decision;
    case PutBackProof::Yes:
        decision.step = PutBackStep::RestoreOver;
        return decision;
    case PutBackProof::No:
        break;
    }
    return stay(PutBackReason::ChangedSince);
}

wxString TargetBusyText(long pid)
{
    const wxString who = pid > 0 ? wxString::Format(_("Another run of the installer (process %ld)"), pid)
                                 : wxString(_("Another run of the installer"));
    return who + _(" is working on this target now.\nWait until it has ended, or end it, and try again.");
}

namespace {

// The decisions of one name's steps (chain: in the record's order), newest first, each against
// what the newer ones leave at the name. The questions about bytes that a decision waits for go
// to asks; such a step, and every older one, waits for the next round.
void DecideChain(std::vector<CStep*>& chain, const CBytesAnswers& answers, std::set<CBytesQuestion>& asks)
{
    if (chain.empty())
        return;
    CNameFacts at = chain.back()->at_path;
    CBytesAt where;
    where.path = chain.back()->Path();
    bool stopped = false;
    for (size_t k = chain.size(); k-- > 0;) {
        CStep& step = *chain[k];
        // A newer run that finished holds the name: nothing older goes over its installation.
        if (!step.finished_over.empty())
            stopped = true;
        if (stopped) {
            // What is at the name is not known once a newer step stays: only a step that puts
            // nothing there can be taken (nothing aside; a finished run's kept file deleted).
            at = CNameFacts();
        }
        CPutBackFacts facts;
        facts.copy = step.copy;
        facts.finished = step.finished;
        facts.aside = step.at_aside.presence;
        facts.path = at.presence;
        facts.path_size = at.size;
        facts.path_time = TextFromBytes(at.time);
        facts.expected_size = step.line->size;
        facts.wrote = step.wrote != nullptr;
        facts.wrote_size = step.wrote ? step.wrote->size : -1;
        facts.wrote_time = step.wrote ? TextFromBytes(step.wrote->time) : wxString();
        facts.written_after = step.written_after;
        facts.restoring = !step.restores.empty();
        facts.copy_size = step.copy ? step.at_aside.size : -1;
        CBytesQuestion runs_question;
        runs_question.at = where;
        runs_question.size = at.size;
        runs_question.source = step.Path();
        runs_question.limit = step.wrote ? step.wrote->size : step.line->size;
        CBytesQuestion copy_question = runs_question;
        copy_question.of_copy = true;
        copy_question.source = step.Aside();
        copy_question.limit = -1;
        facts.runs_bytes = answers.Runs(runs_question);
        facts.copy_bytes = answers.Copy(copy_question);
        step.decision = DecidePutBack(facts);
        if (stopped) {
            if (step.decision.step == PutBackStep::Stay && step.decision.reason == PutBackReason::NotTold)
                step.decision.reason = PutBackReason::NewerStays;
            continue;
        }
        switch (step.decision.step) {
        case PutBackStep::NeedsBytes:
            asks.insert(AsksCopyBytes(facts) && facts.copy_bytes == PutBackCopyBytes::NotAsked ? copy_question
                                                                                               : runs_question);
            stopped = true;
            break;
        case PutBackStep::Stay:
            stopped = true;
            break;
        case PutBackStep::Restore:
        case PutBackStep::RestoreOver:
            // The name then holds what was aside (a copy's upload gets a time of its own).
            at = step.at_aside;
            where.copy = step.copy;
            where.path = step.Aside();
            if (step.copy)
                at.time.clear();
            break;
        default:
            break;  // the name keeps what it holds
        }
    }
}

// Whether a line that is of no known kind is damage (bytes written over the record, a line cut
// into another) rather than a line of a kind that a later driver writes: such a line is a word
// of lower-case letters and "-", then fields of printable text.
bool LooksDamaged(const std::string& line)
{
    size_t word = 0;
    while (word < line.size() && ((line[word] >= 'a' && line[word] <= 'z') || line[word] == '-'))
        ++word;
    if (word == 0 || (word < line.size() && line[word] != '\t'))
        return true;
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return true;
    return false;
}

// The seconds in a stamp ("qvt-work-dir-<seconds>", perhaps with more after them), for the order
// of runs that no record names; 0 when it has none.
long long StampSeconds(const std::string& stamp)
{
    size_t at = 0;
    while (at < stamp.size() && !(stamp[at] >= '0' && stamp[at] <= '9'))
        ++at;
    long long seconds = 0;
    for (; at < stamp.size() && stamp[at] >= '0' && stamp[at] <= '9' && seconds < (1LL << 40); ++at)
        seconds = seconds * 10 + (stamp[at] - '0');
    return seconds;
}

// The files and folders (with their "/") of the package as they are on the target (item paths,
// with package_root for the archive's top folder), from one reading of the package's headers.
void PackageNames(CInstaller& installer, const std::string& package_root, std::set<std::string>& files,
                  std::set<std::string>& folders)
{
    const package_trailer* trailer = installer.GetPackageTrailer();
    if (!trailer)
        return;
    std::unique_ptr<archive> reader;
    tgz_archive tgz;
    if (installer.GetArchiveFormat() == kArchiveTarGz)
        reader = tgz.NewSideReader();
    else if (installer.GetArchiveFormat() == kArchiveZip)
        reader = std::make_unique<zip_archive>();
    if (!reader || !reader->OpenSection(BytesOf(installer.GetInstallationFilePath()), trailer->archive_offset,
                                        trailer->archive_length))
        return;
    reader->ReadOnCallersThread();
    archive_entry entry;
    while (reader->Next(entry)) {
        const std::string name = entry.name;
        const size_t slash = name.find('/');
        std::string item = name;
        if (slash != std::string::npos)
            item = package_root.empty() ? name.substr(slash + 1) : package_root + name.substr(slash);
        reader->SkipEntryData(entry);
        if (item.empty())
            continue;
        if (entry.mode_text[0] == 'd' || item.back() == '/') {
            folders.insert(item.back() == '/' ? item : item + "/");
            continue;
        }
        files.insert(item);
        // Every folder above it.
        for (size_t cut = item.rfind('/'); cut != std::string::npos && cut > 0; cut = item.rfind('/', cut - 1)) {
            if (!folders.insert(item.substr(0, cut + 1)).second)
                break;
        }
    }
    reader->Close();
}

}  // namespace

CPutBackOutcome PutBackForCurrentTarget(CInstaller& installer, const package_config* config, CTaskCheckpoint* stop,
                                        const std::function<void()>& starting, CTransferSession* session)
{
    CPutBackOutcome outcome;
    const CInstallTargetSettings target(installer);
    const std::shared_ptr<CKeptRecordFile> record = ThisRunsRecordFile(installer, config);
    const std::string owner = BytesOf(record->GetOwner());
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
    // Pieces of copies that a process killed while it wrote them left in the copy folder, which
    // no line names: deleted once the record is settled (the claim is this process's).
    auto delete_stray_copies = [&](const std::set<wxString>& named) {
        const wxString folder = LocalCopyFolderFor(path);
        struct stat st;
        if (::lstat(BytesOf(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        for (const wxString& piece : DeleteStrayCopies(folder, named, record->GetOwner()))
            installer.Log("Deleted a piece of a copy that an earlier run did not finish: " + piece + "\n");
    };
    const bool record_there = ::access(BytesOf(path).c_str(), F_OK) == 0;

    // The record's lines, as bytes, and each line's run (its stamp and owner).
    size_t damaged_lines = 0;  // lines that are no line of any kind (bytes written over them)
    std::vector<CLine> lines;
    std::vector<CRun> runs;
    {
        // A run's sections of one place: the record is the server's, and a section of another FTP
        // folder or package folder is left as it is, as this process's own are (the levels of an
        // FTP folder, relative to the folder the login gives, are any run's to settle).
        std::map<std::tuple<std::string, std::string, std::string>, uint32_t> run_numbers;
        uint32_t current = 0;
        runs.push_back(CRun());  // the lines above the first run line
        const bool read = ReadKeptLines(
            path, [&](size_t count) { lines.reserve(count); },
            [&](std::string& text) {
                CKeptLine parsed = ParseKeptLine(text);
                if (parsed.kind == KeptEntryKind::Other && LooksDamaged(text))
                    ++damaged_lines;
                CLine line;
                line.kind = parsed.kind;
                line.size = parsed.size;
                line.path = std::move(parsed.path);
                line.aside = std::move(parsed.aside);
                line.time = std::move(parsed.time);
                if (line.kind == KeptEntryKind::Run) {
                    const std::string place =
                        parsed.placed ? "\t" + parsed.ftp_folder + "\t" + parsed.package_folder : std::string();
                    const auto key = std::make_tuple(parsed.owner, line.path, place);
                    const auto found = run_numbers.find(key);
                    if (found == run_numbers.end()) {
                        CRun run;
                        run.stamp = line.path;
                        run.owner = parsed.owner;
                        CKeptRun section;
                        section.placed = parsed.placed;
                        section.ftp_folder = TextFromBytes(parsed.ftp_folder);
                        section.package_folder = TextFromBytes(parsed.package_folder);
                        const bool levels =
                            section.placed && section.ftp_folder.empty() && section.package_folder.empty();
                        run.mine =
                            (!owner.empty() && parsed.owner == owner) || (!levels && !KeptRunIsOf(section, target));
                        current = static_cast<uint32_t>(runs.size());
                        run_numbers[key] = current;
                        runs.push_back(run);
                    } else {
                        current = found->second;
                    }
                }
                line.run = current;
                lines.push_back(std::move(line));
            });
        if (!read) {
            outcome.error = "cannot read " + path;
            installer.Log("Unable to read the record of an earlier run " + path + "\n");
            return outcome;
        }
    }
    const size_t read_count = lines.size();
    auto mine = [&](size_t i) { return runs[lines[i].run].mine; };
    for (const CLine& line : lines)
        if (line.kind == KeptEntryKind::Finished && !runs[line.run].mine)
            runs[line.run].finished = true;

    const std::string package_folder = BytesOf(installer.GetPackageFolderName());
    std::string root;
    if (target.remote) {
        root = package_folder;
    } else {
        root = BytesOf(installer.GetLocalDir());
        while (root.length() > 1 && root.back() == '/')
            root.pop_back();
        if (!package_folder.empty())
            root += "/" + package_folder;
    }
    const wxString copies = LocalCopyFolderFor(path);

    // Each run's lines about a path that speak of what it wrote there (wrote, file), and the
    // restore lines of the copies, in order of run and path, then of line: a record of a large
    // upload has tens of thousands of lines, each looked at once, and none copied.
    std::vector<size_t> evidence_lines, restore_lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const CLine& line = lines[i];
        if (line.kind == KeptEntryKind::Restore)
            restore_lines.push_back(i);  // a put-back's, this process's too
        else if (!mine(i) && (line.kind == KeptEntryKind::Wrote || line.kind == KeptEntryKind::File))
            evidence_lines.push_back(i);
    }
    auto by_run_and_path = [&](size_t a, size_t b) {
        const int order = lines[a].path.compare(lines[b].path);
        return lines[a].run != lines[b].run ? lines[a].run < lines[b].run : order != 0 ? order < 0 : a < b;
    };
    std::sort(evidence_lines.begin(), evidence_lines.end(), by_run_and_path);
    auto by_path_and_copy = [&](size_t a, size_t b) {
        const int order = lines[a].path.compare(lines[b].path);
        const int copy = lines[a].aside.compare(lines[b].aside);
        return order != 0 ? order < 0 : copy != 0 ? copy < 0 : a < b;
    };
    std::sort(restore_lines.begin(), restore_lines.end(), by_path_and_copy);

    // The lines that stay in the record: all of this process's, and those of the others that are
    // not settled below.
    std::vector<bool> keep(lines.size(), true);
    std::vector<CStep> steps;
    std::vector<CDeadItem> items;
    std::vector<size_t> mode_lines;  // folders whose mode an earlier run changed
    int untrusted = 0;
    auto distrust = [&](size_t i, const wxString& why) {
        ++untrusted;
        installer.Log("Not trusted, left in the record of an earlier run: " + LineText(lines[i]) + " (" + why + ")\n");
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const CLine& line = lines[i];
        if (mine(i) || line.kind == KeptEntryKind::Run || line.kind == KeptEntryKind::Other ||
            line.kind == KeptEntryKind::Restore)
            continue;
        const std::string& stamp = runs[line.run].stamp;
        switch (line.kind) {
        case KeptEntryKind::Kept:
        case KeptEntryKind::Copy: {
            const bool copy = line.kind == KeptEntryKind::Copy;
            if (!InsideRoot(line.path, root, target.remote) || line.path.back() == '/') {
                distrust(i, "a path outside the installation");
                continue;
            }
            if (copy ? !IsLocalCopyPath(TextFromBytes(line.aside), copies, TextFromBytes(stamp))
                     : !IsKeptAsideNameOf(TextFromBytes(line.path), TextFromBytes(line.aside), TextFromBytes(stamp))) {
                distrust(i, copy ? "a copy outside the copy folder" : "not the kept name of its file");
                continue;
            }
            CStep step;
            step.line = &line;
            step.index = i;
            step.copy = copy;
            step.finished = runs[line.run].finished;
            // What the same run wrote at the path after this line.
            for (auto j = std::lower_bound(evidence_lines.begin(), evidence_lines.end(), i, by_run_and_path);
                 j != evidence_lines.end() && lines[*j].run == line.run && lines[*j].path == line.path; ++j) {
                if (lines[*j].kind == KeptEntryKind::Wrote) {
                    step.wrote = &lines[*j];
                } else {
                    step.written_after = true;
                }
                step.evidence.push_back(*j);
            }
            if (copy)
                for (auto j = std::lower_bound(restore_lines.begin(), restore_lines.end(), i, by_path_and_copy);
                     j != restore_lines.end() && lines[*j].path == line.path && lines[*j].aside == line.aside; ++j)
                    step.restores.push_back(*j);
            steps.push_back(std::move(step));
            break;
        }
        case KeptEntryKind::TempFile:
        case KeptEntryKind::TempFolder:
        case KeptEntryKind::Folder:
        case KeptEntryKind::File: {
            // What a dead run made in its own work folder goes; its other items (the package's
            // files and folders) stay for the new run, and their lines go.
            const std::string work = (root.empty() ? std::string() : root + "/") + stamp;
            const bool in_work = IsWorkFolderName(TextFromBytes(stamp)) && InsideRoot(line.path, root, target.remote) &&
                                 (line.path == work || line.path == work + "/" ||
                                  line.path.compare(0, work.size() + 1, work + "/") == 0);
            const bool temporary = line.kind == KeptEntryKind::TempFile || line.kind == KeptEntryKind::TempFolder;
            if (in_work) {
                CDeadItem item;
                item.line = i;
                item.path = line.path;
                item.folder = line.kind == KeptEntryKind::Folder || line.kind == KeptEntryKind::TempFolder;
                items.push_back(std::move(item));
            } else if (temporary) {
                distrust(i, "a temporary item outside its run's work folder");
            } else {
                keep[i] = false;  // settled below, with the files it may be evidence for
            }
            break;
        }
        case KeptEntryKind::Wrote:
        case KeptEntryKind::Finished:
            keep[i] = false;  // settled with the files they are about (a finished mark: below)
            break;
        case KeptEntryKind::Mode:
            if (InsideRoot(line.path, root, target.remote))
                mode_lines.push_back(i);  // settled below
            else
                distrust(i, "a path outside the installation");
            break;
        default:
            break;
        }
    }
    // The names that a newer run which finished wrote or kept (its tidy-up keeps those lines while
    // an older run's file of that name stays): such a name holds a finished installation's file.
    {
        std::vector<size_t> finished_lines;
        for (size_t i = 0; i < lines.size(); ++i) {
            const KeptEntryKind kind = lines[i].kind;
            if (!mine(i) && runs[lines[i].run].finished &&
                (kind == KeptEntryKind::File || kind == KeptEntryKind::Wrote || kind == KeptEntryKind::Kept ||
                 kind == KeptEntryKind::Copy))
                finished_lines.push_back(i);
        }
        if (!finished_lines.empty()) {
            auto by_path = [&](size_t a, size_t b) {
                const int order = lines[a].path.compare(lines[b].path);
                return order != 0 ? order < 0 : a < b;
            };
            std::sort(finished_lines.begin(), finished_lines.end(), by_path);
            for (CStep& step : steps) {
                const auto first =
                    std::lower_bound(finished_lines.begin(), finished_lines.end(), step.Path(),
                                     [&](size_t a, const std::string& name) { return lines[a].path < name; });
                for (auto j = first; j != finished_lines.end() && lines[*j].path == step.Path(); ++j)
                    if (lines[*j].run > step.line->run)
                        step.finished_over.push_back(*j);
            }
        }
    }
    std::vector<size_t>().swap(evidence_lines);
    std::vector<size_t>().swap(restore_lines);
    // The lines that no step points at need their kinds and runs only from here on.
    for (CLine& line : lines)
        if (line.kind == KeptEntryKind::File || line.kind == KeptEntryKind::Folder) {
            std::string().swap(line.path);
            std::string().swap(line.aside);
        }

    std::unique_ptr<CPutBackPlace> place;
    if (target.remote) {
        const int connections = installer.IsMultiConnection() ? installer.GetConnectionCount() : 1;
        place = std::make_unique<CFTPPutBackPlace>(target, std::min(kMostConnections, std::max(1, connections)), stop,
                                                   session);
    } else {
        place = std::make_unique<CLocalPutBackPlace>(stop);
    }

    // What a run left that the record does not name (the record is gone, or damaged, or it was
    // written on another computer), found by name: a work folder of another run's stamp in the
    // package folder, and kept-aside names of other runs in the folders of the package. Looked
    // for when the record is damaged, or when the package folder shows such a name.
    const bool damaged = damaged_lines > 0;
    if (damaged)
        installer.Log(wxString::Format("The record of kept files %s is damaged: %d of its lines cannot be read\n", path,
                                       static_cast<int>(damaged_lines)));
    std::deque<CLine> found_lines;  // the kept files found by name (no line of the record)
    std::vector<CStep> found_steps;
    if (!place->Stopped() && (damaged || !target.remote || session)) {
        std::set<std::string> known_asides;
        for (const CStep& step : steps)
            known_asides.insert(step.Aside());
        std::set<std::string> known_items;
        for (const CDeadItem& item : items)
            known_items.insert(item.path.back() == '/' ? item.path : item.path + "/");
        const std::string own_stamp = BytesOf(KeptAsideStamp(installer));
        const std::string root_folder = root.empty() ? std::string() : root + "/";
        auto unknown_work_folder = [&](const CListed& name) {
            return name.folder && IsKeptAsideStamp(TextFromBytes(name.name)) && name.name != own_stamp &&
                   !known_items.count(root_folder + name.name + "/");
        };
        auto unknown_kept = [&](const std::string& folder, const CListed& name) {
            return !name.folder && IsKeptAsideName(TextFromBytes(name.name)) && !known_asides.count(folder + name.name);
        };
        std::vector<CListed> top;
        const bool listed = !place->Stopped() && place->List(root_folder, top);
        bool leftovers = damaged;
        for (const CListed& name : top)
            leftovers = leftovers || unknown_work_folder(name) || unknown_kept(root_folder, name);
        if (leftovers) {
            outcome.found_by_name = true;
            outcome.record_damaged = damaged;
            installer.Log(damaged
                              ? "The record of an earlier run is damaged: looking for what it left by name\n"
                              : "An earlier run left files that its record does not name: looking for them by name\n");
            std::set<std::string> package_files, package_folders;
            PackageNames(installer, target.remote ? package_folder : root, package_files, package_folders);
            package_folders.insert(root_folder);
            std::map<std::string, std::vector<CListed>> folders;
            if (listed)
                folders[root_folder] = top;
            for (const std::string& folder : package_folders) {
                if (place->Stopped())
                    break;
                if (!folders.count(folder) && !place->List(folder, folders[folder]))
                    folders.erase(folder);
            }
            // The stamps in the order of their runs (a stamp holds its run's start in seconds).
            std::map<std::string, uint32_t> found_runs;
            for (const auto& [folder, names] : folders)
                for (const CListed& name : names) {
                    if (folder == root_folder && unknown_work_folder(name)) {
                        CDeadItem item;
                        item.line = kNoLine;
                        item.path = folder + name.name + "/";
                        item.folder = true;
                        item.tree = true;
                        items.push_back(std::move(item));
                        continue;
                    }
                    if (!unknown_kept(folder, name))
                        continue;
                    // The file it was kept for: a file of the package in that folder (a run keeps
                    // no other name aside).
                    std::string original, stamp;
                    for (const auto& [file, its_stamp] : KeptAsideOriginals(TextFromBytes(name.name)))
                        if (original.empty() && BytesOf(its_stamp) != own_stamp &&
                            package_files.count(folder + BytesOf(file))) {
                            original = folder + BytesOf(file);
                            stamp = BytesOf(its_stamp);
                        }
                    if (original.empty()) {
                        installer.Log("Kept aside by an earlier run, of no file of this package: " +
                                      TextFromBytes(folder + name.name) + "\n");
                        outcome.left.push_back(wxString::Format(
                            _("%s: kept aside by an interrupted installation; which file it was is not known"),
                            TextFromBytes(folder + name.name)));
                        continue;
                    }
                    CRun run;
                    run.stamp = stamp;
                    const auto number = found_runs.emplace(stamp, static_cast<uint32_t>(runs.size()));
                    if (number.second)
                        runs.push_back(run);
                    CLine line;
                    line.kind = KeptEntryKind::Kept;
                    line.run = number.first->second;
                    line.path = original;
                    line.aside = folder + name.name;
                    found_lines.push_back(std::move(line));
                }
            std::vector<const CLine*> order;
            for (const CLine& line : found_lines)
                order.push_back(&line);
            std::stable_sort(order.begin(), order.end(), [&](const CLine* a, const CLine* b) {
                return StampSeconds(runs[a->run].stamp) < StampSeconds(runs[b->run].stamp);
            });
            for (const CLine* line : order) {
                CStep step;
                step.line = line;
                step.index = kNoLine;
                found_steps.push_back(std::move(step));
            }
        }
    }
    // Found by name, each older than what the record names (its record was lost before this one
    // was begun), the oldest run's first.
    if (!found_steps.empty()) {
        for (CStep& step : steps)
            found_steps.push_back(std::move(step));
        steps.swap(found_steps);
        std::vector<CStep>().swap(found_steps);
    }

    // The steps of each name, in the record's order.
    std::vector<std::vector<CStep*>> chains;
    {
        std::vector<CStep*> by_name;
        by_name.reserve(steps.size());
        for (CStep& step : steps)
            by_name.push_back(&step);
        std::stable_sort(by_name.begin(), by_name.end(),
                         [](const CStep* a, const CStep* b) { return a->Path() < b->Path(); });
        for (size_t k = 0; k < by_name.size(); ++k) {
            if (k == 0 || by_name[k]->Path() != by_name[k - 1]->Path())
                chains.emplace_back();
            chains.back().push_back(by_name[k]);
        }
    }

    CKeptRecord own = ThisRunsRecord(installer, config);
    std::set<std::pair<std::string, std::string>> restores_written;  // this put-back's restore lines
    const bool any_files = !steps.empty();
    if (any_files) {
        if (starting)
            starting();
        installer.Log("An earlier run on this target did not end: putting back the files it moved aside\n");
        std::vector<CStep*> pointers;
        for (CStep& step : steps)
            pointers.push_back(&step);
        place->LearnFacts(pointers);
        for (CStep& step : steps)
            if (step.copy)
                step.at_aside = LocalFacts(step.Aside(), true);
        // Decided in rounds: a decision that waits for the bytes at a name is decided again once
        // they are compared (a few rounds at most: each round settles a step of each chain).
        CBytesAnswers answers(installer, *place, target.remote ? package_folder : root);
        for (int round = 0; round < 16 && !place->Stopped(); ++round) {
            std::set<CBytesQuestion> asks;
            for (std::vector<CStep*>& chain : chains)
                DecideChain(chain, answers, asks);
            for (auto ask = asks.begin(); ask != asks.end();)
                ask = answers.Has(*ask) ? asks.erase(ask) : std::next(ask);
            if (asks.empty())
                break;
            answers.Answer(asks);
        }
        // The copies that go back: their restore lines on the disk first, so that a put-back that
        // dies while it writes one leaves a record that says so.
        uint64_t last = 0;
        std::vector<CStep*> restoring;
        for (CStep& step : steps) {
            if (step.decision.step == PutBackStep::NeedsBytes) {
                step.decision.step = PutBackStep::Stay;
                step.decision.reason = PutBackReason::NotTold;
            }
            const bool moves =
                step.decision.step == PutBackStep::Restore || step.decision.step == PutBackStep::RestoreOver;
            if (!step.copy || !moves)
                continue;
            restoring.push_back(&step);
            last = own.AddRestoreAhead(TextFromBytes(step.Path()), TextFromBytes(step.Aside()));
            if (last == 0)
                break;
            restores_written.insert({step.Path(), step.Aside()});
        }
        if (!restoring.empty() && (last == 0 || !own.WaitOnDisk(last))) {
            const wxString why = own.GetError();
            installer.Log("Unable to write the record of kept files: " + why + "\n");
            for (CStep* step : restoring)
                step->failure = why;  // nothing is sent without its line
        }
        bool any_action = false;
        for (const CStep& step : steps)
            any_action = any_action || step.decision.step == PutBackStep::Restore ||
                         step.decision.step == PutBackStep::RestoreOver ||
                         step.decision.step == PutBackStep::DeleteAside;
        if (any_action && !place->Stopped())
            place->Act(chains);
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
        CPutBackPlace::RemoveResult result = CPutBackPlace::kStays;
        if (item.tree)
            result = place->RemoveTree(item.path, why) ? CPutBackPlace::kRemoved : CPutBackPlace::kStays;
        else
            result = place->Remove(item, why);
        if (result == CPutBackPlace::kGone) {
            item.removed = true;
        } else if (result == CPutBackPlace::kRemoved) {
            item.removed = true;
            installer.Log("Removed what an earlier run left: " + TextFromBytes(item.path) + "\n");
            ++outcome.removed;
        } else {
            installer.Log("Unable to remove " + TextFromBytes(item.path) + ", left by an earlier run, " + why + "\n");
            ++items_left;
        }
    }
    for (const CDeadItem& item : items)
        if (item.line != kNoLine)
            keep[item.line] = !item.removed;

    // The folders whose mode an earlier run opened get theirs back, the newest line first: the
    // oldest, the mode from before any run, is the last set.
    for (size_t k = mode_lines.size(); k-- > 0 && !place->Stopped();)
        keep[mode_lines[k]] = !SettleFolderMode(installer, target, TextFromBytes(lines[mode_lines[k]].path),
                                                TextFromBytes(lines[mode_lines[k]].aside));

    // What each step did, for the log, the user and the record.
    std::vector<wxString> copies_to_delete;
    std::set<std::pair<std::string, std::string>> restores_settled;
    int put_back = 0, deleted = 0;
    for (CStep& step : steps) {
        const PutBackStep decided = step.decision.step;
        const wxString step_path = TextFromBytes(step.Path());
        const wxString step_aside = TextFromBytes(step.Aside());
        bool settled = false;
        if (decided == PutBackStep::Nothing) {
            settled = true;
        } else if (decided == PutBackStep::Settle) {
            installer.Log("Already back: " + step_path + " holds the bytes of its copy " + step_aside + "\n");
            settled = true;
            copies_to_delete.push_back(step_aside);
        } else if (decided == PutBackStep::Stay) {
            switch (step.decision.reason) {
            case PutBackReason::ChangedSince:
                installer.Log("Not put back: " + step_path +
                              " is there again or changed since; the earlier file stays " +
                              (step.copy ? "in " : "as ") + step_aside + "\n");
                break;
            case PutBackReason::CopyGone:
                installer.Log("Not put back: " + step_path + ", its copy " + step_aside + " is gone\n");
                break;
            case PutBackReason::NewerStays:
                installer.Log("Not put back: " + step_path +
                              ", a newer file of that name stays; the earlier file stays " +
                              (step.copy ? "in " : "as ") + step_aside + "\n");
                break;
            default:
                installer.Log("Not put back: " + step_path +
                              ", what is there could not be told; the earlier file stays " +
                              (step.copy ? "in " : "as ") + step_aside + "\n");
                break;
            }
            outcome.left.push_back(LeftLine(step));
        } else if (step.blocked) {
            installer.Log("Not put back: " + step_path +
                          ", a newer step of that name was not done; the earlier file stays " +
                          (step.copy ? "in " : "as ") + step_aside + "\n");
            outcome.left.push_back(LeftLine(step));
        } else if (!step.tried) {
            outcome.stopped = true;
            outcome.left.push_back(LeftLine(step));
        } else if (!step.done) {
            installer.Log("Unable to put back " + step_path + " from " + step_aside + ", " + step.failure + "\n");
            if (decided == PutBackStep::DeleteAside)
                installer.Log("Unable to delete " + step_aside + ", which a finished run kept aside\n");
            else
                outcome.left.push_back(LeftLine(step));
        } else if (decided == PutBackStep::DeleteAside) {
            installer.Log("Deleted what a finished run kept aside: " + step_aside + "\n");
            ++deleted;
            settled = true;
            if (step.copy)
                copies_to_delete.push_back(step_aside);
        } else {
            installer.Log("Put back : " + step_path + (step.copy ? " from its copy " + step_aside : wxString()) +
                          "\n");
            ++put_back;
            settled = true;
            if (step.copy) {
                ++outcome.put_back_copies;
                copies_to_delete.push_back(step_aside);
            }
        }
        if (step.index != kNoLine)
            keep[step.index] = !settled;
        for (const size_t j : step.evidence)
            if (!settled)
                keep[j] = true;
        for (const size_t j : step.restores)
            keep[j] = !settled;
        if (settled && step.copy)
            restores_settled.insert({step.Path(), step.Aside()});
    }
    // What tells a later start that a finished installation holds a name stays while an older
    // file of that name does.
    for (const CStep& step : steps)
        if (step.index != kNoLine && keep[step.index])
            for (const size_t j : step.finished_over)
                keep[j] = true;
    outcome.put_back = put_back;
    outcome.removed += deleted;
    // A restore line whose copy no record line names any more goes too.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == KeptEntryKind::Restore && restores_settled.count({lines[i].path, lines[i].aside}))
            keep[i] = false;
    // A run's "finished" mark lasts as long as any line of that run does.
    {
        std::vector<bool> run_has_lines(runs.size(), false);
        for (size_t i = 0; i < lines.size(); ++i)
            if (keep[i] && lines[i].kind != KeptEntryKind::Run && lines[i].kind != KeptEntryKind::Finished)
                run_has_lines[lines[i].run] = true;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == KeptEntryKind::Finished && !mine(i))
                keep[i] = run_has_lines[lines[i].run];
    }
    const bool dropped_any = std::find(keep.begin(), keep.end(), false) != keep.end();

    // The record: the earlier runs' lines as settled above; this process's own lines, and any
    // appended meanwhile, as they are (this put-back's restore lines of the copies that are back
    // go).
    std::vector<CLine>().swap(lines);
    std::vector<CStep>().swap(steps);
    chains.clear();
    std::set<wxString> still_named;  // the copies that the record names after the edit
    const bool edited = record->EditLines([&](std::vector<std::string>& now) {
        std::vector<std::string> out;
        out.reserve(now.size());
        for (size_t i = 0; i < now.size(); ++i) {
            if (i < read_count) {
                if (keep[i])
                    out.push_back(std::move(now[i]));
                continue;
            }
            if (!restores_settled.empty() && now[i].compare(0, 8, "restore\t") == 0) {
                const CKeptLine line = ParseKeptLine(now[i]);
                if (line.kind == KeptEntryKind::Restore && restores_written.count({line.path, line.aside}) &&
                    restores_settled.count({line.path, line.aside}))
                    continue;
            }
            out.push_back(std::move(now[i]));
        }
        now.swap(out);
        for (const std::string& line : now)
            if (line.compare(0, 5, "copy\t") == 0 || line.compare(0, 8, "restore\t") == 0) {
                const CKeptLine parsed = ParseKeptLine(line);
                if (parsed.kind == KeptEntryKind::Copy || parsed.kind == KeptEntryKind::Restore)
                    still_named.insert(TextFromBytes(parsed.aside));
            }
    });
    if (!edited) {
        // The record still names what went back: the next start finds those names hold the
        // copies' or kept files' bytes and settles them then. This one stops, as for a record
        // that cannot be written.
        outcome.error = record->GetError();
        installer.Log("Unable to rewrite the record of an earlier run " + path + ": " + outcome.error + "\n");
    } else {
        // Only now that the record no longer names them: a copy that went back, or of a finished run.
        for (const wxString& copy : copies_to_delete)
            if (!DeleteLocalCopy(copy))
                installer.Log("Unable to delete the copy " + copy + "\n");
        if (record_there && !damaged) {
            delete_stray_copies(still_named);
        } else {
            // Without a whole record the copies on this computer are the only bytes of the user's
            // files that it named: none is deleted, and each is named.
            const wxString folder = LocalCopyFolderFor(path);
            std::vector<CListed> copies_there;
            CLocalPutBackPlace local(nullptr);
            if (local.List(BytesOf(folder) + "/", copies_there))
                for (const CListed& copy : copies_there) {
                    const wxString copy_path = folder + "/" + TextFromBytes(copy.name);
                    if (copy.folder || copy.name.compare(0, 5, "copy-") != 0 || still_named.count(copy_path))
                        continue;
                    installer.Log("A copy that an earlier run made, which no record names, stays: " + copy_path + "\n");
                    outcome.left.push_back(wxString::Format(
                        _("%s: a copy of a file that an interrupted installation replaced; which file it was is not "
                          "known"),
                        copy_path));
                }
        }
    }
    if (any_files)
        installer.Log(wxString::Format("Files put back: %d, left aside: %d\n", outcome.put_back,
                                       static_cast<int>(outcome.left.size())));
    if (!items.empty())
        installer.Log(
            wxString::Format("Items of an earlier run removed: %d, left: %d\n", outcome.removed - deleted, items_left));
    if (untrusted > 0)
        installer.Log(wxString::Format("Lines of the record not trusted: %d\n", untrusted));
    if (!any_files && items.empty() && edited && dropped_any)
        installer.Log("Dropped the record of an earlier run that moved nothing aside\n");

    // The user hears of each file left once in a start (the check runs again after a question).
    CWorkState state = installer.GetWorkState();
    state.kept_put_back += outcome.put_back;
    state.kept_put_back_copies += outcome.put_back_copies;
    state.kept_found_by_name = state.kept_found_by_name || outcome.found_by_name;
    state.kept_record_damaged = state.kept_record_damaged || outcome.record_damaged;
    for (const wxString& line : outcome.left)
        if (record->TellOnce(line))
            state.kept_left.push_back(line);
    installer.SetWorkState(state);
    return outcome;
}
