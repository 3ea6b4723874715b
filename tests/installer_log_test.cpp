// The run's log file: time stamps, blank lines, reading it back, viewing a copy, masked logins.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/installer_log.h"
#include "engine/shell_open.h"
#include "tests/support/recording_opener.h"
#include "tests/support/test_util.h"

namespace {

const std::regex kStamp(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] )");

TEST(InstallerLog, LinesAreStampedUnlessBlank)
{
    TempDir dir;
    CInstallerLog log;
    ASSERT_TRUE(log.Open(dir.File("QuorbixInstallerLog_1.txt")));
    EXPECT_EQ(log.GetPath(), wxString(dir.File("QuorbixInstallerLog_1.txt")));

    struct Case {
        std::string text;
        bool stamped;
    };
    const Case cases[] = {
        {"Package name:\t\tDemo\n", true}, {"\n", false}, {"\n\n", false},
        {"   ", false},                    {" \t \n", false}, {"  padded  \n", true},
        {"no line end", true},
    };
    std::string expected;
    for (const Case& c : cases) {
        log.WriteLine(c.text);
        std::string all;
        ASSERT_TRUE(log.ReadAll(all));
        ASSERT_GE(all.size(), expected.size());
        std::string added = all.substr(expected.size());
        if (c.stamped) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(added, m, kStamp, std::regex_constants::match_continuous)) << added;
            EXPECT_EQ(added.substr(m.length()), c.text);
        } else {
            EXPECT_EQ(added, c.text);
        }
        expected = all;
    }
    log.WriteString(wxString::FromUTF8("wide caf\xC3\xA9\n"));
    wxString text;
    ASSERT_TRUE(log.ReadAll(text));
    EXPECT_TRUE(text.EndsWith(wxString::FromUTF8("wide caf\xC3\xA9\n")));
}

TEST(InstallerLog, ReopeningReplacesTheFile)
{
    TempDir dir;
    WriteFileOrDie(dir.File("log.txt"), "old content\n");
    CInstallerLog log;
    ASSERT_TRUE(log.Open(dir.File("log.txt")));
    log.WriteLine("\n");
    EXPECT_EQ(ReadFileOrEmpty(dir.File("log.txt")), "\n");
    struct stat info;
    ASSERT_EQ(stat(dir.File("log.txt").c_str(), &info), 0);
}

TEST(InstallerLog, ClosedLogDropsLinesAndCannotBeReadOrViewed)
{
    TempDir dir;
    CInstallerLog log;
    log.WriteLine("dropped\n");
    std::string all = "stale";
    EXPECT_FALSE(log.ReadAll(all));
    EXPECT_TRUE(all.empty());
    RecordingOpener opener;
    EXPECT_FALSE(log.View(opener));
    EXPECT_TRUE(opener.opened.empty());

    EXPECT_FALSE(log.Open(dir.File("missing/folder/log.txt")));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.View(opener));
    EXPECT_TRUE(opener.opened.empty());
}

TEST(InstallerLog, ViewOpensAPrivateCopy)
{
    TempDir dir;
    TempDir tmp;
    CInstallerLog log;
    ASSERT_TRUE(log.Open(dir.File("QuorbixInstallerLog_5.txt")));
    std::string big;
    for (int i = 0; i < 500; ++i)
        big += "line " + std::to_string(i) + " of the log\n";
    log.WriteLine(big);

    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    RecordingOpener opener;
    const bool viewed = log.View(opener);
    const bool viewed_again = log.View(opener);
    if (old_tmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");

    ASSERT_TRUE(viewed);
    ASSERT_TRUE(viewed_again);
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_NE(opener.opened[0], opener.opened[1]);  // a new file each time, never a fixed name
    for (const wxString& opened : opener.opened) {
        const std::string copy = opened.utf8_string();
        EXPECT_EQ(copy.rfind(tmp.Path() + "/", 0), 0u) << copy;
        EXPECT_EQ(copy.substr(copy.size() - 4), ".txt");
        std::string all;
        ASSERT_TRUE(log.ReadAll(all));
        EXPECT_EQ(ReadFileOrEmpty(copy), all);
        struct stat info;
        ASSERT_EQ(stat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    opener.result = false;
    EXPECT_FALSE(log.View(opener));  // a failed open is reported
}

TEST(InstallerLog, LoginsInAddressesAreMasked)
{
    TempDir dir;
    CInstallerLog log;
    ASSERT_TRUE(log.Open(dir.File("log.txt")));
    log.WriteLine("GET http://admin:s3cret@www.example.org/work/helper.php?cmd=ping failed\n");
    log.WriteString("PutFile ftp://joe%2Ed:p%40ss@ftp.example.org:21/dir/a.php: Login denied\n");
    log.WriteString("ftp://ftp.example.org:21/public_html (no login)\n");
    std::string all;
    ASSERT_TRUE(log.ReadAll(all));
    EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
    EXPECT_EQ(all.find("admin"), std::string::npos) << all;
    EXPECT_EQ(all.find("p%40ss"), std::string::npos) << all;
    EXPECT_NE(all.find("GET http://***@www.example.org/work/helper.php?cmd=ping failed\n"), std::string::npos);
    EXPECT_NE(all.find("PutFile ftp://***@ftp.example.org:21/dir/a.php: Login denied\n"), std::string::npos);
    EXPECT_NE(all.find("ftp://ftp.example.org:21/public_html (no login)\n"), std::string::npos);
}

TEST(InstallerLog, LogFileIsPrivateToTheUser)
{
    TempDir dir;
    CInstallerLog log;
    ASSERT_TRUE(log.Open(dir.File(LogFileName(1700000000).utf8_string())));
    EXPECT_EQ(LogFileName(1700000000), "QuorbixInstallerLog_1700000000.txt");
    struct stat info;
    ASSERT_EQ(stat(dir.File("QuorbixInstallerLog_1700000000.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

// The log's name can be foretold and its folder may be shared: whatever someone put at that name
// (a link to a file of the user's, a second name of such a file) is never opened, written or
// emptied; the log then stays closed. Only a plain file of the user's own is replaced.
TEST(InstallerLog, NeverWritesThroughWhatIsPlantedAtItsName)
{
    TempDir dir;
    WriteFileOrDie(dir.File("precious.txt"), "the user's file");
    const std::string name = dir.File(LogFileName(1700000000).utf8_string());
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a file", [&] { ASSERT_EQ(symlink(dir.File("precious.txt").c_str(), name.c_str()), 0); }},
        {"a link to a missing file", [&] { ASSERT_EQ(symlink(dir.File("new.txt").c_str(), name.c_str()), 0); }},
        {"a second name of a file", [&] { ASSERT_EQ(link(dir.File("precious.txt").c_str(), name.c_str()), 0); }},
        {"a folder", [&] { ASSERT_EQ(mkdir(name.c_str(), 0700), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        CInstallerLog log;
        EXPECT_FALSE(log.Open(name));
        EXPECT_FALSE(log.IsOpen());
        log.WriteLine("a line with a host and a user\n");
        EXPECT_EQ(ReadFileOrEmpty(dir.File("precious.txt")), "the user's file");
        EXPECT_FALSE(std::filesystem::exists(dir.File("new.txt")));
        std::filesystem::remove(name);
    }
    // Once the log is open, a link put in its place is not read for the error report.
    CInstallerLog log;
    ASSERT_TRUE(log.Open(name));
    log.WriteLine("the log's own line\n");
    std::string text;
    ASSERT_TRUE(log.ReadAll(text));
    EXPECT_NE(text.find("the log's own line"), std::string::npos);
    std::filesystem::remove(name);
    ASSERT_EQ(symlink(dir.File("precious.txt").c_str(), name.c_str()), 0);
    EXPECT_FALSE(log.ReadAll(text));
    EXPECT_EQ(text, "");
}

} // namespace
