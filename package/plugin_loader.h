// Loading the package's plug-in libraries (shared objects, through dlopen). A library is loaded
// for the life of the process; failures are reported to the caller, never fatal.
#pragma once

#include <string>

// Whether a written plug-in file is a library to load: its lower-cased name contains ".dll"
// (the packages' own naming) or ".so" at the end or before a further "." (libx.so, libx.so.1).
bool IsPluginLibraryName(const std::string& file_name);
// dlopen(path) with immediate binding; the handle is kept open for the rest of the run.
// On failure error receives the loader's text.
bool LoadPluginLibrary(const std::string& path, std::string& error);
