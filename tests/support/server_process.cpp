#include "tests/support/server_process.h"

#include "tests/support/test_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(double seconds)
{
    return Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
}

} // namespace

namespace {

// A watchdog for a server's process group: a forked process of its own session that waits on a
// socket whose only peer is this process. When this process ends in any way, even killed, the
// socket closes without a word and the watchdog kills the whole group, so no server outlives its
// test. StopServerProcess sends the word first, and the watchdog then leaves quietly.
void StartWatchdog(ServerProcess& process)
{
    // A socket pair rather than a pipe: the word can be sent without SIGPIPE should the
    // watchdog be gone.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    const pid_t group = process.pid;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        setsid(); // not in the test's group: a signal to that group leaves the watchdog running
        dup2(fds[0], 0);
        close_range(1, ~0U, 0); // no other descriptor of the test is kept open by the watchdog
        char word;
        ssize_t got;
        do
            got = read(0, &word, 1);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            kill(-group, SIGKILL);
        _exit(0);
    }
    close(fds[0]);
    process.watchdog_pid = pid;
    process.watchdog_fd = fds[1];
}

void EndWatchdog(ServerProcess& process)
{
    if (process.watchdog_fd >= 0) {
        ssize_t ignored = send(process.watchdog_fd, "q", 1, MSG_NOSIGNAL);
        (void)ignored;
        close(process.watchdog_fd);
        process.watchdog_fd = -1;
    }
    if (process.watchdog_pid > 0) {
        int status = 0;
        while (waitpid(process.watchdog_pid, &status, 0) < 0 && errno == EINTR) {
        }
        process.watchdog_pid = -1;
    }
}

} // namespace

ServerProcess StartServerProcess(const std::vector<std::string>& argv, const std::string& stderr_path,
                                 const std::map<std::string, std::string>& env, bool stdout_to_stderr)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ServerProcess started;
    try {
        const int errfd = err >= 0 ? err : 2;
        started.pid = SpawnProcess(argv, env, stdout_to_stderr ? errfd : pipefd[1], errfd, true);
        StartWatchdog(started);
    } catch (...) {
        if (started.pid > 0)
            StopServerProcess(started, true);
        close(pipefd[0]);
        close(pipefd[1]);
        if (err >= 0)
            close(err);
        throw;
    }
    close(pipefd[1]);
    if (err >= 0)
        close(err);
    started.stdout_fd = pipefd[0];
    return started;
}

std::string ReadLineWithTimeout(int fd, double timeout_seconds)
{
    std::string line;
    auto deadline = Deadline(timeout_seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return "";
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return "";
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return "";
        if (c == '\n')
            return line;
        line += c;
    }
}

bool ProcessEnded(int pid)
{
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

void StopServerProcess(ServerProcess& process, bool whole_group)
{
    const int pid = process.pid;
    process.pid = -1;
    if (pid <= 0) {
        EndWatchdog(process);
        return;
    }
    if (whole_group)
        kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    bool ended = false;
    auto deadline = Deadline(3);
    while (!ended && Clock::now() < deadline) {
        ended = ProcessEnded(pid);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    if (whole_group) {
        // Workers that outlived their parent: kill them and wait, a bounded time, until the
        // group is empty (they are not our children, so they cannot be reaped here).
        kill(-pid, SIGKILL);
        deadline = Deadline(3);
        while (Clock::now() < deadline && !(kill(-pid, 0) != 0 && errno == ESRCH))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EndWatchdog(process);
}

int PickFreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

bool PortAccepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

bool WaitForPort(int port, int pid, double timeout_seconds)
{
    auto deadline = Deadline(timeout_seconds);
    while (Clock::now() < deadline) {
        if (PortAccepts(port))
            return true;
        if (pid > 0 && kill(pid, 0) != 0)
            return false;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
