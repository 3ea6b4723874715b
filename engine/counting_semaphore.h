// The tokens that go round the FTP threads of an upload pass.
#pragma once

#include <condition_variable>
#include <mutex>

// A counting semaphore: count 1 used as a lock, count 0 as a signal.
class CCountingSemaphore {
public:
    explicit CCountingSemaphore(int initial = 0) : count_(initial) {}
    void Wait();
    void Post();

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    int count_;
};
