/*
 * Supplies the default set of task jobs. Each override of CDriverJobs passes the task, and any
 * reader or out-parameters, straight to the matching free job function and returns that function's
 * result. NewDefaultTaskJobs hands out a new shared instance. ReportJobUnavailable puts a fixed
 * failure text on the task and returns false.
 */
#include <wx/intl.h>

#include "engine/jobs.h"
#include "engine/task_jobs.h"
#include "engine/worker_task.h"

namespace {

class CDriverJobs : public CTaskJobs {
public:
    bool UploadPackage(InstallerWorkerThread& task) override { return UploadPackageJob(task); }
    bool ExtractPackage(InstallerWorkerThread& task, archive& reader) override
    {
        return ExtractPackageJob(task, reader);
    }
    void CheckNetwork(InstallerWorkerThread& task) override { CheckNetworkJob(task); }
    bool Rollback(InstallerWorkerThread& task) override { return RollbackJob(task); }
    bool InstallLoader(InstallerWorkerThread& task) override { return InstallLoaderJob(task); }
    void Tidy(InstallerWorkerThread& task) override { TidyJob(task); }
    bool TestHTTP(InstallerWorkerThread& task, int& result_code, int& http_status) override
    {
        return TestHTTPJob(task, result_code, http_status);
    }
    bool ProbeServer(InstallerWorkerThread& task) override { return ProbeServerJob(task); }
    bool RetrieveConfigFiles(InstallerWorkerThread& task) override { return RetrieveConfigFilesJob(task); }
    bool SaveConfigFiles(InstallerWorkerThread& task) override { return SaveConfigFilesJob(task); }
    bool RunPostInstallScript(InstallerWorkerThread& task, wxString& reply) override
    {
        return RunPostInstallScriptJob(task, reply);
    }
};

}  // namespace

// The false result is the same value a failed job returns, so this can be returned in place of a
// job's result.
bool ReportJobUnavailable(InstallerWorkerThread& task)
{
    task.ReportFailure(_("This installer cannot perform this task."));
    return false;
}

// Each call makes a new instance; CDriverJobs has no fields, so any two instances behave the same.
std::shared_ptr<CTaskJobs> NewDefaultTaskJobs() { return std::make_shared<CDriverJobs>(); }
