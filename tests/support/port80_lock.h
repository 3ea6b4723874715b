// Keeps the end-to-end runs (tests/e2e/e2e.sh) off port 80 of 127.0.0.1 while a test needs
// nothing to answer there: the network check of a target on 127.0.0.1 tries http://127.0.0.1/,
// and the remote road of an end-to-end run (of this checkout or any other on the machine) serves
// that address. The runs hold /tmp/quorbix-e2e.lock exclusively for a whole road; this takes it
// shared, so tests that only need the port quiet still run side by side.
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
        fd = open("/tmp/quorbix-e2e.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;  // no shared temporary folder: nothing else can hold the port through it
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "an end-to-end run held /tmp/quorbix-e2e.lock for four minutes";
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
