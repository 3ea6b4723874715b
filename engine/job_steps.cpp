#include "engine/job_steps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <curl/curl.h>
#include <wx/intl.h>

#include "engine/ftp_connections.h"
#include "engine/installer.h"
#include "engine/installer_log.h"
#include "engine/kept_record.h"
#include "engine/local_copies.h"
#include "engine/server_probe.h"
#include "engine/target_settings.h"
#include "engine/worker_task.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

namespace job_steps {

namespace {

// The local folder of a target joined with a path relative to it.
std::string LocalPath(const CInstallTargetSettings& target, const wxString& path) {
    wxString folder = target.GetLocalDir();
    folder.Replace("\\", "/");
    if (!folder.empty() && !folder.EndsWith("/")) folder += "/";
    return BytesOf(folder + path);
}

// Deletes the selected items of one list, newest first; the items that remain replace the list, in
// their order. Each item is looked at once (no erasing from the middle of the copy).
template <class Remove>
bool DeleteItems(std::vector<CCreatedItem>& list, bool all, bool folders_only, CInstaller& installer,
                 Remove remove) {
    bool ok = true;
    const std::vector<CCreatedItem> copy = list;
    std::vector<char> deleted(copy.size(), 0);
    for (size_t i = copy.size(); i-- > 0;) {
        const CCreatedItem& item = copy[i];
        if (folders_only && !item.folder) continue;
        if (!item.temporary && !all) continue;
        installer.Log("Deleting : " + item.path + "\n");
        if (remove(item))
            deleted[i] = 1;
        else
            ok = false;
    }
    std::vector<CCreatedItem> remaining;
    remaining.reserve(copy.size());
    for (size_t i = 0; i < copy.size(); ++i)
        if (!deleted[i]) remaining.push_back(copy[i]);
    list.swap(remaining);
    return ok;
}

// The items of a list that a deletion with these choices selects.
int CountSelected(const std::vector<CCreatedItem>& list, bool all, bool folders_only) {
    int n = 0;
    for (const CCreatedItem& item : list)
        if ((!folders_only || item.folder) && (item.temporary || all)) ++n;
    return n;
}

// Uploads the copy of a file from before the run to the file's own path, streamed from the copy's
// file (a file of any size goes whole). STOR writes over what the run left there in place, so
// nothing is deleted first: a copy that does not go back leaves the name as it was. Only a server
// that does not let a file be written over (overwrite_ok false), and that refused the upload
// before any byte went, gets what the run left there deleted first, the user's bytes being ready
// in the copy. why receives the reason of a failure: the reply of this upload itself, or the
// library's text when it got none.
bool PutBackCopy(CTransferSession& session, const CJournalEntry& entry, bool overwrite_ok, wxString& why)
{
    if (!entry.done)
        return false;
    const std::string url = BytesOf(entry.target->GetFTPURL());
    const std::string path = BytesOf(entry.path);
    const std::string file_url = entry.target->GetFTPPathURL(path);
    const bool reuse = session.HasHandle();
    auto send = [&] {
        CLocalCopyReader reader;
        if (!reader.Open(entry.aside)) {
            why = reader.Error();
            return int(CURLE_READ_ERROR);
        }
        const int rc = session.PutFile(file_url.c_str(), &reader, nullptr, reader.Size(), reuse);
        if (rc != CURLE_OK) {
            // The server's refusal of this upload in its own words; else what the library saw (a
            // time-out after a preliminary reply is no answer of the server's).
            wxString reply = session.GetOperationReply();
            reply.Trim();
            const wxString text = TransferErrorText(rc);
            const bool refusal = reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5');
            why = refusal ? "FTP response " + reply : text.empty() ? wxString::FromUTF8(session.GetErrorText()) : text;
        }
        return rc;
    };
    int rc = send();
    if (rc == CURLE_OK)
        return true;
    if (overwrite_ok || rc != CURLE_UPLOAD_FAILED || session.ServerWentSilent() ||
        session.FTPFileIsMissing(url.c_str(), path.c_str(), reuse))
        return false;
    if (session.FTPDelete(url.c_str(), path.c_str(), reuse) != CURLE_OK)
        return false;
    return send() == CURLE_OK;
}

}  // namespace

wxString FileNamePart(const wxString& path) {
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

wxString FolderPart(const wxString& path) {
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? wxString() : path.Left(slash + 1);
}

bool DeleteCreatedItems(InstallerWorkerThread& task, CTransferSession& session, bool all, int* left, bool* lost)
{
    CInstaller& installer = *task.GetInstaller();
    installer.Log("Deleting FTP Created Files\n");
    const bool reuse = session.HasHandle();
    // Once the server gives no answer (connection lost, time-out), the remote items that follow
    // are not tried: each would wait for the same.
    bool server_lost = lost && *lost;
    auto failed = [&](const CCreatedItem& item, long code) {
        installer.Log(wxString::Format("Error deleting %s, FTP response %i\n", item.path, static_cast<int>(code)));
        return false;
    };
    // A remote item whose deletion failed is deleted all the same when the server says that it is
    // not there (the helper script deletes its own files; 550 answers both cases).
    auto remote_gone = [&](const std::string& url, std::string path, int rc) {
        if (rc != CURLE_QUOTE_ERROR) {
            server_lost = true;  // or the task was stopped: nothing more is tried either way
            if (rc != CURLE_ABORTED_BY_CALLBACK)
                installer.Log(kServerSilentLine);
            return false;
        }
        if (!path.empty() && path.back() == '/') path.pop_back();
        return session.FTPFileIsMissing(url.c_str(), path.c_str(), reuse);
    };
    // One item: a remote one through session, a local one in its own target's folder.
    auto remove = [&](const CCreatedItem& item, bool folder) {
        if (!item.target.remote) {
            const std::string local = LocalPath(item.target, item.path);
            if ((folder ? rmdir(local.c_str()) : unlink(local.c_str())) == 0 || errno == ENOENT) return true;
            return failed(item, session.GetResponseCode());
        }
        if (server_lost) return failed(item, 0);
        const std::string url = item.target.GetFTPPathURL(std::string());
        const std::string path = BytesOf(item.path);
        const int rc = folder ? session.FTPRmDir(url.c_str(), path.c_str(), reuse)
                              : session.FTPDelete(url.c_str(), path.c_str(), reuse);
        if (rc == 0) return true;
        const long code = session.GetResponseCode();
        if (remote_gone(url, path, rc)) return true;
        return failed(item, code);
    };
    std::vector<CCreatedItem> files = installer.GetCreatedFiles();
    const bool files_ok =
        DeleteItems(files, all, false, installer, [&](const CCreatedItem& item) { return remove(item, false); });
    installer.SetCreatedFiles(std::move(files));
    std::vector<CCreatedItem> folders = installer.GetCreatedFolders();
    const bool folders_ok =
        DeleteItems(folders, all, true, installer, [&](const CCreatedItem& item) { return remove(item, true); });
    installer.SetCreatedFolders(std::move(folders));
    if (left)
        *left = CountSelected(installer.GetCreatedFiles(), all, false) +
                CountSelected(installer.GetCreatedFolders(), all, true);
    if (lost)
        *lost = server_lost;
    return files_ok && folders_ok;
}

bool DeleteKeptFiles(InstallerWorkerThread& task, CTransferSession& session, bool* lost)
{
    (void)session;
    CInstaller& installer = *task.GetInstaller();
    CInstallerLog& log = installer.GetLog();
    if (!installer.GetStepFlags().package_uploaded) {
        // The copies are all that is left of files that the run wrote over: they stay.
        std::vector<CJournalEntry> entries;
        log.CollectEntries(kJournalFTP, entries);
        for (const CJournalEntry& entry : entries)
            if (entry.item_type == kJournalCopied && entry.done)
                installer.Log("Keeping the copy of " + entry.path + " at " + entry.aside + "\n");
        return true;
    }
    bool ok = true;
    auto settle = [&](int kind, const CJournalEntry& entry, bool deleted) {
        if (deleted) {
            log.SettleKept(kind, entry.aside);
        } else {
            installer.Log("Unable to delete " + entry.aside + "\n");
            ok = false;
        }
    };
    // The files kept aside on an FTP target, which may be many, go over several connections.
    std::vector<CJournalEntry> remote;
    for (const int kind : {kJournalFTP, kJournalLocal}) {
        std::vector<CJournalEntry> entries;
        log.CollectEntries(kind, entries);
        for (const CJournalEntry& entry : entries) {
            if ((entry.item_type != kJournalKept && entry.item_type != kJournalCopied) || !entry.done)
                continue;
            if (entry.item_type == kJournalKept && kind == kJournalFTP) {
                remote.push_back(entry);
                continue;
            }
            installer.Log("Deleting : " + entry.aside + "\n");
            const bool deleted = entry.item_type == kJournalCopied
                                     ? DeleteLocalCopy(entry.aside)
                                     : unlink(BytesOf(entry.aside).c_str()) == 0 || errno == ENOENT;
            settle(kind, entry, deleted);
        }
    }
    if (remote.empty())
        return ok;
    if (lost && *lost) {
        for (const CJournalEntry& entry : remote)
            settle(kJournalFTP, entry, false);
        return false;
    }
    std::vector<char> deleted(remote.size(), 0);
    CStopOnlyCheckpoint stop_only(task);
    const int connections = installer.IsMultiConnection() ? installer.GetConnectionCount() : 1;
    const CConnectionsOutcome outcome =
        RunOnFTPConnections(connections, remote.size(), &stop_only, [&](CTransferSession& own, size_t i) {
            const CJournalEntry& entry = remote[i];
            const std::string url = BytesOf(entry.target->GetFTPURL());
            const std::string path = BytesOf(entry.aside);
            const int rc = own.FTPDelete(url.c_str(), path.c_str(), true);
            if (rc == CURLE_OK) {
                deleted[i] = 1;
                return true;
            }
            if (rc != CURLE_QUOTE_ERROR)
                return false;  // no answer (or a stop): the files that follow would wait for the same
            deleted[i] = own.FTPFileIsMissing(url.c_str(), path.c_str(), true) ? 1 : 0;
            return true;
        });
    for (size_t i = 0; i < remote.size(); ++i) {
        installer.Log("Deleting : " + remote[i].aside + "\n");
        settle(kJournalFTP, remote[i], deleted[i] != 0);
    }
    if (outcome.lost && lost) {
        *lost = true;
        installer.Log(kServerSilentLine);
    }
    return ok;
}

std::vector<CUploadItem> RemoteDeleteItems(const std::vector<CJournalEntry>& entries)
{
    // A file from before the run stays, and so does the run's file over one whose copy goes back:
    // the copy is written over it in place.
    std::set<std::pair<wxString, wxString>> in_place;
    for (const CJournalEntry& entry : entries)
        if (entry.item_type == kJournalInPlace || (entry.item_type == kJournalCopied && entry.done))
            in_place.insert({entry.target->GetFTPURL(), entry.path});
    // Gathered newest first and turned round once, so that the list keeps the journal's order.
    std::vector<CUploadItem> items;
    items.reserve(entries.size());
    std::set<std::pair<wxString, wxString>> seen;
    for (size_t i = entries.size(); i-- > 0;) {
        const CJournalEntry& entry = entries[i];
        if (entry.item_type != kJournalFolder && entry.item_type != kJournalFile)
            continue;
        const std::pair<wxString, wxString> key{entry.target->GetFTPURL(), entry.path};
        if (in_place.count(key) || !seen.insert(key).second)
            continue;
        CUploadItem item;
        item.settings = entry.target;
        item.path = entry.path;
        item.size = entry.size;
        items.push_back(std::move(item));
    }
    std::reverse(items.begin(), items.end());
    return items;
}

bool PutBackRemoteFiles(InstallerWorkerThread& task, CTransferSession& session,
                        const std::vector<CJournalEntry>& entries)
{
    CInstaller& installer = *task.GetInstaller();
    bool ok = true;
    // The copies go back first, spread over several connections as the upload went: each over
    // a connection of its own choosing, each with its own replies, and one that fails does not
    // keep the others from going.
    std::vector<const CJournalEntry*> copies;
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i].item_type == kJournalCopied && entries[i].done)
            copies.push_back(&entries[i]);
    std::vector<char> copy_back(copies.size(), 0);
    std::vector<char> copy_tried(copies.size(), 0);
    std::vector<wxString> copy_why(copies.size());
    if (!copies.empty()) {
        const bool overwrite_ok = installer.GetServerCaps().overwrite_ok;
        CStopOnlyCheckpoint stop_only(task);
        const int connections = installer.IsMultiConnection() ? installer.GetConnectionCount() : 1;
        // The page names each copy as it starts going back, as the delete pass names its files: a
        // large copy on a slow link takes a while, and the page must not say it is connecting.
        CDeleteListener* listener = task.GetDeleteListener();
        std::mutex report_lock;
        int started = 0;
        const int count = static_cast<int>(copies.size());
        RunOnFTPConnections(connections, copies.size(), &stop_only, [&](CTransferSession& own, size_t i) {
            if (listener) {
                std::lock_guard<std::mutex> lock(report_lock);
                ++started;
                listener->OnDeleteProgress(kProgressDeleteFTP, count - started, count, copies[i]->path, started,
                                           count);
            }
            copy_tried[i] = 1;
            copy_back[i] = PutBackCopy(own, *copies[i], overwrite_ok, copy_why[i]) ? 1 : 0;
            return copy_back[i] != 0 || !own.ServerWentSilent();
        });
    }
    // The paths whose copies went back, and the copies, by the target they were kept on: each
    // target's record names its own copies.
    std::map<wxString, std::pair<CInstallTargetSettings, std::vector<wxString>>> copies_back;
    std::map<wxString, std::vector<wxString>> copies_to_delete;
    for (size_t i = 0; i < copies.size(); ++i) {
        const CJournalEntry& entry = *copies[i];
        if (copy_back[i]) {
            installer.Log("Put back : " + entry.path + "\n");
            const wxString record = KeptRecordPath(entry.target.Get(), task.GetPackageConfig());
            auto& back = copies_back[record];
            back.first = entry.target.Get();
            back.second.push_back(entry.path);
            copies_to_delete[record].push_back(entry.aside);
        } else {
            const wxString why = copy_tried[i] ? copy_why[i] : wxString("not tried");
            installer.Log("Unable to put back " + entry.path + " from the copy at " + entry.aside + ", " + why + "\n");
            // The user's bytes are in the copy, which stays: the list says where.
            installer.AddRollbackLeftFile(wxString::Format(_("%s (its copy: %s)"), entry.path, entry.aside));
            ok = false;
        }
        installer.GetLog().SettleKept(kJournalFTP, entry.aside);
    }
    for (size_t i = entries.size(); i-- > 0;) {
        const CJournalEntry& entry = entries[i];
        if (entry.item_type == kJournalInPlace) {
            installer.Log("Left as the installation wrote it : " + entry.path + "\n");
            installer.AddRollbackLeftFile(entry.path);
            ok = false;
            continue;
        }
        if (entry.item_type == kJournalCopied) {
            if (!entry.done)
                installer.GetLog().SettleKept(kJournalFTP, entry.aside);
            continue;
        }
        if (entry.item_type != kJournalKept)
            continue;
        const std::string url = BytesOf(entry.target->GetFTPURL());
        const std::string aside = BytesOf(entry.aside);
        const bool reuse = session.HasHandle();
        if (session.FTPRename(url.c_str(), aside.c_str(), BytesOf(entry.path).c_str(), reuse) == 0) {
            installer.Log("Put back : " + entry.path + "\n");
        } else if (entry.done || !session.FTPFileIsMissing(url.c_str(), aside.c_str(), reuse)) {
            // A move that never happened leaves nothing aside; anything else stays for the user.
            installer.Log("Unable to put back " + entry.path + " from " + entry.aside + ", FTP response " +
                          session.GetLastFTPResponse() + "\n");
            installer.AddRollbackLeftFile(entry.aside);
            ok = false;
        }
        installer.GetLog().SettleKept(kJournalFTP, entry.aside);
    }
    // A copy that went back is deleted once the record of kept files no longer names it: a run
    // that dies in between leaves a copy too many, never a record that names a copy that is gone.
    for (const auto& [record, back] : copies_back)
        if (ForgetPutBackFiles(installer, task.GetPackageConfig(), back.first, back.second))
            for (const wxString& copy : copies_to_delete[record])
                DeleteLocalCopy(copy);
    return ok;
}

bool RequestHelperDelete(InstallerWorkerThread& task) { return CServerProbe(task).RequestHelperDelete(); }

bool DeleteLocalItems(InstallerWorkerThread& task, const CInstallTargetSettings* only_other_than, int* left) {
    CInstaller& installer = *task.GetInstaller();
    std::vector<CJournalEntry> entries;
    installer.GetLog().CollectEntries(kJournalLocal, entries);
    // Entries made with the kept target stay; a path that a repeated pass journaled again is
    // deleted once (its newest entry counts). Gathered newest first and turned round once, so that
    // the list keeps the journal's order.
    std::vector<CJournalEntry> selected;
    selected.reserve(entries.size());
    std::set<std::pair<int, wxString>> seen;
    for (size_t i = entries.size(); i-- > 0;) {
        const CJournalEntry& entry = entries[i];
        if (only_other_than && entry.target->local_dir == only_other_than->local_dir) continue;
        if (seen.insert({entry.item_type, entry.path}).second) selected.push_back(entry);
    }
    std::reverse(selected.begin(), selected.end());
    entries.swap(selected);
    long long remaining = 0;
    for (const CJournalEntry& entry : entries) remaining += entry.size;
    const int total = installer.GetPassTotalBytes();
    const int count = static_cast<int>(entries.size());
    CDeleteListener* listener = task.GetDeleteListener();
    bool ok = true;
    int handled = 0;
    int failures = 0;
    if (left) *left = 0;
    for (size_t i = entries.size(); i-- > 0; ++handled) {
        if (!task.KeepGoing()) {
            if (left) *left = failures + static_cast<int>(i) + 1;  // what the stop left untried stays too
            return true;
        }
        const CJournalEntry& entry = entries[i];
        const std::string path = BytesOf(entry.path);
        if (entry.item_type == kJournalKept) {
            // The file from before the run goes back (over what the run wrote there, which is
            // newer and was deleted above). A move that never happened leaves nothing aside.
            if (rename(BytesOf(entry.aside).c_str(), path.c_str()) != 0 && (entry.done || errno != ENOENT)) {
                installer.Log("Unable to put back " + entry.path + " from " + entry.aside + " : " +
                              wxString(strerror(errno)) + "\n");
                installer.AddRollbackLeftFile(entry.aside);
                ok = false;
            }
            installer.GetLog().SettleKept(kJournalLocal, entry.aside);
            continue;
        }
        if (entry.item_type == kJournalInPlace) {
            installer.AddRollbackLeftFile(entry.path);
            ok = false;
            continue;
        }
        // What is gone already is no failure: a missing file is nothing to delete.
        if (entry.item_type == kJournalFolder) {
            if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
                installer.Log("Unable to remove folder " + entry.path + " : " + wxString(strerror(errno)) + "\n");
                ok = false;
                ++failures;
            }
            continue;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            installer.Log("Unable to delete file " + entry.path + " : " + wxString(strerror(errno)) + "\n");
            ok = false;
            ++failures;
        }
        remaining -= entry.size;
        if (listener)
            listener->OnDeleteProgress(kProgressDeleteLocal, static_cast<int>(remaining), total,
                                       FileNamePart(entry.path), handled, count - 1);
    }
    if (left) *left = failures;
    return ok;
}

}  // namespace job_steps
