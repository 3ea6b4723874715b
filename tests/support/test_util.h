// Helpers shared by the tests: temporary folders and child processes with time-outs.
#pragma once

#include <map>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its content when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return dir_path; }
    std::string File(const std::string& name) const { return dir_path + "/" + name; }

private:
    std::string dir_path;
};

struct ProcessResult {
    bool timed_out = false;
    int exit_code = -1;   // exit status, or -signal
    std::string output;   // stdout and stderr together
};

// Starts argv[0] (a path; PATH is not searched) with argv and the extra environment entries, as
// the leader of a new process group: its stdout goes to stdout_fd, its stderr to stderr_fd, and
// its stdin is /dev/null when null_stdin is set. Returns its process id; throws when it cannot be
// forked. Nothing but dup2, close, setpgid, open and exec runs in the child.
int SpawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 int stdout_fd, int stderr_fd, bool null_stdin);

// Runs argv[0] with argv, extra environment entries added, and kills it after timeout seconds.
ProcessResult RunProcess(const std::vector<std::string>& argv, double timeout_seconds,
                         const std::map<std::string, std::string>& env = {});

// Paths inside the build tree.
std::string BuildPath(const std::string& relative);
std::string SourcePath(const std::string& relative);

std::string ReadFileOrEmpty(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& bytes);
