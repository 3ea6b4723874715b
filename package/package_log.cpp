/*
 * Keeps one process-wide log sink behind a mutex; each line goes to it, or to standard error with
 * a "package: " prefix while it is empty.
 */
#include "package/package_log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& SinkLock()
{
    static std::mutex lock;
    return lock;
}
PackageLogSink& CurrentSink()
{
    static PackageLogSink sink;
    return sink;
}
}  // namespace

PackageLogSink SetPackageLogSink(PackageLogSink sink)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    PackageLogSink old = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return old;
}

void PackageLog(const std::string& line)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    // The lock stays held across the call, so lines never reach the sink concurrently.
    if (CurrentSink())
        CurrentSink()(line);
    else
        std::fprintf(stderr, "package: %s\n", line.c_str());
}
