#include "engine/jobs.h"

// Not in this build yet.
bool RollbackJob(InstallerWorkerThread& task) { return false; }
