// The roll-back of an installation on an FTP server: the configuration script's files, the helper
// scripts and the work folder go first, then the journal's remote entries in the FTP delete pass,
// then the other created items; nothing that the journal and the lists do not name is touched.
// ctest-labels: tsan
#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/job_fixture.h"
#include "tests/support/ftp_server.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

class RemoteRollback : public JobFixture {
public:
    void SetUp() override {
        JobFixture::SetUp();
        GlobalTransferInit();
    }
    // What a network check and an upload leave on the server, with their records. Without
    // created_items the run's own folders are not on the lists (the package folder was there
    // before the run, and the tidy-up has removed the work folder).
    void Install(FtpServer& server, bool created_items = true) {
        const std::string home = server.Home();
        fs::create_directories(home + "/pkg/qvt-work-dir-5/tmp");
        fs::create_directories(home + "/pkg/lib");
        fs::create_directories(home + "/other");
        WriteFileOrDie(home + "/pkg/qvt-work-dir-5/helper.php", "h");
        WriteFileOrDie(home + "/pkg/index.php", "i");
        WriteFileOrDie(home + "/pkg/lib/a.php", "a");
        WriteFileOrDie(home + "/other/keep.txt", "k");
        BuildPackage("tar.gz");
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
        installer->SetPackageFolderName("pkg");
        installer->SetWorkFolderName("qvt-work-dir-5");
        if (created_items) {
            installer->AddCreatedFolder("pkg", false);
            installer->AddCreatedFolder("pkg/qvt-work-dir-5", true);
            installer->AddCreatedFolder("pkg/qvt-work-dir-5/tmp", true);
            installer->AddCreatedFile("pkg/qvt-work-dir-5/helper.php", true);
        } else {
            fs::remove_all(home + "/pkg/qvt-work-dir-5");
        }
        const CInstallTargetSettings settings(*installer);
        CInstallerLog& log = installer->GetLog();
        log.SetDone(log.AddJournalEntry(kJournalFTP, kJournalFile, "pkg/index.php", settings, 1));
        log.SetDone(log.AddJournalEntry(kJournalFTP, kJournalFolder, "pkg/lib/", settings, 0));
        log.SetDone(log.AddJournalEntry(kJournalFTP, kJournalFile, "pkg/lib/a.php", settings, 1));
        // A retry journals a file again.
        log.SetDone(log.AddJournalEntry(kJournalFTP, kJournalFile, "pkg/lib/a.php", settings, 1));
    }
    std::vector<std::string> ServerTree(FtpServer& server) {
        std::vector<std::string> out;
        for (const auto& [name, item] : ReadTree(server.Home())) out.push_back(name);
        return out;
    }
};

TEST_F(RemoteRollback, DeletesTheJournaledFilesAndTheCreatedItems) {
    for (const bool connections : {false, true}) {
        SCOPED_TRACE(connections ? "five connections" : "one connection");
        Mark();
        FtpServer server;
        Install(server);
        installer->SetMultiConnection(connections);
        EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
        EXPECT_EQ(ServerTree(server), (std::vector<std::string>{"other/", "other/keep.txt"}));
        EXPECT_EQ(LinesStartingWith("step "), std::vector<std::string>{"step 3"});
        EXPECT_TRUE(LinesStartingWith("message").empty());
        EXPECT_TRUE(installer->GetCreatedFiles().empty());
        EXPECT_TRUE(installer->GetCreatedFolders().empty());
        EXPECT_EQ(server.CountCommands("DELE pkg/lib/a.php"), 1);
        installer.reset();
    }
}

// An upload by the upload job, then its roll-back: the server is as it was before.
TEST_F(RemoteRollback, TakesBackAnUpload) {
    FtpServer server;
    fs::create_directories(server.HomePath("other"));
    WriteFileOrDie(server.HomePath("other/keep.txt"), "k");
    AppFile("index.php", "<?php echo 1;");
    AppFile("lib/a.php", "<?php");
    AppFile("lib/deep/b.txt", "b");
    BuildPackage("tar.gz");
    installer->SetRemote(true);
    installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
    installer->SetFTPPort(server.Port());
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks());
    ASSERT_TRUE(LinesStartingWith("message").empty()) << LogText();
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/deep/b.txt")), "b");
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_EQ(ServerTree(server), (std::vector<std::string>{"other/", "other/keep.txt"}));
}

// A roll-back that leaves anything it meant to delete says so, with how many items remain; what
// the server says is not there any more counts as deleted.
TEST_F(RemoteRollback, ReportsFailureAndCountsWhatRemains) {
    struct Case {
        const char* name;
        bool created_items;
        std::vector<FtpRule> rules;
        bool kill_server;  // the server goes away at the first DELE
        const char* result;
        int left;
        std::vector<std::string> tree;  // besides "other/" and its file
    } cases[] = {
        {"package files refused", false,
         {FtpRule::Reply("DELE", 550, "Permission denied.").Match("index.php"),
          FtpRule::Reply("DELE", 550, "Permission denied.").Match("a.php")},
         false, "rollback-done 0", 3,  // index.php, a.php and the folder lib/ that holds it
         {"pkg/", "pkg/index.php", "pkg/lib/", "pkg/lib/a.php"}},
        {"every delete refused", true, {FtpRule::Reply("DELE", 550, "Permission denied.")}, false, "rollback-done 0",
         6,  // the three above, the helper, the work folder that holds it and pkg; tmp goes
         {"pkg/", "pkg/index.php", "pkg/lib/", "pkg/lib/a.php", "pkg/qvt-work-dir-5/",
          "pkg/qvt-work-dir-5/helper.php"}},
        {"server gone during the roll-back", false, {FtpRule::Delay("DELE", 30).Match("index.php")}, true,
         "rollback-done 0", 3, {"pkg/", "pkg/index.php", "pkg/lib/", "pkg/lib/a.php"}},
        {"a file gone already", true, {}, false, "rollback-done 1", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        FtpServer server;
        Install(server, c.created_items);
        installer->SetMultiConnection(false);
        if (std::string(c.name) == "a file gone already") fs::remove(server.HomePath("pkg/lib/a.php"));
        server.SetRules(c.rules);
        std::thread killer;
        if (c.kill_server)
            killer = std::thread([&server] {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (server.CountCommands("DELE") == 0 && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                server.Stop();
            });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Rollback(), c.result) << LogText();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        if (killer.joinable()) killer.join();
        EXPECT_EQ(installer->GetItemsLeft(), c.left) << LogText();
        std::vector<std::string> expected = {"other/", "other/keep.txt"};
        expected.insert(expected.end(), c.tree.begin(), c.tree.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ServerTree(server), expected);
        if (c.left > 0) {
            EXPECT_NE(LogText().find(wxString::Format("Roll-back incomplete: %i items remain\n", c.left).utf8_string()),
                      std::string::npos);
        }
        installer.reset();
    }
}

TEST_F(RemoteRollback, WithoutAWindowOnlyTheCreatedItemsGo) {
    FtpServer server;
    Install(server);
    installer->SetListener(nullptr);
    EXPECT_EQ(Rollback(), "rollback-done 0");  // "pkg" still holds the uploaded files
    EXPECT_EQ(ServerTree(server), (std::vector<std::string>{"other/", "other/keep.txt", "pkg/", "pkg/index.php",
                                                            "pkg/lib/", "pkg/lib/a.php"}));
    EXPECT_EQ(server.CountCommands("DELE pkg/index.php"), 0);
}

TEST_F(RemoteRollback, AnAbortedDeletePassEndsTheRollbackThere) {
    FtpServer server;
    Install(server);
    // Held by the server: the stop certainly comes while the delete waits for its reply.
    server.SetRules({FtpRule::Hold("DELE").Match("index.php")});
    installer->SetMultiConnection(false);
    installer->StartRollback(&listener);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("DELE pkg/index.php") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.CountCommands("DELE pkg/index.php"), 1);
    RunBounded("StopTask", [&] { installer->StopTask(); });
    ASSERT_TRUE(WaitForTasks());
    // What the stop left on the server is not deleted: the roll-back did not succeed.
    EXPECT_EQ(LinesStartingWith("rollback-done"), std::vector<std::string>{"rollback-done 0"});
    // The helper script and the work folder went before the package's files: none is left.
    EXPECT_FALSE(fs::exists(server.HomePath("pkg/qvt-work-dir-5")));
    EXPECT_TRUE(installer->GetCreatedFiles().empty());
    ASSERT_EQ(installer->GetCreatedFolders().size(), 1u);
    EXPECT_EQ(installer->GetCreatedFolders()[0].path, "pkg");
    // Every item of the run that is still there is counted.
    int remaining = 0;
    for (const char* path : {"pkg/index.php", "pkg/lib/a.php", "pkg/lib", "pkg"})
        remaining += fs::exists(server.HomePath(path)) ? 1 : 0;
    EXPECT_GE(remaining, 3);
    EXPECT_EQ(installer->GetItemsLeft(), remaining);
}

}  // namespace
