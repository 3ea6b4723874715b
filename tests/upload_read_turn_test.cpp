// The turns at the package stream of an upload pass: a small file's bytes are read at its turn
// before anything is done about the file on the server, so that the next file's turn never waits
// for this file's commands. Here the move aside of a file from before the run is held by the
// server: the next file of the package still goes up meanwhile. (When the turn waited for the
// move, every file behind a file in the way waited for its RNFR and RNTO, and installing over an
// existing installation took twice the time the commands need.)
// ctest-labels: tsan
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/job_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/tar_members.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

class ReadTurn : public JobFixture {};

// Waits (bounded) until the server has received a command line that starts with prefix.
bool ServerGot(const FtpServer& server, const std::string& prefix, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (server.CountCommands(prefix) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(ReadTurn, ANextFileGoesUpWhileAFileInTheWayIsBeingMovedAside)
{
    FtpServer::Options options;
    options.rules = {FtpRule::Hold("RNFR").Match("a.php")};
    FtpServer server(options);
    fs::create_directories(server.HomePath("sample-notes"));
    WriteFileOrDie(server.HomePath("sample-notes/a.php"), "the user's a");

    const std::vector<CTarMember> members = {TarFolder("pkg/"), TarFile("pkg/a.php", "<?php // new a"),
                                             TarFile("pkg/b.php", "<?php // b"), TarFile("pkg/c.php", "<?php // c")};
    ASSERT_NO_FATAL_FAILURE(UseArchiveBytes(GzipCompress(UstarArchive(members), 1)));
    GlobalTransferInit();
    installer->SetRemote(true);
    installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
    installer->SetFTPPort(server.Port());
    installer->SetWorkFolderName("qvt-work-dir-5");
    installer->SetMultiConnection(true);
    installer->SetConnectionCount(2);
    CServerCaps caps = installer->GetServerCaps();
    caps.overwrite_ok = true;
    caps.rename_ok = true;
    installer->SetServerCaps(caps);

    Mark();
    installer->StartUpload();
    ASSERT_TRUE(ServerGot(server, "RNFR", kWaitSeconds)) << LogText();
    // The move of a.php is held; b.php, the next file, goes up on the other connection.
    EXPECT_TRUE(ServerGot(server, "STOR b.php", kWaitSeconds / 2)) << LogText();
    EXPECT_EQ(server.CountCommands("RNTO"), 0);
    server.SetRules({});
    ASSERT_TRUE(WaitForTasks());

    EXPECT_EQ(LinesStartingWith("state 1 ''").size(), 1u) << LogText();
    EXPECT_TRUE(LinesStartingWith("message").empty()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/a.php")), "<?php // new a");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.a.kept-qvt-work-dir-5.php")), "the user's a");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/b.php")), "<?php // b");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/c.php")), "<?php // c");
}

}  // namespace
