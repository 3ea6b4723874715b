// The network check (task 2) against a real FTP server: the capability test with accounts that
// lack one right each, clashes with an existing installation, the passive/active fallback, the
// work folders and utility files, a local target, and the search of the web address with PHP's
// built-in server serving the FTP account's files.
// ctest-labels: tsan
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ftp_capability_check.h"
#include "engine/installer.h"
#include "engine/kept_record.h"
#include "engine/script_secret.h"
#include "package/package_config.h"
#include "support/scripted_tasks.h"
#include "tests/support/config_home.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/php_server.h"
#include "tests/support/port80_lock.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

class NetworkCheck : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalTransferInit();
        SetFTPActiveMode(false);
        QuoteChmodPath = true;
        config.helper_script = {"qvt-helper.php", ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-helper.php"))};
        config.untar_helper = {"qvt-untar.php", ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-untar.php"))};
        ASSERT_FALSE(config.helper_script.content.empty());
        ASSERT_FALSE(config.untar_helper.content.empty());
        fs::create_directories(dir.File("bin"));
    }
    void TearDown() override {
        SetFTPActiveMode(false);
        QuoteChmodPath = true;
    }

    template <class Server>
    std::unique_ptr<CInstaller> MakeInstaller(const Server& server, const std::string& ftp_dir = "/site/",
                                              const std::string& package = "shop", const std::string& user = "user",
                                              const std::string& password = "secret")
    {
        auto installer = NewTestInstaller(&config, nullptr, dir);
        installer->SetFTPAccount("127.0.0.1", wxString::FromUTF8(ftp_dir), wxString::FromUTF8(user),
                                 wxString::FromUTF8(password));
        installer->SetFTPPort(server.Port());
        installer->SetPackageFolderName(wxString::FromUTF8(package));
        return installer;
    }

    // Runs the check and waits until its task has ended; returns the listener's lines.
    std::vector<std::string> Run(CInstaller& installer, RecordingListener& listener) {
        installer.StartNetworkCheck(&listener);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (installer.TaskCount() != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the check did not end in time";
                installer.StopTask();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return listener.Lines();
    }

    // The check of the FTP folder "www/newsite" on server, whose "www" holds a file of the user's
    // when www_content is not empty; after_check (which looks at the check's commands and lifts
    // any rules); the roll-back. The check passes or not as passed says, takes "www" as made
    // exactly when www_own, and the roll-back sends RMD for it exactly then; the tree is as before
    // in every case.
    template <class Server>
    void RunLevelCase(Server& server, const std::string& www_content, bool passed, bool www_own,
                      const std::function<void()>& after_check)
    {
        if (!www_content.empty())
            WriteFileOrDie(server.HomePath("www/mine.txt"), www_content);
        WriteFileOrDie(server.HomePath("keep.txt"), "the user's own");
        const std::vector<std::string> before = TreeNames(server.Home());

        auto installer = MakeInstaller(server, "www/newsite");
        RecordingListener listener;
        const std::vector<std::string> lines = Run(*installer, listener);
        EXPECT_EQ(HasLine(lines, "check-passed"), passed) << Joined(lines) << LogText(*installer);
        after_check();
        std::vector<std::string> made;
        for (const CCreatedItem& item : installer->GetCreatedFolders())
            if (item.target.ftp_dir.empty())
                made.push_back(item.path.utf8_string());
        EXPECT_EQ(std::count(made.begin(), made.end(), "www") != 0, www_own) << Joined(made);

        server.ClearLog();
        RecordingListener rollback;
        installer->StartRollback(&rollback);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasLine(rollback.Lines(), "rollback-done 1") && !HasLine(rollback.Lines(), "rollback-done 0") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(HasLine(rollback.Lines(), "rollback-done 1")) << Joined(rollback.Lines()) << LogText(*installer);
        const std::vector<std::string> removed = server.CommandLines();
        EXPECT_EQ(std::count(removed.begin(), removed.end(), "RMD www/") != 0, www_own) << Joined(removed);
        EXPECT_EQ(TreeNames(server.Home()), before) << LogText(*installer);
        if (!www_content.empty()) {
            EXPECT_EQ(ReadFileOrEmpty(server.HomePath("www/mine.txt")), www_content);
        }
    }
    // Every file and folder below root, relative, sorted.
    static std::vector<std::string> TreeNames(const std::string& root)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            names.push_back(fs::relative(entry.path(), root).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string WorkPath(const CInstaller& installer) { return installer.GetWorkPath(false).utf8_string(); }
    std::string LogText(CInstaller& installer) { return ReadFileOrEmpty(installer.GetLog().GetPath().utf8_string()); }

    // The checks of targets on 127.0.0.1 try port 80 there, where nothing may answer.
    QuietPort80 quiet_port80;
    package_config config;
    TempDir dir;
};

const std::vector<std::string> kRemotePassed = {
    "check-step 80", "check-step 85", "check-step 86", "check-step 89", "check-step 87", "check-step 88",
    "check-step 81", "check-step 82", "check-step 83", "check-passed",  "check-step 84",
};

TEST_F(NetworkCheck, FullAccountPassesAndLeavesTheWorkFoldersAndUtilityFiles) {
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    WriteFileOrDie(server.HomePath("site/keep.txt"), "the user's own file");
    auto installer = MakeInstaller(server);
    RecordingListener listener;
    std::vector<std::string> lines = Run(*installer, listener);

    std::vector<std::string> expected = kRemotePassed;
    expected.push_back("web-server-found 0");  // nothing serves 127.0.0.1 on port 80
    EXPECT_EQ(lines, expected);

    const std::string work = "site/" + WorkPath(*installer);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath(work + "/qvt-helper.php")), config.helper_script.content);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath(work + "/qvt-untar.php")), config.untar_helper.content);
    // The scripts' secret went over FTP as the digest that the scripts compare with; the secret
    // itself is in no file and no log line.
    const std::string secret = installer->GetScriptSecret();
    ASSERT_EQ(secret.size(), 32u);
    const std::string secret_file = ReadFileOrEmpty(server.HomePath(work + "/qvt-secret.php"));
    EXPECT_EQ(secret_file, ScriptSecretFileText(secret));
    EXPECT_NE(secret_file.find("return '" + Sha256Hex(secret) + "';"), std::string::npos) << secret_file;
    EXPECT_EQ(secret_file.find(secret), std::string::npos);
    EXPECT_TRUE(fs::is_directory(server.HomePath(work + "/tmp")));
    EXPECT_TRUE(fs::is_directory(server.HomePath(work + "/modetestdir")));
    // Opened by the permission probe, then closed again: no loader transfer needs it yet.
    EXPECT_EQ(fs::status(server.HomePath(work + "/tmp")).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("site/keep.txt")), "the user's own file");

    const CServerCaps& caps = installer->GetServerCaps();
    EXPECT_TRUE(caps.mkdir_ok && caps.upload_ok && caps.overwrite_ok && caps.delete_ok && caps.rmdir_ok);
    EXPECT_TRUE(caps.chmod_tested);
    EXPECT_TRUE(caps.chmod_works);
    EXPECT_FALSE(caps.chmod_quote_path);  // this server takes only the bare path
    EXPECT_FALSE(QuoteChmodPath);
    EXPECT_FALSE(FTPActiveMode);
    EXPECT_FALSE(installer->HasTargetClash());
    EXPECT_TRUE(installer->GetWorkState().work_folders_created);

    const std::string w = WorkPath(*installer);
    std::vector<std::string> folders, files;
    for (const CCreatedItem& item : installer->GetCreatedFolders())
        folders.push_back(item.path.utf8_string() + (item.temporary ? " temporary" : " kept"));
    for (const CCreatedItem& item : installer->GetCreatedFiles())
        files.push_back(item.path.utf8_string() + (item.temporary ? " temporary" : " kept"));
    EXPECT_EQ(folders, (std::vector<std::string>{"shop kept", w + " temporary", w + "/tmp temporary",
                                                  w + "/modetestdir temporary"}));
    EXPECT_EQ(files, (std::vector<std::string>{w + "/qvt-secret.php temporary", w + "/qvt-helper.php temporary",
                                                w + "/qvt-untar.php temporary"}));

    EXPECT_TRUE(server.HasCommand("CWD /"));
    EXPECT_TRUE(server.HasCommand("SITE chmod 777 \"" + w + "/tmp\""));
    EXPECT_TRUE(server.HasCommand("SITE chmod 777 " + w + "/tmp"));
    EXPECT_TRUE(server.HasCommand("SITE chmod 755 " + w + "/tmp"));
    EXPECT_EQ(server.SessionCount(), 1);  // one control connection serves the whole check

    const std::string log = LogText(*installer);
    EXPECT_TRUE(Contains(log, "CHMOD successful - not using quotes for path.\n"));
    EXPECT_TRUE(Contains(log, "Creating install directory ftp://127.0.0.1:"));
    EXPECT_FALSE(Contains(log, "secret"));
    EXPECT_FALSE(Contains(log, installer->GetScriptSecret()));
}

TEST_F(NetworkCheck, EachMissingRightIsFoundAndReported) {
    struct Case {
        const char* name;
        const char* perm;
        std::vector<FtpRule> rules;
        bool passes;
        bool mkdir_ok, upload_ok, overwrite_ok, delete_ok, rmdir_ok, chmod_works, chmod_quote_path;
        const char* text;  // start of the failure text
        // The server renames a file (the upload can move a user's file aside); a refusal never
        // fails the check.
        bool rename_ok = false;
    };
    const Case cases[] = {
        {"no mkdir", "elradfwMT", {}, false, false, false, false, false, false, false, false, "CAPS:550 "},
        {"no upload", "elradfmMT", {}, false, true, false, false, false, false, false, false, "CAPS:Upload failed"},
        {"no delete", "elrafmwMT", {}, false, true, true, true, false, false, false, false, "CAPS:550 ", true},
        {"no rmdir", "elradfmwMT", {FtpRule::Reply("RMD", 550)}, false, true, true, true, true, false, false, false,
         "CAPS:550 Refused by test rule.", true},
        {"no overwrite", "elradfmwMT", {FtpRule::Reply("STOR", 550).Skip(1).Times(1)}, true, true, true, false, true,
         true, true, false, "", true},
        {"no chmod", "elradfmwT", {}, true, true, true, true, true, true, false, false, "", true},
        {"quoted chmod", "elradfmwMT", {FtpRule::Reply("SITE CHMOD", 200, "Done.").Match("\"")}, true, true, true,
         true, true, true, true, true, "", true},
        {"no rename right", "elradmwMT", {}, true, true, true, true, true, true, true, false, ""},
        {"RNFR refused", "elradfmwMT", {FtpRule::Reply("RNFR", 502, "Not implemented.")}, true, true, true, true, true,
         true, true, false, ""},
        {"renamed one way only", "elradfmwMT", {FtpRule::Reply("RNTO", 550).Skip(1)}, true, true, true, true, true,
         true, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFTPActiveMode(false);
        QuoteChmodPath = true;
        FtpServer::Options options;
        options.users = {FtpUser("user", "secret", c.perm)};
        options.rules = c.rules;
        FtpServer server(options);
        fs::create_directories(server.HomePath("site"));
        WriteFileOrDie(server.HomePath("site/keep.txt"), "mine");
        auto installer = MakeInstaller(server);
        RecordingListener listener;
        const std::vector<std::string> lines = Run(*installer, listener);
        const std::string all = Joined(lines);

        if (c.passes) {
            EXPECT_TRUE(HasLine(lines, "check-passed")) << all;
        } else {
            EXPECT_FALSE(HasLine(lines, "check-passed")) << all;
            ASSERT_FALSE(lines.empty());
            const std::string& last = lines.back();
            EXPECT_EQ(last.rfind("check-failed ", 0), 0u) << all;
            EXPECT_TRUE(Contains(last, std::string(" '") + c.text)) << last;
        }
        const CServerCaps& caps = installer->GetServerCaps();
        EXPECT_EQ(caps.mkdir_ok, c.mkdir_ok);
        EXPECT_EQ(caps.upload_ok, c.upload_ok);
        EXPECT_EQ(caps.overwrite_ok, c.overwrite_ok);
        EXPECT_EQ(caps.delete_ok, c.delete_ok);
        EXPECT_EQ(caps.rmdir_ok, c.rmdir_ok);
        EXPECT_EQ(caps.chmod_works, c.chmod_works);
        EXPECT_EQ(caps.chmod_quote_path, c.chmod_quote_path);
        EXPECT_EQ(caps.rename_ok, c.rename_ok);
        if (c.passes) {
            EXPECT_FALSE(fs::exists(server.HomePath("site/" + WorkPath(*installer) + "/qvt-helper.php.renamed")));
        }
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("site/keep.txt")), "mine");
        EXPECT_FALSE(Contains(LogText(*installer), "secret"));
    }
}

TEST_F(NetworkCheck, RefusedLoginReportsTheProgramsTextWithoutCapsPrefix) {
    FtpServer server;
    auto installer = MakeInstaller(server, "/site/", "shop", "user", "wrong-password");
    RecordingListener listener;
    const std::vector<std::string> lines = Run(*installer, listener);
    ASSERT_EQ(lines.size(), 2u) << Joined(lines);
    EXPECT_EQ(lines[0], "check-step 80");
    EXPECT_EQ(lines[1], "check-failed 530 67 '" + TransferErrorText(67).utf8_string() + "'");
    EXPECT_FALSE(Contains(LogText(*installer), "wrong-password"));
}

TEST_F(NetworkCheck, ExistingInstallationIsAClashAndStaysUntouched) {
    struct Case {
        const char* name;
        const char* package;
        std::vector<std::string> folders;  // below site/
        std::vector<FtpRule> rules;
        bool clash;
    };
    const Case cases[] = {
        {"same name", "shop", {"shop"}, {}, true},
        // A server that enters folders without regard to case.
        {"other case", "Shop", {"shop"}, {FtpRule::Reply("CWD", 250, "Entered.").Match("Shop")}, true},
        {"nested name", "apps/shop", {"apps/shop"}, {}, true},
        {"empty name, a sub-folder", "", {"sub"}, {}, true},
        {"empty name, files only", "", {}, {}, false},
        {"other folders only", "shop", {"blog"}, {}, false},
        // The folder is there but its listing cannot be had: the user decides.
        {"listing refused", "shop", {"shop"}, {FtpRule::Reply("LIST", 550)}, true},
        {"empty name, listing refused", "", {}, {FtpRule::Reply("LIST", 550)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer::Options options;
        options.rules = c.rules;
        FtpServer server(options);
        fs::create_directories(server.HomePath("site"));
        WriteFileOrDie(server.HomePath("site/index.php"), "user page");
        for (const std::string& folder : c.folders) {
            fs::create_directories(server.HomePath("site/" + folder));
            WriteFileOrDie(server.HomePath("site/" + folder + "/index.php"), "old");
        }
        auto installer = MakeInstaller(server, "/site/", c.package);
        RecordingListener listener;
        const std::vector<std::string> lines = Run(*installer, listener);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(installer->HasTargetClash(), c.clash);
        if (c.clash) {
            EXPECT_TRUE(Contains(lines.back(), " 'CAPS:CLASH'")) << Joined(lines);
            EXPECT_EQ(server.CountCommands("MKD"), 0);
            EXPECT_EQ(server.CountCommands("STOR"), 0);
            EXPECT_TRUE(Contains(LogText(*installer), "Install target clash. Prompting whether to continue.\n"));
        } else {
            EXPECT_TRUE(HasLine(lines, "check-passed")) << Joined(lines);
        }
        EXPECT_EQ(server.CountCommands("DELE"), c.clash ? 0 : 1);  // only our own helper, once
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("site/index.php")), "user page");
        for (const std::string& folder : c.folders)
            EXPECT_EQ(ReadFileOrEmpty(server.HomePath("site/" + folder + "/index.php")), "old");
    }
}

TEST_F(NetworkCheck, AcceptedClashSkipsTheRootAndListingAndRemovesTheOldHtaccess) {
    for (bool relay : {true, false}) {
        SCOPED_TRACE(relay ? "loaders relayed" : "loaders not relayed");
        config.relay_loaders_via_client = relay;
        FtpServer server;
        fs::create_directories(server.HomePath("site/shop"));
        WriteFileOrDie(server.HomePath("site/shop/.htaccess"), "old rules");
        WriteFileOrDie(server.HomePath("site/shop/index.php"), "old");
        auto installer = MakeInstaller(server);
        CWorkState state = installer->GetWorkState();
        state.clash_accepted = true;
        installer->SetWorkState(state);
        installer->SetTargetClash(true);
        RecordingListener listener;
        const std::vector<std::string> lines = Run(*installer, listener);
        EXPECT_TRUE(HasLine(lines, "check-passed")) << Joined(lines);
        EXPECT_FALSE(server.HasCommand("CWD /"));
        EXPECT_EQ(server.CountCommands("LIST"), 0);
        EXPECT_EQ(fs::exists(server.HomePath("site/shop/.htaccess")), !relay);
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("site/shop/index.php")), "old");
        EXPECT_EQ(Contains(LogText(*installer), "Removing previous .htaccess\n"), relay);
        // The folder was there before: it is not ours to remove.
        for (const CCreatedItem& item : installer->GetCreatedFolders())
            EXPECT_NE(item.path, "shop");
    }
}

// The user's ".htaccess" that a package with relayed loaders takes away is kept first, as the
// upload keeps a file it replaces: moved aside under its kept name where the server renames (a
// rename whose reply was lost is looked at), else copied to this computer and then deleted; its
// line is in the record of kept files before the rename or the delete goes out, and the journal
// has it for the roll-back and the tidy-up. Where it cannot be kept, it stays and the check fails.
TEST_F(NetworkCheck, ARelayPackageKeepsTheUsersHtaccessBeforeItTakesItAway)
{
    struct Case {
        const char* name;
        std::vector<FtpRule> rules;
        std::vector<FtpRule> later;  // added once the record has been read
        bool passed;
        bool moved;   // at a kept name on the server
        bool copied;  // in a copy on this computer
    } cases[] = {
        {"renames allowed", {}, {}, true, true, false},
        {"renames refused", {FtpRule::Reply("RNFR", 550, "Renames are not allowed here.")}, {}, true, false, true},
        {"the rename's reply lost", {FtpRule::LoseReply("RNTO").InPath(".htaccess").Times(1)}, {}, true, true, false},
        {"the rename's reply lost and the folder cannot tell",
         {FtpRule::LoseReply("RNTO").InPath(".htaccess").Times(1)},
         {FtpRule::Reply("MLST", 500).InPath(".htaccess"), FtpRule::Reply("SIZE", 500).InPath(".htaccess")},
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHome home(true);
        config.relay_loaders_via_client = true;
        FtpServer server;
        fs::create_directories(server.HomePath("site/shop"));
        WriteFileOrDie(server.HomePath("site/shop/.htaccess"), "old rules");
        auto installer = MakeInstaller(server);
        CWorkState state = installer->GetWorkState();
        state.clash_accepted = true;
        installer->SetWorkState(state);
        installer->SetTargetClash(true);
        const std::string record = KeptRecordPath(CInstallTargetSettings(*installer), &config).utf8_string();
        // Held until the record has been read: the line must be there before the command.
        const char* acting = c.copied ? "DELE" : "RNFR";
        std::vector<FtpRule> rules = c.rules;
        rules.insert(rules.begin(), FtpRule::Hold(acting).InPath(".htaccess").Times(1));
        server.SetRules(rules);
        RecordingListener listener;
        installer->StartNetworkCheck(&listener);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string held = std::string(acting) + " ";
        auto acted = [&] {
            for (const FtpCommand& command : server.Commands())
                if (command.line.rfind(held, 0) == 0 && Contains(command.line, ".htaccess"))
                    return true;
            return false;
        };
        while (!acted() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(acted()) << LogText(*installer);
        const std::string before = ReadFileOrEmpty(record);
        EXPECT_TRUE(
            Contains(before, c.copied ? "copy\tshop/.htaccess\t" : "kept\tshop/.htaccess\tshop/.htaccess.kept-"))
            << before;
        rules = c.rules;
        rules.insert(rules.end(), c.later.begin(), c.later.end());
        server.SetRules(rules);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (installer->TaskCount() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(installer->TaskCount(), 0u);
        const std::vector<std::string> lines = listener.Lines();
        EXPECT_EQ(HasLine(lines, "check-passed"), c.passed) << Joined(lines) << LogText(*installer);

        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(server.HomePath("site/shop")))
            if (entry.path().filename().string().rfind(".htaccess.kept-", 0) == 0)
                kept.push_back(entry.path().string());
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalFTP, entries);
        std::vector<CJournalEntry> journaled;
        for (const CJournalEntry& entry : entries)
            if (entry.path == "shop/.htaccess")
                journaled.push_back(entry);
        if (!c.passed) {
            // Not known whether it moved: the check stops, the record names the move for the next
            // start, and the user is told.
            EXPECT_TRUE(Contains(lines.back(), "did not answer whether it moved this file aside")) << Joined(lines);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(ReadFileOrEmpty(kept[0]), "old rules");
            EXPECT_TRUE(Contains(ReadFileOrEmpty(record), "kept\tshop/.htaccess\t"));
            continue;
        }
        EXPECT_FALSE(fs::exists(server.HomePath("site/shop/.htaccess")));
        ASSERT_EQ(journaled.size(), 1u) << LogText(*installer);
        EXPECT_TRUE(journaled[0].done);
        if (c.moved) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(ReadFileOrEmpty(kept[0]), "old rules");
            EXPECT_EQ(journaled[0].item_type, kJournalKept);
            EXPECT_EQ("site/" + journaled[0].aside.utf8_string(), fs::relative(kept[0], server.Home()).string());
        } else {
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(journaled[0].item_type, kJournalCopied);
            EXPECT_EQ(ReadFileOrEmpty(journaled[0].aside.utf8_string()), "old rules");
            EXPECT_TRUE(Contains(ReadFileOrEmpty(record), "copy\tshop/.htaccess\t" + journaled[0].aside.utf8_string()));
        }
    }
}

TEST_F(NetworkCheck, UploadFallsBackToActiveModeWhenPassiveIsRefused) {
    FtpServer::Options options;
    options.rules = NoPassiveRules();
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    auto installer = MakeInstaller(server);
    RecordingListener listener;
    const std::vector<std::string> lines = Run(*installer, listener);
    EXPECT_TRUE(HasLine(lines, "check-passed")) << Joined(lines);
    EXPECT_TRUE(FTPActiveMode);  // the mode that worked stays for the rest of the run
    EXPECT_TRUE(installer->GetServerCaps().upload_ok);
    EXPECT_GT(server.CountCommands("EPRT"), 0);
    const std::string log = LogText(*installer);
    EXPECT_TRUE(Contains(log, "Unable to connect. Firewall problem? Switching mode\n"));
    EXPECT_FALSE(Contains(log, "Increasing timeout"));
    EXPECT_TRUE(fs::exists(server.HomePath("site/" + WorkPath(*installer) + "/qvt-untar.php")));
}

TEST_F(NetworkCheck, ListingOfTheClashTestFallsBackToActiveModeToo) {
    FtpServer::Options options;
    options.rules = NoPassiveRules();
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    WriteFileOrDie(server.HomePath("site/readme.txt"), "a file, not a folder");
    auto installer = MakeInstaller(server, "/site/", "");
    RecordingListener listener;
    const std::vector<std::string> lines = Run(*installer, listener);
    EXPECT_TRUE(HasLine(lines, "check-passed")) << Joined(lines);
    EXPECT_FALSE(installer->HasTargetClash());
    const std::string log = LogText(*installer);
    EXPECT_TRUE(Contains(log, "FTP test listing unable to connect. Firewall problem? Switching mode\n"));
    EXPECT_TRUE(Contains(log, "Unable to connect. Firewall problem? Switching mode\n"));
    EXPECT_TRUE(FTPActiveMode);
}

TEST_F(NetworkCheck, UploadThatFailsInEveryModeTriesFourTimes) {
    FtpServer::Options options;
    options.rules = NoPassiveRules();
    options.rules.push_back(FtpRule::Reply("EPRT", 500));
    options.rules.push_back(FtpRule::Reply("PORT", 500));
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    auto installer = MakeInstaller(server);
    RecordingListener listener;
    const std::vector<std::string> lines = Run(*installer, listener);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("check-failed ", 0), 0u) << Joined(lines);
    EXPECT_TRUE(Contains(lines.back(), "'CAPS:")) << lines.back();
    EXPECT_FALSE(installer->GetServerCaps().upload_ok);
    EXPECT_TRUE(installer->GetServerCaps().mkdir_ok);
    // Two tries in each mode; a connection that saw EPSV and EPRT refused goes on with PASV and PORT.
    EXPECT_EQ(server.CountCommands("PASV"), 2);
    EXPECT_EQ(server.CountCommands("PORT"), 2);
    const std::string log = LogText(*installer);
    const char* order[] = {"Unable to connect. Firewall problem? Switching mode\n",
                           "Unable to connect. Increasing timeout, switching mode\n",
                           "Switching mode again, last try.\n",
                           "Unable to connect in either active or passive mode.\n",
                           "FTP Test : upload file FAILED. CURL error: "};
    size_t at = 0;
    for (const char* line : order) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
}

TEST_F(NetworkCheck, LocalTargetGetsTheFoldersAndFiles) {
    TempDir local;
    fs::create_directories(local.File("shop"));  // an existing folder is accepted
    FtpServer server;                            // not used by a local target
    auto installer = MakeInstaller(server);
    installer->SetRemote(false);
    installer->SetLocalDir(wxString::FromUTF8(local.Path()));
    RecordingListener listener;
    const std::vector<std::string> lines = Run(*installer, listener);
    EXPECT_EQ(lines, (std::vector<std::string>{"check-step 81", "check-step 82", "check-step 83", "check-passed",
                                               "web-server-found 0"}));
    const std::string work = local.File("shop/" + WorkPath(*installer).substr(5));
    EXPECT_EQ(ReadFileOrEmpty(work + "/qvt-helper.php"), config.helper_script.content);
    EXPECT_EQ(ReadFileOrEmpty(work + "/qvt-untar.php"), config.untar_helper.content);
    EXPECT_EQ(ReadFileOrEmpty(work + "/qvt-secret.php"), ScriptSecretFileText(installer->GetScriptSecret()));
    EXPECT_TRUE(fs::is_directory(work + "/tmp"));
    EXPECT_TRUE(installer->GetWorkState().work_folders_created);
    EXPECT_EQ(server.SessionCount(), 0);
    ASSERT_EQ(installer->GetCreatedFolders().size(), 2u);  // the package folder was there already
    EXPECT_EQ(installer->GetCreatedFolders()[0].path, installer->GetWorkPath(false));
    EXPECT_EQ(installer->GetCreatedFiles().size(), 3u);
}

// Another run of the installer on the same target that took the same work folder name (started
// in the same second): its work folder is left to it. The check makes a folder of a new name, and
// this run's tidy-up deletes only its own, so the other run's helper files stay.
TEST_F(NetworkCheck, AWorkFolderOfAnotherRunIsLeftToIt) {
    const std::string taken = "qvt-work-dir-1700000000";
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        FtpServer server;
        TempDir local;
        const std::string root = remote ? server.HomePath("site") : local.Path();
        const std::string others = root + "/shop/" + taken;
        fs::create_directories(others + "/tmp");
        WriteFileOrDie(others + "/qvt-helper.php", "the other run's helper");
        auto installer = MakeInstaller(server);
        installer->SetRemote(remote);
        installer->SetLocalDir(wxString::FromUTF8(local.Path()));
        installer->SetWorkFolderName(wxString::FromUTF8(taken));
        CWorkState state = installer->GetWorkState();
        state.clash_accepted = true;  // the package folder is there: the other run's
        installer->SetWorkState(state);
        RecordingListener listener;
        const std::vector<std::string> lines = Run(*installer, listener);
        EXPECT_TRUE(HasLine(lines, "check-passed")) << Joined(lines) << LogText(*installer);

        const std::string work = WorkPath(*installer);
        EXPECT_NE(work, "shop/" + taken);
        EXPECT_EQ(work.rfind("shop/qvt-work-dir-", 0), 0u) << work;
        EXPECT_EQ(ReadFileOrEmpty(root + "/" + work + "/qvt-helper.php"), config.helper_script.content);
        EXPECT_EQ(ReadFileOrEmpty(others + "/qvt-helper.php"), "the other run's helper");
        for (const CCreatedItem& item : installer->GetCreatedFolders())
            EXPECT_EQ(item.path.Find(wxString::FromUTF8(taken)), wxNOT_FOUND) << item.path;
        EXPECT_TRUE(Contains(LogText(*installer), "Work folder shop/" + taken + " belongs to another installation"));

        installer->StartTidy();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (installer->TaskCount() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(installer->TaskCount(), 0);
        EXPECT_FALSE(fs::exists(root + "/" + work + "/qvt-helper.php"));
        EXPECT_EQ(ReadFileOrEmpty(others + "/qvt-helper.php"), "the other run's helper");
        EXPECT_TRUE(fs::is_directory(others + "/tmp"));
    }
}

// A work folder that this run made itself is used again when the check runs again.
TEST_F(NetworkCheck, ARepeatedCheckKeepsItsOwnWorkFolder) {
    FtpServer server;
    auto installer = MakeInstaller(server);
    RecordingListener listener;
    ASSERT_TRUE(HasLine(Run(*installer, listener), "check-passed"));
    const std::string work = WorkPath(*installer);
    CWorkState state = installer->GetWorkState();
    state.clash_accepted = true;  // the package folder is there now
    installer->SetWorkState(state);
    RecordingListener again;
    EXPECT_TRUE(HasLine(Run(*installer, again), "check-passed"));
    EXPECT_EQ(WorkPath(*installer), work);
    EXPECT_FALSE(Contains(LogText(*installer), "belongs to another installation"));
}

TEST_F(NetworkCheck, LocalTargetThatCannotBeWrittenFails) {
    TempDir local;
    WriteFileOrDie(local.File("shop"), "a file where the package folder should go");
    FtpServer server;
    auto installer = MakeInstaller(server);
    installer->SetRemote(false);
    installer->SetLocalDir(wxString::FromUTF8(local.Path()));
    RecordingListener listener;
    const std::vector<std::string> lines = Run(*installer, listener);
    ASSERT_EQ(lines.size(), 2u) << Joined(lines);
    EXPECT_EQ(lines[0], "check-step 81");
    EXPECT_TRUE(Contains(lines[1], "The following error occured while trying to create the package folder:\n"))
        << lines[1];
    EXPECT_EQ(ReadFileOrEmpty(local.File("shop")), "a file where the package folder should go");
}

TEST_F(NetworkCheck, UnsafeNamesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* package;
        const char* helper;
    } cases[] = {{"../outside", "qvt-helper.php"},
                 {"/abs", "qvt-helper.php"},
                 {"shop\r\nDELE keep.txt", "qvt-helper.php"},
                 {"shop", "../../evil.php"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " " + c.helper);
        config.helper_script.name = c.helper;
        FtpServer server;
        fs::create_directories(server.HomePath("site"));
        auto installer = MakeInstaller(server, "/site/", c.package);
        RecordingListener listener;
        const std::vector<std::string> lines = Run(*installer, listener);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("check-failed ", 0), 0u) << Joined(lines);
        EXPECT_EQ(server.CountCommands("STOR"), 0);
        EXPECT_FALSE(fs::exists(server.HomePath("evil.php")));
        EXPECT_FALSE(fs::exists(server.HomePath("outside")));
        EXPECT_EQ(server.CountCommands("DELE keep"), 0);
    }
}

TEST_F(NetworkCheck, FolderNamesWithBlanksReachTheirFolders) {
    FtpServer server;
    fs::create_directories(server.HomePath("my site"));
    auto installer = MakeInstaller(server, "/my site/", "my shop");
    RecordingListener listener;
    const std::vector<std::string> lines = Run(*installer, listener);
    EXPECT_TRUE(HasLine(lines, "check-passed")) << Joined(lines);
    const std::string work = "my site/" + WorkPath(*installer);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath(work + "/qvt-helper.php")), config.helper_script.content);
    EXPECT_TRUE(fs::is_directory(server.HomePath(work + "/tmp")));
}

// The FTP folder's levels that the check makes are the run's own: the roll-back removes them,
// deepest first, with everything else the run made; a level that was there before stays, also
// when an earlier run left it.
TEST_F(NetworkCheck, TheRollBackRemovesTheFoldersOfTheFTPFolderThatTheCheckMade)
{
    struct Case {
        const char* ftp_dir;
        std::vector<std::string> there;  // folders on the server before the run
        std::vector<std::string> made;   // the levels the run takes as its own, in order
    } cases[] = {
        {"www/newsite", {"www"}, {"www/newsite"}},
        {"www/my site", {"www"}, {"www/my site"}},
        {"/www/a/b/", {"www"}, {"/www/a", "/www/a/b"}},
        {"www/a/b", {}, {"www", "www/a", "www/a/b"}},
        // A folder that an earlier (cancelled or finished) run left is not this run's.
        {"www/newsite", {"www/newsite"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ftp_dir);
        FtpServer server;
        for (const std::string& folder : c.there)
            fs::create_directories(server.HomePath(folder));
        WriteFileOrDie(server.HomePath("keep.txt"), "the user's own");
        std::vector<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(server.Home()))
            before.push_back(fs::relative(entry.path(), server.Home()).string());
        std::sort(before.begin(), before.end());

        auto installer = MakeInstaller(server, c.ftp_dir);
        RecordingListener listener;
        const std::vector<std::string> lines = Run(*installer, listener);
        ASSERT_TRUE(HasLine(lines, "check-passed")) << Joined(lines) << LogText(*installer);
        std::string folder = c.ftp_dir;
        folder.erase(0, folder.find_first_not_of('/'));
        ASSERT_TRUE(fs::is_directory(server.HomePath(folder + "/shop")));
        std::vector<std::string> made;
        for (const CCreatedItem& item : installer->GetCreatedFolders())
            if (item.target.ftp_dir.empty())
                made.push_back(item.path.utf8_string() + (item.temporary ? " temporary" : ""));
        EXPECT_EQ(made, c.made);

        // A check that runs again (the user went back) takes nothing more as its own.
        CWorkState state = installer->GetWorkState();
        state.clash_accepted = true;
        installer->SetWorkState(state);
        RecordingListener again;
        ASSERT_TRUE(HasLine(Run(*installer, again), "check-passed"));

        RecordingListener rollback;
        installer->StartRollback(&rollback);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasLine(rollback.Lines(), "rollback-done 1") && !HasLine(rollback.Lines(), "rollback-done 0") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(HasLine(rollback.Lines(), "rollback-done 1")) << Joined(rollback.Lines()) << LogText(*installer);
        std::vector<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(server.Home()))
            after.push_back(fs::relative(entry.path(), server.Home()).string());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << LogText(*installer);
        EXPECT_TRUE(installer->GetCreatedFolders().empty());
    }
}

// A level of the FTP folder is the check's own only when the check's MKD for it went out and was
// not refused: answered with success, or not answered at all. A reply of 4xx says, as 5xx does,
// that nothing was made, and an MKD that never went out made nothing either. Here the first level,
// "www", may be there before the run without the account being let into it; the roll-back leaves
// such a folder as it was, and removes what the check made.
TEST_F(NetworkCheck, OnlyALevelWhoseMKDWentOutAndWasNotRefusedIsTheChecksOwn)
{
    // The folder from before may not be entered.
    const FtpRule no_entry = FtpRule::Reply("CWD", 550, "Permission denied.").WithArgument("www");
    const auto mkd_reply = [&](int code, const char* text) {
        return std::vector<FtpRule>{no_entry, FtpRule::Reply("MKD", code, text).WithArgument("www/")};
    };
    // The server ends the session at the refused folder change and lets no new login in: the MKD
    // never goes out, and the check fails.
    const std::vector<FtpRule> login_refused = {
        FtpRule::ReplyAndClose("CWD", 550, "Permission denied.").WithArgument("www"),
        FtpRule::Reply("PASS", 530, "Login incorrect.").Skip(1)};
    struct Case {
        const char* name;
        bool www_there;
        const char* www_content;  // a file of the user's in www; "" = none
        std::vector<FtpRule> rules;
        bool passed;   // the check passes
        int mkd_sent;  // MKD commands for www that reached the server
        bool www_own;  // recorded as made, and removed by the roll-back
    } cases[] = {
        {"made", false, "", {}, true, 1, true},
        {"452 on MKD of a folder from before", true, "", mkd_reply(452, "Insufficient storage."), true, 1, false},
        {"452 on MKD of a folder from before with a file of the user's", true, "the user's own",
         mkd_reply(452, "Insufficient storage."), true, 1, false},
        {"450 on MKD of a folder from before", true, "", mkd_reply(450, "Busy, try later."), true, 1, false},
        {"550 on MKD of a folder from before", true, "", {no_entry}, true, 1, false},
        // Made, the reply lost; the next try hears that the folder is there.
        {"reply to MKD lost", false, "", {FtpRule::LoseReply("MKD").WithArgument("www/").Times(1)}, true, 2, true},
        {"login refused before MKD", true, "", login_refused, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        if (c.www_there)
            fs::create_directories(server.HomePath("www"));
        server.SetRules(c.rules);
        RunLevelCase(server, c.www_content, c.passed, c.www_own, [&] {
            const std::vector<std::string> commands = server.CommandLines();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "MKD www/"), c.mkd_sent) << Joined(commands);
            server.SetRules({});
        });
    }
}

// The same on proftpd, which hides a folder that may not be entered ("550 ...: No such file or
// directory") and answers its MKD with "550 ...: File exists". Nor may the account enter the
// folders below it, so the check fails at the package folder; the level below "www" that it made
// goes with the roll-back.
TEST_F(NetworkCheck, OnProftpdALevelFromBeforeThatMayNotBeEnteredStays)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    ProftpdServer::Options options;
    options.no_entry_folders = {"www"};
    ProftpdServer server(options);
    fs::create_directories(server.HomePath("www"));
    bool refused_cwd = false, refused_mkd = false;
    RunLevelCase(server, "the user's own", false, false, [&] {
        for (const ProftpdCommand& command : server.Commands()) {
            refused_cwd = refused_cwd || (command.line == "CWD www" && command.reply == 550);
            refused_mkd = refused_mkd || (command.line == "MKD www/" && command.reply == 550);
        }
    });
    EXPECT_TRUE(refused_cwd);
    EXPECT_TRUE(refused_mkd);
}

TEST_F(NetworkCheck, StoppedDuringTheCapabilityTestEndsWithoutAReport) {
    FtpServer::Options options;
    // The first upload is held by the server: the stop certainly comes during the upload step.
    options.rules = {FtpRule::Hold("STOR").Times(1)};
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    auto installer = MakeInstaller(server);
    RecordingListener listener;
    installer->StartNetworkCheck(&listener);
    ASSERT_TRUE(listener.WaitFor("check-step 86"));
    RunBounded("StopTask", [&] { installer->StopTask(); }, 60);
    EXPECT_EQ(installer->TaskCount(), 0u);
    const std::vector<std::string> lines = listener.Lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"check-step 80", "check-step 85", "check-step 86"}));
    // What the test created stays registered for the roll-back.
    EXPECT_FALSE(installer->GetCreatedFiles().empty());
}

// A stop ends a command that waits on a silent server at once, not after the server's time-out,
// and the stopped check reports nothing.
TEST_F(NetworkCheck, StopEndsAWaitOnASilentServer) {
    FtpServer::Options options;
    options.rules = {FtpRule::Delay("USER", 60)};
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    auto installer = MakeInstaller(server);
    RecordingListener listener;
    installer->StartNetworkCheck(&listener);
    ASSERT_TRUE(listener.WaitFor("check-step 80"));
    // The check waits for the server's answer to its login.
    const auto sent_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("USER") == 0 && std::chrono::steady_clock::now() < sent_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.CountCommands("USER"), 1);
    const auto started = std::chrono::steady_clock::now();
    RunBounded("StopTask", [&] { installer->StopTask(); }, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(installer->TaskCount(), 0u);
    EXPECT_EQ(listener.Lines(), (std::vector<std::string>{"check-step 80"}));
}

TEST(NetworkCheckText, WebHostsAndFolders) {
    // "ftp" goes as a label of its own or at the end of the first label, never from inside a
    // word: the search must not ask an unrelated domain.
    const struct {
        const char* ftp_host;
        const char* web_host;
    } hosts[] = {
        {"ftp.example.com", "example.com"},
        {"myftp.example.com", "example.com"},
        {"my-ftp.example.co.uk", "example.co.uk"},
        {"www.ftp.example.com", "example.com"},
        {"example.com", "example.com"},
        {"files.myftpsite.com", "files.myftpsite.com"},
        {"upload.swiftpages.net", "upload.swiftpages.net"},
        {"ftpserver.example.com", "ftpserver.example.com"},
        {"files.ftpsite.com", "files.ftpsite.com"},
        {"ftp.com", "ftp.com"},  // no domain would be left
        {"example.ftp", "example.ftp"},
        {"ftp", "ftp"},
        {"ftp..com", "ftp..com"},
        {"127.0.0.1", "127.0.0.1"},
        {"FTP.example.com", "FTP.example.com"},  // case-sensitive
    };
    for (const auto& h : hosts)
        EXPECT_EQ(CNetworkCheck::WebHostOf(h.ftp_host), h.web_host) << h.ftp_host;
    EXPECT_EQ(CNetworkCheck::WebBasesOf("example.com"),
              (std::vector<wxString>{"http://example.com", "http://www.example.com", "http://ns.example.com"}));
    EXPECT_EQ(CNetworkCheck::DropLeadingFolder("/home/site/www/"), "/site/www/");
    EXPECT_EQ(CNetworkCheck::DropLeadingFolder("/site/www/"), "/www/");
    EXPECT_EQ(CNetworkCheck::DropLeadingFolder("/www/"), "/");
    EXPECT_EQ(CNetworkCheck::DropLeadingFolder("/www"), "/");
}

TEST(NetworkCheckText, LocalFileWrites) {
    TempDir dir;
    int error_no = -1;
    EXPECT_TRUE(CNetworkCheck::WriteLocalFile(dir.File("a.php"), std::string("x\0y", 3), &error_no));
    EXPECT_EQ(ReadFileOrEmpty(dir.File("a.php")), std::string("x\0y", 3));
    EXPECT_EQ(error_no, 0);
    EXPECT_FALSE(CNetworkCheck::WriteLocalFile(dir.File("missing/a.php"), "x", &error_no));
    EXPECT_EQ(error_no, ENOENT);
}

// The web server is reached through an HTTP proxy (PHP's built-in server serves absolute request
// targets by their path), so the tried host names need no name service; no_proxy sends the
// candidates that must fail straight to their own address, where nothing answers.
TEST_F(NetworkCheck, WebAddressIsFoundByDroppingLeadingFolders) {
    struct Case {
        const char* name;
        const char* no_proxy;
        const char* ftp_dir;
        const char* docroot;  // below the FTP server's home
        const char* base;
        std::vector<std::string> pings;  // path parts after the base, without the tail
        const char* url;                 // "" when nothing answers
    };
    const Case cases[] = {
        {"www, third folder", "127.0.0.1/32", "/home/site/www/", "home/site", "http://www.127.0.0.1",
         {"/home/site/www/", "//site/www/", "//www/"}, "http://www.127.0.0.1/www/"},
        {"ns, first folder", "127.0.0.1/32,www.127.0.0.1", "/pub/", "", "http://ns.127.0.0.1", {"/pub/"},
         "http://ns.127.0.0.1/pub/"},
        {"nowhere", "127.0.0.1/32", "/home/site/www/", "elsewhere", "http://www.127.0.0.1",
         {"/home/site/www/", "//site/www/", "//www/", "//"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        fs::create_directories(server.HomePath(c.docroot));
        PhpServer::Options php;
        php.router = SourcePath("tests/support/docroot_router.php");
        php.docroot = server.HomePath(c.docroot);
        PhpServer web(php);
        auto installer = MakeInstaller(server, c.ftp_dir);
        RecordingListener listener;
        std::vector<std::string> lines;
        {
            ScopedEnv proxy("http_proxy", "http://" + web.Host());
            ScopedEnv no_proxy("no_proxy", c.no_proxy);
            lines = Run(*installer, listener);
        }
        std::vector<std::string> expected = kRemotePassed;
        expected.push_back(std::string("web-server-found ") + (*c.url ? "1" : "0"));
        EXPECT_EQ(lines, expected);
        if (*c.url) {
            EXPECT_EQ(installer->GetHTTPURL().utf8_string(), c.url);
        }

        const std::string tail = WorkPath(*installer) + "/qvt-helper.php?cmd=ping";
        std::vector<std::string> wanted = {std::string(c.base) + "/QUORBIX_INSTALLER_URLTEST"};
        for (const std::string& ping : c.pings) wanted.push_back(c.base + ping + tail);
        std::vector<std::string> requests;
        const std::string log = ReadFileOrEmpty(web.DumpFile("requests.log"));
        size_t start = 0;
        for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
            requests.push_back(log.substr(start, end - start));
        EXPECT_EQ(requests, wanted);
    }
}

// The web address of an FTP host that holds "ftp" inside a word is searched on that host, not on
// a domain made of the word's end; the hosts tried are asked nothing but the test address and the
// helper's ping, which carries no secret. (Names under .localhost reach the loopback address
// without a name service; the proxy is the web server.)
TEST_F(NetworkCheck, TheWebAddressIsSearchedOnTheFTPHostsOwnDomain) {
    const struct {
        const char* ftp_host;
        const char* base;
    } cases[] = {
        {"files.myftpsite.localhost", "http://files.myftpsite.localhost"},
        {"upload.swiftpages.localhost", "http://upload.swiftpages.localhost"},
        {"ftp.shop.localhost", "http://shop.localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ftp_host);
        FtpServer server;
        PhpServer::Options php;
        php.router = SourcePath("tests/support/docroot_router.php");
        php.docroot = server.Home();
        PhpServer web(php);
        auto installer = MakeInstaller(server);
        installer->SetFTPAccount(c.ftp_host, "/site/", "user", "secret");
        RecordingListener listener;
        std::vector<std::string> lines;
        {
            ScopedEnv proxy("http_proxy", "http://" + web.Host());
            ScopedEnv no_proxy("no_proxy", "");
            lines = Run(*installer, listener);
        }
        std::vector<std::string> expected = kRemotePassed;
        expected.push_back("web-server-found 1");
        EXPECT_EQ(lines, expected) << LogText(*installer);
        EXPECT_EQ(installer->GetHTTPURL().utf8_string(), std::string(c.base) + "/site/");
        EXPECT_EQ(ReadFileOrEmpty(web.DumpFile("requests.log")),
                  std::string(c.base) + "/QUORBIX_INSTALLER_URLTEST\n" + c.base + "/site/" + WorkPath(*installer) +
                      "/qvt-helper.php?cmd=ping\n");
    }
}

}  // namespace
