// Which folders are the run's own: an upload whose FTP server goes down in the middle and comes
// back, retried with fewer connections as the actions page does, then the roll-back. The package
// folder was there before the run (empty, or holding a file of the user's): it stays, and
// everything the run made goes; the roll-back reports success exactly then. Once on the test
// server and once on proftpd, which answers in its own words.
#include <algorithm>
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

    // What becomes of the package's folder "lib" when the run cannot enter it: the server's
    // folder before the run (the package folder, with a file of the user's, and "lib" in it when
    // lib_there, with lib_content in a file of its own when not empty), an upload through one
    // connection under the rules set on the server beforehand (set_rules), after_upload (which
    // looks at the upload's commands and lifts the rules), the roll-back. The tree is as before
    // in every case: a folder that the run may have made is gone, one from before is there with
    // its contents. The roll-back sends RMD for "lib" exactly when the run may have made it
    // (lib_own).
    template <class Server>
    void RunLibCase(Server& server, bool lib_there, const std::string& lib_content, bool uploaded, bool lib_own,
                    const std::function<void()>& set_rules, const std::function<void()>& after_upload)
    {
        fs::create_directories(server.HomePath("sample-notes"));
        WriteFileOrDie(server.HomePath("sample-notes/notes.txt"), "the user's own");
        if (lib_there)
            fs::create_directories(server.HomePath("sample-notes/lib"));
        if (!lib_content.empty())
            WriteFileOrDie(server.HomePath("sample-notes/lib/mine.txt"), lib_content);
        const auto before = ReadTree(server.Home());
        UseFtpServer(server.Port());
        installer->SetPackageFolderName("sample-notes");
        set_rules();

        RecordingListener sink;
        EXPECT_EQ(Upload(sink, 1), uploaded) << Joined(sink.Lines()) << LogText();
        after_upload();
        server.ClearLog();
        const std::string result = Rollback();
        std::vector<std::string> removed;
        for (const std::string& line : server.CommandLines())
            if (line.rfind("RMD ", 0) == 0)
                removed.push_back(line);
        const bool lib_removed = std::find(removed.begin(), removed.end(), "RMD sample-notes/lib/") != removed.end();
        EXPECT_EQ(lib_removed, lib_own) << Joined(removed) << LogText();
        const auto after = ReadTree(server.Home());
        EXPECT_EQ(Names(after), Names(before)) << Joined(removed) << LogText();
        EXPECT_TRUE(after == before) << "a file's contents or a mode changed";
        EXPECT_EQ(result, "rollback-done 1") << LogText();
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

// The package's folder "lib" is the run's own only when the run's MKD for it went out and was
// not refused: answered with success, or not answered at all. A reply of 4xx says, as 5xx does,
// that nothing was made, and an MKD that never went out made nothing either.
TEST_F(FolderOwnership, OnlyAFolderWhoseMKDWentOutAndWasNotRefusedIsTheRunsOwn)
{
    // The folder from before may not be entered.
    const FtpRule no_entry = FtpRule::Reply("CWD", 550, "Permission denied.").WithArgument("sample-notes/lib");
    const auto mkd_reply = [&](int code, const char* text) {
        return std::vector<FtpRule>{no_entry, FtpRule::Reply("MKD", code, text).WithArgument("sample-notes/lib/")};
    };
    // Made, the reply lost; the next try hears that the folder is there.
    const std::vector<FtpRule> reply_lost = {FtpRule::LoseReply("MKD").WithArgument("sample-notes/lib/").Times(1)};
    // The server ends the session at the refused folder change and lets no new login in: the MKD
    // never goes out.
    const std::vector<FtpRule> login_refused = {
        FtpRule::ReplyAndClose("CWD", 550, "Permission denied.").WithArgument("sample-notes/lib"),
        FtpRule::Reply("PASS", 530, "Login incorrect.").Skip(1)};
    struct Case {
        const char* name;
        bool lib_there;
        const char* lib_content;
        std::vector<FtpRule> rules;
        bool uploaded;
        int mkd_sent;  // MKD commands for the folder that reached the server
        bool lib_own;
    } cases[] = {
        {"made", false, "", {}, true, 1, true},
        {"452 on MKD of a folder from before", true, "", mkd_reply(452, "Insufficient storage."), false, 1, false},
        {"452 on MKD of a folder from before with a file of the user's", true, "the user's own",
         mkd_reply(452, "Insufficient storage."), false, 1, false},
        {"450 on MKD of a folder from before", true, "", mkd_reply(450, "Busy, try later."), false, 1, false},
        {"550 on MKD of a folder from before", true, "", {no_entry}, false, 1, false},
        {"reply to MKD lost", false, "", reply_lost, false, 2, true},
        {"login refused before MKD", true, "", login_refused, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        RunLibCase(
            server, c.lib_there, c.lib_content, c.uploaded, c.lib_own, [&] { server.SetRules(c.rules); },
            [&] {
                const std::vector<std::string> lines = server.CommandLines();
                EXPECT_EQ(std::count(lines.begin(), lines.end(), "MKD sample-notes/lib/"), c.mkd_sent) << Joined(lines);
                server.SetRules({});
            });
        EndTestInstaller(installer);
        BuildPackage("tar.gz");
    }
}

// The same on proftpd, which hides a folder that may not be entered ("550 ...: No such file or
// directory") and answers its MKD with "550 ...: File exists".
TEST_F(FolderOwnership, OnProftpdAFolderFromBeforeThatMayNotBeEnteredStays)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    ProftpdServer::Options options;
    options.no_entry_folders = {"sample-notes/lib"};
    ProftpdServer server(options);
    bool refused_cwd = false, refused_mkd = false;
    RunLibCase(
        server, true, "", false, false, [] {},
        [&] {
            for (const ProftpdCommand& command : server.Commands()) {
                refused_cwd = refused_cwd || (command.line == "CWD sample-notes/lib" && command.reply == 550);
                refused_mkd = refused_mkd || (command.line == "MKD sample-notes/lib/" && command.reply == 550);
            }
        });
    EXPECT_TRUE(refused_cwd);
    EXPECT_TRUE(refused_mkd);
}

}  // namespace
