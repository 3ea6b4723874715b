// test_stub: stands in for the installation executable's stub in tests and demos.
//   test_stub [--sem NAME] [--timeout SECONDS] DRIVER ARG...
// Creates the named semaphore NAME (default: a fresh name of its own), starts DRIVER with
// ARG... (the installation executable, the stub version, ...) and DRIVER_STUB_SEMAPHORE=NAME in
// its environment, waits for the driver to end (within the time-out), counts the releases it
// made, and prints "released: yes|no", "releases: N" and "exit: STATUS" (or "exit: timeout", after
// which the driver is killed). Its own exit status is 0 when the driver ran, 1 otherwise.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    std::string name = "driver_test_stub_" + std::to_string(getpid());
    double timeout = 60;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (!std::strcmp(argv[i], "--sem"))
            name = argv[i + 1];
        else if (!std::strcmp(argv[i], "--timeout"))
            timeout = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "test_stub: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: test_stub [--sem NAME] [--timeout SECONDS] DRIVER ARG...\n");
        return 2;
    }
    const std::string sem_name = "/" + name;
    sem_unlink(sem_name.c_str());
    sem_t* sem = sem_open(sem_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (sem == SEM_FAILED) {
        std::fprintf(stderr, "test_stub: sem_open %s: %s\n", sem_name.c_str(), std::strerror(errno));
        return 1;
    }
    setenv("DRIVER_STUB_SEMAPHORE", name.c_str(), 1);

    std::vector<char*> args(argv + i, argv + argc);
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        std::fprintf(stderr, "test_stub: cannot start %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        std::fprintf(stderr, "test_stub: fork: %s\n", std::strerror(errno));
        sem_close(sem);
        sem_unlink(sem_name.c_str());
        return 1;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(timeout * 1000));
    int releases = 0, status = 0;
    bool ended = false;
    // The releases are counted only once the driver has ended: taking them while it runs would
    // change the count that the driver's own dialog log reports.
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    while (sem_trywait(sem) == 0)
        ++releases;
    sem_close(sem);
    sem_unlink(sem_name.c_str());

    std::printf("released: %s\nreleases: %d\n", releases > 0 ? "yes" : "no", releases);
    if (!ended)
        std::printf("exit: timeout\n");
    else if (WIFEXITED(status))
        std::printf("exit: %d\n", WEXITSTATUS(status));
    else
        std::printf("exit: signal %d\n", WTERMSIG(status));
    return ended ? 0 : 1;
}
