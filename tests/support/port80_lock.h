// Keeps port 80 of 127.0.0.1 quiet while a test needs nothing to answer there: the network check
// of a target on 127.0.0.1 tries http://127.0.0.1/, and the remote road of an end-to-end run
// (tests/e2e/e2e.sh, of this checkout or any other on the machine) serves that address. The road
// holds /tmp/quorbix-port80.lock exclusively while it serves port 80; tests take it shared, so
// that they still run side by side, and wait only for a road that serves the port.
//
//     QuietPort80 quiet;   // held until the end of the scope; waits at most four minutes
#pragma once

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

class QuietPort80 {
public:
    QuietPort80()
    {
        fd = open("/tmp/quorbix-port80.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;  // no shared temporary folder: nothing else can hold the port through it
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "an end-to-end run served port 80 for four minutes (/tmp/quorbix-port80.lock)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~QuietPort80()
    {
        if (fd >= 0)
            close(fd);
    }
    QuietPort80(const QuietPort80&) = delete;
    QuietPort80& operator=(const QuietPort80&) = delete;

private:
    int fd = -1;
};
