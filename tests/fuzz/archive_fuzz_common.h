// Shared by the archive reader fuzz targets: the input becomes an archive section between junk
// bytes in a file, and is walked with every check a caller relies on.
#pragma once

#include "package/archive.h"
#include "package/entry_names.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace fuzz_support {

// The file holding junk, the input, junk; its path is per process.
inline std::string WriteSection(const uint8_t* data, size_t size, int64_t& offset, int64_t& length)
{
    static const std::string kPath = "/tmp/archive_fuzz_" + std::to_string(getpid()) + ".bin";
    static const char kBefore[] = "\x1f\x8bPK\x05\x06 before the window";
    static const char kAfter[] = "PK\x05\x06\x1f\x8b after the window";
    FILE* f = std::fopen(kPath.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(kBefore, 1, sizeof kBefore - 1, f);
    if (size)
        std::fwrite(data, 1, size, f);
    std::fwrite(kAfter, 1, sizeof kAfter - 1, f);
    std::fclose(f);
    offset = sizeof kBefore - 1;
    length = static_cast<int64_t>(size);
    return kPath;
}

// Walks every entry; aborts when a promise of the readers is broken.
inline void Walk(archive& a)
{
    archive_entry e;
    char buf[3000];
    for (int i = 0; i < 2000 && a.Next(e); ++i) {
        if (std::memchr(e.name, 0, sizeof e.name) == nullptr || !IsSafeEntryName(e.name) || e.size < 0)
            std::abort();
        archive_stream* s = a.GetEntryStream();
        if (!s)
            std::abort();
        int64_t got = 0;
        size_t n;
        size_t piece = 1 + (i * 977) % sizeof buf;
        while ((n = s->read(buf, piece)) > 0) {
            got += static_cast<int64_t>(n);
            if (got > e.size)
                std::abort(); // more than the entry holds
        }
        if (got != e.size && !s->Failed())
            std::abort(); // a short entry returned as whole
        if (i % 3 == 2)
            a.SkipEntryData(e);
    }
    if (a.Failed() && a.Error().empty())
        std::abort();
}

// Opens the section again, reads part of the first entry, closes, and reads the kept stream:
// it must not reach freed library state.
inline void ReadAfterClose(archive& a, const std::string& path, int64_t offset, int64_t length)
{
    if (!a.OpenSection(path, offset, length))
        return;
    archive_entry e;
    archive_stream* s = a.Next(e) ? a.GetEntryStream() : nullptr;
    char buf[100];
    if (s)
        s->read(buf, sizeof buf);
    a.Close();
    if (s && s->read(buf, sizeof buf) != 0)
        std::abort();
}

// One fuzz input for a reader of kind Archive: walked whole, then read again after Close.
template <class Archive>
int Run(const uint8_t* data, size_t size)
{
    int64_t offset = 0, length = 0;
    std::string path = WriteSection(data, size, offset, length);
    Archive a;
    if (!a.OpenSection(path, offset, length))
        return 0;
    Walk(a);
    a.Close();
    ReadAfterClose(a, path, offset, length);
    return 0;
}

} // namespace fuzz_support
