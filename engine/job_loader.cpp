#include "engine/jobs.h"

// Not in this build yet.
bool InstallLoaderJob(InstallerWorkerThread& task) { return ReportJobUnavailable(task); }
