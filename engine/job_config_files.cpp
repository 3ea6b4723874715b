#include "engine/jobs.h"

// Not in this build yet.
bool RetrieveConfigFilesJob(InstallerWorkerThread& task) { return ReportJobUnavailable(task); }

bool SaveConfigFilesJob(InstallerWorkerThread& task) { return ReportJobUnavailable(task); }

bool RunPostInstallScriptJob(InstallerWorkerThread& task, wxString& reply) { return ReportJobUnavailable(task); }
