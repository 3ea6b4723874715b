// Task 3: deletes what this installation created: first the files of the server's configuration
// script, the helper scripts and the work folder (no later step needs them), then the package
// files that the upload or the extraction journaled, and last the other created items.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "engine/folder_modes.h"
#include "engine/installer.h"
#include "engine/job_steps.h"
#include "engine/jobs.h"
#include "engine/kept_record.h"
#include "engine/worker_task.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "engine/ftp_upload_engine.h"
#include "transfer/transfer_session.h"

namespace {

// The remote delete pass over the journal's remote entries, each on the target it was made on;
// a file from before the run is not deleted. Sets failed when the pass was aborted, left to the
// number of entries that remain on the server (refused, unanswered or not reached); true when none
// remains.
bool DeleteRemoteItems(InstallerWorkerThread& task, bool& failed, int& left, bool& server_lost)
{
    CInstaller& installer = *task.GetInstaller();
    std::vector<CJournalEntry> entries;
    installer.GetLog().CollectEntries(kJournalFTP, entries);
    const std::vector<CUploadItem> items = job_steps::RemoteDeleteItems(entries);
    const package_config* config = task.GetPackageConfig();
    const package_trailer* trailer = task.GetPackageTrailer();
    CFTPUploadManager manager(config && config->use_server_perms, config && config->chmod_in_one_pass,
                              installer.GetServerCaps(), task.GetTransferListener(), installer.GetListener(),
                              &installer.GetLog(), installer.GetPackageFolderName());
    manager.SetDeleteListener(task.GetDeleteListener());
    manager.SetTotalBytes(trailer ? static_cast<int>(trailer->archive_length) : 0);
    manager.SetFileCount(installer.GetPassTotalItems());
    task.AttachUploadManager(&manager);
    const int connections = installer.IsMultiConnection() ? installer.GetConnectionCount() : 1;
    failed = !(task.KeepGoing() && manager.RunPass(connections, items, UploadPassMode::Delete));
    task.DetachUploadManager();
    left = manager.GetItemsLeft();
    server_lost = manager.IsServerLost();
    if (left > 0) installer.Log(wxString::Format("Roll-back: %i package items remain on the server\n", left));
    return left == 0;
}

// The server's configuration-script files (the request needs the script, so it comes first) and
// the created items: the temporary ones (the work folder and the helper scripts), or all when all
// is set. Adds the selected items that remain to left. With server_lost (the FTP server gave no
// answer before) no FTP item is tried; it is set when the server gives none.
bool DeleteServerItems(InstallerWorkerThread& task, CTransferSession& session, int& left, bool all, bool& server_lost)
{
    const bool helper_ok = job_steps::RequestHelperDelete(task);
    int items_left = 0;
    const bool items_ok = job_steps::DeleteCreatedItems(task, session, all, &items_left, &server_lost);
    left += items_left;
    return helper_ok && items_ok;
}

// The created items that are still on the lists, after the temporary ones went first.
bool DeleteRemainingItems(InstallerWorkerThread& task, CTransferSession& session, int& left, bool& server_lost)
{
    int items_left = 0;
    const bool ok = job_steps::DeleteCreatedItems(task, session, true, &items_left, &server_lost);
    left += items_left;
    return ok;
}

}  // namespace

bool RollbackJob(InstallerWorkerThread& task) {
    CInstaller& installer = *task.GetInstaller();
    installer.SetItemsLeft(0);
    installer.SetRollbackLeftFiles({});
    if (installer.GetWorkPath(false).empty()) return true;  // nothing was created

    CTransferSession session;
    session.give_up_when_silent = true;
    // A stop ends a command that waits on a silent server; a pause does not hold what follows the
    // delete pass.
    CStopOnlyCheckpoint stop_only(task);
    session.stop_point = &stop_only;
    session.CreateHandle();
    bool ok = true;
    int left = 0;
    bool server_lost = false;
    if (!installer.GetListener()) {
        task.SetCheckpointsAhead(false);
        ok = DeleteServerItems(task, session, left, true, server_lost);
    } else if (installer.IsRemote()) {
        if (CDeleteListener* listener = task.GetDeleteListener()) listener->OnDeleteStep(kStepRollbackFTP);
        // The helper scripts and the work folder go first: nothing that follows needs them, so a
        // roll-back cut short (a second Cancel, the close box) leaves none of them on the server.
        int temporary_left = 0;
        const bool temporary_ok = DeleteServerItems(task, session, temporary_left, false, server_lost);
        bool failed = false;
        bool pass_lost = false;
        const bool pass_ok = DeleteRemoteItems(task, failed, left, pass_lost);
        server_lost = server_lost || pass_lost;
        task.SetCheckpointsAhead(false);
        if (failed) {
            // Stopped: the created items that are still listed stay as well.
            ok = false;
            left += static_cast<int>(installer.GetCreatedFiles().size() + installer.GetCreatedFolders().size());
        } else {
            std::vector<CJournalEntry> entries;
            installer.GetLog().CollectEntries(kJournalFTP, entries);
            const bool put_back = job_steps::PutBackRemoteFiles(task, session, entries);
            // Folders whose mode the run changed get it back (before the record forgets them).
            const bool modes_back = !server_lost && GiveFolderModesBack(installer, task.GetPackageConfig(), session);
            // Every file from before the run is back: a later start has nothing to put back.
            if (put_back && modes_back) ForgetThisRun(installer, task.GetPackageConfig());
            const bool rest_ok = DeleteRemainingItems(task, session, left, server_lost);
            ok = temporary_ok && pass_ok && rest_ok && put_back;
        }
    } else {
        if (CDeleteListener* listener = task.GetDeleteListener()) listener->OnDeleteStep(kStepRollbackLocal);
        int temporary_left = 0;
        const bool temporary_ok = DeleteServerItems(task, session, temporary_left, false, server_lost);
        const bool local_ok = job_steps::DeleteLocalItems(task, nullptr, &left);
        if (local_ok) ForgetThisRun(installer, task.GetPackageConfig());
        task.SetCheckpointsAhead(false);
        const bool rest_ok = DeleteRemainingItems(task, session, left, server_lost);
        ok = temporary_ok && local_ok && rest_ok;
    }
    session.DestroyHandle();
    installer.SetItemsLeft(left);
    if (left > 0) ok = false;  // also what a stop left untried
    if (!ok) installer.Log(wxString::Format("Roll-back incomplete: %i items remain\n", left));
    return ok;
}
