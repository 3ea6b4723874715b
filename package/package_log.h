// Where the package library reports what it skipped or could not do (bad names from the package,
// files that could not be written, plug-ins that did not load). The installer context points the
// sink at its log; until then lines go to standard error.
#pragma once

#include <functional>
#include <string>

using PackageLogSink = std::function<void(const std::string& line)>;

// Replaces the sink (an empty function restores standard error); returns the previous one.
PackageLogSink SetPackageLogSink(PackageLogSink sink);
// Hands one line (without its line end) to the sink.
void PackageLog(const std::string& line);
