// A server that keeps its connections open and never answers again: every step that talks to the
// FTP server reports a failure within its bound, and a stop ends it at once. The transfer
// time-outs are shortened to a tenth of the program's own (reply and connect 2 s instead of 20 s),
// so the bounds are a tenth of the program's too: 12 s for what the user must see (120 s), 5.5 s
// for one step (55 s).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ftp_upload_thread.h"
#include "engine/installer.h"
#include "engine/vendor_hosts.h"
#include "support/job_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/loader_site.h"
#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// The program's time-outs divided by ten (the QUIT bound cannot go below a second).
CTransferTimeouts TenthTimeouts()
{
    CTransferTimeouts t;
    t.connect = 2;
    t.reply = 2;
    t.stall = 3;
    t.script_stall = 7;
    t.quit = 1;
    return t;
}
constexpr double kScaledBoundSeconds = 12;
// One step reports after at most one stall bound and one reply bound (and some): then the
// upload's restarts with fewer connections, a reply bound each, still fit in the bound.
constexpr double kStepBoundSeconds = 5.5;

class ShortTimeouts {
public:
    ShortTimeouts() : saved(GetTransferTimeouts()) { SetTransferTimeouts(TenthTimeouts()); }
    ~ShortTimeouts() { SetTransferTimeouts(saved); }

private:
    CTransferTimeouts saved;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class FrozenServer;

struct StepCase {
    const char* name;
    // Runs before the rule: what the step needs on the server and in the context.
    std::function<void(FrozenServer&)> prepare;
    FtpRule freeze;
    // Starts the step's task.
    std::function<void(FrozenServer&)> start;
    // The start of the line that reports the step's failure.
    const char* report;
    // The start of the frozen command as the server logs it; the rule's command when null.
    const char* sent = nullptr;
};

void PrintTo(const StepCase& c, std::ostream* out)
{
    *out << c.name;
}

class FrozenServer : public JobFixture, public ::testing::WithParamInterface<StepCase> {
public:
    void SetUp() override
    {
        JobFixture::SetUp();
        GlobalTransferInit();
        SetFTPActiveMode(false);
        AppFile("index.php", "<?php echo 1;");
        AppFile("lib/a.php", "<?php");
        AppFile("lib/deep/b.txt", std::string(200000, 'b'));
        BuildPackage("tar.gz");
        config.helper_script = {"qvt-helper.php",
                                ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-helper.php"))};
        config.untar_helper = {"qvt-untar.php",
                               ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-untar.php"))};
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
        installer->SetPackageFolderName("sample-notes");
        installer->SetMultiConnection(true);
    }
    void TearDown() override
    {
        JobFixture::TearDown();
        SetFTPActiveMode(false);
        QuoteChmodPath = true;
        SetVendorHosts(DefaultVendorHosts());
    }

    static std::string Script(const std::string& name)
    {
        return ReadFileOrEmpty(SourcePath("res/sample-package/scripts/" + name));
    }

    // A web server over the FTP home that runs the package's scripts, the work folder with its
    // helper as the network check leaves it, and the context's web address pointing there.
    void ServeTheHome()
    {
        config.encoded_test_script = {"qvt-encoded-test.php", Script("qvt-encoded-test.php")};
        config.config_script = {"qvt-config.php", Script("qvt-config.php")};
        PhpServer::Options options;
        options.router = SourcePath("tests/support/probe_router.php");
        options.docroot = server.Home();
        web = std::make_unique<PhpServer>(options);
        const std::string work = server.HomePath(installer->GetWorkPath(false).utf8_string());
        fs::create_directories(work + "/tmp");
        WriteFileOrDie(work + "/qvt-helper.php", Script("qvt-helper.php"));
        installer->SetHTTPEnabled(true);
        installer->SetHTTPURL(wxString::FromUTF8(web->Url("/").c_str()));
    }

    // The loader installation through this computer: a server without a loader, whose record
    // sends the loader over this computer, and a download site with a loader archive.
    void PrepareLoader()
    {
        ServeTheHome();
        config.encoded_files = true;
        CServerCaps caps = installer->GetServerCaps();
        SetCapsText(caps.uname, "Linux web1 6.1.0 x86_64");
        SetCapsText(caps.os_name, "Linux");
        SetCapsText(caps.php_version, "8.2.7");
        caps.loader_present = false;
        caps.can_write = false;
        installer->SetServerCaps(caps);
        fs::create_directories(server.HomePath("sample-notes"));
        site = std::make_unique<LoaderSite>();
        site->SetArchive(LoaderArchive());
        SetVendorHosts({site->Host(), site->Host(), "help.invalid"});
    }

    // The upload of the package, without faults.
    void Upload()
    {
        installer->StartUpload();
        ASSERT_TRUE(WaitForTasks());
        ASSERT_TRUE(LinesStartingWith("message").empty()) << LogText();
    }

    // Waits until the server has received a command starting with prefix (the frozen one).
    bool WaitForCommand(const std::string& prefix, double seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (server.CountCommands(prefix) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The first line recorded since the mark that starts with prefix, waiting at most seconds.
    std::string WaitForLine(const std::string& prefix, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const std::vector<std::string> lines = LinesStartingWith(prefix);
            if (!lines.empty())
                return lines.front();
            if (std::chrono::steady_clock::now() > end)
                return std::string();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    FtpServer server;
    std::unique_ptr<PhpServer> web;
    std::unique_ptr<LoaderSite> site;
};

const std::vector<StepCase> kSteps = {
    {"NetworkCheckAtLogin", nullptr, FtpRule::Freeze("USER"),
     [](FrozenServer& f) { f.installer->StartNetworkCheck(&f.listener); }, "check-failed"},
    {"NetworkCheckAtTheFolders", nullptr, FtpRule::Freeze("MKD"),
     [](FrozenServer& f) { f.installer->StartNetworkCheck(&f.listener); }, "check-failed"},
    {"NetworkCheckAtTheUploadTest", nullptr, FtpRule::Freeze("STOR"),
     [](FrozenServer& f) { f.installer->StartNetworkCheck(&f.listener); }, "check-failed"},
    {"NetworkCheckAtTheDeleteTest", nullptr, FtpRule::Freeze("DELE"),
     [](FrozenServer& f) { f.installer->StartNetworkCheck(&f.listener); }, "check-failed"},
    {"UploadAtAFolder", nullptr, FtpRule::Freeze("MKD"), [](FrozenServer& f) { f.installer->StartUpload(); },
     "message 240"},
    {"UploadAtAFile", nullptr, FtpRule::Freeze("STOR").Skip(1), [](FrozenServer& f) { f.installer->StartUpload(); },
     "message 240"},
    {"Permissions",
     [](FrozenServer& f) {
         CServerCaps caps = f.installer->GetServerCaps();
         caps.chmod_works = true;
         caps.chmod_tested = true;
         f.installer->SetServerCaps(caps);
     },
     FtpRule::Freeze("SITE CHMOD"), [](FrozenServer& f) { f.installer->StartUpload(); }, "message 241", "SITE chmod"},
    {"RollBack", [](FrozenServer& f) { f.Upload(); }, FtpRule::Freeze("DELE"),
     [](FrozenServer& f) { f.installer->StartRollback(&f.listener); }, "rollback-done 0"},
    {"TidyUp",
     [](FrozenServer& f) {
         fs::create_directories(f.server.HomePath("sample-notes/qvt-work/tmp"));
         WriteFileOrDie(f.server.HomePath("sample-notes/qvt-work/helper.php"), "h");
         f.installer->AddCreatedFolder("sample-notes/qvt-work", true);
         f.installer->AddCreatedFolder("sample-notes/qvt-work/tmp", true);
         f.installer->AddCreatedFile("sample-notes/qvt-work/helper.php", true);
     },
     FtpRule::Freeze("DELE"), [](FrozenServer& f) { f.installer->StartTidy(); }, "message 6"},
    {"ConfigFilesFetch",
     [](FrozenServer& f) {
         fs::create_directories(f.server.HomePath("sample-notes"));
         WriteFileOrDie(f.server.HomePath("sample-notes/settings.php"), "<?php");
         f.config.config_files = {{"settings.php", "old"}};
     },
     FtpRule::Freeze("RETR"), [](FrozenServer& f) { f.installer->StartRetrieveConfigFiles(); }, "message 9"},
    {"ConfigFilesSave",
     [](FrozenServer& f) {
         fs::create_directories(f.server.HomePath("sample-notes"));
         f.config.config_files = {{"settings.php", "old"}, {"other.php", "old"}, {"third.php", "old"}};
     },
     FtpRule::Freeze("STOR"),
     [](FrozenServer& f) {
         f.installer->StartSaveConfigFiles({"a", "b", "c"});
     },
     "message 10"},
    {"ServerProbe", [](FrozenServer& f) { f.ServeTheHome(); }, FtpRule::Freeze("STOR"),
     [](FrozenServer& f) { f.installer->StartServerTest(&f.listener); }, "state 7"},
    // The loader folder is made before anything is downloaded.
    {"LoaderAtItsFolder", [](FrozenServer& f) { f.PrepareLoader(); }, FtpRule::Freeze("MKD"),
     [](FrozenServer& f) { f.installer->StartLoaderInstall(); }, "message 5"},
    // Each loader file replaces one of the same name: the first command of its upload.
    {"LoaderAtAFile", [](FrozenServer& f) { f.PrepareLoader(); }, FtpRule::Freeze("DELE"),
     [](FrozenServer& f) { f.installer->StartLoaderInstall(); }, "message 5"},
    {"LoaderAtAFilesData", [](FrozenServer& f) { f.PrepareLoader(); }, FtpRule::Freeze("STOR"),
     [](FrozenServer& f) { f.installer->StartLoaderInstall(); }, "message 5"},
};

const char* SentCommand(const StepCase& c)
{
    return c.sent ? c.sent : c.freeze.command.c_str();
}

// Every step that talks to the FTP server tells the user within the bound when the server freezes.
TEST_P(FrozenServer, ReportWithinTheBound)
{
    const StepCase& c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    ASSERT_FALSE(HasFatalFailure());
    Mark();
    server.ClearLog();
    ShortTimeouts timeouts;
    server.SetRules({c.freeze});
    c.start(*this);
    ASSERT_TRUE(WaitForCommand(SentCommand(c))) << LogText();
    const auto frozen = std::chrono::steady_clock::now();
    const std::string line = WaitForLine(c.report, 3 * kScaledBoundSeconds);
    const double seconds = SecondsSince(frozen);
    EXPECT_FALSE(line.empty()) << LogText();
    EXPECT_LT(seconds, kStepBoundSeconds) << LogText();
    std::printf("[ figures  ] %s: reported after %.1f s (%s)\n", c.name, seconds, line.substr(0, 60).c_str());
    // A job that waits for the window's answer (the upload's error) is stopped as the window does.
    if (installer->TaskCount() != 0)
        RunBounded(
            "StopTask", [&] { installer->StopTask(); }, 10);
    EXPECT_TRUE(WaitForTasks(10));
    if (std::string(c.name) == "RollBack" || std::string(c.name) == "TidyUp") {
        // One line for the silent server, not one time-out per item.
        const std::string log = LogText();
        EXPECT_NE(log.find(kServerSilentLine), std::string::npos) << log;
        EXPECT_EQ(server.CountCommands("DELE"), 1) << log;
    }
}

// A stop while the step waits on the frozen server ends the step within two seconds, with the
// program's own time-outs (far longer than that).
TEST_P(FrozenServer, StopEndsTheStepWithinTwoSeconds)
{
    const StepCase& c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    ASSERT_FALSE(HasFatalFailure());
    Mark();
    server.ClearLog();
    server.SetRules({c.freeze});
    c.start(*this);
    ASSERT_TRUE(WaitForCommand(SentCommand(c))) << LogText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopping = std::chrono::steady_clock::now();
    RunBounded(
        "StopTask", [&] { installer->StopTask(); }, 10);
    EXPECT_TRUE(WaitForTasks(10));
    const double seconds = SecondsSince(stopping);
    EXPECT_LT(seconds, 2.0);
    std::printf("[ figures  ] %s: stopped after %.1f s\n", c.name, seconds);
}

INSTANTIATE_TEST_SUITE_P(FrozenServerSteps, FrozenServer, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// A web server that takes the request and never answers (its router sleeps): the post-install
// script is reported as failed within the bound (the script's stall bound, 7 s here, 75 s in the
// program, not once per try), and a stop ends the request at once.
class FrozenWebServer : public JobFixture {
public:
    void SetUp() override
    {
        JobFixture::SetUp();
        GlobalTransferInit();
        BuildPackage("tar.gz");
        // Notes each request that it took before it falls silent.
        WriteFileOrDie(dir.File("frozen_router.php"),
                       "<?php file_put_contents(__DIR__ . '/taken', 'x', FILE_APPEND); sleep(3600);\n");
        PhpServer::Options options;
        options.router = dir.File("frozen_router.php");
        options.docroot = dir.File("www");
        web = std::make_unique<PhpServer>(options);
        installer->SetPackageFolderName("sample-notes");
        installer->SetHTTPURL(web->Url("/"));
        installer->SetHTTPEnabled(true);
        config.post_install_script = "install/post-install.php";
        config.post_install_interactive = false;
    }
    void TearDown() override
    {
        JobFixture::TearDown();
        web.reset();
    }
    std::unique_ptr<PhpServer> web;
};

TEST_F(FrozenWebServer, PostInstallScriptIsReportedWithinTheBound)
{
    Mark();
    ShortTimeouts timeouts;
    const auto start = std::chrono::steady_clock::now();
    installer->StartPostInstallScript();
    const auto end = start + std::chrono::duration<double>(3 * kScaledBoundSeconds);
    while (LinesStartingWith("message 5").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = SecondsSince(start);
    ASSERT_EQ(LinesStartingWith("message 5").size(), 1u) << LogText();
    EXPECT_LT(seconds, kScaledBoundSeconds);
    std::printf("[ figures  ] post-install script: reported after %.1f s\n", seconds);
    EXPECT_TRUE(WaitForTasks(10));
}

TEST_F(FrozenWebServer, StopEndsThePostInstallScriptWithinTwoSeconds)
{
    Mark();
    installer->StartPostInstallScript();
    // The request has reached the server, which keeps it.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
    while (!fs::exists(dir.File("taken")) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir.File("taken")));
    ASSERT_EQ(installer->TaskCount(), 1u);
    const auto stopping = std::chrono::steady_clock::now();
    RunBounded(
        "StopTask", [&] { installer->StopTask(); }, 10);
    EXPECT_TRUE(WaitForTasks(10));
    EXPECT_LT(SecondsSince(stopping), 2.0);
}

// Closing a kept connection to a server that froze after its last answer waits for QUIT's reply
// only as long as the QUIT bound, not a whole reply bound.
TEST(FrozenServerSession, ClosingAKeptConnectionIsPrompt)
{
    GlobalTransferInit();
    FtpServer server;
    CTransferTimeouts t = GetTransferTimeouts();
    ASSERT_EQ(t.quit, 1);
    CTransferSession session;
    session.response_timeout = 20;
    ASSERT_TRUE(session.CreateHandle());
    ASSERT_EQ(session.FTPChDir(server.Url("/").c_str(), "", true), 0);
    server.SetRules({FtpRule::Freeze("QUIT")});
    const auto start = std::chrono::steady_clock::now();
    RunBounded(
        "DestroyHandle", [&] { session.DestroyHandle(); }, 30);
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_EQ(server.CountCommands("QUIT"), 1);
}

// A command that gets no answer is not sent again on a new connection, and the session says
// that the server went silent (a 421 is retried and is no silence).
TEST(FrozenServerSession, ASilentCommandIsNotRepeated)
{
    GlobalTransferInit();
    FtpServer server;
    CTransferSession session;
    session.response_timeout = 1;
    server.SetRules({FtpRule::Freeze("MKD")});
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "a", false), 28);
    EXPECT_TRUE(session.ServerWentSilent());
    EXPECT_EQ(server.CountCommands("MKD"), 1);
    EXPECT_EQ(server.SessionCount(), 1);
}

// With give_up_when_silent, the operations after a silent one end at once.
TEST(FrozenServerSession, GivesUpAfterSilence)
{
    GlobalTransferInit();
    FtpServer server;
    CTransferSession session;
    session.response_timeout = 1;
    session.give_up_when_silent = true;
    ASSERT_TRUE(session.CreateHandle());
    server.SetRules({FtpRule::Freeze("MKD")});
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "a", true), 28);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "b", true), 28);
    EXPECT_EQ(session.FTPDelete(server.Url("/").c_str(), "c", true), 28);
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_EQ(server.CountCommands("MKD"), 1);
    RunBounded(
        "DestroyHandle", [&] { session.DestroyHandle(); }, 10);
}

// A transfer whose data stops moving ends after the stall bound (libcurl's low-speed limit),
// though no command waits for a reply.
TEST(FrozenServerSession, AStalledUploadEndsAfterTheStallBound)
{
    GlobalTransferInit();
    FtpServer server;
    CTransferSession session;
    session.response_timeout = 60;
    session.stall_timeout = 2;
    server.SetRules({FtpRule::FreezeAfterBytes("STOR", 100000)});
    const std::string body(32 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    const int rc = session.PutData(server.Url("/big").c_str(), body.data(), int(body.size()), true, false);
    EXPECT_EQ(rc, 28);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_EQ(server.CountCommands("STOR"), 1);
}

}  // namespace
