#include "engine/jobs.h"

// Not in this build yet.
void TidyJob(InstallerWorkerThread& task) {}
