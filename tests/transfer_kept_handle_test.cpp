// A kept handle: one control connection for many operations, no repeated folder change or
// transfer type, the last reply line, and the handle rule for operations without reuse.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "transfer/transfer_session.h"

namespace {

// Each test gets a fresh FTP server and session. SetUp creates site/lib under the server home so
// that folder changes into site and site/lib can succeed.
class KeptHandle : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        std::filesystem::create_directories(server.HomePath("site/lib"));
    }
    FtpServer server;
    CTransferSession session;
};

TEST_F(KeptHandle, ManyOperationsShareOneConnection)
{
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_TRUE(session.HasHandle());
    // The last reply stays empty until a command has gone out on the handle.
    EXPECT_EQ(session.GetLastFTPResponse(), ""); // nothing sent yet
    const std::string base = server.Url("/site/");
    // The final true asks to reuse the kept handle; without CreateHandle such a call fails, as
    // tested further below.
    EXPECT_EQ(session.FTPMkDir(base.c_str(), "new", true), 0);
    EXPECT_EQ(session.PutData((base + "a.php").c_str(), "a", 1, true, true), 0);
    EXPECT_EQ(session.PutData((base + "b.php").c_str(), "b", 1, true, true), 0);
    MemorySource source("c");
    EXPECT_EQ(session.PutFile((base + "c.php").c_str(), &source, nullptr, 1, true), 0);
    EXPECT_EQ(session.PutData((base + "lib/d.php").c_str(), "d", 1, true, true), 0);
    EXPECT_EQ(session.FTPSendCommands(base.c_str(), {"NOOP"}, true), 0);
    ASSERT_TRUE(session.DestroyHandle());
    EXPECT_FALSE(session.HasHandle());

    // All six operations share one connection and a single login.
    EXPECT_EQ(server.SessionCount(), 1);
    EXPECT_EQ(server.CountCommands("USER"), 1);
    // Work in the same folder sends no folder change; another folder on the kept connection costs
    // a change back to the login folder and one into the new folder.
    std::vector<std::string> lines = server.CommandLines();
    std::vector<std::string> cwds;
    for (const std::string& line : lines) {
        if (line.rfind("CWD", 0) == 0)
            cwds.push_back(line);
    }
    // Trace of the five CWD lines: the mkdir goes into site (CWD site). a.php, b.php and c.php are
    // in the same folder and need no change. lib/d.php costs "CWD /" and then "CWD site/lib". The
    // NOOP at base costs "CWD /" and then "CWD site".
    EXPECT_EQ(cwds, (std::vector<std::string>{"CWD site", "CWD /", "CWD site/lib", "CWD /", "CWD site"}));
    // The transfer type is sent once for all four uploads on the kept connection.
    EXPECT_EQ(server.CountCommands("TYPE"), 1);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("site/lib/d.php")), "d");
}

// Once the connection is in site, asking for site again needs no command and still returns 0.
// "site/" with a trailing slash counts as the same folder, so only one CWD is sent.
TEST_F(KeptHandle, FolderRequestThatNeedsNoCommandSucceeds)
{
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "site", true), 0);
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "site", true), 0);
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "site/", true), 0);
    session.DestroyHandle();
    EXPECT_EQ(server.SessionCount(), 1);
    EXPECT_EQ(server.CountCommands("CWD"), 1);
}

// Making a folder that already exists fails with code 21. The kept handle then holds the server's
// last reply line, a 550 ending in CRLF, and DestroyHandle clears it.
TEST_F(KeptHandle, LastReplyLineOfAFailedCommand)
{
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "site", true), 21);
    wxString reply = session.GetLastFTPResponse();
    EXPECT_TRUE(reply.StartsWith("550 ")) << reply;
    EXPECT_TRUE(reply.EndsWith("\r\n")) << reply;
    session.DestroyHandle();
    EXPECT_EQ(session.GetLastFTPResponse(), "");
}

// Asking for reuse while no kept handle exists returns 2 before connecting, so the server logs no
// commands at all.
TEST_F(KeptHandle, ReuseWithoutAKeptHandleFailsToStart)
{
    std::string out;
    EXPECT_EQ(session.FTPList(server.Url("/").c_str(), out, -1, true), 2);
    EXPECT_TRUE(server.CommandLines().empty());
}

// GetURL without reuse opens a connection of its own and leaves the kept handle in place, which
// gives two sessions and two logins in all.
TEST_F(KeptHandle, OperationWithoutReuseLeavesTheKeptHandleAlone)
{
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "site", true), 0);
    std::string out;
    EXPECT_EQ(session.GetURL(server.Url("/").c_str(), out, false), 0); // a handle of its own
    EXPECT_TRUE(session.HasHandle());
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "site/lib", true), 0);
    session.DestroyHandle();
    EXPECT_EQ(server.SessionCount(), 2);
    EXPECT_EQ(server.CountCommands("USER"), 2);
}

// A second CreateHandle drops the first connection instead of reusing it, so the second folder
// change logs in anew and the server counts two sessions.
TEST_F(KeptHandle, SecondCreateHandleReplacesTheFirst)
{
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "site", true), 0);
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.FTPChDir(server.Url("/").c_str(), "site", true), 0);
    session.DestroyHandle();
    EXPECT_EQ(server.SessionCount(), 2);
}

} // namespace
