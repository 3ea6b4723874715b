#include "engine/jobs.h"

// Not in this build yet.
bool UploadPackageJob(InstallerWorkerThread& task) { return ReportJobUnavailable(task); }
