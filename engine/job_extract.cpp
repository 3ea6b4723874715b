#include "engine/jobs.h"

// Not in this build yet.
bool ExtractPackageJob(InstallerWorkerThread& task, archive& reader) { return ReportJobUnavailable(task); }
