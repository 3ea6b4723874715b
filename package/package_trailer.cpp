/*
 * Locates the installer's sections from its last 16 bytes and inflates the configuration section
 * into the program folder. read turns the trailer values into three windows: configuration from C
 * to A, archive from A to L, locale from L up to the trailer. unpack_config_section streams one
 * zlib stream from such a window into a temporary file and renames it to the fixed store name only
 * when it is complete.
 */
#include "package/package_trailer.h"

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>
#include <unistd.h>

#include "package/byte_stream.h"
#include "package/files.h"

const char* const kUnpackedStoreName = "quorbix_installer_packager_unpack_tmp";

namespace {

// The inflated store is refused past this size: a small section must not fill the disk.
const uint64_t kMaxUnpackedSize = uint64_t(512) << 20;

uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct CFileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

} // namespace

package_trailer::package_trailer(const std::string& path) : installer_path(path) {}

bool package_trailer::read()
{
    FILE* f = FopenRegular(installer_path, "rb");
    if (!f)
        return false;
    std::unique_ptr<FILE, CFileCloser> hold(f);
    if (fseeko(f, 0, SEEK_END) != 0)
        return false;
    const int64_t size = ftello(f);
    if (size < 16 || fseeko(f, size - 16, SEEK_SET) != 0)
        return false;
    unsigned char raw[16];
    if (std::fread(raw, 1, 16, f) != 16)
        return false;
    // Each value is read as signed 32 bits, so one with its top bit set becomes negative; for C, A
    // and L that fails the ordering check below.
    const int64_t k = int32_t(Le32(raw)), c = int32_t(Le32(raw + 4)), a = int32_t(Le32(raw + 8)),
                  l = int32_t(Le32(raw + 12));

    // The fields are set before any check, so they hold the trailer's values even when read
    // returns false. Example: size 1000, C 100, A 300, L 900 give configuration 100+200, archive
    // 300+600, locale 900+84.
    config_offset = int32_t(c);
    config_length = int32_t(a - c);
    archive_offset = int32_t(a);
    archive_length = int32_t(l - a);
    locale_offset = int32_t(l);
    locale_length = int32_t(size - l - 16);

    // K is only compared with the file size; it locates none of the sections.
    if (k > size)
        return false;
    // Sections must lie in order between the start of the file and the trailer; a size past
    // 2 GiB cannot be described by the 32-bit fields at all.
    if (size - 16 > INT32_MAX)
        return false;
    return 0 <= c && c <= a && a <= l && l <= size - 16;
}

bool package_trailer::reset()
{
    // Only the archive fields are cleared; the configuration and locale fields keep what read set.
    archive_offset = 0;
    archive_length = 0;
    return true;
}

bool unpack_config_section(std::string& unpack_path, const std::string& installer_path, int64_t offset,
                           int64_t length, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // Whatever an earlier run left there is not this package's store, whatever happens next.
    const std::string folder = program_folder();
    const std::string store_path = folder + "/" + kUnpackedStoreName;
    // Removed before the executable is even opened, so every failure below leaves no file at the
    // store's name.
    std::remove(store_path.c_str());

    std::unique_ptr<FILE, CFileCloser> in(FopenRegular(installer_path, "rb"));
    if (!in)
        return fail("cannot open the installation executable " + installer_path);
    // Set before anything is written, so the caller holds the path even when a later step fails.
    unpack_path = store_path;

    if (offset < 0 || length < 0 || fseeko(in.get(), offset, SEEK_SET) != 0)
        return fail("the configuration section lies outside the installation executable");

    // Written under a private name and renamed into place only once whole.
    std::string temp = unpack_path + ".XXXXXX";
    // mkstemp needs a writable NUL-terminated buffer ending in XXXXXX; it replaces those
    // characters with a unique suffix and creates the file.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return fail("cannot create the unpacked configuration store in " + folder + ": " + std::strerror(errno));
    temp.assign(name.data());
    FILE* out_file = fdopen(fd, "wb");
    if (!out_file) {
        close(fd);
        std::remove(temp.c_str());
        return fail("cannot write the unpacked configuration store");
    }
    file_sink sink(out_file);
    bounded_file_source source(in.get(), length);

    std::string zlib_text;
    const InflateEnd end = InflateZlib(source, sink, kMaxUnpackedSize, &zlib_text);
    // Closed before the result is judged, so a failed flush counts as a write failure; inflate
    // errors still take precedence in the message.
    bool written = sink.close();

    std::string why;
    if (end == InflateEnd::NoStart)
        why = "cannot start the decompressor";
    else if (end == InflateEnd::TooLarge)
        why = "the configuration section inflates to more than the allowed size";
    else if (end == InflateEnd::Corrupt)
        why = "the configuration section is corrupt (" + zlib_text + ")";
    else if (end == InflateEnd::Cut)
        why = "the configuration section is cut short";
    else if (!written)
        why = "cannot write the unpacked configuration store in " + folder;
    if (!why.empty()) {
        std::remove(temp.c_str());
        return fail(why);
    }
    // The store name appears only through this rename, so it never names a partly written file.
    if (std::rename(temp.c_str(), unpack_path.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("cannot write the unpacked configuration store " + unpack_path);
    }
    return true;
}
