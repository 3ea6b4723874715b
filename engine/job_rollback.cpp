// Task 3: deletes what this installation created: the package files that the upload or the
// extraction journaled, the files of the server's configuration script, and the created items.
#include "engine/installer.h"
#include "engine/job_steps.h"
#include "engine/jobs.h"
#include "engine/worker_task.h"
#include "transfer/transfer_session.h"

namespace {

// The remote delete pass over the journal's remote entries. Sets failed when the pass was
// aborted.
bool DeleteRemoteItems(InstallerWorkerThread& task, bool& failed) {
    // The FTP delete pass is not in this build: the roll-back cannot remove the uploaded files.
    task.GetInstaller()->Log("Rollback :: the FTP delete pass is not available\n");
    failed = true;
    return false;
}

// The server's configuration-script files and every created item.
bool DeleteServerItems(InstallerWorkerThread& task, CTransferSession& session) {
    const bool helper_ok = job_steps::RequestHelperDelete(task);
    const bool items_ok = job_steps::DeleteCreatedItems(task, session, true);
    return helper_ok && items_ok;
}

}  // namespace

bool RollbackJob(InstallerWorkerThread& task) {
    CInstaller& installer = *task.GetInstaller();
    if (installer.GetWorkPath(false).empty()) return true;  // nothing was created

    CTransferSession session;
    session.CreateHandle();
    bool ok = true;
    if (!installer.GetListener()) {
        task.SetCheckpointsAhead(false);
        ok = DeleteServerItems(task, session);
    } else if (installer.remote) {
        if (CDeleteListener* listener = task.GetDeleteListener()) listener->OnDeleteStep(3);
        bool failed = false;
        const bool pass_ok = DeleteRemoteItems(task, failed);
        task.SetCheckpointsAhead(false);
        if (failed)
            ok = pass_ok;
        else
            ok = DeleteServerItems(task, session);
    } else {
        if (CDeleteListener* listener = task.GetDeleteListener()) listener->OnDeleteStep(4);
        const bool local_ok = job_steps::DeleteLocalItems(task);
        task.SetCheckpointsAhead(false);
        const bool server_ok = DeleteServerItems(task, session);
        ok = local_ok && server_ok;
    }
    session.DestroyHandle();
    return ok;
}
