#include "tests/support/archive_fixture.h"

#include "package/package_trailer.h"
#include "tools/lib/installer_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>

ArchiveSectionFile WriteArchiveInstaller(const TempDir& dir, const std::string& name, const std::string& archive,
                                         const std::string& before, const std::string& after)
{
    CInstallerParts parts;
    parts.stub = "MZ stub bytes \x1f\x8b PK\x05\x06 " + before;
    parts.config_section = ZlibCompress("config");
    parts.archive = archive;
    static const char kJunk[] = "\x1f\x8b junk after the window PK\x03\x04";
    parts.locale = after.empty() ? std::string(kJunk, sizeof kJunk - 1) : after;
    ArchiveSectionFile f;
    f.path = dir.File(name);
    WriteFileOrDie(f.path, BuildInstaller(parts));
    package_trailer trailer(f.path);
    if (!trailer.read())
        throw std::runtime_error("trailer of the test installer does not read");
    f.offset = trailer.archive_offset;
    f.length = trailer.archive_length;
    if (f.length != static_cast<int64_t>(archive.size()))
        throw std::runtime_error("archive window of the test installer is wrong");
    return f;
}

WalkResult Walk(archive& a, size_t piece)
{
    WalkResult r;
    archive_entry e;
    while (a.Next(e)) {
        WalkedEntry w;
        w.name = e.name;
        w.mode_text = e.mode_text;
        w.perm_text = e.perm_text;
        w.size = e.size;
        archive_stream* s = a.GetEntryStream();
        w.has_stream = s != nullptr;
        if (s) {
            std::string buf(piece, '\0');
            size_t n;
            while ((n = s->read(&buf[0], piece)) > 0)
                w.data.append(buf.data(), n);
            w.stream_failed = s->Failed();
        }
        r.entries.push_back(w);
        if (r.entries.size() > 1000)
            break;
    }
    r.failed = a.Failed();
    r.error = a.Error();
    return r;
}

size_t WholeEntries(const WalkResult& r, const std::string& what)
{
    size_t whole = 0;
    for (const WalkedEntry& e : r.entries) {
        if (!e.stream_failed && static_cast<int32_t>(e.data.size()) == e.size)
            ++whole;
        if (static_cast<int32_t>(e.data.size()) != e.size) {
            EXPECT_TRUE(e.stream_failed) << what << ": short entry " << e.name << " not reported";
        }
    }
    return whole;
}

std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xff);
    return s;
}
