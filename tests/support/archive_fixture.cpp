#include "tests/support/archive_fixture.h"

#include "package/package_trailer.h"
#include "tools/lib/installer_writer.h"

#include <stdexcept>

archive_section_file write_archive_installer(const TempDir& dir, const std::string& name, const std::string& archive,
                                             const std::string& before, const std::string& after)
{
    InstallerParts parts;
    parts.stub = "MZ stub bytes \x1f\x8b PK\x05\x06 " + before;
    parts.config_section = zlib_compress("config");
    parts.archive = archive;
    static const char junk[] = "\x1f\x8b junk after the window PK\x03\x04";
    parts.locale = after.empty() ? std::string(junk, sizeof junk - 1) : after;
    archive_section_file f;
    f.path = dir.file(name);
    WriteFileOrDie(f.path, build_installer(parts));
    package_trailer trailer(f.path);
    if (!trailer.read())
        throw std::runtime_error("trailer of the test installer does not read");
    f.offset = trailer.archive_offset;
    f.length = trailer.archive_length;
    if (f.length != static_cast<int64_t>(archive.size()))
        throw std::runtime_error("archive window of the test installer is wrong");
    return f;
}
