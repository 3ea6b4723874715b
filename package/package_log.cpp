#include "package/package_log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& sink_lock()
{
    static std::mutex lock;
    return lock;
}
package_log_sink& current_sink()
{
    static package_log_sink sink;
    return sink;
}
}  // namespace

package_log_sink set_package_log_sink(package_log_sink sink)
{
    std::lock_guard<std::mutex> guard(sink_lock());
    package_log_sink old = std::move(current_sink());
    current_sink() = std::move(sink);
    return old;
}

void package_log(const std::string& line)
{
    std::lock_guard<std::mutex> guard(sink_lock());
    if (current_sink())
        current_sink()(line);
    else
        std::fprintf(stderr, "package: %s\n", line.c_str());
}
