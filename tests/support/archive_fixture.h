// Installation executables around an archive section, for the archive reader tests: junk before
// the section (stub and configuration section) and after it (locale section and trailer).
#pragma once

#include "package/archive.h"
#include "tests/support/test_util.h"

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveSectionFile {
    std::string path;
    int64_t offset = 0; // the archive section's window, as the trailer gives it
    int64_t length = 0;
};

// Writes name into dir: an installation executable whose archive section is exactly archive,
// with before (default: junk) ahead of it and after (default: junk) behind it. The window comes
// from the file's trailer, read by package_trailer.
ArchiveSectionFile WriteArchiveInstaller(const TempDir& dir, const std::string& name, const std::string& archive,
                                             const std::string& before = "", const std::string& after = "");

// One entry as a walk saw it.
struct WalkedEntry {
    std::string name, mode_text, perm_text, data;
    int32_t size = 0;
    bool has_stream = false;
    bool stream_failed = false;
};

struct WalkResult {
    std::vector<WalkedEntry> entries;
    bool failed = false;
    std::string error;
};

// Walks the whole archive (at most 1001 entries), reading each stream in pieces of `piece` bytes.
WalkResult Walk(archive& a, size_t piece = 1000);

// The entries of a walk that came whole; a short entry must have reported its failure (checked
// here, with what naming the case).
size_t WholeEntries(const WalkResult& r, const std::string& what);

// n bytes of a pattern that differs with the seed.
std::string Pattern(size_t n, int seed = 1);
