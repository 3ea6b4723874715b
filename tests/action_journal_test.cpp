// The action journal and the lists of created items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/installer_log.h"
#include "tests/support/test_util.h"

namespace {

CInstallTargetSettings FtpTarget(const char* password)
{
    CInstallTargetSettings t;
    t.remote = true;
    t.ftp_host = "ftp.example.org";
    t.ftp_user = "joe";
    t.ftp_password = password;
    t.ftp_dir = "public_html";
    t.ftp_port = 21;
    t.local_dir = "/srv/a";
    return t;
}

CInstallTargetSettings LocalTarget(const char* folder)
{
    CInstallTargetSettings t;
    t.local_dir = folder;
    return t;
}

TEST(ActionJournal, EntriesAreLoggedAndCountOnlyWhenDone)
{
    TempDir dir;
    CInstallerLog log;
    ASSERT_TRUE(log.Open(dir.File("log.txt")));
    const CInstallTargetSettings t = FtpTarget("pw");
    EXPECT_EQ(log.AddJournalEntry(1, 0, "shop", t, 0), 0);
    EXPECT_EQ(log.AddJournalEntry(1, 1, "shop/index.php", t, 123), 1);
    EXPECT_FALSE(log.IsDone(1, "shop/index.php"));
    log.SetDone(1);
    EXPECT_TRUE(log.IsDone(1, "shop/index.php"));
    EXPECT_FALSE(log.IsDone(2, "shop/index.php"));  // another kind
    EXPECT_FALSE(log.IsDone(1, "shop/index.ph"));   // exact paths only
    EXPECT_FALSE(log.IsDone(1, "shop"));
    log.SetDone(-1);  // out of range: ignored
    log.SetDone(99);

    std::string all;
    ASSERT_TRUE(log.ReadAll(all));
    EXPECT_NE(all.find("] shop\n"), std::string::npos);
    EXPECT_NE(all.find("] shop/index.php\n"), std::string::npos);
}

TEST(ActionJournal, OlderDoneEntryWithTheSamePathCounts)
{
    CInstallerLog log;  // no file: the journal still works
    const CInstallTargetSettings t = FtpTarget("pw");
    int older = log.AddJournalEntry(1, 1, "a.php", t, 1);
    log.AddJournalEntry(1, 1, "a.php", t, 1);
    log.SetDone(older);
    EXPECT_TRUE(log.IsDone(1, "a.php"));
}

// What counts as done follows the entries: flagging one twice, and deleting the entries of
// another target (done or not, with a path that an entry of this target shares).
TEST(ActionJournal, DoneFollowsTheEntriesThatRemain)
{
    CInstallerLog log;
    const int old_done = log.AddJournalEntry(1, 1, "a.php", FtpTarget("old"), 1);
    const int old_other = log.AddJournalEntry(1, 1, "b.php", FtpTarget("old"), 1);
    log.AddJournalEntry(2, 1, "a.php", LocalTarget("/srv/a"), 1);
    log.SetDone(old_done);
    log.SetDone(old_done);
    log.SetDone(old_other);
    const int now_b = log.AddJournalEntry(1, 1, "b.php", FtpTarget("new"), 1);
    log.SetDone(now_b);
    EXPECT_TRUE(log.IsDone(1, "a.php"));
    EXPECT_TRUE(log.IsDone(1, "b.php"));

    log.DeleteOtherTargetEntries(1, FtpTarget("new"));
    EXPECT_FALSE(log.IsDone(1, "a.php"));  // only the other target had it done
    EXPECT_TRUE(log.IsDone(1, "b.php"));   // this target's own entry stays done
    EXPECT_FALSE(log.IsDone(2, "a.php"));  // never flagged
    EXPECT_EQ(log.GetJournalSize(), 2u);

    // Entries added after the deletion are flagged by their new index.
    const int again = log.AddJournalEntry(1, 1, "a.php", FtpTarget("new"), 1);
    EXPECT_EQ(again, 2);
    log.SetDone(again);
    EXPECT_TRUE(log.IsDone(1, "a.php"));
}

// Many entries: each lookup finds its own path among thousands.
TEST(ActionJournal, ThousandsOfEntries)
{
    CInstallerLog log;
    const CInstallTargetSettings t = FtpTarget("pw");
    for (int i = 0; i < 5000; ++i) {
        const int index = log.AddJournalEntry(1, 1, wxString::Format("d%d/f%d.php", i % 50, i), t, i);
        if (i % 2 == 0)
            log.SetDone(index);
    }
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(log.IsDone(1, wxString::Format("d%d/f%d.php", i % 50, i)), i % 2 == 0) << i;
    EXPECT_FALSE(log.IsDone(1, "d0/"));
}

// Entries come back exactly as they were entered, whatever their path: one whose path is not
// the text of its own bytes (escaped bytes that read as UTF-8), a kept-aside one, plain ones,
// also after the entries of another target before them went.
TEST(ActionJournal, EntriesComeBackExactly)
{
    CInstallerLog log;
    const CInstallTargetSettings t = FtpTarget("pw");
    wxString escaped;  // the bytes C3 A9 as escapes: the same bytes as "\u00e9"
    escaped += wxUniChar(0x1000C3);
    escaped += wxUniChar(0x1000A9);
    const wxString plain = wxString::FromUTF8("d/\xc3\xa9");
    log.AddJournalEntry(1, 1, "gone.php", FtpTarget("old"), 1);
    const int odd = log.AddJournalEntry(1, 1, "d/" + escaped, t, 7);
    const int kept = log.AddKeptEntry(1, "d/k.php", "d/k.php.kept", t);
    const int normal = log.AddJournalEntry(1, 0, plain, t, 0);
    EXPECT_TRUE(log.HasFileEntry(1, plain));  // the same bytes as the odd entry's path
    EXPECT_FALSE(log.IsDone(1, plain));
    log.SetDone(odd);
    log.SetDone(kept);
    log.SetDone(normal);
    EXPECT_TRUE(log.IsDone(1, "d/" + escaped));
    EXPECT_TRUE(log.IsDone(1, plain));
    EXPECT_FALSE(log.IsDone(1, "d/k.php"));  // kept aside: not uploaded
    EXPECT_TRUE(log.HasFileEntry(1, "d/k.php"));

    log.DeleteOtherTargetEntries(1, t);
    log.SettleKept(1, "d/k.php.kept");
    std::vector<CJournalEntry> entries;
    log.CollectEntries(1, entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "d/" + escaped);
    EXPECT_EQ(entries[0].size, 7);
    EXPECT_TRUE(entries[0].done);
    EXPECT_EQ(entries[1].item_type, kJournalKept);
    EXPECT_EQ(entries[1].path, "d/k.php");
    EXPECT_EQ(entries[1].aside, "d/k.php.kept");
    EXPECT_FALSE(entries[1].done);  // settled
    EXPECT_EQ(entries[2].path, plain);
    EXPECT_TRUE(entries[2].done);
    EXPECT_EQ(entries[2].target->ftp_password, "pw");
    EXPECT_TRUE(log.IsDone(1, plain));
    EXPECT_FALSE(log.HasFileEntry(1, "gone.php"));
    EXPECT_TRUE(log.HasFileEntry(1, "d/k.php"));
}

TEST(ActionJournal, CollectKeepsTheOrderOfEntry)
{
    CInstallerLog log;
    const CInstallTargetSettings t = FtpTarget("pw");
    log.AddJournalEntry(1, 0, "d", t, 0);
    log.AddJournalEntry(2, 1, "/srv/a/x", LocalTarget("/srv/a"), 5);
    log.AddJournalEntry(1, 1, "d/f1", t, 10);
    log.AddJournalEntry(1, 1, "d/f2", t, 20);
    std::vector<CJournalEntry> entries;
    entries.emplace_back();  // appended to, not replaced
    log.CollectEntries(1, entries);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].path, "d");
    EXPECT_EQ(entries[1].item_type, 0);
    EXPECT_EQ(entries[2].path, "d/f1");
    EXPECT_EQ(entries[3].path, "d/f2");
    EXPECT_EQ(entries[3].size, 20);
    EXPECT_FALSE(entries[3].done);
    EXPECT_EQ(entries[3].target->ftp_password, "pw");
}

TEST(ActionJournal, EntriesOfOtherTargets)
{
    struct Case {
        const char* what;
        CInstallTargetSettings now;
        size_t ftp_left;
        size_t local_left;
    };
    CInstallTargetSettings port = FtpTarget("old");
    port.ftp_port = 2121;
    CInstallTargetSettings host = FtpTarget("old");
    host.ftp_host = "other.example.org";
    CInstallTargetSettings folder_only = FtpTarget("old");
    folder_only.package_folder_name = "changed";  // not part of the comparison
    const Case cases[] = {
        {"same target", FtpTarget("old"), 3, 1},
        {"password changed", FtpTarget("new"), 1, 1},
        {"port changed", port, 1, 1},
        {"host changed", host, 1, 1},
        {"package folder changed", folder_only, 3, 1},
    };
    for (const Case& c : cases) {
        CInstallerLog log;
        log.AddJournalEntry(1, 0, "a", FtpTarget("old"), 0);
        log.AddJournalEntry(2, 1, "/srv/a/f", LocalTarget("/srv/a"), 1);
        log.AddJournalEntry(1, 1, "a/b", FtpTarget("old"), 1);
        log.AddJournalEntry(1, 1, "c", c.now, 1);
        const bool others = c.ftp_left != 3;
        EXPECT_EQ(log.HasOtherTargetEntries(1, c.now), others) << c.what;
        EXPECT_TRUE(log.DeleteOtherTargetEntries(1, c.now));
        std::vector<CJournalEntry> ftp, local;
        log.CollectEntries(1, ftp);
        log.CollectEntries(2, local);
        EXPECT_EQ(ftp.size(), c.ftp_left) << c.what;
        EXPECT_EQ(local.size(), c.local_left) << c.what;
        EXPECT_FALSE(log.HasOtherTargetEntries(1, c.now)) << c.what;
    }

    CInstallerLog log;
    log.AddJournalEntry(2, 1, "/srv/a/f", LocalTarget("/srv/a"), 1);
    log.AddJournalEntry(1, 1, "x", FtpTarget("old"), 1);
    log.AddJournalEntry(2, 1, "/srv/b/f", LocalTarget("/srv/b"), 1);
    EXPECT_TRUE(log.HasOtherTargetEntries(2, LocalTarget("/srv/b")));
    log.DeleteOtherTargetEntries(2, LocalTarget("/srv/b"));
    std::vector<CJournalEntry> local;
    log.CollectEntries(2, local);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].path, "/srv/b/f");
    EXPECT_EQ(log.GetJournalSize(), 2u);
}

TEST(CreatedItems, FilesAreListedOnceAndFoldersReplaced)
{
    std::vector<CCreatedItem> files, folders;
    CCreatedItem item;
    item.path = "work/helper.php";
    item.temporary = true;
    EXPECT_TRUE(AddCreatedFileItem(files, item));
    item.temporary = false;
    EXPECT_FALSE(AddCreatedFileItem(files, item));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].temporary);  // the first stays

    CCreatedItem folder;
    folder.folder = true;
    folder.path = "work";
    folder.temporary = true;
    AddCreatedFolderItem(folders, folder);
    CCreatedItem other = folder;
    other.path = "shop";
    AddCreatedFolderItem(folders, other);
    folder.temporary = false;
    AddCreatedFolderItem(folders, folder);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "work");
    EXPECT_FALSE(folders[0].temporary);  // the later flag wins
    EXPECT_EQ(folders[1].path, "shop");
}

} // namespace
