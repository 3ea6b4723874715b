#include <wx/intl.h>

#include "engine/task_jobs.h"
#include "engine/worker_task.h"

namespace {

// Jobs that this build does not carry yet: each says so on its task's own channel.
class CUnavailableJobs : public CTaskJobs {
public:
    bool UploadPackage(InstallerWorkerThread& task) override { return Fail(task); }
    bool ExtractPackage(InstallerWorkerThread& task, archive& reader) override { return Fail(task); }
    void CheckNetwork(InstallerWorkerThread& task) override { Fail(task); }
    bool Rollback(InstallerWorkerThread& task) override { return false; }
    bool InstallLoader(InstallerWorkerThread& task) override { return Fail(task); }
    void Tidy(InstallerWorkerThread& task) override {}
    bool TestHTTP(InstallerWorkerThread& task, int& result_code, int& http_status) override {
        result_code = 0;
        http_status = 0;
        return false;
    }
    bool ProbeServer(InstallerWorkerThread& task) override { return false; }
    bool RetrieveConfigFiles(InstallerWorkerThread& task) override { return Fail(task); }
    bool SaveConfigFiles(InstallerWorkerThread& task) override { return Fail(task); }
    bool RunPostInstallScript(InstallerWorkerThread& task, wxString& reply) override { return Fail(task); }

private:
    static bool Fail(InstallerWorkerThread& task) {
        task.ReportFailure(_("This installer cannot perform this task."));
        return false;
    }
};

}  // namespace

std::shared_ptr<CTaskJobs> NewDefaultTaskJobs() { return std::make_shared<CUnavailableJobs>(); }
