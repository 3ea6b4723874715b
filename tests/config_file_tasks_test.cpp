// ctest-labels: tsan
// The configuration-file tasks (fetch, save) and the post-install script, run as worker tasks
// against a real FTP server, a local folder and PHP's built-in web server.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/config_file_io.h"
#include "engine/installer.h"
#include "package/files.h"
#include "package/md5.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "support/scripted_tasks.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/php_server.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace fs = std::filesystem;

namespace {

const char kSettings[] = "<?php $db = 'notes';\n";

// Returns the permission bits as octal text, or "none" when stat fails. For example, mode 0640
// gives "640". Masking with 0777 keeps at most three digits, so 8 chars hold them and the
// terminator.
std::string Mode(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "%o", unsigned(info.st_mode & 0777));
    return text;
}

// Names are sorted so comparisons do not depend on listing order. The tests use this to show that
// no temporary or stray file was left.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Lines = std::vector<std::string>;

// A test may call SetUp again to get a fresh installer and listener, because Finish destroys the
// installer. The config member is not reset, so what one task stored in it is where the next task
// starts.
class ConfigFileTasks : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalTransferInit();
        fs::create_directories(dir.File("bin"));
        fs::create_directories(dir.File("site"));
        installer = NewTestInstaller(&config, nullptr, dir);
        listener = std::make_unique<RecordingListener>();
        installer->SetListener(listener.get());
        installer->SetPackageFolderName("shop");
        installer->SetLocalDir(dir.File("site"));
    }
    // QuoteChmodPath is process-wide and a task can turn it off, so it is set back to true to keep
    // one test's value from reaching the next.
    void TearDown() override {
        EndTestInstaller(installer);
        QuoteChmodPath = true;
    }

    // folder is the FTP start folder in which the package folder is looked for; "web/" puts the
    // files below web/<package folder>.
    void UseFtp(const FtpServer& server, const std::string& user = "user", const std::string& password = "secret",
                const std::string& folder = "") {
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", folder, user, password);
        installer->SetFTPPort(server.Port());
    }
    void UseLocal() { installer->SetRemote(false); }

    // Waits for the task's end report (a state or a message) and returns every report so far.
    std::vector<std::string> WaitForEnd() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
        while (std::chrono::steady_clock::now() < until) {
            for (const std::string& line : listener->Lines())
                if (line.rfind("state ", 0) == 0 || line.rfind("message ", 0) == 0) return listener->Lines();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no end report";
        return listener->Lines();
    }
    // Waits until n reports start with prefix.
    bool WaitForCount(const std::string& prefix, size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
        while (std::chrono::steady_clock::now() < until) {
            size_t count = 0;
            for (const std::string& line : listener->Lines())
                if (line.rfind(prefix, 0) == 0) ++count;
            // Using >= means reports beyond n still pass.
            if (count >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Runs one task to its end: the installer is destroyed afterwards, which joins the task.
    std::vector<std::string> Retrieve() {
        installer->StartRetrieveConfigFiles();
        return Finish();
    }
    std::vector<std::string> Save(const std::vector<wxString>& texts) {
        installer->StartSaveConfigFiles(texts);
        return Finish();
    }
    std::vector<std::string> RunScript() {
        installer->StartPostInstallScript();
        return Finish();
    }
    // The log path is read while the installer still exists. The log file is read only after the
    // installer has been reset, so the task's writes to it are over.
    std::vector<std::string> Finish() {
        std::vector<std::string> lines = WaitForEnd();
        log_path = installer->GetLog().GetPath().utf8_string();
        // step_flag is cleared first, so it stays false unless it is read from the installer just
        // before the reset.
        step_flag = false;
        RunBounded("~CInstaller", [&] {
            step_flag = installer->GetStepFlags().post_install_script;
            installer.reset();
        });
        log = ReadFileOrEmpty(log_path);
        return lines;
    }

    TempDir dir;
    package_config config;
    std::unique_ptr<RecordingListener> listener;
    std::unique_ptr<CInstaller> installer;
    std::string log_path, log;
    bool step_flag = false;
};


// Retrieve destroys the installer, so SetUp makes a fresh one for Save.
TEST_F(ConfigFileTasks, WithoutConfigurationFilesBothTasksSucceedAtOnce) {
    UseLocal();
    EXPECT_EQ(Retrieve(), Lines{"state 9 ''"});
    SetUp();
    UseLocal();
    EXPECT_EQ(Save({}), Lines{"state 10 ''"});
}

TEST_F(ConfigFileTasks, FtpRoundTripWithPermissions) {
    FtpServer server;
    fs::create_directories(server.HomePath("web/my shop/config"));
    WriteFileOrDie(server.HomePath("web/my shop/config/settings.php"), kSettings);
    // The 8-byte string keeps its zero byte; the fetched text is expected to stop at it.
    WriteFileOrDie(server.HomePath("web/my shop/config/extra.ini"), std::string("a=1\0tail", 8));
    // The second file is named with a backslash separator and gets an empty permission text, so no
    // chmod is sent for it.
    config.config_files = {{"config/settings.php", ""}, {"config\\extra.ini", ""}};
    config.config_file_perms = {"600", ""};
    // The FTP folder "web/" and the package folder "my shop", which contains a space, put the
    // files at web/my shop/config.
    UseFtp(server, "user", "secret", "web/");
    installer->SetPackageFolderName("my shop");

    EXPECT_EQ(Retrieve(), Lines{"state 9 ''"});
    EXPECT_EQ(config.config_files[0].second, kSettings);
    EXPECT_EQ(config.config_files[1].second, "a=1");  // up to the first zero byte
    EXPECT_EQ(config.config_files[1].first, "config\\extra.ini");  // the path as it was

    QuoteChmodPath = false;  // this server refuses a quoted path
    server.ClearLog();
    SetUp();
    UseFtp(server, "user", "secret", "web/");
    installer->SetPackageFolderName("my shop");
    EXPECT_EQ(Save({"<?php $db = 'shop';\n", "b=2\n"}), Lines{"state 10 ''"});
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("web/my shop/config/settings.php")), "<?php $db = 'shop';\n");
    // The backslash path is saved where it was fetched from, not as a new file "config\extra.ini".
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("web/my shop/config/extra.ini")), "b=2\n");
    EXPECT_EQ(FolderNames(server.HomePath("web/my shop/config")), (Lines{"extra.ini", "settings.php"}));
    EXPECT_EQ(Mode(server.HomePath("web/my shop/config/settings.php")), "600");
    // The chmod path leaves out the FTP folder "web/" and is sent bare, space and all, because
    // QuoteChmodPath is off.
    EXPECT_TRUE(server.HasCommand("SITE chmod 600 my shop/config/settings.php"));
    // Exactly one SITE command is sent, since extra.ini has an empty permission text.
    EXPECT_EQ(server.CountCommands("SITE"), 1);
    EXPECT_EQ(config.config_files[0].second, "<?php $db = 'shop';\n");
    // The FTP password must not appear in the log file that Finish read back.
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

// A package folder and a configuration-file path that are not UTF-8 (as a package made on
// Windows stores them) name the files the archive put there, byte for byte, on both roads.
TEST_F(ConfigFileTasks, NamesThatAreNotUtf8NameTheSameFilesOnBothRoads) {
    // Both names hold a lone \xE9 byte and are therefore not UTF-8. The remote and local copies
    // have different contents, so the stored text tells which road read the file.
    const std::string folder = "caf\xE9";
    const std::string file = "r\xE9glages.php";
    FtpServer server;
    fs::create_directories(server.HomePath(folder));
    WriteFileOrDie(server.HomePath(folder + "/" + file), "remote");
    fs::create_directories(dir.File("site/" + folder));
    WriteFileOrDie(dir.File("site/" + folder + "/" + file), "local");
    // Each road starts with SetUp, so the installer made before the loop is replaced before either
    // task runs.
    for (bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "FTP" : "local");
        SetUp();
        config.config_files = {{file, ""}};
        if (remote)
            UseFtp(server);
        else
            UseLocal();
        // TextFromBytes turns the raw folder bytes into the text the installer takes, and the
        // tasks must turn it back into the same bytes to find the folder.
        installer->SetPackageFolderName(TextFromBytes(folder));
        EXPECT_EQ(Retrieve(), Lines{"state 9 ''"});
        EXPECT_EQ(config.config_files[0].second, remote ? "remote" : "local");
    }
}

TEST_F(ConfigFileTasks, PermissionsOnlyWhenEveryFileHasItsText) {
    // perms is the permission list of the package, quote is the starting value of QuoteChmodPath,
    // and commands lists the SITE lines the server must receive, in order.
    struct Case {
        std::vector<std::string> perms;
        bool quote;
        std::vector<std::string> commands;
    } cases[] = {
        {{"644", "600"}, false, {}},  // three files, two permission texts
        {{"644", "", "not a mode"}, false, {"SITE chmod 644 shop/a.txt"}},
        {{"644", "600", "640"},
         false,
         {"SITE chmod 644 shop/a.txt", "SITE chmod 600 shop/b.txt", "SITE chmod 640 shop/c.txt"}},
        // This server refuses a quoted path (a run that never made the network check does not
        // know): the bare form is tried at once, and kept for the rest of the run.
        {{"", "", "640"}, true, {"SITE chmod 640 \"shop/c.txt\"", "SITE chmod 640 shop/c.txt"}},
    };
    // A new server for each case keeps each case's command log separate from the others.
    for (const Case& c : cases) {
        FtpServer server;
        fs::create_directories(server.HomePath("shop"));
        // Three files. The first case, whose perms list has only two entries, expects no chmod for
        // any file.
        config.config_files = {{"a.txt", ""}, {"b.txt", ""}, {"c.txt", ""}};
        config.config_file_perms = c.perms;
        QuoteChmodPath = c.quote;
        SetUp();
        UseFtp(server);
        EXPECT_EQ(Save({"A", "B", "C"}), Lines{"state 10 ''"});
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("shop/c.txt")), "C");
        EXPECT_EQ(config.config_files[2].second, "C");
        std::vector<std::string> sent;
        for (const std::string& line : server.CommandLines())
            if (line.rfind("SITE", 0) == 0) sent.push_back(line);
        EXPECT_EQ(sent, c.commands);
        // Whenever c.txt was given "640", its mode on disk must be 640 and the flag must end
        // false. It either started false or was turned off when the quoted form was refused.
        if (c.perms.size() == 3 && c.perms[2] == "640") {
            EXPECT_EQ(Mode(server.HomePath("shop/c.txt")), "640");
            EXPECT_FALSE(QuoteChmodPath.load());
        }
    }
}

TEST_F(ConfigFileTasks, RefusedLoginGivesItsOwnCodes) {
    FtpServer server;
    fs::create_directories(server.HomePath("shop"));
    WriteFileOrDie(server.HomePath("shop/settings.php"), kSettings);
    // The stored text "old" must survive the failed fetch.
    config.config_files = {{"settings.php", "old"}};
    UseFtp(server, "user", "wrong-password");
    // A refused login reports 243 for a fetch and 242 for a save, while the other fetch and save
    // failures in this file report 9 and 10.
    EXPECT_EQ(Retrieve(), Lines{"message 243 '' 00 -1"});
    EXPECT_EQ(config.config_files[0].second, "old");
    EXPECT_EQ(log.find("wrong-password"), std::string::npos);

    SetUp();
    UseFtp(server, "user", "wrong-password");
    EXPECT_EQ(Save({"new"}), Lines{"message 242 '' 00 -1"});
    // The file on the server and the stored text both keep their old content.
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("shop/settings.php")), kSettings);
    EXPECT_EQ(config.config_files[0].second, "old");
    EXPECT_EQ(log.find("wrong-password"), std::string::npos);
}

TEST_F(ConfigFileTasks, FetchFailuresSayWhereThePathEnds) {
    // The three cases put the failure at the file (package folder present, file missing), at the
    // package folder, and at the FTP folder, which already fails while connecting.
    struct Case {
        const char* ftp_folder;
        bool make_package_folder;
        const char* message;
    } cases[] = {
        {"", true, "message 9 'An error occured while retrieving the configuration files:\n"},
        {"", false, "message 9 'The package folder 'shop'\ncould not be found on the FTP server.\n\n"
                    "It may be necessary to reinstall the application.' 00 -1"},
        {"nowhere/", false, "message 9 'An error occured while connecting to the FTP server:\n"},
    };
    for (const Case& c : cases) {
        FtpServer server;
        if (c.make_package_folder) fs::create_directories(server.HomePath("shop"));
        config.config_files = {{"missing.php", ""}};
        SetUp();
        UseFtp(server, "user", "secret", c.ftp_folder);
        const Lines lines = Retrieve();
        // There is exactly one report: the failure message ends the task and no state follows.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.message, 0), 0u) << lines[0];
        EXPECT_EQ(log.find("secret"), std::string::npos);
    }
}

TEST_F(ConfigFileTasks, SaveRefusedByTheServerIsNotReportedAsSaved) {
    FtpServer::Options options;
    // The two save messages below show that the server refuses this user's uploads.
    options.users = {FtpUser("reader", "pw", "elr")};
    FtpServer server(options);
    fs::create_directories(server.HomePath("shop"));
    WriteFileOrDie(server.HomePath("shop/one.php"), "1");
    WriteFileOrDie(server.HomePath("shop/two.php"), "2");
    config.config_files = {{"one.php", "1"}, {"two.php", "2"}};
    UseFtp(server, "reader", "pw");
    installer->StartSaveConfigFiles({"one", "two"});
    // Two messages are awaited, one per file, because WaitForEnd would stop at the first one.
    ASSERT_TRUE(WaitForCount("message 10", 2));
    Finish();
    // One message per file, then the task ends without a state report.
    const Lines lines = listener->Lines();
    // Only the two messages are present. No state 10 follows, so the failed save is not reported
    // as done.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("message 10 'There was an error saving the configuration files:\n", 0), 0u) << line;
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("shop/one.php")), "1");
    // Both stored texts keep their old values, including the second file's, which was attempted
    // after the first had already failed.
    EXPECT_EQ(config.config_files[0].second, "1");
    EXPECT_EQ(config.config_files[1].second, "2");
}

TEST_F(ConfigFileTasks, LocalRoundTripKeepsTheFileMode) {
    fs::create_directories(dir.File("site/shop/config"));
    const std::string path = dir.File("site/shop/config/settings.php");
    WriteFileOrDie(path, kSettings);
    ::chmod(path.c_str(), 0640);
    // A backslash path on the local road must still name config/settings.php.
    config.config_files = {{"config\\settings.php", ""}};
    // The package asks for 666, but the save below must keep the file's existing 0640.
    config.config_file_perms = {"666"};
    UseLocal();
    EXPECT_EQ(Retrieve(), Lines{"state 9 ''"});
    EXPECT_EQ(config.config_files[0].second, kSettings);

    SetUp();
    UseLocal();
    EXPECT_EQ(Save({"<?php $db = 'edited';\n"}), Lines{"state 10 ''"});
    EXPECT_EQ(ReadFileOrEmpty(path), "<?php $db = 'edited';\n");
    // The replaced file keeps the 0640 it had before the save.
    EXPECT_EQ(Mode(path), "640");
    EXPECT_EQ(FolderNames(dir.File("site/shop/config")), Lines{"settings.php"});  // no temporary left
    EXPECT_EQ(config.config_files[0].second, "<?php $db = 'edited';\n");
}

TEST_F(ConfigFileTasks, LocalFailures) {
    // A folder named folder.php is a path that exists but is not a file, for both the fetch and
    // the save case.
    fs::create_directories(dir.File("site/shop/folder.php"));
    struct Case {
        const char* name;
        bool save;
        const char* message;
    } cases[] = {
        {"missing.php", false, "message 9 'Configuration file not found at:\n"},
        {"folder.php", false, "message 9 'Configuration file not found at:\n"},
        {"no/such/folder.php", true, "message 10 'Unable to open configuration file for writing at:\n"},
        {"folder.php", true, "message 10 'Unable to open configuration file for writing at:\n"},
    };
    for (const Case& c : cases) {
        config.config_files = {{c.name, "old"}};
        SetUp();
        UseLocal();
        const Lines lines = c.save ? Save({"new"}) : Retrieve();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // The message ends with the full local path, which is the package folder plus the
        // configured name (for example dir/site/shop/missing.php), followed by "' 00 -1".
        const std::string expected = std::string(c.message) + dir.File("site/shop/") + c.name + "' 00 -1";
        EXPECT_EQ(lines[0], expected);
        EXPECT_EQ(config.config_files[0].second, "old");
    }
    // The refused save onto folder.php left that folder in place.
    EXPECT_TRUE(fs::is_directory(dir.File("site/shop/folder.php")));
}

TEST_F(ConfigFileTasks, CutLocalWriteLeavesTheOldFile) {
    fs::create_directories(dir.File("site/shop"));
    const std::string path = dir.File("site/shop/settings.php");
    WriteFileOrDie(path, "old content");
    config.config_files = {{"settings.php", "old content"}};
    UseLocal();
    // Files of this process may not grow beyond 16 bytes while the task writes.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // A 16-byte limit lets the 4096-byte text start but not finish, so the save breaks partway
    // through.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    installer->StartSaveConfigFiles({wxString(std::string(4096, 'x'))});
    // The limit stays in force until the message arrives, so the task's whole write runs under it.
    const bool reported = listener->WaitFor("message 10", kWaitSeconds);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit was restored before this assertion, which could return early, so later code writes
    // with the normal limit.
    ASSERT_TRUE(reported);
    const Lines lines = Finish();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("message 10 'There was an error saving the configuration files:\n", 0), 0u) << lines[0];
    // The old file is untouched and no other file remains, so the broken write never reached the
    // file's own name.
    EXPECT_EQ(ReadFileOrEmpty(path), "old content");
    EXPECT_EQ(FolderNames(dir.File("site/shop")), Lines{"settings.php"});
    EXPECT_EQ(config.config_files[0].second, "old content");
}

TEST_F(ConfigFileTasks, HostileNamesReachNoPathAndNoCommand) {
    // Each name tries to leave the package folder (parent steps, an absolute or drive path, a
    // backslash step), to add an FTP command through CR LF, or to carry an empty step.
    const char* names[] = {"../outside.php", "/etc/outside.php", "a/../../outside.php", "a\r\nDELE x",
                           "..\\outside.php", "C:outside.php", "a//b.php"};
    FtpServer server;
    fs::create_directories(server.HomePath("shop/a"));
    fs::create_directories(dir.File("site/shop/a"));
    // Every name runs on both roads for both fetch and save, which is 7 × 2 × 2 = 28 runs, each
    // with its own installer from SetUp.
    for (const char* name : names) {
        for (bool remote : {true, false}) {
            for (bool save : {false, true}) {
                config.config_files = {{name, "old"}};
                SetUp();
                if (remote)
                    UseFtp(server);
                else
                    UseLocal();
                const Lines lines = save ? Save({"new"}) : Retrieve();
                ASSERT_EQ(lines.size(), 1u) << name;
                const std::string prefix =
                    save ? "message 10 'The configuration file name '" : "message 9 'The configuration file name '";
                EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
                // The name's CR must not appear in the report.
                EXPECT_EQ(lines[0].find('\r'), std::string::npos);
                EXPECT_EQ(config.config_files[0].second, "old");
            }
        }
    }
    // No transfer and no command reached the server; nothing was written outside the folders.
    EXPECT_EQ(server.CountCommands("RETR") + server.CountCommands("STOR") + server.CountCommands("DELE"), 0);
    // No FTP session was opened at all, so every name is refused before connecting.
    EXPECT_EQ(server.SessionCount(), 0);
    EXPECT_FALSE(fs::exists(dir.File("site/outside.php")));
    EXPECT_FALSE(fs::exists(dir.File("outside.php")));
    EXPECT_FALSE(fs::exists(server.HomePath("outside.php")));
}

TEST_F(ConfigFileTasks, AStopEndsASlowFetchWithoutAMessage) {
    FtpServer::Options options;
    // The server delays its answer to RETR, so the fetch is still waiting when the stop arrives.
    options.rules = {FtpRule::Delay("RETR", 60)};
    FtpServer server(options);
    fs::create_directories(server.HomePath("shop"));
    WriteFileOrDie(server.HomePath("shop/settings.php"), kSettings);
    config.config_files = {{"settings.php", "old"}};
    UseFtp(server);
    installer->StartRetrieveConfigFiles();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for up to 20 seconds until RETR reaches the server, so the stop lands during the
    // transfer and not before it starts.
    while (server.CountCommands("RETR") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.CountCommands("RETR"), 1);
    RunBounded("StopTask", [&] { installer->StopTask(); }, 10);
    EndTestInstaller(installer);
    // There is no report at all: a stopped fetch sends neither a state nor a message, and the
    // stored text stays "old".
    EXPECT_TRUE(listener->Lines().empty());
    EXPECT_EQ(config.config_files[0].second, "old");
}

// ---- the post-install script ----

class PostInstallScript : public ConfigFileTasks {
protected:
    void SetUp() override {
        ConfigFileTasks::SetUp();
        // Before StartWeb has run, web is null and the address points at port 1 on the local host,
        // where nothing is served.
        installer->SetHTTPURL(web ? web->Url("/") : std::string("http://127.0.0.1:1/"));
        installer->SetHTTPEnabled(true);
    }
    // Serves the folder "docroot" of the test's folder; the sample's script lies in shop/install.
    void StartWeb() {
        fs::create_directories(dir.File("docroot/shop/install"));
        fs::copy_file(SourcePath("res/sample-package/app/install/post-install.php"),
                      dir.File("docroot/shop/install/post-install.php"));
        PhpServer::Options options;
        options.router = SourcePath("tests/support/static_router.php");
        options.docroot = dir.File("docroot");
        web = std::make_unique<PhpServer>(options);
        // StartWeb runs after the base SetUp, so the installer already made there must be pointed
        // at the new server.
        installer->SetHTTPURL(web->Url("/"));
    }
    // Builds the line the task logs before its request. For example, path
    // "/shop/install/post-install.php" with locale "en_GB" ends in "...?locale=en_GB", and an
    // empty locale adds no query.
    std::string ExpectedLogLine(const std::string& path) {
        std::string line = "Executing non-interactive post-install script at " + web->Url(path);
        if (!locale.empty()) line += "?locale=" + locale;
        return line + "\n";
    }

    std::unique_ptr<PhpServer> web;
    std::string locale;
};

TEST_F(PostInstallScript, RunsTheSampleScriptWithoutLoggingTheLogin) {
    StartWeb();
    config.post_install_script = "install/post-install.php";
    installer->SetHTTPUser("admin");
    installer->SetHTTPPassword("web-secret");
    // The expected log line carries the installer's own locale name.
    locale = installer->GetLocaleName().utf8_string();
    // State 11 ends the script task and carries the script's reply, here "OK".
    EXPECT_EQ(RunScript(), Lines{"state 11 'OK'"});
    EXPECT_TRUE(step_flag);
    // The sample script writes this file, which shows it really ran.
    EXPECT_EQ(ReadFileOrEmpty(dir.File("docroot/shop/data/notes.txt")), "Welcome to Sample Notes.\n");
    EXPECT_NE(log.find(ExpectedLogLine("/shop/install/post-install.php")), std::string::npos) << log;
    EXPECT_EQ(log.find("web-secret"), std::string::npos);
    // Neither the HTTP user nor the password appears in the log.
    EXPECT_EQ(log.find("admin"), std::string::npos);
}

TEST_F(PostInstallScript, TheReplyIsShownAsItComes) {
    StartWeb();
    // The reply mixes a CR LF, a control byte and a byte that is not UTF-8; all of them must reach
    // the report.
    WriteFileOrDie(dir.File("docroot/shop/install/reply.php"), "<?php echo \"line 1\\r\\n<b>\\x01</b> \\xff\";");
    config.post_install_script = "install/reply.php";
    const Lines lines = RunScript();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "state 11 'line 1\r\n<b>\x01</b> \xc3\xbf'");  // a byte that is not UTF-8 read as Latin-1
}

TEST_F(PostInstallScript, Failures) {
    StartWeb();
    // The reply is 1 << 20 = 1048576 bytes, which is over the 262144-byte limit named in the
    // expected reason.
    WriteFileOrDie(dir.File("docroot/shop/install/huge.php"), "<?php echo str_repeat('x', 1 << 20);");
    WriteFileOrDie(dir.File("docroot/shop/install/broken.php"), "<?php http_response_code(500); echo 'broken';");
    struct Case {
        const char* script;
        bool server_down;
        const char* reason;
    } cases[] = {
        {"install/missing.php", false, "The web server answered with status 404."},
        {"install/broken.php", false, "The web server answered with status 500."},
        {"install/huge.php", false, "The reply is longer than 262144 bytes."},
        {"install/post-install.php", true, ""},
        {"../outside.php", false, "The script name '../outside.php' cannot be used: "},
    };
    // The last case runs after the web server was stopped and still gets the name message, so the
    // name is refused before any request is made.
    for (const Case& c : cases) {
        config.post_install_script = c.script;
        if (c.server_down) web->Stop();
        SetUp();
        installer->SetHTTPURL(web->Url("/"));
        const Lines lines = RunScript();
        ASSERT_EQ(lines.size(), 1u) << c.script;
        const std::string prefix = std::string("message 5 'Unable to execute post-install script:\n") + c.reason;
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        // Every message ends with the fixed 7-character tail "' 00 -1".
        EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "' 00 -1");
        // A failed script leaves the step flag false.
        EXPECT_FALSE(step_flag) << c.script;
        EXPECT_NE(log.find("Unable to execute post-install script:\n"), std::string::npos);
    }
}

TEST_F(PostInstallScript, NothingIsRequestedWhenTheScriptIsInteractiveOrThereIsNoWebServer) {
    // Variant 0 has an interactive script with HTTP enabled; variant 1 has a non-interactive
    // script with HTTP disabled.
    for (int variant = 0; variant < 2; ++variant) {
        config.post_install_script = "install/post-install.php";
        config.post_install_interactive = variant == 0;
        SetUp();
        installer->SetHTTPEnabled(variant != 0 ? false : true);  // the address leads nowhere
        // State 11 comes with an empty text, and "Executing" is never logged, so no request was
        // made.
        EXPECT_EQ(RunScript(), Lines{"state 11 ''"});
        EXPECT_FALSE(step_flag);
        EXPECT_EQ(log.find("Executing"), std::string::npos);
    }
}

TEST_F(PostInstallScript, WithoutAScriptThePackageFolderIsRequested) {
    StartWeb();
    // The index page echoes the locale query, so its reply shows which address was asked for.
    WriteFileOrDie(dir.File("docroot/shop/index.php"), "<?php echo 'index ' . $_GET['locale'];");
    config.post_install_script = "";
    locale = installer->GetLocaleName().utf8_string();
    const Lines lines = RunScript();
    ASSERT_EQ(lines.size(), 1u);
    // The reply starts with "index", so the package folder's address "/shop/" was requested.
    EXPECT_EQ(lines[0].rfind("state 11 'index", 0), 0u) << lines[0];
    EXPECT_TRUE(step_flag);
    EXPECT_NE(log.find(ExpectedLogLine("/shop/")), std::string::npos) << log;
}

// Without a script only the package folder's address is asked for, and whatever the server
// answers there (a folder without an index page gives 403 or 404), nothing has failed.
TEST_F(PostInstallScript, WithoutAScriptNoAnswerOfTheFolderIsAFailure) {
    StartWeb();
    const std::string router = dir.File("forbidding_router.php");
    WriteFileOrDie(router, "<?php http_response_code(403); echo 'Forbidden';");
    struct Case {
        const char* what;
        const char* router;  // null: the plain server, which answers 404 for a folder without index
        bool server_down;
    } cases[] = {
        {"404", nullptr, false},
        {"403", router.c_str(), false},
        {"no server", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case with a router replaces the web server; otherwise the server from the previous
        // case is reused, and the "no server" case stops it.
        if (c.router) {
            PhpServer::Options options;
            options.router = c.router;
            options.docroot = dir.File("docroot");
            web = std::make_unique<PhpServer>(options);
        }
        if (c.server_down) web->Stop();
        config.post_install_script = "";
        SetUp();
        installer->SetHTTPURL(web->Url("/"));
        EXPECT_EQ(RunScript(), Lines{"state 11 ''"});
        EXPECT_TRUE(step_flag);
        EXPECT_EQ(log.find("Unable to execute post-install script"), std::string::npos) << log;
        // The log says instead that there is no post-install script to run.
        EXPECT_NE(log.find("there is no post-install script to run"), std::string::npos) << log;
    }
}

TEST_F(PostInstallScript, SavingRunsTheScriptWhenThePackageAsks) {
    StartWeb();
    fs::create_directories(dir.File("site/shop"));
    config.config_files = {{"settings.php", ""}};
    // The package asks for its script to run after every successful save.
    config.run_script_after_save = true;
    config.post_install_script = "install/post-install.php";
    SetUp();
    UseLocal();
    // The save's state 10 carries the script's reply "OK".
    EXPECT_EQ(Save({"saved"}), Lines{"state 10 'OK'"});
    EXPECT_EQ(ReadFileOrEmpty(dir.File("site/shop/settings.php")), "saved");

    // A failing script: the file stays saved, no state report.
    config.post_install_script = "install/missing.php";
    SetUp();
    UseLocal();
    const Lines lines = Save({"saved again"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("message 5 'Unable to execute post-install script:\n", 0), 0u) << lines[0];
    // The failing script ends the task with message 5 alone, yet the file was already written.
    EXPECT_EQ(ReadFileOrEmpty(dir.File("site/shop/settings.php")), "saved again");
}

TEST(ConfigFileNames, ReplacingWritesThroughASymbolicLink) {
    TempDir dir;
    WriteFileOrDie(dir.File("real.php"), "old");
    ::chmod(dir.File("real.php").c_str(), 0604);
    fs::create_symlink("real.php", dir.File("link.php"));
    std::string error;
    // ReplaceLocalFile writes through link.php into real.php. The link stays a link, the target
    // keeps its 0604 mode, and no extra file remains in the folder.
    EXPECT_EQ(ReplaceLocalFile(dir.File("link.php"), "new", error), LocalWriteResult::Written) << error;
    EXPECT_TRUE(fs::is_symlink(dir.File("link.php")));
    EXPECT_EQ(ReadFileOrEmpty(dir.File("real.php")), "new");
    EXPECT_EQ(Mode(dir.File("real.php")), "604");
    EXPECT_EQ(FolderNames(dir.Path()), (Lines{"link.php", "real.php"}));
}

// The new content is written under a name that the web server treats as it treats the file
// itself (a ".php" file is run, never shown as text) and that hides from a folder listing.
TEST(ConfigFileNames, SavingNames) {
    // The saving name hides behind a leading dot and keeps a final extension last. For example,
    // "settings.inc.php" gives ".settings.inc.saving-7-0.php". A name without an extension, or one
    // ending in a bare dot, takes the suffix at its end, and a name already starting with a dot
    // gets no second dot.
    const struct {
        const char* path;
        const char* saving;
    } cases[] = {
        {"/srv/www/notes/config/settings.php", "/srv/www/notes/config/.settings.saving-7-0.php"},
        {"settings.inc.php", ".settings.inc.saving-7-0.php"},
        {"/srv/www/.htaccess", "/srv/www/.htaccess.saving-7-0"},
        {"/srv/www/config", "/srv/www/.config.saving-7-0"},
        {"/srv/www/config.", "/srv/www/.config..saving-7-0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SavingName(c.path, "7-0"), c.saving) << c.path;

    // The save writes nothing under any other name while it writes.
    TempDir dir;
    fs::create_directories(dir.File("config"));
    WriteFileOrDie(dir.File("config/settings.php"), "<?php $old = 1;");
    // Watches the folder for created and moved-away names during the save. IN_NONBLOCK makes the
    // read loop end once no event is left.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.File("config").c_str(), IN_CREATE | IN_MOVED_FROM), 0);
    std::string error;
    ASSERT_EQ(ReplaceLocalFile(dir.File("config/settings.php"), "<?php $new = 1;", error), LocalWriteResult::Written)
        << error;
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    // Each event is followed by its name of len bytes, so the next event starts
    // sizeof(inotify_event) + len bytes further on.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
            // An event with len 0 has no name and is not counted.
            if (event->len > 0)
                names.push_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    ASSERT_EQ(names.size(), 2u);  // made, then moved over the file
    EXPECT_EQ(names[0], names[1]);
    // The temporary name has SavingName's form, with two numbers in place of "7-0".
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.settings\.saving-[0-9]+-[0-9]+\.php)"))) << names[0];
    EXPECT_EQ(ReadFileOrEmpty(dir.File("config/settings.php")), "<?php $new = 1;");
    EXPECT_EQ(FolderNames(dir.File("config")), (Lines{"settings.php"}));
}

TEST(ConfigFileNames, ScriptAddress) {
    struct Case {
        const char* folder;
        const char* script;
        const char* locale;
        const char* address;
    } cases[] = {
        {"shop", "install/post-install.php", "en_GB", "http://h/shop/install/post-install.php?locale=en_GB"},
        {"", "post.php", "", "http://h/post.php"},
        {"my shop", "a#b/c?.php", "sr@latin", "http://h/my%20shop/a%23b/c%3F.php?locale=sr%40latin"},
        {"shop", "", "de", "http://h/shop/?locale=de"},
    };
    // Spaces, '#', '?' and '@' are percent-encoded in the folder, script and locale. An empty
    // script ends the address at the folder's "/", an empty folder adds no step, and an empty
    // locale adds no query.
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(PostInstallScriptAddress("http://h/", c.folder, c.script, c.locale, out));
        EXPECT_EQ(out, c.address);
    }
    std::string out;
    // A CR or LF in the folder or in the locale makes the function return false.
    EXPECT_FALSE(PostInstallScriptAddress("http://h/", "shop\r\n", "x.php", "", out));
    EXPECT_FALSE(PostInstallScriptAddress("http://h/", "shop", "x.php", "en\n", out));
}

// The sample package end to end on a local target: its configuration file is fetched (and is
// the packaged one), edited and saved, and saving runs its post-install script.
TEST(SamplePackage, FetchEditSaveAndRunTheScript) {
    GlobalTransferInit();
    TempDir dir;
    const std::string saved_program_path = program_path();
    // program_path() is a writable reference; the driver is placed in the temporary bin folder and
    // put back at the end.
    program_path() = dir.File("bin/driver");
    fs::create_directories(dir.File("bin"));
    CPackageDescription description;
    ASSERT_NO_FATAL_FAILURE(ReadSamplePackageDescription(description));
    std::unique_ptr<package_trailer> trailer;
    ASSERT_NO_FATAL_FAILURE(BuildTestPackage(description, dir.File("setup.bin"), trailer));
    package_config config;
    auto installer = NewTestInstaller(&config, trailer.get(), dir, wxString(dir.File("setup.bin")));
    ASSERT_EQ(config.config_files.size(), 1u);
    // The sample package declares one configuration file with permission text "666" and asks for
    // its script to run after saving.
    ASSERT_EQ(config.config_file_perms, std::vector<std::string>{"666"});
    EXPECT_TRUE(config.run_script_after_save);

    const std::string folder = installer->GetPackageFolderName().utf8_string();
    fs::create_directories(dir.File("site"));
    // The sample application is copied into the folder the installer names, acting as the
    // installed site that the PHP server serves.
    fs::copy(SourcePath("res/sample-package/app"), dir.File("site/" + folder), fs::copy_options::recursive);
    PhpServer::Options options;
    options.router = SourcePath("tests/support/static_router.php");
    options.docroot = dir.File("site");
    PhpServer web(options);
    installer->SetRemote(false);
    installer->SetLocalDir(dir.File("site"));
    installer->SetHTTPURL(web.Url("/"));
    installer->SetHTTPEnabled(true);

    RecordingListener fetched;
    installer->SetListener(&fetched);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(fetched.WaitFor("state 9"));
    const std::string text = config.config_files[0].second;
    // The fetched text's MD5 equals the digest the package stored for that file, so the fetch read
    // the packaged file unchanged.
    EXPECT_EQ(Md5Hex(text.data(), text.size()), config.config_file_digests[0]);

    RecordingListener saved;
    installer->SetListener(&saved);
    installer->StartSaveConfigFiles({wxString::FromUTF8(text + "// edited\n")});
    ASSERT_TRUE(saved.WaitFor("state 10"));
    // The save's only report is state 10 carrying the script's reply.
    EXPECT_EQ(saved.Lines(), std::vector<std::string>{"state 10 'OK'"});
    EndTestInstaller(installer);
    EXPECT_EQ(ReadFileOrEmpty(dir.File("site/" + folder + "/" + config.config_files[0].first)), text + "// edited\n");
    // notes.txt exists, so the post-install script ran after the save.
    EXPECT_TRUE(fs::exists(dir.File("site/" + folder + "/data/notes.txt")));
    program_path() = saved_program_path;
}

}  // namespace
