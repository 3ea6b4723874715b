#include "engine/jobs.h"

// Not in this build yet.
bool TestHTTPJob(InstallerWorkerThread& task, int& result_code, int& http_status)
{
    result_code = 0;
    http_status = 0;
    return false;
}

bool ProbeServerJob(InstallerWorkerThread& task) { return false; }
