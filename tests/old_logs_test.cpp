// Start-up's deletion of old logs.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "engine/installer_log.h"
#include "tests/support/test_util.h"

namespace {

// Uses lstat rather than stat so a symbolic link counts as present by itself, whatever its target;
// the link test needs this to tell whether the link itself was removed.
bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

TEST(OldLogs, DeletesWhatIsMoreThanADayOldOrUnreadable)
{
    const long long now = 1700000000;
    struct Case {
        std::string name;
        bool kept;
    };
    // Worked bounds: now - 86400 is kept and now - 86401 is deleted, so exactly one day still
    // counts as recent, and a stamp ahead of now is kept. Names starting with the installer prefix
    // and ending in .txt match case-sensitively; among them a zero, negative, missing, non-numeric
    // or overflowing stamp counts as old, while a leading zero or text after the digits still
    // keeps a recent stamp.
    const Case cases[] = {
        {"QuorbixInstallerLog_" + std::to_string(now) + ".txt", true},
        {"QuorbixInstallerLog_" + std::to_string(now - 3600) + ".txt", true},
        {"QuorbixInstallerLog_" + std::to_string(now - 86400) + ".txt", true},   // exactly a day
        {"QuorbixInstallerLog_" + std::to_string(now - 86401) + ".txt", false},  // a second more
        {"QuorbixInstallerLog_" + std::to_string(now + 500) + ".txt", true},
        {"QuorbixInstallerLog_0.txt", false},
        {"QuorbixInstallerLog_-5.txt", false},
        {"QuorbixInstallerLog_.txt", false},                  // no number
        {"QuorbixInstallerLog_abc.txt", false},
        {"QuorbixInstaller.txt", false},
        {"QuorbixInstallerReadme.txt", false},
        {"QuorbixInstallerLog_0x6553F100.txt", false},       // decimal only: 0
        {"QuorbixInstallerLog_0" + std::to_string(now) + ".txt", true},  // not octal
        {"QuorbixInstallerLog_99999999999999999999999.txt", false},       // does not fit
        {"QuorbixInstallerLog_" + std::to_string(now) + "_copy.txt", true},
        {"QuorbixInstallerLog_1.log", true},                 // not a .txt
        {"quorbixinstallerlog_1.txt", true},                 // other case
        {"OtherLog_1.txt", true},
    };
    TempDir dir;
    for (const Case& c : cases)
        WriteFileOrDie(dir.File(c.name), "x\n");
    // True here, whereas NothingToFind shows false for a missing folder, an empty one and one
    // holding only unrelated files.
    EXPECT_TRUE(DeleteOldLogs(dir.Path(), now));
    for (const Case& c : cases)
        EXPECT_EQ(Exists(dir.File(c.name)), c.kept) << c.name;
}

TEST(OldLogs, NothingToFind)
{
    TempDir dir;
    EXPECT_FALSE(DeleteOldLogs(dir.File("missing"), 1700000000));
    EXPECT_FALSE(DeleteOldLogs(dir.Path(), 1700000000));
    WriteFileOrDie(dir.File("unrelated.txt"), "x");
    EXPECT_FALSE(DeleteOldLogs(dir.Path(), 1700000000));
    EXPECT_TRUE(Exists(dir.File("unrelated.txt")));
}

TEST(OldLogs, FoldersAndLinkTargetsAreLeftAlone)
{
    TempDir dir;
    TempDir elsewhere;
    // A folder with an old-log name must survive, while a link with such a name is removed without
    // touching the file it points at.
    ASSERT_EQ(mkdir(dir.File("QuorbixInstallerLog_1.txt").c_str(), 0700), 0);
    WriteFileOrDie(elsewhere.File("precious.txt"), "keep");
    ASSERT_EQ(symlink(elsewhere.File("precious.txt").c_str(), dir.File("QuorbixInstallerLog_2.txt").c_str()), 0);
    // The result is not checked; only what remains on disk matters here.
    DeleteOldLogs(dir.Path(), 1700000000);
    EXPECT_TRUE(Exists(dir.File("QuorbixInstallerLog_1.txt")));
    EXPECT_FALSE(Exists(dir.File("QuorbixInstallerLog_2.txt")));  // the old link itself goes
    EXPECT_EQ(ReadFileOrEmpty(elsewhere.File("precious.txt")), "keep");
}

} // namespace
