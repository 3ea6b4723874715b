// The test FTP server's fault rules, seen through the transfer session: a reply code for a
// command, a dropped connection, a reply followed by the end of the session, a lost reply, a
// delay (and the reply time-out it trips), a held command, a full disk in the middle of an
// upload, a server that goes down and the connection limit, with the result codes this libcurl
// reports.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "tests/support/server_process.h"
#include "transfer/transfer_session.h"

namespace {

class FaultRules : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        WriteFileOrDie(server.HomePath("f.txt"), "abc");
    }
    FtpServer server;
    CTransferSession session;
    std::string out;
};

TEST_F(FaultRules, ReplyCodeForACommand)
{
    server.SetRules({FtpRule::Reply("CWD", 550, "No such folder.")});
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "anything", false), 9);
    server.SetRules({FtpRule::Reply("RETR", 450, "Busy.")});
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 19);
    EXPECT_EQ(session.GetResponseCode(), 450);
}

TEST_F(FaultRules, ReplyRuleMatchesArgumentAndUser)
{
    server.SetRules({FtpRule::Reply("MKD", 553, "Refused.").Match("bad").ForUser("user")});
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "bad", false), 21);
    EXPECT_EQ(session.GetResponseCode(), 553);
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "good", false), 0);
}

TEST_F(FaultRules, WithArgumentMatchesTheWholeArgumentOnly)
{
    server.SetRules({FtpRule::Reply("MKD", 553, "Refused.").WithArgument("a/")});
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "a", false), 21);
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "ab", false), 0);
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "ab/a", false), 0);
}

// A rule on the path that a command names, from the folder the session is in.
TEST_F(FaultRules, InPathMatchesThePathFromTheSessionsFolder)
{
    ASSERT_EQ(session.FTPMkDir(server.Url("/").c_str(), "lib", false), 0);
    WriteFileOrDie(server.HomePath("lib/a.php"), "a");
    WriteFileOrDie(server.HomePath("b.php"), "b");
    server.SetRules({FtpRule::Reply("RNFR", 550, "Not here.").InPath("/lib/")});
    EXPECT_EQ(session.FTPRename(server.Url("/lib/").c_str(), "a.php", "c.php", false), 21);
    EXPECT_EQ(session.FTPRename(server.Url("/").c_str(), "lib/a.php", "lib/c.php", false), 21);
    EXPECT_EQ(session.FTPRename(server.Url("/").c_str(), "b.php", "lib.php", false), 0);
}

TEST_F(FaultRules, SkipLetsTheFirstCommandsThrough)
{
    server.SetRules({FtpRule::Reply("MKD", 550).Skip(1).Times(1)});
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "one", false), 0);
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "two", false), 21);
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "three", false), 0);
}

TEST_F(FaultRules, DroppedConnectionIsAReceiveError)
{
    server.SetRules({FtpRule::Drop("LIST")});
    EXPECT_EQ(session.FTPList(server.Url("/").c_str(), out, -1, false), 56);
    EXPECT_NE(TransferErrorText(56).Find("A data transfer error occured."), wxNOT_FOUND);
    server.SetRules({FtpRule::Drop("USER")});
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 56);
}

// The server ends the session after its answer: the next command needs a new connection.
TEST_F(FaultRules, ReplyAndCloseAnswersThenEndsTheSession)
{
    server.SetRules({FtpRule::ReplyAndClose("CWD", 550, "No such folder.").Times(1)});
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "nothere", true), 9);
    EXPECT_TRUE(session.GetLastFTPResponse().StartsWith("550 No such folder."));
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 0);
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "made", true), 0);
    EXPECT_EQ(server.SessionCount(), 3);
    session.DestroyHandle();
}

// The command runs and its reply never comes: the connection ends instead.
TEST_F(FaultRules, LostReplyLeavesTheCommandDone)
{
    server.SetRules({FtpRule::LoseReply("MKD")});
    EXPECT_EQ(session.FTPSendCommands(server.Url("/").c_str(), {"MKD made"}, false), 56);
    EXPECT_TRUE(std::filesystem::is_directory(server.HomePath("made")));
}

TEST_F(FaultRules, DelayWithinTheReplyTimeOutSucceeds)
{
    server.SetRules({FtpRule::Delay("MKD", 0.3)});
    session.response_timeout = 10;
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "slow", false), 0);
}

TEST_F(FaultRules, SilentServerTripsTheReplyTimeOut)
{
    server.SetRules({FtpRule::Delay("MKD", 30)});
    session.response_timeout = 1;
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "slow", false), 28);
    // Not sent again on a fresh connection: that would keep the caller waiting for the whole
    // time-out once more.
    EXPECT_EQ(server.CountCommands("MKD"), 1);
    EXPECT_TRUE(session.ServerWentSilent());
}

TEST_F(FaultRules, HoldKeepsTheCommandUntilTheRulesAreReplaced)
{
    server.SetRules({FtpRule::Hold("MKD").Match("held")});
    std::atomic<int> result{-1};
    std::thread client([&] {
        CTransferSession other;
        result = other.FTPMkDir(server.Url("/").c_str(), "held", false);
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.CountCommands("MKD held") == 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.CountCommands("MKD held"), 1);
    // The rest of the server answers meanwhile; the held command has not run.
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "free", false), 0);
    EXPECT_EQ(result.load(), -1);
    EXPECT_FALSE(std::filesystem::exists(server.HomePath("held")));
    server.SetRules({});
    client.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(server.HomePath("held")));
}

TEST_F(FaultRules, DiskFullInTheMiddleOfAnUpload)
{
    server.SetRules({FtpRule::DiskFull("STOR", 1000)});
    std::string body(100000, 'z');
    EXPECT_EQ(session.PutData(server.Url("/big").c_str(), body.data(), int(body.size()), false, false), 18);
    EXPECT_EQ(session.GetResponseCode(), 426);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("big")).size(), 1000u);
}

TEST_F(FaultRules, GoDownEndsTheServerAtItsCommand)
{
    server.SetRules({FtpRule::GoDown("MKD").Match("down")});
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "up", false), 0);
    EXPECT_NE(session.FTPMkDir(server.Url("/").c_str(), "down", false), 0);
    EXPECT_TRUE(server.WaitForEnd(10));
    EXPECT_EQ(server.Pid(), -1);
    EXPECT_FALSE(PortAccepts(server.Port()));
    EXPECT_FALSE(std::filesystem::exists(server.HomePath("down")));
    // Back without the rule, the server runs the command.
    server.SetRules({});
    server.Restart();
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "down", false), 0);
}

TEST(FaultRuleLimit, ConnectionsBeyondTheLimitGet421)
{
    GlobalTransferInit();
    FtpServer::Options options;
    options.max_cons_per_ip = 2;
    FtpServer server(options);
    CTransferSession a, b, c;
    ASSERT_TRUE(a.CreateHandle());
    ASSERT_TRUE(b.CreateHandle());
    ASSERT_TRUE(c.CreateHandle());
    EXPECT_EQ(a.FTPChDir(server.Url("/").c_str(), "", true), 0);
    EXPECT_EQ(b.FTPChDir(server.Url("/").c_str(), "", true), 0);
    EXPECT_EQ(c.FTPChDir(server.Url("/").c_str(), "", true), 28);
    EXPECT_EQ(c.GetResponseCode(), 421);
    EXPECT_NE(c.GetLastFTPResponse().Find("421"), wxNOT_FOUND);
    a.DestroyHandle();
    b.DestroyHandle();
    c.DestroyHandle();
}

TEST(FaultRuleUsers, PermissionsComeFromTheServer)
{
    GlobalTransferInit();
    FtpServer::Options options;
    options.users = {FtpUser{"user", "secret"}, FtpUser{"lister", "pw", "el"}, FtpUser{"jailed", "pw", "elradfmwMT", "jail"}};
    FtpServer server(options);
    WriteFileOrDie(server.HomePath("top.txt"), "top");
    CTransferSession session;
    std::string out;
    // "el" may list but not read.
    EXPECT_EQ(session.FTPList(server.Url("/", "lister", "pw").c_str(), out, -1, false), 0);
    EXPECT_NE(session.GetURL(server.Url("/top.txt", "lister", "pw").c_str(), out, false), 0);
    // A user's home is its root.
    EXPECT_EQ(session.PutData(server.Url("/in.txt", "jailed", "pw").c_str(), "j", 1, false, false), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("jail/in.txt")), "j");
    EXPECT_EQ(session.GetURL(server.Url("/top.txt", "jailed", "pw").c_str(), out, false), 78);
}

} // namespace
