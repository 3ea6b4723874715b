// The roll-back and tidy-up jobs: what a local installation wrote goes away newest first, the
// created items go over FTP (or locally), and nothing else on the target is touched.
// ctest-labels: tsan
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/job_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// Every case extracts the same three application files into www/sample-notes, so the byte counts
// in the progress lines below come from these contents: 13 bytes for index.php, 5 for a.php and 1
// for b.txt.
class RollbackJob : public JobFixture {
public:
    void SetUp() override {
        JobFixture::SetUp();
        GlobalTransferInit();
        AppFile("index.php", "<?php echo 1;");
        AppFile("lib/a.php", "<?php");
        AppFile("lib/deep/b.txt", "b");
    }
};

TEST_F(RollbackJob, DeletesWhatTheInstallationCreated) {
    // The configuration script's side: every request is kept in the dump folder.
    TempDir router_dir;
    const std::string router = router_dir.File("router.php");
    WriteFileOrDie(router,
                   "<?php file_put_contents(getenv('DRIVER_DUMP_DIR') . '/requests', $_SERVER['REQUEST_URI'] . "
                   "\"\\n\", FILE_APPEND); echo 'ok';");
    PhpServer::Options options;
    options.router = router;
    PhpServer php(options);

    struct Case {
        const char* name;
        std::function<void(RollbackJob&)> arrange;  // before the roll-back
        const char* result;
        std::vector<std::string> left;  // below www, besides the user's own "www/mine.txt"
        const char* request;            // expected request to the configuration script, or ""
    } cases[] = {
        {"everything", [](RollbackJob&) {}, "rollback-done 1", {}, ""},
        {"no work folder chosen",
         [](RollbackJob& t) { t.installer->SetWorkFolderName(""); },
         "rollback-done 1",
         {"sample-notes/", "sample-notes/index.php", "sample-notes/lib/", "sample-notes/lib/a.php",
          "sample-notes/lib/deep/", "sample-notes/lib/deep/b.txt"},
         ""},
        {"a user's file in a package folder",
         [](RollbackJob& t) { WriteFileOrDie(t.dir.File("www/sample-notes/lib/notes.txt"), "mine"); },
         "rollback-done 0",
         {"sample-notes/", "sample-notes/lib/", "sample-notes/lib/notes.txt"},
         ""},
        // As the network check leaves them: the package folder and the work folders before the
        // extraction, which finds the package folder there.
        {"created items",
         [](RollbackJob& t) {
             // The package folder is registered with false, and the work folder, tmp and helper
             // with true; the roll-back must still remove them all, along with the package's own
             // files.
             fs::create_directories(t.dir.File("www/sample-notes/qvt-work-dir-1/tmp"));
             WriteFileOrDie(t.dir.File("www/sample-notes/qvt-work-dir-1/helper.php"), "h");
             WriteFileOrDie(t.dir.File("www/sample-notes/config.php"), "c");
             t.installer->AddCreatedFolder("sample-notes", false);
             t.installer->AddCreatedFolder("sample-notes/qvt-work-dir-1", true);
             t.installer->AddCreatedFolder("sample-notes/qvt-work-dir-1/tmp", true);
             t.installer->AddCreatedFile("sample-notes/qvt-work-dir-1/helper.php", true);
             t.installer->AddCreatedFile("sample-notes/config.php", false);
         },
         "rollback-done 1",
         {},
         ""},
        {"no window listener: only the created items",
         [](RollbackJob& t) {
             // With no listener the result is still 1, because sample-notes is not on the created
             // lists here: only config.php is meant to go, and the extracted files stay.
             t.installer->SetListener(nullptr);
             WriteFileOrDie(t.dir.File("www/sample-notes/config.php"), "c");
             t.installer->AddCreatedFile("sample-notes/config.php", false);
         },
         "rollback-done 1",
         {"sample-notes/", "sample-notes/index.php", "sample-notes/lib/", "sample-notes/lib/a.php",
          "sample-notes/lib/deep/", "sample-notes/lib/deep/b.txt"},
         ""},
        {"the configuration script's files",
         [&php](RollbackJob& t) {
             t.installer->SetHTTPURL(wxString::FromUTF8(php.Url("/")));
             t.installer->SetHelperDeletePaths({"sample-notes/config.inc", "data"});
         },
         "rollback-done 1",
         {},
         "/sample-notes/qvt-work-dir-7/?cmd=delete-files&paths=sample-notes/config.inc:data"},
        {"a configuration script that cannot be reached",
         [](RollbackJob& t) {
             // Nothing answers on this port, so the result is 0, yet the expected tree is still
             // empty: the local files go even when the request fails.
             t.installer->SetHTTPURL("http://127.0.0.1:1/");
             t.installer->SetHelperDeletePaths({"x"});
         },
         "rollback-done 0",
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        fs::remove_all(dir.File("www"));
        fs::create_directories(dir.File("www"));
        WriteFileOrDie(dir.File("www/mine.txt"), "mine");
        // The dump file is removed so that the requests of one case cannot show up in the next
        // case's check.
        fs::remove(php.DumpFile("requests"));
        BuildPackage("tar.gz");
        installer->SetWorkFolderName("qvt-work-dir-7");
        const bool before_extraction = std::string(c.name) == "created items";
        if (before_extraction) c.arrange(*this);
        ASSERT_TRUE(Extract());
        Mark();
        if (!before_extraction) c.arrange(*this);
        EXPECT_EQ(Rollback(), c.result) << LogText();
        std::vector<std::string> left;
        for (const auto& [name, item] : ReadTree(dir.File("www")))
            if (name != "mine.txt") left.push_back(name);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(ReadFileOrEmpty(dir.File("www/mine.txt")), "mine");
        // *c.request tests for an empty expectation, in which case the dump file must read as
        // empty.
        EXPECT_EQ(ReadFileOrEmpty(php.DumpFile("requests")), *c.request ? c.request + std::string("\n") : "");
        if (std::string(c.name) == "everything") {
            // The progress figure falls by each file's size in the order the files go: 19 bytes in
            // all, then 19-1=18 after b.txt, 18-5=13 after a.php, and 13-13=0 after index.php.
            EXPECT_EQ(LinesStartingWith("step "), std::vector<std::string>{"step 4"});
            // One report per file, newest first, down to nothing left.
            EXPECT_EQ(LinesStartingWith("progress 4 "),
                      (std::vector<std::string>{"progress 4 0 18 0 19 18 b.txt 0 5", "progress 4 0 13 0 19 13 a.php 2 5",
                                                "progress 4 0 0 0 19 0 index.php 4 5"}));
        }
        // The result is 0, and the count of 2 is sample-notes/ and sample-notes/lib/, the folders
        // that still hold notes.txt; the user's file itself is not counted.
        if (std::string(c.name) == "a user's file in a package folder") {
            // The two folders that hold the user's file remain.
            EXPECT_EQ(installer->GetItemsLeft(), 2);
        }
        if (std::string(c.name) == "created items") {
            EXPECT_TRUE(installer->GetCreatedFiles().empty());
            EXPECT_TRUE(installer->GetCreatedFolders().empty());
        }
        installer.reset();
    }
}

class TidyJob : public JobFixture {
protected:
    void SetUp() override {
        JobFixture::SetUp();
        GlobalTransferInit();
    }
    // The work folders and files as the network check leaves them, and the package's own items.
    void Register() {
        installer->SetPackageFolderName("pkg");
        installer->SetWorkFolderName("qvt-work-dir-9");
        installer->AddCreatedFolder("pkg", false);
        installer->AddCreatedFolder("pkg/qvt-work-dir-9", true);
        installer->AddCreatedFolder("pkg/qvt-work-dir-9/tmp", true);
        installer->AddCreatedFolder("pkg/qvt-work-dir-9/modetestdir", true);
        installer->AddCreatedFile("pkg/qvt-work-dir-9/helper.php", true);
        installer->AddCreatedFolder("pkg/quorbix", false);
        installer->AddCreatedFile("pkg/quorbix/loader.so", false);
    }
    static void MakeItems(const std::string& root) {
        fs::create_directories(root + "/pkg/qvt-work-dir-9/tmp");
        fs::create_directories(root + "/pkg/qvt-work-dir-9/modetestdir");
        fs::create_directories(root + "/pkg/quorbix");
        WriteFileOrDie(root + "/pkg/qvt-work-dir-9/helper.php", "h");
        WriteFileOrDie(root + "/pkg/quorbix/loader.so", "l");
        WriteFileOrDie(root + "/pkg/index.php", "i");
    }
    std::vector<std::string> Paths(const std::vector<CCreatedItem>& items) {
        std::vector<std::string> out;
        for (const CCreatedItem& item : items) out.push_back(item.path.utf8_string());
        return out;
    }
    // Each run must report state 6 exactly once, with an empty text.
    void RunTidy() {
        installer->StartTidy();
        ASSERT_TRUE(WaitForTasks());
        EXPECT_EQ(LinesStartingWith("state 6"), std::vector<std::string>{"state 6 ''"});
    }
};

TEST_F(TidyJob, RemovesTheTemporaryItemsOverFTP) {
    struct Case {
        const char* name;
        std::vector<FtpRule> rules;
        bool ok;
        std::vector<std::string> left_files, left_folders;
        // When true, the helper is removed from the server before the run, so the server finds
        // nothing to delete for its DELE; the case must still count as a success.
        bool helper_gone = false;  // the helper deleted its own file before
    } cases[] = {
        {"all deleted", {}, true, {"pkg/quorbix/loader.so"}, {"pkg", "pkg/quorbix"}},
        // A file that is gone already is nothing to delete, although the server refuses its DELE.
        {"a file gone already", {}, true, {"pkg/quorbix/loader.so"}, {"pkg", "pkg/quorbix"}, true},
        {"a file refused",
         {FtpRule::Reply("DELE", 550).Match("helper.php")},
         false,
         {"pkg/qvt-work-dir-9/helper.php", "pkg/quorbix/loader.so"},
         {"pkg", "pkg/qvt-work-dir-9", "pkg/quorbix"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        FtpServer server;
        MakeItems(server.Home());
        // The helper is removed on disk only after MakeItems, so the rest of the tree is the same
        // in every case.
        if (c.helper_gone) fs::remove(server.HomePath("pkg/qvt-work-dir-9/helper.php"));
        server.SetRules(c.rules);
        BuildPackage("zip");
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
        Register();
        RunTidy();
        EXPECT_EQ(Paths(installer->GetCreatedFiles()), c.left_files);
        EXPECT_EQ(Paths(installer->GetCreatedFolders()), c.left_folders);
        // What is not a temporary item stays on the server.
        EXPECT_TRUE(fs::exists(server.HomePath("pkg/index.php")));
        EXPECT_TRUE(fs::exists(server.HomePath("pkg/quorbix/loader.so")));
        EXPECT_FALSE(fs::exists(server.HomePath("pkg/qvt-work-dir-9/tmp")));
        EXPECT_FALSE(fs::exists(server.HomePath("pkg/qvt-work-dir-9/modetestdir")));
        // The work folder survives only when a delete is refused, because it still holds the
        // refused helper.
        EXPECT_EQ(fs::exists(server.HomePath("pkg/qvt-work-dir-9")), !c.ok);
        // Newest first, on one control connection.
        EXPECT_EQ(server.SessionCount(), 1);
        const std::string log = LogText();
        if (c.ok) {
            EXPECT_TRUE(LinesStartingWith("message").empty());
            EXPECT_EQ(log.find("Can't delete temp files."), std::string::npos);
            const auto commands = server.CommandLines();
            std::vector<std::string> deletions;
            // rfind with position 0 tests for a prefix, which keeps only the DELE and RMD commands
            // in the order the server received them.
            for (const std::string& line : commands)
                if (line.rfind("DELE", 0) == 0 || line.rfind("RMD", 0) == 0) deletions.push_back(line);
            // Registration order was work folder, tmp, modetestdir, helper, and deletion runs in
            // exactly the reverse order: the file first, then the folders, innermost first.
            EXPECT_EQ(deletions, (std::vector<std::string>{"DELE pkg/qvt-work-dir-9/helper.php",
                                                           "RMD pkg/qvt-work-dir-9/modetestdir/",
                                                           "RMD pkg/qvt-work-dir-9/tmp/", "RMD pkg/qvt-work-dir-9/"}));
        } else {
            // The folder to clear by hand, with the server's address, and how much is left in it:
            // the refused file and the work folder that still holds it.
            EXPECT_EQ(LinesStartingWith("message"),
                      std::vector<std::string>{
                          "message 6 'It was not possible to delete some temporary files or folders\n"
                          "in the server's working folder 'ftp://127.0.0.1:" + std::to_string(server.Port()) +
                          "/pkg/qvt-work-dir-9'.\n\n2 items are left there.\n\n"
                          "You may need to delete these items manually.\n' 00 -1"});
            // This count must match the number in the message above.
            EXPECT_EQ(installer->GetItemsLeft(), 2);
            EXPECT_NE(log.find("] Can't delete temp files.\n"), std::string::npos);
            EXPECT_NE(log.find("] Error deleting pkg/qvt-work-dir-9/helper.php, FTP response 550\n"),
                      std::string::npos);
        }
        installer.reset();
    }
}

TEST_F(TidyJob, AServerThatIsGoneLeavesEverythingAndSaysWhere) {
    FtpServer server;
    MakeItems(server.Home());
    BuildPackage("zip");
    installer->SetRemote(true);
    // The second account field is "site", and the message must show the folder below it, as
    // /site/pkg/qvt-work-dir-9.
    installer->SetFTPAccount("127.0.0.1", "site", "user", "secret");
    installer->SetFTPPort(server.Port());
    Register();
    // The server is stopped before the tidy-up starts, so no delete can succeed and every
    // registered item must stay on the lists.
    server.Stop();
    const auto started = std::chrono::steady_clock::now();
    RunTidy();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The helper, the mode-test, tmp and work folders: none could be deleted.
    EXPECT_EQ(installer->GetItemsLeft(), 4);
    EXPECT_EQ(Paths(installer->GetCreatedFiles()),
              (std::vector<std::string>{"pkg/qvt-work-dir-9/helper.php", "pkg/quorbix/loader.so"}));
    // All five registered folders remain: the three work folders that failed, plus pkg and
    // quorbix, which tidy-up never removes.
    EXPECT_EQ(installer->GetCreatedFolders().size(), 5u);
    const auto messages = LinesStartingWith("message 6 ");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("'ftp://127.0.0.1:" + std::to_string(server.Port()) + "/site/pkg/qvt-work-dir-9'"),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("\n4 items are left there.\n"), std::string::npos) << messages[0];
}

TEST_F(TidyJob, RemovesTheTemporaryItemsOfALocalTarget) {
    MakeItems(dir.File("www"));
    // On a local target a file that is already gone counts as deleted, so no message is expected
    // and the helper leaves the created files list.
    fs::remove(dir.File("www/pkg/qvt-work-dir-9/helper.php"));  // gone already: nothing to delete
    BuildPackage("tar.gz");
    Register();
    RunTidy();
    EXPECT_TRUE(LinesStartingWith("message").empty());
    EXPECT_EQ(Paths(installer->GetCreatedFiles()), std::vector<std::string>{"pkg/quorbix/loader.so"});
    std::vector<std::string> left;
    for (const auto& [name, item] : ReadTree(dir.File("www"))) left.push_back(name);
    // Only the unregistered index.php and the items registered with false remain; the whole work
    // folder is gone.
    EXPECT_EQ(left, (std::vector<std::string>{"pkg/", "pkg/index.php", "pkg/quorbix/", "pkg/quorbix/loader.so"}));
}

}  // namespace
