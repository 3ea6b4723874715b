#include "engine/job_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <curl/curl.h>

#include "engine/installer.h"
#include "engine/installer_log.h"
#include "engine/server_probe.h"
#include "engine/target_settings.h"
#include "engine/text_bytes.h"
#include "engine/worker_task.h"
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

}  // namespace

wxString FileNamePart(const wxString& path) {
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

bool DeleteCreatedItems(InstallerWorkerThread& task, CTransferSession& session, bool all, int* left) {
    CInstaller& installer = *task.GetInstaller();
    installer.Log("Deleting FTP Created Files\n");
    const bool reuse = session.HasHandle();
    // Once the server gives no answer (connection lost, time-out), the remote items that follow
    // are not tried: each would wait for the same.
    bool server_lost = false;
    auto failed = [&](const CCreatedItem& item, long code) {
        installer.Log(wxString::Format("Error deleting %s, FTP response %i\n", item.path, static_cast<int>(code)));
        return false;
    };
    // A remote item whose deletion failed is deleted all the same when the server says that it is
    // not there (the helper script deletes its own files; 550 answers both cases).
    auto remote_gone = [&](const std::string& url, std::string path, int rc) {
        if (rc != CURLE_QUOTE_ERROR) {
            server_lost = true;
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
        const std::string url = BytesOf(item.target.GetFTPURL());
        const std::string path = BytesOf(item.path);
        const int rc = folder ? session.FTPRmDir(url.c_str(), path.c_str(), reuse)
                              : session.FTPDelete(url.c_str(), path.c_str(), reuse);
        if (rc == 0) return true;
        const long code = session.GetResponseCode();
        if (remote_gone(url, path, rc)) return true;
        return failed(item, code);
    };
    const bool files_ok = DeleteItems(installer.created_files, all, false, installer,
                                      [&](const CCreatedItem& item) { return remove(item, false); });
    const bool folders_ok = DeleteItems(installer.created_folders, all, true, installer,
                                        [&](const CCreatedItem& item) { return remove(item, true); });
    if (left)
        *left = CountSelected(installer.created_files, all, false) + CountSelected(installer.created_folders, all, true);
    return files_ok && folders_ok;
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
    const int total = installer.pass_total_bytes;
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
            listener->OnDeleteProgress(4, static_cast<int>(remaining), total, FileNamePart(entry.path), handled,
                                       count - 1);
    }
    if (left) *left = failures;
    return ok;
}

}  // namespace job_steps
