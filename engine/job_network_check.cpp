#include "engine/jobs.h"

#include "engine/ftp_capability_check.h"
#include "engine/installer.h"
#include "engine/worker_task.h"

// Task 2: tests the FTP account (remote), creates the work folders, writes the helper script and
// the untar helper, and searches the installation's web address (remote).
void CheckNetworkJob(InstallerWorkerThread& task) {
    CNetworkCheck check(*task.GetInstaller(), task.GetPackageConfig(), &task, task.GetCheckListener());
    check.CheckNetwork();
}
