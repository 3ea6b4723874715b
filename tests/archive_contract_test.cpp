// What every archive reader promises (package/archive.h), checked for the tar and the zip reader
// alike: one open archive of a kind at a time, a failed open that leaves the kind free, and an
// entry stream that delivers nothing once the archive is closed. What only one format has is in
// archive_tgz_test.cpp and archive_zip_test.cpp.
#include "package/archive.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "tests/support/archive_fixture.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"
#include "tools/lib/zip_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct ArchiveKind {
    const char* name;
    std::function<std::unique_ptr<archive>()> make;
    // The reader of the other kind, which may be open beside one of this kind.
    std::function<std::unique_ptr<archive>()> make_other;
    // A section of this kind, and one of the other kind, holding one file.
    std::function<std::string(const std::string& name, const std::string& data)> one_file;
    std::function<std::string(const std::string& name, const std::string& data)> other_one_file;
    // Whether the kind offers a side reader (NewSideReader).
    bool has_side_reader;
};

void PrintTo(const ArchiveKind& kind, std::ostream* os)
{
    *os << kind.name;
}

std::string TarGzWithOneFile(const std::string& name, const std::string& data)
{
    CUstarWriter w;
    w.AddFile(name, data);
    return GzipCompress(w.Finish());
}

std::string ZipWithOneFile(const std::string& name, const std::string& data)
{
    return ZipArchiveBytes({ZipFile(name, data)});
}

const ArchiveKind kKinds[] = {
    {"tar", [] { return std::make_unique<tgz_archive>(); }, [] { return std::make_unique<zip_archive>(); },
     TarGzWithOneFile, ZipWithOneFile, true},
    {"zip", [] { return std::make_unique<zip_archive>(); }, [] { return std::make_unique<tgz_archive>(); },
     ZipWithOneFile, TarGzWithOneFile, false},
};

class ArchiveContract : public ::testing::TestWithParam<ArchiveKind> {};

TEST_P(ArchiveContract, OneArchiveOfAKindOpenAtATime)
{
    const ArchiveKind& kind = GetParam();
    TempDir dir;
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", kind.one_file("x", "1"));
    auto first = kind.make();
    auto second = kind.make();
    ASSERT_TRUE(first->OpenSection(f.path, f.offset, f.length));
    EXPECT_FALSE(second->OpenSection(f.path, f.offset, f.length));
    EXPECT_FALSE(first->OpenSection(f.path, f.offset, f.length)) << "an open archive opens no second section";
    // The other kind may be open beside it.
    ArchiveSectionFile g = WriteArchiveInstaller(dir, "other.bin", kind.other_one_file("y", "2"));
    auto other = kind.make_other();
    EXPECT_TRUE(other->OpenSection(g.path, g.offset, g.length));
    other->Close();
    first->Close();
    ASSERT_TRUE(second->OpenSection(f.path, f.offset, f.length));
    archive_entry e;
    ASSERT_TRUE(second->Next(e));
    EXPECT_STREQ(e.name, "x");
    second->Close();
    // A destroyed archive frees the kind too.
    {
        auto scoped = kind.make();
        ASSERT_TRUE(scoped->OpenSection(f.path, f.offset, f.length));
    }
    auto third = kind.make();
    EXPECT_TRUE(third->OpenSection(f.path, f.offset, f.length));
}

TEST_P(ArchiveContract, FailedOpenLeavesTheKindFree)
{
    const ArchiveKind& kind = GetParam();
    TempDir dir;
    auto a = kind.make();
    EXPECT_FALSE(a->OpenSection(dir.File("missing.bin"), 0, 100));
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", kind.one_file("x", "1"));
    EXPECT_TRUE(a->OpenSection(f.path, f.offset, f.length));
    a->Close();
    auto b = kind.make();
    EXPECT_TRUE(b->OpenSection(f.path, f.offset, f.length));
}

TEST_P(ArchiveContract, StreamAfterCloseDeliversNothing)
{
    const ArchiveKind& kind = GetParam();
    TempDir dir;
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", kind.one_file("x", Pattern(100000)));
    auto a = kind.make();
    ASSERT_TRUE(a->OpenSection(f.path, f.offset, f.length));
    archive_entry e;
    ASSERT_TRUE(a->Next(e));
    archive_stream* s = a->GetEntryStream();
    ASSERT_NE(s, nullptr);
    char buf[100];
    ASSERT_EQ(s->read(buf, sizeof buf), sizeof buf);
    a->Close();
    EXPECT_EQ(a->GetEntryStream(), nullptr);
    EXPECT_EQ(s->read(buf, sizeof buf), 0u);  // the old pointer stays valid until Next/destruction
    EXPECT_TRUE(s->Failed());
    EXPECT_FALSE(a->Next(e));
}

TEST_P(ArchiveContract, ASideReaderWalksBesideTheOpenArchiveAndHoldsNoClaim)
{
    const ArchiveKind& kind = GetParam();
    TempDir dir;
    ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup.bin", kind.one_file("x", Pattern(30000)));
    auto first = kind.make();
    ASSERT_TRUE(first->OpenSection(f.path, f.offset, f.length));
    std::unique_ptr<archive> side = first->NewSideReader();
    if (!kind.has_side_reader) {
        EXPECT_EQ(side, nullptr);
        return;
    }
    ASSERT_NE(side, nullptr);
    ASSERT_TRUE(side->OpenSection(f.path, f.offset, f.length)) << "beside the open archive of its kind";
    EXPECT_FALSE(side->OpenSection(f.path, f.offset, f.length)) << "an open side reader opens no second section";
    EXPECT_FALSE(kind.make()->OpenSection(f.path, f.offset, f.length)) << "the open archive still holds the kind";
    // Both walk the same entries, each its own way through the data.
    const WalkResult main_walk = Walk(*first, 700);
    first->Close();
    auto second = kind.make();
    EXPECT_TRUE(second->OpenSection(f.path, f.offset, f.length)) << "the side reader holds no claim";
    const WalkResult side_walk = Walk(*side, 4096);
    ASSERT_EQ(side_walk.entries.size(), 1u);
    ASSERT_EQ(main_walk.entries.size(), 1u);
    EXPECT_EQ(side_walk.entries[0].data, main_walk.entries[0].data);
    EXPECT_EQ(side_walk.entries[0].data, Pattern(30000));
    EXPECT_FALSE(side_walk.failed);
    side->Close();
    second->Close();

    // A damaged section fails the side reader with the same text as the reader of the kind.
    const std::string whole = kind.one_file("x", Pattern(30000));
    ArchiveSectionFile cut = WriteArchiveInstaller(dir, "cut.bin", whole.substr(0, whole.size() / 2));
    auto a = kind.make();
    ASSERT_TRUE(a->OpenSection(cut.path, cut.offset, cut.length));
    auto b = a->NewSideReader();
    ASSERT_TRUE(b->OpenSection(cut.path, cut.offset, cut.length));
    const WalkResult wa = Walk(*a), wb = Walk(*b);
    EXPECT_TRUE(wa.failed);
    EXPECT_TRUE(wb.failed);
    EXPECT_EQ(wa.error, wb.error);
}

INSTANTIATE_TEST_SUITE_P(Readers, ArchiveContract, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ArchiveKind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
