/*
 * Keeps one process-wide set of vendor host names. It is first filled from the build-time defaults
 * and the environment, and SetVendorHosts can then replace it as a whole.
 */
#include "engine/vendor_hosts.h"

#include <cstdlib>

#ifndef DRIVER_DOWNLOAD_HOST_1
#define DRIVER_DOWNLOAD_HOST_1 "downloads-1.vendor.invalid"
#endif
#ifndef DRIVER_DOWNLOAD_HOST_2
#define DRIVER_DOWNLOAD_HOST_2 "downloads-2.vendor.invalid"
#endif
#ifndef DRIVER_HELP_HOST
#define DRIVER_HELP_HOST "help.vendor.invalid"
#endif

namespace {

std::string FromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An unset or empty variable falls back to the build-time value.
    return value && *value ? value : fallback;
}

// The function-local static is built on the first call of GetVendorHosts or SetVendorHosts. Every
// caller gets the same object, so a reference obtained earlier sees later changes.
CVendorHosts& Current()
{
    static CVendorHosts hosts = DefaultVendorHosts();
    return hosts;
}

} // namespace

CVendorHosts DefaultVendorHosts()
{
    CVendorHosts hosts;
    hosts.download_primary = FromEnvironment("DRIVER_DOWNLOAD_HOST_1", DRIVER_DOWNLOAD_HOST_1);
    hosts.download_secondary = FromEnvironment("DRIVER_DOWNLOAD_HOST_2", DRIVER_DOWNLOAD_HOST_2);
    hosts.help = FromEnvironment("DRIVER_HELP_HOST", DRIVER_HELP_HOST);
    return hosts;
}

const CVendorHosts& GetVendorHosts()
{
    return Current();
}

void SetVendorHosts(const CVendorHosts& hosts)
{
    Current() = hosts;
}

std::string VendorURL(const std::string& host, const std::string& path)
{
    // No separator is added between host and path.
    return "http://" + host + path;
}
