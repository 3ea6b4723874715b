#include "engine/jobs.h"

// Not in this build yet.
void CheckNetworkJob(InstallerWorkerThread& task) { ReportJobUnavailable(task); }
