// A stop in the middle of each road of the loader installation ends the task promptly, without a
// message or a state report, and the roll-back then leaves the target as it was before the
// installation.
// ctest-labels: tsan
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/loader_site_fixture.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// A loader archive that does not shrink in compression, so that a slow download takes a while.
std::string BigLoaderArchive()
{
    std::string noise(150000, '\0');
    unsigned x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    CTarMember folder;
    folder.name = "quorbix/";
    folder.type = '5';
    folder.mode = 0755;
    CTarMember loader;
    loader.name = "quorbix/quorbix_loader.so";
    loader.data = noise;
    CTarMember encoded;
    encoded.name = "quorbix/quorbix-encoded-file.php";
    encoded.data = EncodedFileScript("success");
    return TarGz({folder, encoded, loader});
}

bool WaitUntil(const std::function<bool()>& done, double seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Stops the task and checks that it ended at once and said nothing more.
void StopAndCheck(LoaderTarget& t, size_t from)
{
    const auto start = std::chrono::steady_clock::now();
    RunBounded("StopTask", [&] { t.installer->StopTask(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(t.WaitForTasks(10));
    EXPECT_EQ(t.Reports(from), "");
}

TEST(LoaderStop, DuringEachRoadThenARollBack)
{
    struct Case {
        const char* what;
        bool remote;
        bool server_to_server;
    } cases[] = {
        {"server to server", true, true},
        {"through this computer", true, false},
        {"local", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderTarget t(c.remote);
        CServerCaps caps = t.installer->GetServerCaps();
        caps.can_write = c.server_to_server;
        t.installer->SetServerCaps(caps);
        t.primary.SetArchive(BigLoaderArchive());
        t.primary.SetFaults(R"({"dl_pause_ms": 100, "dl_piece": 4096})");
        const size_t from = t.listener.Lines().size();
        t.installer->StartLoaderInstall();
        // Stopped while the archive comes in.
        ASSERT_TRUE(WaitUntil([&] {
            for (const std::string& line : t.listener.Lines())
                if (line.rfind("progress 5 0 ", 0) == 0 && line.rfind("progress 5 0 0 ", 0) != 0)
                    return true;
            return false;
        })) << t.Log();
        StopAndCheck(t, from);
        EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
        EXPECT_EQ(t.Tree(), t.before) << t.Log();
        if (c.server_to_server) {
            EXPECT_NE(t.WebRequests().find("qvt-config.php?cmd=delete-files&paths=127.0.0.1.tmp"), std::string::npos)
                << t.WebRequests();
        }
    }
}

TEST(LoaderStop, DuringTheUploadOfALoaderFile)
{
    LoaderTarget t(true);
    CServerCaps caps = t.installer->GetServerCaps();
    caps.can_write = false;
    t.installer->SetServerCaps(caps);
    t.primary.SetArchive(BigLoaderArchive());
    t.ftp->SetRules({FtpRule::Hold("STOR").Match("quorbix_loader.so")});
    const size_t from = t.listener.Lines().size();
    t.installer->StartLoaderInstall();
    ASSERT_TRUE(WaitUntil([&] { return t.ftp->CountCommands("STOR quorbix_loader.so") == 1; })) << t.Log();
    StopAndCheck(t, from);
    t.ftp->SetRules({});
    EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
    EXPECT_EQ(t.Tree(), t.before) << t.Log();
}

TEST(LoaderStop, WhileAQuestionWaits)
{
    LoaderTarget t(false);
    t.primary.SetFaults(R"({"test": "no"})");
    t.secondary.SetFaults(R"({"test": "no"})");
    // The question stays open: nobody answers it.
    t.listener.on_message = nullptr;
    const size_t from = t.listener.Lines().size();
    t.installer->StartLoaderInstall();
    ASSERT_TRUE(t.listener.WaitFor("message 5"));
    RunBounded("StopTask", [&] { t.installer->StopTask(); });
    EXPECT_TRUE(t.WaitForTasks(10));
    const std::string reports = t.Reports(from);
    EXPECT_EQ(reports.find("message"), 0u);
    EXPECT_EQ(reports.find("message", 1), std::string::npos) << reports;
    EXPECT_EQ(reports.find("state"), std::string::npos) << reports;
    EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
    EXPECT_EQ(t.Tree(), t.before);
}

}  // namespace

namespace {

// A pause (the wizard's Cancel asking whether to quit) never waits for an FTP command that has no
// check point; the task stops at its next one, and goes on when resumed.
TEST(LoaderStop, APauseDuringFolderCommandsDoesNotWaitForThem)
{
    LoaderTarget t(true);
    CServerCaps caps = t.installer->GetServerCaps();
    caps.can_write = false;
    t.installer->SetServerCaps(caps);
    t.ftp->SetRules({FtpRule::Delay("MKD", 3).Match("quorbix")});
    const size_t from = t.listener.Lines().size();
    t.installer->StartLoaderInstall();
    ASSERT_TRUE(WaitUntil([&] { return t.ftp->CountCommands("MKD sample-notes/quorbix") >= 1; })) << t.Log();
    const auto start = std::chrono::steady_clock::now();
    RunBounded("PauseTask", [&] { t.installer->PauseTask(); });
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    // Held: the download host is not asked while the pause lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(t.primary.Count("cmd=test"), 0);
    RunBounded("ResumeTask", [&] { t.installer->ResumeTask(); });
    EXPECT_TRUE(t.WaitForTasks());
    EXPECT_EQ(t.Reports(from), "state 5 ''\n") << t.Log();
    EXPECT_EQ(t.LoaderTree(), LoaderArchiveItems());
}

}  // namespace
