// Installation executables around an archive section, for the archive reader tests: junk before
// the section (stub and configuration section) and after it (locale section and trailer).
#pragma once

#include "tests/support/test_util.h"

#include <cstdint>
#include <string>

struct archive_section_file {
    std::string path;
    int64_t offset = 0; // the archive section's window, as the trailer gives it
    int64_t length = 0;
};

// Writes name into dir: an installation executable whose archive section is exactly archive,
// with before (default: junk) ahead of it and after (default: junk) behind it. The window comes
// from the file's trailer, read by package_trailer.
archive_section_file write_archive_installer(const TempDir& dir, const std::string& name, const std::string& archive,
                                             const std::string& before = "", const std::string& after = "");
