// Which folders are the run's own: an upload whose FTP server goes down in the middle and comes
// back, retried with fewer connections as the actions page does, then the roll-back. The package
// folder was there before the run (empty, or holding a file of the user's): it stays, and
// everything the run made goes; the roll-back reports success exactly then. Once on the test
// server and once on proftpd, which answers in its own words.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/job_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/proftpd_server.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// The package file at whose upload the server goes down: the run has made every folder by then,
// sent most files and has the rest on their way.
const char kDownAtFile[] = "sample-notes/lib/l6.php";

class FolderOwnership : public JobFixture {
public:
    void SetUp() override
    {
        JobFixture::SetUp();
        GlobalTransferInit();
        // Folders at three depths, so that every pass makes folders after the server is back.
        for (int i = 0; i < 12; ++i) {
            const std::string n = std::to_string(i);
            AppFile("f" + n + ".php", "<?php // " + n);
            AppFile("lib/l" + n + ".php", "<?php // lib " + n);
            AppFile("lib/deep/d" + n + ".txt", "deep " + n);
        }
        BuildPackage("tar.gz");
    }

    // One upload task to its end; true when it reported no message. After an error message the
    // task is resumed and stopped, as the actions page does before it starts the next try.
    // while_running, when given, is called at every look at the running task.
    bool Upload(RecordingListener& sink, int connections, const std::function<void()>& while_running = nullptr)
    {
        installer->SetListener(&sink);
        installer->SetMultiConnection(true);
        installer->SetConnectionCount(connections);
        const size_t before = sink.Lines().size();
        auto reported = [&] {
            const auto lines = sink.Lines();
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i].rfind("message", 0) == 0)
                    return true;
            return false;
        };
        installer->StartUpload();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
        while (installer->TaskCount() != 0 && !reported() && std::chrono::steady_clock::now() < end) {
            if (while_running)
                while_running();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (reported()) {
            RunBounded("resume and stop", [&] {
                installer->ResumeTask();
                installer->StopTask();
            });
        }
        EXPECT_TRUE(WaitForTasks());
        return !reported();
    }

    // The server's folder before the run, the upload killed in the middle, a retry with two
    // connections while the server is down, the server back, a retry with one connection, and
    // the roll-back: the tree is as before and the roll-back says so.
    template <class Server>
    void RunCase(Server& server, bool user_file)
    {
        SCOPED_TRACE(user_file ? "package folder with a file of the user's" : "empty package folder");
        fs::create_directories(server.HomePath("sample-notes"));
        if (user_file)
            WriteFileOrDie(server.HomePath("sample-notes/mine.txt"), "the user's own");
        fs::create_directories(server.HomePath("other"));
        const auto before = ReadTree(server.Home());
        UseFtpServer(server.Port());
        installer->SetPackageFolderName("sample-notes");

        // The server goes down as the upload of kDownAtFile begins. That upload ends only with
        // the server, so the server certainly goes while the upload runs.
        RecordingListener failing;
        EXPECT_FALSE(Upload(failing, 5, [&] { WhileUploading(server); })) << LogText();
        AfterUpload(server);
        ASSERT_EQ(server.Pid(), -1) << "the server was not stopped during the upload";
        // Halved, while the server is still down: the folders cannot be entered, and none of
        // them becomes the run's own for that.
        EXPECT_FALSE(Upload(failing, 2)) << LogText();

        ComeBack(server);
        RecordingListener sink;
        ASSERT_TRUE(Upload(sink, 1)) << Joined(sink.Lines()) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/deep/d11.txt")), "deep 11");
        if (user_file) {
            EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/mine.txt")), "the user's own");
        }

        EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
        EXPECT_EQ(Names(ReadTree(server.Home())), Names(before)) << LogText();
        if (user_file) {
            EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/mine.txt")), "the user's own");
        }
    }

    // How each server goes down at kDownAtFile. The test server does it itself, by its rule
    // (GoDownAtTheFile): nothing to do while the upload runs, and its ended process is reaped
    // after it (Pid() is -1 then). proftpd holds that upload (its held_store) and is stopped
    // once the file is there.
    static FtpServer::Options GoDownAtTheFile()
    {
        FtpServer::Options options;
        options.rules = {FtpRule::GoDown("STOR").Match(fs::path(kDownAtFile).filename().string())};
        return options;
    }
    static ProftpdServer::Options HoldTheFile()
    {
        ProftpdServer::Options options;
        options.held_store = kDownAtFile;
        return options;
    }
    static void WhileUploading(FtpServer&) {}
    static void WhileUploading(ProftpdServer& server)
    {
        if (server.Pid() != -1 && fs::exists(server.HomePath(kDownAtFile)))
            server.Stop();
    }
    static void AfterUpload(FtpServer& server) { server.WaitForEnd(kWaitSeconds); }
    static void AfterUpload(ProftpdServer&) {}
    // Back up for good: without the rule that took the test server down (proftpd comes back
    // without its hold by itself).
    static void ComeBack(FtpServer& server)
    {
        server.SetRules({});
        server.Restart();
    }
    static void ComeBack(ProftpdServer& server) { server.Restart(); }

    static std::vector<std::string> Names(const std::map<std::string, TreeItem>& tree)
    {
        std::vector<std::string> out;
        for (const auto& [name, item] : tree)
            out.push_back(name);
        return out;
    }
    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const std::string& line : lines)
            out += line + "\n";
        return out;
    }
};

TEST_F(FolderOwnership, AServerThatWentDownLeavesTheFolderFromBeforeToTheUser)
{
    for (const bool user_file : {false, true}) {
        FtpServer server(GoDownAtTheFile());
        RunCase(server, user_file);
        if (HasFailure())
            return;
        EndTestInstaller(installer);
        BuildPackage("tar.gz");
    }
}

TEST_F(FolderOwnership, OnProftpdAServerThatWentDownLeavesTheFolderFromBeforeToTheUser)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    for (const bool user_file : {false, true}) {
        ProftpdServer server(HoldTheFile());
        RunCase(server, user_file);
        if (HasFailure())
            return;
        EndTestInstaller(installer);
        BuildPackage("tar.gz");
    }
}

}  // namespace
