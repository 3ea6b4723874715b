#include "tests/support/server_process.h"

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

ServerProcess StartServerProcess(const std::vector<std::string>& argv, const std::string& stderr_path,
                                 const std::map<std::string, std::string>& env, bool stdout_to_stderr)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");
    fcntl(pipefd[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            dup2(err, 2);
            close(err);
        }
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, 0);
            close(devnull);
        }
        if (stdout_to_stderr)
            dup2(2, 1);
        else
            dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid); // also from here, so a signal to the group cannot race the child's own call
    close(pipefd[1]);
    ServerProcess started;
    started.pid = pid;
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

void StopServerProcess(int pid, bool whole_group)
{
    if (pid <= 0)
        return;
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
    if (!whole_group)
        return;
    // Workers that outlived their parent: kill them and wait, a bounded time, until the group is
    // empty (they are not our children, so they cannot be reaped here).
    kill(-pid, SIGKILL);
    deadline = Deadline(3);
    while (Clock::now() < deadline && !(kill(-pid, 0) != 0 && errno == ESRCH))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

bool WaitForPort(int port, int pid, double timeout_seconds)
{
    auto deadline = Deadline(timeout_seconds);
    while (Clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(s);
        if (ok)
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
