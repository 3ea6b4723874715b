#include "tests/support/test_util.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "package/files.h"

extern char** environ;

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/driver-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::permissions(dir_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_path, ec);
}

int SpawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 int stdout_fd, int stderr_fd, bool null_stdin)
{
    if (argv.empty())
        throw std::invalid_argument("no program to start");
    // Everything the child needs is built here: after fork only async-signal-safe calls follow.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!env.count(text.substr(0, text.find('='))))
            environment.push_back(text);
    }
    for (const auto& kv : env)
        environment.push_back(kv.first + "=" + kv.second);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    static const char kCannotStart[] = "cannot start ";

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        if (null_stdin) {
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0 && devnull != 0) {
                dup2(devnull, 0);
                close(devnull);
            }
        }
        dup2(stdout_fd, 1);
        dup2(stderr_fd, 2);
        if (stdout_fd > 2)
            close(stdout_fd);
        if (stderr_fd > 2 && stderr_fd != stdout_fd)
            close(stderr_fd);
        execve(args[0], args.data(), envp.data());
        // The message without stdio, which is not safe here.
        ssize_t ignored = write(2, kCannotStart, sizeof kCannotStart - 1);
        ignored = write(2, args[0], strlen(args[0]));
        ignored = write(2, "\n", 1);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid); // also from here, so a signal to the group cannot race the child's own call
    return pid;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, double timeout_seconds,
                         const std::map<std::string, std::string>& env)
{
    ProcessResult result;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid;
    try {
        pid = SpawnProcess(argv, env, pipefd[1], pipefd[1], false);
    } catch (...) {
        close(pipefd[0]);
        close(pipefd[1]);
        throw;
    }
    close(pipefd[1]);
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(timeout_seconds * 1000));
    int status = 0;
    bool ended = false;
    char buf[4096];
    for (;;) {
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
            result.output.append(buf, n);
        if (ended)
            break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            continue; // drain what is left
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(pipefd[0]);
    if (!result.timed_out)
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

std::string BuildPath(const std::string& relative)
{
    return std::string(DRIVER_BINARY_DIR) + "/" + relative;
}

std::string SourcePath(const std::string& relative)
{
    return std::string(DRIVER_SOURCE_DIR) + "/" + relative;
}

std::string ReadFileOrEmpty(const std::string& path)
{
    std::string out;
    ReadFileBytes(path, out);
    return out;
}

void WriteFileOrDie(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        throw std::runtime_error("cannot write " + path);
    std::fclose(f);
}
