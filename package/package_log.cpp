#include "package/package_log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& SinkLock()
{
    static std::mutex lock;
    return lock;
}
package_log_sink& CurrentSink()
{
    static package_log_sink sink;
    return sink;
}
}  // namespace

package_log_sink SetPackageLogSink(package_log_sink sink)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    package_log_sink old = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return old;
}

void PackageLog(const std::string& line)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    if (CurrentSink())
        CurrentSink()(line);
    else
        std::fprintf(stderr, "package: %s\n", line.c_str());
}
