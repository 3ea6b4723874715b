/*
 * Tests reading a package's trailer and unpacking its zlib-compressed config section into a store
 * file. The trailer is the last 16 bytes of an installer: four little-endian 32-bit values. The
 * helpers build trailers by hand so that each validity rule can be probed, while BuildInstaller
 * lays out a whole installer for the cases that should succeed. The unpack fixture points
 * program_path() at a temporary folder and restores it afterwards, so the store lands where the
 * test can inspect it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "package/files.h"
#include "package/package_trailer.h"
#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"

namespace {

// Writes the low 32 bits of v least significant byte first, so 0x80000000 becomes the bytes 00 00
// 00 80.
std::string Le32(int64_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(char((uint32_t(v) >> (8 * i)) & 0xff));
    return out;
}

// Gives 16 bytes with the values in the order k, c, a, l, the layout that read() expects at the
// end of the file.
std::string Trailer(int64_t k, int64_t c, int64_t a, int64_t l)
{
    return Le32(k) + Le32(c) + Le32(a) + Le32(l);
}

// Points the package library's program folder at a folder of the test's own.
struct ProgramFolder {
    // The store's path is taken from program_path()'s folder, so "folder/driver" puts it in
    // folder; the destructor puts the saved path back so later tests see the original.
    explicit ProgramFolder(const std::string& folder) : saved(program_path()) { program_path() = folder + "/driver"; }
    ~ProgramFolder() { program_path() = saved; }
    std::string saved;
};

} // namespace

TEST(PackageTrailer, ReadsTheFourValues)
{
    TempDir dir;
    CInstallerParts parts;
    parts.stub = "STUB-BYTES";
    parts.config_section = ZlibCompress("store");
    parts.archive = "ARCHIVE";
    parts.locale = "LOCALE!";
    const std::string bytes = BuildInstaller(parts);
    WriteFileOrDie(dir.File("inst"), bytes);

    package_trailer t(dir.File("inst"));
    // Nothing is parsed until read(), so the offsets start at 0.
    EXPECT_EQ(0, t.config_offset);
    ASSERT_TRUE(t.read());
    // The config section starts right after the 10-byte stub "STUB-BYTES".
    EXPECT_EQ(10, t.config_offset);
    EXPECT_EQ(int32_t(parts.config_section.size()), t.config_length);
    // The sections are contiguous: the archive starts where the config ends.
    EXPECT_EQ(10 + t.config_length, t.archive_offset);
    EXPECT_EQ(7, t.archive_length);
    EXPECT_EQ(t.archive_offset + 7, t.locale_offset);
    EXPECT_EQ(7, t.locale_length);
    // The 16-byte trailer follows the locale section and ends the file.
    EXPECT_EQ(int64_t(bytes.size()), t.locale_offset + t.locale_length + 16);

    // reset() zeroes the archive figures but keeps the config offset read earlier.
    EXPECT_TRUE(t.reset());
    EXPECT_EQ(0, t.archive_offset);
    EXPECT_EQ(0, t.archive_length);
    EXPECT_EQ(10, t.config_offset);
}

// In the table, 20 data bytes plus the trailer make a 36-byte file, so K=36 matches the size and
// 37 does not; the locale offset may reach 20, the end of the data, but not 21. An offset of
// 0x80000000 has its top bit set and is rejected, and an archive at 40 lies past the 36 bytes.
TEST(PackageTrailer, ValidityTable)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"sixteen zero bytes: three empty sections", Trailer(0, 0, 0, 0), true},
        {"K equal to the size", std::string(20, 'x') + Trailer(36, 0, 10, 20), true},
        {"K past the size", std::string(20, 'x') + Trailer(37, 0, 10, 20), false},
        {"sections out of order", std::string(20, 'x') + Trailer(36, 10, 5, 20), false},
        {"locale section past the trailer", std::string(20, 'x') + Trailer(36, 0, 10, 21), false},
        {"offset with its top bit set", std::string(20, 'x') + Trailer(36, 0x80000000LL, 10, 20), false},
        {"archive past the end", std::string(20, 'x') + Trailer(36, 0, 40, 40), false},
        {"shorter than a trailer", std::string(15, '\0'), false},
        {"empty file", std::string(), false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFileOrDie(dir.File("inst"), c.bytes);
        // The same path is rewritten for each case, and each case gets a fresh reader.
        package_trailer t(dir.File("inst"));
        EXPECT_EQ(c.valid, t.read()) << c.name;
    }
    package_trailer missing(dir.File("no-such-file"));
    EXPECT_FALSE(missing.read());
    // A failed open leaves the offsets at their initial 0.
    EXPECT_EQ(0, missing.config_offset);
}

TEST(PackageTrailer, SixteenZeroBytesGiveEmptySections)
{
    TempDir dir;
    WriteFileOrDie(dir.File("inst"), Trailer(0, 0, 0, 0));
    package_trailer t(dir.File("inst"));
    ASSERT_TRUE(t.read());
    EXPECT_EQ(0, t.config_length);
    EXPECT_EQ(0, t.archive_length);
    EXPECT_EQ(0, t.locale_length);
}

// dir is declared before folder, so it exists when folder{dir.Path()} is built, and folder
// restores program_path() before dir is removed.
class UnpackConfigSection : public ::testing::Test {
protected:
    TempDir dir;
    ProgramFolder folder{dir.Path()};
    std::string store = std::string(20000, 's') + "end of store";

    // after is appended inside the config section, so bytes after the zlib stream still count
    // toward the section's length.
    std::string Install(const std::string& section, const std::string& after = "")
    {
        CInstallerParts parts;
        parts.stub = "stub";
        parts.config_section = section + after;
        parts.archive = "archive";
        WriteFileOrDie(dir.File("inst"), BuildInstaller(parts));
        return dir.File("inst");
    }
    // The trailer's config offset and length tell unpack_config_section which bytes of inst to
    // inflate; path and error are its outputs.
    bool Unpack(const std::string& inst, std::string& path, std::string& error)
    {
        package_trailer t(inst);
        EXPECT_TRUE(t.read());
        return unpack_config_section(path, inst, t.config_offset, t.config_length, &error);
    }
};

TEST_F(UnpackConfigSection, InflatesTheStreamAndIgnoresWhatFollows)
{
    // Inflation stops at the end of the zlib stream, so the junk inside the section is never read.
    std::string inst = Install(ZlibCompress(store), "trailing junk that is no zlib data");
    std::string path, error;
    ASSERT_TRUE(Unpack(inst, path, error)) << error;
    EXPECT_EQ(dir.Path() + "/quorbix_installer_packager_unpack_tmp", path);
    EXPECT_EQ(store, ReadFileOrEmpty(path));
}

TEST_F(UnpackConfigSection, FailuresLeaveNoStore)
{
    const std::string good = ZlibCompress(store);
    std::string bad_check = good;
    // A zlib stream ends with its Adler-32 checksum, so flipping the last bit leaves valid blocks
    // but a wrong check.
    bad_check[bad_check.size() - 1] ^= 0x01;
    std::string bad_block = good;
    bad_block[2] = char(0xff); // block type 3 does not exist
    struct Case { const char* name; std::string section; } cases[] = {
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"wrong checksum", bad_check},
        {"invalid block type", bad_block},
        {"not zlib at all", "this is plain text"},
        {"empty section", ""},
    };
    for (const Case& c : cases) {
        // A store that an earlier run left behind must not pass for this package's.
        WriteFileOrDie(dir.Path() + "/quorbix_installer_packager_unpack_tmp", "stale store");
        std::string path, error;
        // The section is cut, corrupted or empty, and each case must fail with a message.
        EXPECT_FALSE(Unpack(Install(c.section), path, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // A failed unpack also removes the stale store written just before it.
        EXPECT_FALSE(file_exists(dir.Path() + "/quorbix_installer_packager_unpack_tmp")) << c.name;
    }
}

TEST_F(UnpackConfigSection, MissingExecutableLeavesThePathUnchanged)
{
    WriteFileOrDie(dir.Path() + "/quorbix_installer_packager_unpack_tmp", "stale store");
    std::string path = "unchanged", error;
    // Offset 0 and length 10 do not matter here: opening the missing file fails first, before path
    // is set.
    EXPECT_FALSE(unpack_config_section(path, dir.File("missing"), 0, 10, &error));
    EXPECT_EQ("unchanged", path);
    EXPECT_NE(std::string::npos, error.find("cannot open"));
    EXPECT_FALSE(file_exists(dir.Path() + "/quorbix_installer_packager_unpack_tmp"));
}

TEST_F(UnpackConfigSection, UnwritableFolderIsReported)
{
    std::string inst = Install(ZlibCompress(store));
    TempDir locked;
    // The program folder is set inside a folder that does not exist, so creating the store must
    // fail; this guard restores the fixture's folder when it goes out of scope.
    ProgramFolder locked_folder(locked.Path() + "/missing-folder");
    std::string path, error;
    EXPECT_FALSE(Unpack(inst, path, error));
    EXPECT_NE(std::string::npos, error.find("cannot create")) << error;
}
