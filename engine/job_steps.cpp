#include "engine/job_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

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

}  // namespace

wxString FileNamePart(const wxString& path) {
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

bool DeleteCreatedItems(InstallerWorkerThread& task, CTransferSession& session, bool all) {
    CInstaller& installer = *task.GetInstaller();
    installer.Log("Deleting FTP Created Files\n");
    const bool reuse = session.HasHandle();
    auto failed = [&](const CCreatedItem& item, long code) {
        installer.Log(wxString::Format("Error deleting %s, FTP response %i\n", item.path, static_cast<int>(code)));
        return false;
    };
    const bool files_ok = DeleteItems(installer.created_files, all, false, installer, [&](const CCreatedItem& item) {
        // A file that is gone already (the helper script deletes its own files) is deleted.
        if (item.target.remote) {
            const std::string url = item.target.GetFTPPathURL(std::string());
            const std::string path = BytesOf(item.path);
            if (session.FTPDelete(url.c_str(), path.c_str(), reuse) == 0) return true;
            const long code = session.GetResponseCode();
            if (session.FTPFileIsMissing(url.c_str(), path.c_str(), reuse)) return true;
            return failed(item, code);
        }
        if (unlink(LocalPath(item.target, item.path).c_str()) == 0 || errno == ENOENT) return true;
        return failed(item, session.GetResponseCode());
    });
    const bool folders_ok = DeleteItems(installer.created_folders, all, true, installer, [&](const CCreatedItem& item) {
        if (item.target.remote) {
            const std::string url = item.target.GetFTPPathURL(std::string());
            if (session.FTPRmDir(url.c_str(), BytesOf(item.path).c_str(), reuse) == 0)
                return true;
            return failed(item, session.GetResponseCode());
        }
        if (rmdir(LocalPath(item.target, item.path).c_str()) == 0 || errno == ENOENT) return true;
        return failed(item, session.GetResponseCode());
    });
    return files_ok && folders_ok;
}

bool RequestHelperDelete(InstallerWorkerThread& task) { return CServerProbe(task).RequestHelperDelete(); }

bool DeleteLocalItems(InstallerWorkerThread& task, const CInstallTargetSettings* only_other_than) {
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
    for (size_t i = entries.size(); i-- > 0; ++handled) {
        if (!task.KeepGoing()) return true;
        const CJournalEntry& entry = entries[i];
        const std::string path = BytesOf(entry.path);
        // What is gone already is no failure: a missing file is nothing to delete.
        if (entry.item_type == kJournalFolder) {
            if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
                installer.Log("Unable to remove folder " + entry.path + " : " + wxString(strerror(errno)) + "\n");
                ok = false;
            }
            continue;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            installer.Log("Unable to delete file " + entry.path + " : " + wxString(strerror(errno)) + "\n");
            ok = false;
        }
        remaining -= entry.size;
        if (listener)
            listener->OnDeleteProgress(4, static_cast<int>(remaining), total, FileNamePart(entry.path), handled,
                                       count - 1);
    }
    return ok;
}

}  // namespace job_steps
