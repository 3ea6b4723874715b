/*
 * Wait blocks until the count is above zero, then takes one; Post adds one and wakes a single
 * waiter.
 */
#include "engine/counting_semaphore.h"

void CCountingSemaphore::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

void CCountingSemaphore::Post()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    posted_.notify_one();
}
