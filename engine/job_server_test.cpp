/*
 * Runs the server tests as jobs, each through a fresh CServerProbe built on the worker task.
 */
#include "engine/jobs.h"
#include "engine/server_probe.h"

// result_code and http_status are passed through to the probe's HTTP test, which fills them.
bool TestHTTPJob(InstallerWorkerThread& task, int& result_code, int& http_status)
{
    return CServerProbe(task).TestHTTP(result_code, http_status);
}

bool ProbeServerJob(InstallerWorkerThread& task) { return CServerProbe(task).ProbeServer(); }
