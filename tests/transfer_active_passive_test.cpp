// The process-wide passive/active switch: passive by default, active (EPRT on the control
// connection's address) while the switch is on, for every operation that opens a data connection.
#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "transfer/transfer_session.h"

namespace {

class ActivePassive : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        SetFTPActiveMode(false);
        WriteFileOrDie(server.HomePath("f.txt"), "abc");
    }
    void TearDown() override { SetFTPActiveMode(false); }
    FtpServer server;
    CTransferSession session;
    std::string out;
};

TEST_F(ActivePassive, SwitchReturnsThePreviousValue)
{
    EXPECT_FALSE(FTPActiveMode);
    EXPECT_FALSE(SetFTPActiveMode(true));
    EXPECT_TRUE(FTPActiveMode);
    EXPECT_TRUE(SetFTPActiveMode(false));
    EXPECT_FALSE(FTPActiveMode);
}

TEST_F(ActivePassive, PassiveByDefault)
{
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 0);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(server.CountCommands("EPSV"), 1);
    EXPECT_EQ(server.CountCommands("EPRT"), 0);
}

TEST_F(ActivePassive, EveryDataOperationFollowsTheActiveSwitch)
{
    SetFTPActiveMode(true);
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 0);
    EXPECT_EQ(session.GetURLWithProgress(server.Url("/f.txt").c_str(), nullptr, out, true), 0);
    EXPECT_EQ(session.FTPList(server.Url("/").c_str(), out, -1, true), 0);
    EXPECT_NE(out.find("f.txt"), std::string::npos);
    EXPECT_EQ(session.PutData(server.Url("/d.txt").c_str(), "d", 1, false, true), 0);
    MemorySource source("file");
    EXPECT_EQ(session.PutFile(server.Url("/e.txt").c_str(), &source, nullptr, 4, true), 0);
    session.DestroyHandle();
    EXPECT_EQ(server.CountCommands("EPRT"), 5);
    EXPECT_EQ(server.CountCommands("EPSV"), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("e.txt")), "file");
}

TEST_F(ActivePassive, ServerWithoutPassiveModeNeedsActive)
{
    server.SetRules(NoPassiveRules());
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 13);
    SetFTPActiveMode(true);
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 0);
    EXPECT_EQ(out, "abc");
}

TEST_F(ActivePassive, ServerRefusingActiveMode)
{
    server.SetRules({FtpRule::Reply("EPRT", 500), FtpRule::Reply("PORT", 500)});
    SetFTPActiveMode(true);
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 30);
    SetFTPActiveMode(false);
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 0);
}

TEST_F(ActivePassive, SilentServerAfterEprtTimesOut)
{
    server.SetRules({FtpRule::Delay("RETR", 30)});
    SetFTPActiveMode(true);
    session.response_timeout = 1;
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, false), 28);
    EXPECT_EQ(server.CountCommands("EPRT"), 1);
}

TEST_F(ActivePassive, FolderAndCommandOperationsOpenNoDataConnection)
{
    SetFTPActiveMode(true);
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "m", false), 0);
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "m", false), 0);
    EXPECT_EQ(server.CountCommands("EPRT"), 0);
    EXPECT_EQ(server.CountCommands("EPSV"), 0);
    EXPECT_EQ(server.CountCommands("LIST"), 0);
}

} // namespace
