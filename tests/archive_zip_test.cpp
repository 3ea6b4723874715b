// The zip reader over a window of an installation executable: entries, stored and deflated
// members read in turn, whole long names, the one-open-archive rule, and damaged or hostile
// archives.
#include "package/entry_names.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "tests/support/archive_fixture.h"
#include "tools/lib/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

WalkResult WalkSection(const std::string& section, const std::string& before = "", const std::string& after = "")
{
    TempDir dir;
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", section, before, after);
    zip_archive a;
    if (!a.OpenSection(f.path, f.offset, f.length)) {
        WalkResult r;
        r.failed = true;
        r.error = "OpenSection failed";
        return r;
    }
    WalkResult r = Walk(a);
    a.Close();
    return r;
}

TEST(ZipArchive, ReadsFoldersStoredAndDeflatedMembers)
{
    const std::string name150 = "app/" + std::string(146, 'n');
    std::string zip = ZipArchiveBytes({
        ZipFolder("app/"),
        ZipFile("app/stored.bin", Pattern(5000), CZipMember::kStored),
        ZipFile("app/deflated.txt", std::string(20000, 'z') + Pattern(3000, 2), CZipMember::kDeflated),
        ZipFile("app/empty.txt", "", CZipMember::kStored),
        ZipFile("app/empty-deflated.txt", "", CZipMember::kDeflated),
        ZipFile(name150, "long", CZipMember::kDeflated),
    });
    // Decoy archives before and after the window: reading outside it would show their names.
    std::string decoy = ZipArchiveBytes({ZipFile("decoy/outside", "never")});
    WalkResult r = WalkSection(zip, decoy, decoy);
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(r.entries.size(), 6u);
    EXPECT_EQ(r.entries[0].name, "app/");
    EXPECT_EQ(r.entries[0].size, 0);
    EXPECT_EQ(r.entries[1].data, Pattern(5000));
    EXPECT_EQ(r.entries[2].data, std::string(20000, 'z') + Pattern(3000, 2));
    EXPECT_EQ(r.entries[2].size, 23000);
    EXPECT_EQ(r.entries[3].size, 0);
    EXPECT_EQ(r.entries[4].size, 0);
    // A name longer than 100 characters comes back whole, and its member opens.
    EXPECT_EQ(r.entries[5].name, name150);
    EXPECT_EQ(r.entries[5].data, "long");
    for (const WalkedEntry& e : r.entries) {
        EXPECT_TRUE(e.has_stream) << e.name;
        EXPECT_FALSE(e.stream_failed) << e.name;
        EXPECT_EQ(e.mode_text, "") << e.name;
        EXPECT_EQ(e.perm_text, "") << e.name;
        EXPECT_EQ(e.data.size(), static_cast<size_t>(e.size)) << e.name;
    }
}

// A member that the zip directory marks as a Unix symbolic link (its data is the link's target),
// FIFO or device says so in its type letter, so that it is never taken for a file; files and
// folders keep an empty mode text, whatever their permission bits.
TEST(ZipArchive, LinksAndSpecialMembersShowTheirType)
{
    struct Row {
        const char* name;
        uint32_t unix_mode;
        const char* mode_text;
        bool file_or_folder;
    };
    const Row rows[] = {
        {"app/file.php", 0100755, "", true},
        {"app/folder/", 040755, "", true},
        {"app/no-type.txt", 0644, "", true},
        {"app/link.php", 0120777, "lrwxrwxrwx ", false},
        {"app/fifo", 010644, "prw-r--r-- ", false},
        {"app/device", 020620, "crw--w---- ", false},
    };
    std::vector<CZipMember> members;
    for (const Row& r : rows) {
        CZipMember m = r.name[std::string(r.name).size() - 1] == '/' ? ZipFolder(r.name)
                                                                       : ZipFile(r.name, "file.php", CZipMember::kStored);
        m.unix_mode = r.unix_mode;
        members.push_back(m);
    }
    // A decoy before the window: its directory must not be read for these marks.
    std::string decoy = ZipArchiveBytes({ZipFile("app/file.php", "x")});
    WalkResult w = WalkSection(ZipArchiveBytes(members), decoy);
    ASSERT_FALSE(w.failed) << w.error;
    ASSERT_EQ(w.entries.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(w.entries[i].name, rows[i].name);
        EXPECT_EQ(w.entries[i].mode_text, rows[i].mode_text) << rows[i].name;
        EXPECT_EQ(w.entries[i].perm_text, "") << rows[i].name;
        archive_entry e{};
        std::snprintf(e.mode_text, sizeof e.mode_text, "%s", w.entries[i].mode_text.c_str());
        EXPECT_EQ(IsFileOrFolder(e), rows[i].file_or_folder) << rows[i].name;
    }
}

TEST(ZipArchive, TwoMembersReadInTurn)
{
    const std::string a_data = Pattern(70000, 3), b_data = Pattern(50000, 4);
    for (CZipMember::MethodT method : {CZipMember::kStored, CZipMember::kDeflated}) {
        TempDir dir;
        ArchiveSectionFile f = WriteArchiveInstaller(
            dir, "setup.bin", ZipArchiveBytes({ZipFile("a.bin", a_data, method), ZipFile("b.bin", b_data, method)}));
        zip_archive z;
        ASSERT_TRUE(z.OpenSection(f.path, f.offset, f.length));
        archive_entry e;
        std::string buf(4096, '\0');

        // Part of the first member, then the whole second one, while the first is replaced.
        ASSERT_TRUE(z.Next(e));
        EXPECT_STREQ(e.name, "a.bin");
        EXPECT_TRUE(z.SkipEntryData(e));
        ASSERT_EQ(z.GetEntryStream()->read(&buf[0], 1000), 1000u);
        EXPECT_EQ(buf.substr(0, 1000), a_data.substr(0, 1000));
        ASSERT_TRUE(z.Next(e));
        EXPECT_STREQ(e.name, "b.bin");
        std::string got;
        size_t n;
        while ((n = z.GetEntryStream()->read(&buf[0], buf.size())) > 0)
            got.append(buf.data(), n);
        EXPECT_EQ(got, b_data);
        EXPECT_FALSE(z.Next(e));
        EXPECT_FALSE(z.Failed()) << z.Error();
        z.Close();

        // Both members whole, one after the other.
        ASSERT_TRUE(z.OpenSection(f.path, f.offset, f.length));
        WalkResult r = Walk(z, 777);
        ASSERT_FALSE(r.failed) << r.error;
        ASSERT_EQ(r.entries.size(), 2u);
        EXPECT_EQ(r.entries[0].data, a_data);
        EXPECT_EQ(r.entries[1].data, b_data);
    }
}

// Members that share a name (an archive appended to, or written by a careless tool) are each read
// from their own place in the directory: every copy delivers its own bytes, and a damaged copy
// fails alone, before or after a whole one.
TEST(ZipArchive, MembersWithTheSameNameReadTheirOwnData)
{
    CZipMember damaged = ZipFile("app/a.txt", "damaged", CZipMember::kStored);
    damaged.claimed_offset = 3; // inside another member's header
    struct Row {
        const char* what;
        std::vector<CZipMember> members;
        std::vector<bool> whole; // per entry
    };
    const Row rows[] = {
        {"stored, the later copy longer",
         {ZipFile("app/a.txt", "12345", CZipMember::kStored), ZipFile("app/a.txt", "abcdef", CZipMember::kStored)},
         {true, true}},
        {"deflated, the later copy shorter",
         {ZipFile("app/a.txt", Pattern(9000, 5)), ZipFile("b", "b"), ZipFile("app/a.txt", Pattern(300, 6))},
         {true, true, true}},
        {"three copies, stored and deflated",
         {ZipFile("a", "one", CZipMember::kDeflated), ZipFile("a", "two!", CZipMember::kStored),
          ZipFile("a", Pattern(4000, 7), CZipMember::kDeflated)},
         {true, true, true}},
        {"the first copy damaged", {damaged, ZipFile("app/a.txt", "whole", CZipMember::kStored)}, {false, true}},
        {"the last copy damaged", {ZipFile("app/a.txt", "whole", CZipMember::kStored), damaged}, {true, false}},
    };
    for (const Row& r : rows) {
        WalkResult w = WalkSection(ZipArchiveBytes(r.members));
        ASSERT_EQ(w.entries.size(), r.members.size()) << r.what;
        for (size_t i = 0; i < r.members.size(); ++i) {
            const WalkedEntry& e = w.entries[i];
            EXPECT_EQ(e.name, EntryNameWithSlashes(r.members[i].name)) << r.what << ", entry " << i;
            EXPECT_EQ(e.stream_failed, !r.whole[i]) << r.what << ", entry " << i;
            if (r.whole[i])
                EXPECT_EQ(e.data, r.members[i].data) << r.what << ", entry " << i;
            else
                EXPECT_NE(e.data, r.members[i].data) << r.what << ", entry " << i;
        }
        const bool all_whole = std::find(r.whole.begin(), r.whole.end(), false) == r.whole.end();
        EXPECT_EQ(w.failed, !all_whole) << r.what << ": " << w.error;
    }
}

// The one-open-archive rule and a stream after Close: archive_contract_test.cpp.
TEST(ZipArchive, SectionThatIsNoZipDoesNotCountAsOpen)
{
    TempDir dir;
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", ZipArchiveBytes({ZipFile("x", "1")}));
    ArchiveSectionFile junk = WriteArchiveInstaller(dir, "junk.bin", std::string(300, 'J'));
    zip_archive first;
    EXPECT_FALSE(first.OpenSection(junk.path, junk.offset, junk.length));
    EXPECT_TRUE(first.OpenSection(f.path, f.offset, f.length));
}

TEST(ZipArchive, WindowBoundsAreKept)
{
    std::string zip = ZipArchiveBytes({ZipFile("a", Pattern(3000)), ZipFile("b", "b")});
    // The directory's end record lies just after the window: the section is cut, and the
    // record must not be found.
    const size_t eocd = 22;
    WalkResult cut = WalkSection(zip.substr(0, zip.size() - eocd), "", zip.substr(zip.size() - eocd));
    EXPECT_TRUE(cut.failed);
    EXPECT_TRUE(cut.entries.empty());
    // A member whose data lies after the window (its directory entry points past the end).
    CZipMember far = ZipFile("far", "far away", CZipMember::kStored);
    far.claimed_offset = 0x00100000;
    WalkResult r = WalkSection(ZipArchiveBytes({ZipFile("near", "near"), far}));
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].data, "near");
    EXPECT_TRUE(r.entries[1].stream_failed);
    EXPECT_EQ(r.entries[1].data, "");
    EXPECT_TRUE(r.failed);
}

TEST(ZipArchive, HostileArchivesFail)
{
    CZipMember claims_2g = ZipFile("big", "short", CZipMember::kStored);
    claims_2g.claimed_size = 0x80000000u;
    CZipMember claims_4g = ZipFile("bigger", "short", CZipMember::kDeflated);
    claims_4g.claimed_size = 0xFFFFFFFFu;
    CZipMember unknown_method = ZipFile("bzip2", "data", CZipMember::kStored);
    unknown_method.claimed_method = 12;
    CZipMember corrupt = ZipFile("corrupt", Pattern(5000), CZipMember::kDeflated);
    corrupt.raw_data = std::string(200, '\xff');
    CZipMember longer = ZipFile("longer", Pattern(5000), CZipMember::kDeflated);
    longer.claimed_size = 9000; // the deflate data ends early
    CZipMember stored_short = ZipFile("stored-short", Pattern(100), CZipMember::kStored);
    stored_short.claimed_size = 5000;
    stored_short.claimed_csize = 5000; // runs into the directory, then the window's end
    CZipMember bad_offset = ZipFile("bad-offset", "x", CZipMember::kStored);
    bad_offset.claimed_offset = 3; // inside another member's header
    CZipMember bad_crc_stored = ZipFile("bad-crc-stored", Pattern(5000), CZipMember::kStored);
    bad_crc_stored.claimed_crc = 0x12345678;
    CZipMember bad_crc_deflated = ZipFile("bad-crc-deflated", Pattern(20000), CZipMember::kDeflated);
    bad_crc_deflated.claimed_crc = 0x12345678;
    CZipMember bad_crc_empty = ZipFile("bad-crc-empty", "", CZipMember::kStored);
    bad_crc_empty.claimed_crc = 1;
    CZipMember encrypted = ZipFile("encrypted", "secret", CZipMember::kStored);
    encrypted.flags = 1;

    struct Row {
        const char* what;
        std::string section;
        size_t whole_entries;
        const char* error_has;
    };
    const Row rows[] = {
        {"size of 2 GiB", ZipArchiveBytes({ZipFile("ok", "ok"), claims_2g}), 1, "2 GiB or more"},
        {"size of 4 GiB", ZipArchiveBytes({claims_4g}), 0, "2 GiB or more"},
        {"unknown method", ZipArchiveBytes({unknown_method, ZipFile("after", "after")}), 1, "unsupported compression"},
        {"corrupt deflate", ZipArchiveBytes({corrupt}), 0, "corrupt"},
        {"deflate data ends early", ZipArchiveBytes({longer}), 0, "ends after 5000 of 9000"},
        {"stored data runs out", ZipArchiveBytes({stored_short}), 0, "ends after"},
        {"damaged local header", ZipArchiveBytes({ZipFile("first", "first"), bad_offset}), 1, "cannot open"},
        {"CRC mismatch, stored", ZipArchiveBytes({ZipFile("ok", "ok"), bad_crc_stored}), 1, "is damaged (CRC-32"},
        {"CRC mismatch, deflated", ZipArchiveBytes({bad_crc_deflated, ZipFile("ok", "ok")}), 1, "bad-crc-deflated"},
        {"CRC mismatch, empty", ZipArchiveBytes({bad_crc_empty}), 0, "says 00000001"},
        {"encrypted", ZipArchiveBytes({encrypted, ZipFile("after", "after")}), 1, "encrypted"},
        {"dot-dot", ZipArchiveBytes({ZipFile("ok", "ok"), ZipFile("../evil", "x")}), 1, "unsafe"},
        {"absolute", ZipArchiveBytes({ZipFile("/etc/passwd", "x")}), 0, "unsafe"},
        {"dot-dot behind backslashes", ZipArchiveBytes({ZipFile("..\\evil", "x")}), 0, "unsafe"},
        {"absolute behind a backslash", ZipArchiveBytes({ZipFile("\\etc\\passwd", "x")}), 0, "unsafe"},
        {"newline", ZipArchiveBytes({ZipFile("a\nb", "x")}), 0, "unsafe"},
        {"name of 1024 characters", ZipArchiveBytes({ZipFile(std::string(1024, 'n'), "x")}), 0, "longer than 1023"},
        {"garbage", std::string(5000, 'G'), 0, "OpenSection"},
        {"end record only", ZipArchiveBytes({}).substr(0, 10), 0, "OpenSection"},
    };
    for (const Row& r : rows) {
        WalkResult w = WalkSection(r.section);
        EXPECT_TRUE(w.failed) << r.what;
        EXPECT_FALSE(w.error.empty()) << r.what;
        EXPECT_NE(w.error.find(r.error_has), std::string::npos) << r.what << ": " << w.error;
        EXPECT_EQ(WholeEntries(w, r.what), r.whole_entries) << r.what;
    }
    // The longest allowed name is kept whole.
    WalkResult longest = WalkSection(ZipArchiveBytes({ZipFile(std::string(1023, 'n'), "x")}));
    ASSERT_FALSE(longest.failed) << longest.error;
    ASSERT_EQ(longest.entries.size(), 1u);
    EXPECT_EQ(longest.entries[0].name.size(), 1023u);
}

} // namespace

namespace {

// A damaged member's last bytes never arrive: whatever reads the stream sees the failure before
// it has the whole (wrong) data.
TEST(ZipArchive, DataThatFailsItsCrcNeverArrivesWhole)
{
    for (size_t piece : {size_t(1), size_t(999), size_t(5000), size_t(65536)}) {
        CZipMember bad = ZipFile("bad", Pattern(5000), CZipMember::kStored);
        bad.claimed_crc = 0;
        TempDir dir;
        ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", ZipArchiveBytes({bad}));
        zip_archive a;
        ASSERT_TRUE(a.OpenSection(f.path, f.offset, f.length));
        WalkResult r = Walk(a, piece);
        a.Close();
        ASSERT_EQ(r.entries.size(), 1u) << piece;
        EXPECT_TRUE(r.entries[0].stream_failed) << piece;
        EXPECT_LT(r.entries[0].data.size(), 5000u) << piece;
        EXPECT_TRUE(r.failed) << piece;
    }
}

// Archives written on Windows may separate folders with "\\": the reader gives "/" names,
// and the member still opens by its stored name.
TEST(ZipArchive, BackslashSeparatorsReadAsSlashes)
{
    WalkResult r = WalkSection(ZipArchiveBytes({
        ZipFolder("app\\"),
        ZipFile("app\\lib\\index.php", "<?php echo 1;", CZipMember::kDeflated),
        ZipFile("app/mixed\\name.txt", "mixed", CZipMember::kStored),
    }));
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].name, "app/");
    EXPECT_EQ(r.entries[1].name, "app/lib/index.php");
    EXPECT_EQ(r.entries[1].data, "<?php echo 1;");
    EXPECT_EQ(r.entries[2].name, "app/mixed/name.txt");
    EXPECT_EQ(r.entries[2].data, "mixed");
}

} // namespace
