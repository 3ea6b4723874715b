// The queue of an upload pass keeps each item small (its texts as bytes, its target shared), and
// still gives every item back exactly as it was queued, in order, for the threads and for the
// permission pass.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/upload_fixture.h"
#include "transfer/text_bytes.h"

WX_BASE_TEST_ENVIRONMENT();

// Takes the queue's items as an FTP thread of the pass does.
class CUploadQueueAccess {
public:
    static bool TakeNextItem(CFTPUploadManager& manager, CUploadItem& item, int& number)
    {
        return manager.TakeNextItem(item, number);
    }
};

namespace {

namespace fs = std::filesystem;

struct QueueCase {
    const char* name;
    wxString root;           // the package folder name
    std::string member;      // a file below the archive's top folder pkg/
    uint32_t mode;           // its tar mode
    wxString expected_path;  // the item's path
    const char* expected_permission;
    bool expected_custom;
};

std::vector<QueueCase> Cases()
{
    const wxString lone_surrogate(wxUniChar(0xD800));
    return {
        {"PlainName", "site", "a/b.php", 0644, "site/a/b.php", "644", false},
        {"BlanksAndURLCharacters", "my site", "a b/x#y%41?.php", 0600, "my site/a b/x#y%41?.php", "600", false},
        {"BytesThatAreNotUTF8", "site", "caf\xE9.txt", 0644, TextFromBytes("site/caf\xE9.txt"), "644", false},
        {"StickyBitKeepsItsOwnPermission", "site", "cache/keep.txt", 01777, "site/cache/keep.txt", "777", true},
        // A typed folder name whose text has no bytes of its own: the item keeps the text itself.
        {"TextWithoutBytesOfItsOwn", wxString("s") + lone_surrogate, "f.txt", 0644,
         wxString("s") + lone_surrogate + "/f.txt", "644", false},
    };
}

class Queue : public testing::TestWithParam<QueueCase> {};

TEST_P(Queue, GivesEveryItemBackAsItWasQueued)
{
    const QueueCase& c = GetParam();
    UploadFixture f;
    const std::string data(100, 'x');
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/" + c.member, data, c.mode), TarFile("pkg/z.txt", "zz")});
    auto manager = std::make_unique<CFTPUploadManager>(false, false, f.caps, &f.relay, &f.listener, &f.log, c.root);
    std::vector<CUploadItem> items;
    ASSERT_TRUE(f.Prepare(*manager, &items));

    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].path == c.root + "/");
    EXPECT_TRUE(items[1].path == c.expected_path) << items[1].path.utf8_string();
    EXPECT_EQ(items[1].permission, c.expected_permission);
    EXPECT_EQ(items[1].custom_permissions, c.expected_custom);
    EXPECT_EQ(items[1].size, 100);
    EXPECT_TRUE(items[2].path == c.root + "/z.txt");
    EXPECT_EQ(items[2].size, 2);
    // One target for all of them, shared rather than copied per item.
    for (const CUploadItem& item : items) {
        EXPECT_EQ(item.settings.operator->(), items[0].settings.operator->());
        EXPECT_EQ(item.settings->ftp_port, f.target.ftp_port);
    }

    // The threads take the same items in the same order; folders share the next file's number.
    CUploadItem taken;
    int number = -1;
    std::vector<int> numbers;
    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(CUploadQueueAccess::TakeNextItem(*manager, taken, number));
        EXPECT_TRUE(taken.path == items[i].path);
        EXPECT_EQ(taken.permission, items[i].permission);
        EXPECT_EQ(taken.size, items[i].size);
        numbers.push_back(number);
    }
    EXPECT_FALSE(CUploadQueueAccess::TakeNextItem(*manager, taken, number));
    EXPECT_EQ(numbers, (std::vector<int>{0, 0, 1}));
    f.reader.reset();
}

INSTANTIATE_TEST_SUITE_P(Names, Queue, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

// A delete pass takes items of several targets at once (the roll-back of entries made with
// earlier settings): each item is acted on at its own target.
TEST(Queue, ItemsOfSeveralTargetsGoEachToItsOwn)
{
    UploadFixture f;
    FtpServer other;
    const CInstallTargetSettings other_target = ServerTarget(other);
    fs::create_directories(f.server.HomePath("site"));
    fs::create_directories(other.HomePath("site"));
    std::vector<CUploadItem> items;
    for (int i = 0; i < 6; ++i) {
        const bool here = i % 2 == 0;
        const std::string rel = "site/f" + std::to_string(i) + ".txt";
        WriteFileOrDie(here ? f.server.HomePath(rel) : other.HomePath(rel), "x");
        CUploadItem item;
        item.settings = here ? f.target : other_target;  // a target of its own for each item
        item.path = wxString::FromUTF8(rel.c_str());
        items.push_back(item);
    }
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    bool ok = false;
    RunBounded("delete pass", [&] { ok = manager->RunPass(2, items, UploadPassMode::Delete); });
    EXPECT_TRUE(ok);
    for (int i = 0; i < 6; ++i) {
        const std::string rel = "site/f" + std::to_string(i) + ".txt";
        EXPECT_FALSE(fs::exists(f.server.HomePath(rel))) << rel;
        EXPECT_FALSE(fs::exists(other.HomePath(rel))) << rel;
    }
    EXPECT_EQ(f.server.CountCommands("DELE"), 3);
    EXPECT_EQ(other.CountCommands("DELE"), 3);
}

}  // namespace
