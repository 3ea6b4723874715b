// SITE chmod with the path quoted (the default) and bare: a server that takes the quotes as part
// of the name refuses the quoted form, and a caller falls back to the bare one.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "transfer/transfer_session.h"

namespace {

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class Chmod : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        QuoteChmodPath = true;
        std::filesystem::create_directories(server.HomePath("a b"));
        WriteFileOrDie(server.HomePath("a b/x.php"), "<?php");
        chmod(server.HomePath("a b/x.php").c_str(), 0644);
    }
    void TearDown() override { QuoteChmodPath = true; }
    FtpServer server;
    CTransferSession session;
};

TEST_F(Chmod, QuotedByDefault)
{
    EXPECT_TRUE(QuoteChmodPath);
    EXPECT_EQ(session.FTPSetPermission(server.Url("/").c_str(), "a b/x.php", "755", false), 21);
    EXPECT_TRUE(server.HasCommand("SITE chmod 755 \"a b/x.php\""));
    EXPECT_EQ(session.GetResponseCode(), 550);
    EXPECT_EQ(ModeOf(server.HomePath("a b/x.php")), 0644u);
    EXPECT_EQ(server.CountCommands("SITE"), 1); // a refused command is final
}

TEST_F(Chmod, BareAfterTheSwitchIsCleared)
{
    QuoteChmodPath = false;
    EXPECT_EQ(session.FTPSetPermission(server.Url("/").c_str(), "a b/x.php", "755", false), 0);
    EXPECT_TRUE(server.HasCommand("SITE chmod 755 a b/x.php"));
    EXPECT_EQ(ModeOf(server.HomePath("a b/x.php")), 0755u);
}

TEST_F(Chmod, FallbackFromQuotedToBareOnAKeptConnection)
{
    ASSERT_TRUE(session.CreateHandle());
    int r = session.FTPSetPermission(server.Url("/").c_str(), "a b/x.php", "700", true);
    if (r == 21) {
        QuoteChmodPath = false;
        r = session.FTPSetPermission(server.Url("/").c_str(), "a b/x.php", "700", true);
    }
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(QuoteChmodPath);
    EXPECT_EQ(ModeOf(server.HomePath("a b/x.php")), 0700u);
    EXPECT_EQ(server.SessionCount(), 1);
    session.DestroyHandle();
}

TEST_F(Chmod, RefusedWithoutThePermission)
{
    FtpServer::Options options;
    options.users = {FtpUser{"user", "secret", "elradfmw"}}; // no M
    FtpServer strict(options);
    WriteFileOrDie(strict.HomePath("f.php"), "x");
    QuoteChmodPath = false;
    EXPECT_EQ(session.FTPSetPermission(strict.Url("/").c_str(), "f.php", "777", false), 21);
    EXPECT_EQ(session.GetResponseCode(), 550);
}

TEST_F(Chmod, RunsInTheUrlsFolder)
{
    QuoteChmodPath = false;
    EXPECT_EQ(session.FTPSetPermission(server.Url("/a%20b/").c_str(), "x.php", "711", false), 0);
    EXPECT_TRUE(server.HasCommand("CWD a b"));
    EXPECT_EQ(ModeOf(server.HomePath("a b/x.php")), 0711u);
}

} // namespace
