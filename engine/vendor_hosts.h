// Host names of the vendor's web sites: the two download hosts (which also carry the error-report
// script) and the help host. Build-time defaults, replaced at run time by the environment
// variables DRIVER_DOWNLOAD_HOST_1, DRIVER_DOWNLOAD_HOST_2 and DRIVER_HELP_HOST or by
// SetVendorHosts (tests point them at loopback servers). A host may carry a port ("host:8080").
#pragma once

#include <string>

struct CVendorHosts {
    std::string download_primary;
    std::string download_secondary;
    std::string help;
};

// The hosts in use: the defaults, overridden by the environment on first use, or the last
// SetVendorHosts. Set them at start-up, before any thread reads them.
const CVendorHosts& GetVendorHosts();
void SetVendorHosts(const CVendorHosts& hosts);
// The build-time defaults with the environment's overrides.
CVendorHosts DefaultVendorHosts();

// "http://" + host + path.
std::string VendorURL(const std::string& host, const std::string& path);
