/*
 * Decides from a file name whether a written plug-in is a shared library, and opens it with
 * dlopen, leaving the handle open.
 */
#include "package/plugin_loader.h"

#include <dlfcn.h>

#include "package/files.h"

bool IsPluginLibraryName(const std::string& file_name)
{
    const std::string lower = to_lower(file_name);
    if (lower.find(".dll") != std::string::npos)
        return true;
    // Every ".so" occurrence is tried: "libx.so.1" matches, "x.sox" does not.
    for (std::string::size_type pos = lower.find(".so"); pos != std::string::npos; pos = lower.find(".so", pos + 1)) {
        std::string::size_type after = pos + 3;
        if (after == lower.size() || lower[after] == '.')
            return true;
    }
    return false;
}

bool LoadPluginLibrary(const std::string& path, std::string& error)
{
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        error = text ? text : "unknown error";
        return false;
    }
    return true;
}
