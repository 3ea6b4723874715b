// The tar reader over a window of an installation executable: entries, names, modes, data,
// plain and gzip sections, the one-open-archive rule, and damaged or hostile archives.
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "tests/support/archive_fixture.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The three ways a tar is laid into the section: as it is, as one gzip member, or as two gzip
// members one after the other.
enum class Packing { Plain, Gzip, TwoGzipMembers };

std::string Pack(const std::string& tar, Packing p)
{
    switch (p) {
    case Packing::Plain: return tar;
    case Packing::Gzip: return GzipCompress(tar);
    case Packing::TwoGzipMembers: {
        // Rounds half the size down to a 512-byte block, then adds 100. For a 5120-byte tar: 5120
        // / 2 = 2560, 2560 / 512 = 5, 5 * 512 = 2560, plus 100 gives 2660. The split then lands
        // 100 bytes into a block, so that block straddles the two members.
        size_t half = (tar.size() / 2 / 512) * 512 + 100; // split inside a block
        // The reader has to go on inflating past the end of the first member and into the second
        // to get the rest of the tar.
        return GzipCompress(tar.substr(0, half)) + GzipCompress(tar.substr(half));
    }
    }
    // Reached only if p holds a value outside the three enumerators; the tar then goes in
    // unpacked.
    return tar;
}

// on_callers_thread: the reader inflates in its reads rather than on a thread of its own.
WalkResult WalkSection(const std::string& section, size_t piece = 1000, bool on_callers_thread = false)
{
    // Each call gets its own temporary folder, so walks in one test never share an installer file.
    TempDir dir;
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", section);
    tgz_archive a;
    // EXPECT rather than ASSERT: gtest's ASSERT macros can only be used in functions returning
    // void, and this one returns a WalkResult.
    EXPECT_TRUE(a.OpenSection(f.path, f.offset, f.length));
    if (on_callers_thread)
        a.ReadOnCallersThread();
    // piece is passed on to Walk unchanged.
    WalkResult r = Walk(a, piece);
    a.Close();
    return r;
}

// A parameterised suite: each TEST_P below runs once for every Packing value given in the
// instantiation.
class TgzPacking : public ::testing::TestWithParam<Packing> {};

TEST_P(TgzPacking, ReadsEveryEntryWithItsHeaderAndData)
{
    // 4 + 120 + 1 + 90 + 4 = 219 characters, more than the 100-byte ustar name field. Splitting at
    // the slash after the d's gives a 124-character prefix (within 155) and a 94-character name
    // (within 100), so it fits the ustar prefix form.
    const std::string long_name = "app/" + std::string(120, 'd') + "/" + std::string(90, 'f') + ".php";
    // 4 + 300 + 4 = 308 characters. The only slash leaves 304 characters after it, more than the
    // 100-byte name field, so the writer needs a GNU long-name record.
    const std::string gnu_name = "app/" + std::string(300, 'g') + ".txt"; // no "/" lets it split
    CUstarWriter w;
    w.AddFolder("app/");
    w.AddFile("app/empty.txt", "");
    // One byte more than a block: the data fills two 512-byte blocks, the second padded out by 511
    // bytes.
    w.AddFile("app/513.bin", Pattern(513));
    // 01755 is the sticky bit on top of 755.
    w.AddFile("app/sticky", "x", 01755);
    w.AddFile(long_name, "prefixed");
    w.AddFile(gnu_name, Pattern(3000, 2));
    w.AddFile("app/last.txt", "the end");

    // The same tar under the packing chosen for this run of the test.
    const std::string section = Pack(w.Finish(), GetParam());
    // The same whether the reader inflates ahead on its own thread or on the caller's.
    WalkResult r = WalkSection(section, 700);
    // The second walk is compared with the first entry by entry; the detailed checks below then
    // hold for both.
    WalkResult on_callers_thread = WalkSection(section, 700, true);
    ASSERT_FALSE(on_callers_thread.failed) << on_callers_thread.error;
    // The sizes are checked first so that the loop can index both results safely.
    ASSERT_EQ(on_callers_thread.entries.size(), r.entries.size());
    for (size_t i = 0; i < r.entries.size(); ++i) {
        EXPECT_EQ(on_callers_thread.entries[i].name, r.entries[i].name);
        EXPECT_EQ(on_callers_thread.entries[i].data, r.entries[i].data);
    }
    ASSERT_FALSE(r.failed) << r.error;
    // A folder and six files. The GNU long-name record behind gnu_name does not appear as an entry
    // of its own.
    ASSERT_EQ(r.entries.size(), 7u);
    EXPECT_EQ(r.entries[0].name, "app/");
    // Ten mode characters, then a trailing space.
    EXPECT_EQ(r.entries[0].mode_text, "drwxr-xr-x ");
    EXPECT_EQ(r.entries[0].perm_text, "755");
    EXPECT_EQ(r.entries[1].name, "app/empty.txt");
    EXPECT_EQ(r.entries[1].size, 0);
    EXPECT_EQ(r.entries[1].mode_text, "-rw-r--r-- ");
    EXPECT_EQ(r.entries[1].perm_text, "644");
    EXPECT_EQ(r.entries[2].data, Pattern(513));
    EXPECT_EQ(r.entries[3].perm_text, "755");
    // 't' because the sticky bit is set and others have execute; row sticky-no-x in the next test
    // shows 'T' without it.
    EXPECT_EQ(r.entries[3].mode_text, "-rwxr-xr-t ");
    EXPECT_EQ(r.entries[4].name, long_name);
    EXPECT_EQ(r.entries[4].data, "prefixed");
    EXPECT_EQ(r.entries[5].name, gnu_name);
    EXPECT_EQ(r.entries[5].data, Pattern(3000, 2));
    EXPECT_EQ(r.entries[6].name, "app/last.txt");
    EXPECT_EQ(r.entries[6].data, "the end");
    // Every entry's data length must equal the size in its header. A stream that failed, or a
    // short read, would show here.
    for (const WalkedEntry& e : r.entries) {
        EXPECT_FALSE(e.stream_failed) << e.name;
        EXPECT_EQ(static_cast<int32_t>(e.data.size()), e.size) << e.name;
    }
}

// The lambda gives each run a readable suffix, as in
// Sections/TgzPacking.ReadsEveryEntryWithItsHeaderAndData/gzip.
INSTANTIATE_TEST_SUITE_P(Sections, TgzPacking,
                         ::testing::Values(Packing::Plain, Packing::Gzip, Packing::TwoGzipMembers),
                         [](const ::testing::TestParamInfo<Packing>& info) -> std::string {
                             switch (info.param) {
                             case Packing::Plain: return "plain";
                             case Packing::Gzip: return "gzip";
                             case Packing::TwoGzipMembers: return "two_gzip_members";
                             }
                             // Only reached for a value outside the enum.
                             return "unknown";
                         });

TEST(TgzArchive, ModeTextFollowsTypeFlagAndModeField)
{
    // type is the header's type flag, mode its mode field, and file_or_folder the answer
    // IsFileOrFolder must give for the resulting mode text.
    struct Row {
        char type;
        const char* name;
        uint32_t mode;
        const char* mode_text;
        const char* perm_text;
        bool file_or_folder;
    };
    // The field's file-type bits override a folder flag ('5' with 0100640 reads as a file) and a
    // file flag ('0' with 0120777 reads as a link), yet a link flag '2' stays a link even with
    // 0100777. The permission text keeps only the low nine bits: 06755 gives "755".
    const Row rows[] = {
        {'0', "f", 0644, "-rw-r--r-- ", "644", true},
        {'5', "d", 0755, "drwxr-xr-x ", "755", true},
        {'\0', "old-style-folder/", 0755, "drwxr-xr-x ", "755", true},
        {'\0', "old-style-file", 0600, "-rw------- ", "600", true},
        {'7', "contiguous-file", 0644, "-rw-r--r-- ", "644", true},
        {'3', "chardev", 0620, "crw--w---- ", "620", false},
        // Links and special entries keep their own type, never a file's.
        {'2', "symlink", 0777, "lrwxrwxrwx ", "777", false},
        {'2', "symlink-typed-as-file", 0100777, "lrwxrwxrwx ", "777", false},
        {'1', "hardlink", 0644, "?rw-r--r-- ", "644", false},
        {'4', "blockdev", 0660, "brw-rw---- ", "660", false},
        {'6', "fifo", 0644, "prw-r--r-- ", "644", false},
        {'x', "PaxHeaders/f", 0644, "?rw-r--r-- ", "644", false},
        {'S', "sparse", 0644, "?rw-r--r-- ", "644", false},
        {'5', "typed-in-field", 0100640, "-rw-r----- ", "640", true}, // type bits of the field win
        {'0', "symlink-in-field", 0120777, "lrwxrwxrwx ", "777", false},
        {'0', "setid", 06755, "-rwsr-sr-x ", "755", true},
        {'0', "sticky-no-x", 01644, "-rw-r--r-T ", "644", true},
    };
    for (const Row& r : rows) {
        CTarMember m;
        m.name = r.name;
        m.type = r.type;
        m.mode = r.mode;
        // Each row is walked as an archive with a single member.
        WalkResult w = WalkSection(UstarArchive({m}));
        ASSERT_FALSE(w.failed) << r.name << ": " << w.error;
        ASSERT_EQ(w.entries.size(), 1u) << r.name;
        EXPECT_EQ(w.entries[0].mode_text, r.mode_text) << r.name;
        EXPECT_EQ(w.entries[0].perm_text, r.perm_text) << r.name;
        // A zeroed entry carries only the mode text, so IsFileOrFolder is checked on that text
        // alone; snprintf truncates to the field and always ends it with a NUL.
        archive_entry e{};
        std::snprintf(e.mode_text, sizeof e.mode_text, "%s", w.entries[0].mode_text.c_str());
        EXPECT_EQ(IsFileOrFolder(e), r.file_or_folder) << r.name;
    }
}

// GNU long-link records (a link target of more than 100 characters) are consumed with their
// header, alone or before a long-name record.
TEST(TgzArchive, LongLinkRecordsAreConsumed)
{
    // A GNU record header named ././@LongLink: type 'K' carries a link target, 'L' an entry name,
    // and its data is the text with its terminating NUL.
    auto record = [](char type, const std::string& text) {
        CTarMember m;
        m.name = "././@LongLink";
        m.type = type;
        m.mode = 0;
        m.data = text + '\0';
        return m;
    };
    // The 300-character target and the 204-character name both exceed the 100-byte header fields.
    const std::string target(300, 't'), name = "app/" + std::string(200, 'l');
    CTarMember link;
    link.name = "app/link";
    link.type = '2';
    link.mode = 0777;
    // The header keeps only the first 100 characters; the reader has to take the record's full
    // text in their place.
    link.link_name = target.substr(0, 100);
    CTarMember named_link = link;
    named_link.name = name.substr(0, 100);
    CTarMember file;
    file.name = "app/file";
    file.data = "file";
    WalkResult r = WalkSection(
        UstarArchive({record('K', target), link, record('K', target), record('L', name), named_link, file}));
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].name, "app/link");
    // The full 204-character name from the 'L' record, not the 100 characters held in the header.
    EXPECT_EQ(r.entries[1].name, name);
    EXPECT_EQ(r.entries[2].name, "app/file");
    EXPECT_EQ(r.entries[2].data, "file");
}

TEST(TgzArchive, EmptyEntrySkipAndUnreadData)
{
    CUstarWriter w;
    w.AddFile("a/empty", "");
    w.AddFile("a/big", Pattern(5000));
    w.AddFile("a/partly-read", Pattern(2000, 3));
    w.AddFile("a/after", "after");
    TempDir dir;
    // Gzip-packed, so skipping the 5000 bytes still means inflating through them.
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", GzipCompress(w.Finish()));
    tgz_archive a;
    ASSERT_TRUE(a.OpenSection(f.path, f.offset, f.length));
    archive_entry e;
    char buf[100];

    ASSERT_TRUE(a.Next(e));
    EXPECT_EQ(a.GetEntryStream()->read(buf, sizeof buf), 0u); // size 0: the end at once
    EXPECT_TRUE(a.SkipEntryData(e));

    ASSERT_TRUE(a.Next(e));
    EXPECT_STREQ(e.name, "a/big");
    EXPECT_TRUE(a.SkipEntryData(e));

    ASSERT_TRUE(a.Next(e));
    EXPECT_STREQ(e.name, "a/partly-read");
    // The remaining 1990 bytes and the block padding are left unread here.
    ASSERT_EQ(a.GetEntryStream()->read(buf, 10), 10u); // the rest is passed over by Next

    ASSERT_TRUE(a.Next(e));
    EXPECT_STREQ(e.name, "a/after");
    ASSERT_EQ(a.GetEntryStream()->read(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "after");
    // The end of the archive is a false from Next without a failure.
    EXPECT_FALSE(a.Next(e));
    EXPECT_FALSE(a.Failed()) << a.Error();
}

// SkipEntryData passes over what a partial read left, and fails when the data is cut short.
TEST(TgzArchive, SkipAfterPartialReadAndOverCutData)
{
    CUstarWriter w;
    w.AddFile("a/partly-read", Pattern(2000, 3));
    w.AddFile("a/next", "next");
    w.AddFile("a/cut", Pattern(3000));
    // Cut inside the data of a/cut: three headers, 2048 + 512 data bytes, then 1000 of its 3000.
    const std::string tar = w.Finish().substr(0, 3 * 512 + 2048 + 512 + 1000);
    TempDir dir;
    // The section is a plain tar, so the cut is seen as raw bytes running out.
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", tar);
    tgz_archive a;
    ASSERT_TRUE(a.OpenSection(f.path, f.offset, f.length));
    archive_entry e;
    char buf[100];

    ASSERT_TRUE(a.Next(e));
    ASSERT_EQ(a.GetEntryStream()->read(buf, 10), 10u);
    // Passes over the 1990 unread bytes plus 48 bytes of padding: 2038 bytes to the 2048-byte
    // boundary.
    EXPECT_TRUE(a.SkipEntryData(e));
    ASSERT_TRUE(a.Next(e));
    EXPECT_STREQ(e.name, "a/next");
    ASSERT_EQ(a.GetEntryStream()->read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "next");

    ASSERT_TRUE(a.Next(e));
    EXPECT_STREQ(e.name, "a/cut");
    // Skipping needs 3000 bytes of data but only 1000 remain in the window.
    EXPECT_FALSE(a.SkipEntryData(e));
    EXPECT_TRUE(a.Failed());
    // The failure persists: no entry follows it.
    EXPECT_FALSE(a.Next(e));
}

// A missing file, the one-open-archive rule and a stream after Close: archive_contract_test.cpp.
TEST(TgzArchive, EmptyWindowReadsAsAnEmptyArchive)
{
    TempDir dir;
    tgz_archive a;
    EXPECT_FALSE(a.OpenSection(dir.File("missing.bin"), 0, 100));
    // After a failed open, an empty window reads as an empty archive.
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", "");
    // The same object, reused after its failed open.
    ASSERT_TRUE(a.OpenSection(f.path, f.offset, f.length));
    archive_entry e;
    EXPECT_FALSE(a.Next(e));
    EXPECT_FALSE(a.Failed()) << a.Error();
}

// Damaged and hostile tar sections: each ends the walk with a failure, never a crash or an
// entry that looks whole.
TEST(TgzArchive, HostileSectionsFail)
{
    // end is passed on to UstarArchive; the "no end marker" row passes false.
    auto with = [](std::vector<CTarMember> members, bool end = true) { return UstarArchive(members, end); };
    auto member = [](std::string name, std::string data = "data") {
        CTarMember m;
        m.name = std::move(name);
        m.data = std::move(data);
        return m;
    };
    CTarMember claims_2g = member("big", "short");
    // 2147483648 bytes, one past the largest int32_t.
    claims_2g.claimed_size = 0x80000000ull;
    CTarMember claims_8g = member("bigger", "short");
    claims_8g.claimed_size = 0x200000000ull; // base-256 in the writer
    CTarMember claims_4g_octal = member("octal", "short");
    // The octal value fits the 11-digit size field, and the reader must still refuse it with the
    // same message as the other two sizes.
    claims_4g_octal.claimed_size = 0x100000000ull; // "40000000000": libtar's own reading wraps to 0
    CTarMember bad_sum = member("sum");
    bad_sum.bad_checksum = true;
    CTarMember too_long = member(std::string(1024, 'n'));
    too_long.form = CTarMember::NameForm::GnuLongName;
    CTarMember longest = member(std::string(1023, 'n'));
    // 1023 characters, the longest accepted; it is checked after the loop.
    longest.form = CTarMember::NameForm::GnuLongName;

    // A long-name record claiming 3 GiB: refused before libtar allocates it.
    CTarMember huge_record;
    huge_record.name = "././@LongLink";
    huge_record.type = 'L';
    huge_record.claimed_size = 0xC0000000ull;
    // Only one 512-byte block of 'x' follows the header, so the refusal has to come from the
    // claimed size and not from running out of data.
    std::string huge_long_name = UstarHeader(huge_record) + std::string(512, 'x') + with({member("x")});
    // A long-name record of size 0: an empty name.
    CTarMember empty_record = huge_record;
    empty_record.claimed_size = 0;
    // No data block follows, so the next header is that of member x.
    std::string empty_long_name = UstarHeader(empty_record) + with({member("x")});
    // Two long-name records in a row.
    CTarMember l1 = huge_record;
    l1.claimed_size = 4;
    l1.data = "abc";
    l1.data.push_back('\0');
    // Each record claims 4 bytes, "abc" and its NUL. Without an end marker the two records sit
    // back to back before a normal archive.
    std::string doubled = UstarArchive({l1, l1}, false) + with({member("x")});

    std::string whole = GzipCompress(with({member("a", Pattern(3000)), member("b")}));
    std::string corrupt = whole;
    for (size_t i = 30; i < 60; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    std::string bad_crc = whole;
    bad_crc[bad_crc.size() - 6] ^= 1; // gzip trailer CRC
    std::string plain = with({member("a", Pattern(3000)), member("b")});
    std::string bad_length = whole;
    // The gzip trailer's last 8 bytes are the CRC-32 and then the length, both little-endian.
    // Offset size-6 falls in the CRC and size-3 in the length's second byte.
    bad_length[bad_length.size() - 3] ^= 1;  // gzip trailer length
    // Stored (level 0) data: a flipped byte inside a stored block is seen by the CRC alone.
    const std::string stored_tar = with({member("big", Pattern(300000)), member("b")});
    std::string stored_flip = GzipCompress(stored_tar, 0);
    // The middle byte of a section over 300000 bytes long lies far from the gzip header and
    // trailer.
    stored_flip[stored_flip.size() / 2] ^= 0x10;
    // Two gzip members: the second one's CRC is checked as well.
    std::string second_bad =
        GzipCompress(stored_tar.substr(0, 512 * 100)) + GzipCompress(stored_tar.substr(512 * 100));
    second_bad[second_bad.size() - 6] ^= 1;

    struct Row {
        const char* what;
        std::string section;
        size_t whole_entries; // entries expected whole before the failure
        const char* error_has;
    };
    // Trailer failures (CRC, length, missing trailer) come after both entries have arrived, hence
    // 2. In the plain cut-header row, a takes 512 + 3072 = 3584 = 512 * 7 bytes, so the cut lands
    // 100 bytes into b's header, leaving one whole entry.
    const Row rows[] = {
        {"size of 2 GiB", with({claims_2g}), 0, "2 GiB or more"},
        {"size of 8 GiB (base-256)", with({claims_8g}), 0, "2 GiB or more"},
        {"size of 4 GiB (octal)", with({claims_4g_octal}), 0, "2 GiB or more"},
        {"bad checksum", with({member("ok"), bad_sum}), 1, "damaged header"},
        {"name of 1024 characters", with({too_long}), 0, "longer than 1023"},
        {"long-name record of 3 GiB", huge_long_name, 0, "too large"},
        {"empty long name", empty_long_name, 0, ""},
        {"two long-name records", doubled, 0, "long name"},
        {"dot-dot", with({member("ok"), member("../evil")}), 1, "unsafe"},
        {"dot-dot inside", with({member("app/../../evil")}), 0, "unsafe"},
        {"absolute", with({member("/etc/passwd")}), 0, "unsafe"},
        {"backslash", with({member("app\\..\\evil")}), 0, "unsafe"},
        {"newline", with({member("app/a\r\nDELE x")}), 0, "unsafe"},
        {"drive", with({member("C:/evil")}), 0, "unsafe"},
        {"cut inside data (plain)", plain.substr(0, 512 + 1000), 0, "cut short"},
        {"cut inside a header (plain)", plain.substr(0, 512 * 7 + 100), 1, "cut short"},
        {"no end marker (plain)", with({member("a"), member("b")}, false), 2, "no end marker"},
        {"cut gzip", whole.substr(0, whole.size() / 2), 0, "cut short"},
        {"gzip without its trailer", whole.substr(0, whole.size() - 8), 2, "cut short"},
        {"corrupt deflate", corrupt, 0, "corrupt"},
        {"bad gzip CRC", bad_crc, 2, "incorrect data check"},
        {"bad gzip length", bad_length, 2, "incorrect length check"},
        {"flipped byte in stored data", stored_flip, 2, "incorrect data check"},
        {"bad CRC of the second member", second_bad, 2, "incorrect data check"},
        {"garbage", std::string(2000, 'G'), 0, "damaged header"},
        {"gzip magic then garbage", std::string("\x1f\x8b", 2) + std::string(600, 'G'), 0, "corrupt"},
    };
    for (const Row& r : rows) {
        // Inflating ahead on the reader's own thread, then on the caller's: the same failure.
        for (bool on_callers_thread : {false, true}) {
            const std::string what = std::string(r.what) + (on_callers_thread ? " (on the caller's thread)" : "");
            WalkResult w = WalkSection(r.section, 1000, on_callers_thread);
            EXPECT_TRUE(w.failed) << what;
            EXPECT_FALSE(w.error.empty()) << what;
            // The empty error_has of the empty-long-name row matches at position 0, so that row
            // checks only that the walk failed with some message.
            EXPECT_NE(w.error.find(r.error_has), std::string::npos) << what << ": " << w.error;
            EXPECT_EQ(WholeEntries(w, what), r.whole_entries) << what;
        }
    }
    // The longest name that fits is kept whole.
    WalkResult ok = WalkSection(with({longest}));
    ASSERT_FALSE(ok.failed) << ok.error;
    ASSERT_EQ(ok.entries.size(), 1u);
    EXPECT_EQ(ok.entries[0].name, std::string(1023, 'n'));
}

// Bytes after the window that would complete the archive are never read.
TEST(TgzArchive, NeverReadsPastTheWindow)
{
    CUstarWriter w;
    w.AddFile("app/a", Pattern(3000));
    w.AddFile("app/b", Pattern(700, 5));
    w.AddFile("app/c", "c");
    for (Packing p : {Packing::Plain, Packing::Gzip}) {
        std::string full = Pack(w.Finish(), p);
        for (size_t cut : {full.size() / 3, full.size() / 2, full.size() - 1}) {
            TempDir dir;
            // The rest of the archive is written right after the window, so a reader that read
            // past the window's end could complete the archive.
            ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", full.substr(0, cut), "", full.substr(cut));
            tgz_archive a;
            ASSERT_TRUE(a.OpenSection(f.path, f.offset, f.length));
            WalkResult r = Walk(a);
            EXPECT_TRUE(r.failed) << "cut at " << cut;
            for (const WalkedEntry& e : r.entries)
                EXPECT_TRUE(e.stream_failed || static_cast<int32_t>(e.data.size()) == e.size);
        }
    }
}

} // namespace
