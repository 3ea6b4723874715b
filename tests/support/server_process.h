// Child processes for the test servers: started in a process group of their own, read with
// time-outs, ended by process id (or by process group) with a bounded wait.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ServerProcess {
    int pid = -1;
    int stdout_fd = -1;     // read end of the child's stdout; the caller closes it
    int watchdog_pid = -1;  // kills the child's group when this process ends without stopping it
    int watchdog_fd = -1;
};

// Starts argv[0] (an absolute path) with argv; stderr goes to stderr_path, stdout to a pipe.
// The child leads a new process group, which a watchdog kills should this process end (even
// killed) before StopServerProcess.
ServerProcess StartServerProcess(const std::vector<std::string>& argv, const std::string& stderr_path,
                                 const std::map<std::string, std::string>& env, bool stdout_to_stderr);

// One line from fd without its line end; "" when none came within timeout seconds.
std::string ReadLineWithTimeout(int fd, double timeout_seconds);

// SIGTERM to the process (or its whole group), then SIGKILL when it has not ended within a
// few seconds; reaps it and dismisses its watchdog. process.pid is -1 afterwards.
void StopServerProcess(ServerProcess& process, bool whole_group);

// True when the process has ended (and reaps it).
bool ProcessEnded(int pid);

// A port that was free a moment ago (bound to 127.0.0.1:0 and released).
int PickFreePort();

// True when something accepts a connection on 127.0.0.1:port right now.
bool PortAccepts(int port);

// Waits until something accepts connections on 127.0.0.1:port; false when pid ended first or
// timeout seconds passed.
bool WaitForPort(int port, int pid, double timeout_seconds);
