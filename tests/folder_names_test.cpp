// A remote installation into an FTP folder whose name holds bytes that an address must encode
// ("my site", "a#b", "50%", "q?x", "a+b", "é ü", "a%41b", "%2e%2e"), step by step against the test FTP server and
// PHP's built-in server serving the FTP home: the network check with the web-address search, the
// server test, the upload with its permissions, the configuration files' fetch and save, the
// state record, the tidy-up and the roll-back. Each step must reach the folder of that name and
// nothing else.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "engine/installer.h"
#include "engine/target_settings.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "support/scripted_tasks.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/php_server.h"
#include "tests/support/port80_lock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

struct FolderName {
    const char* test_name;
    const char* folder;   // UTF-8
    const char* encoded;  // as it stands in an address path
};

// "50%" and "a+b" would still reach their folder through an address that left them as they are;
// "a%41b" and "%2e%2e" would then read as "aAb" and as the folder above: only a step that encodes
// the name reaches them.
const FolderName kFolderNames[] = {
    {"Blank", "my site", "my%20site"},  {"Hash", "a#b", "a%23b"},
    {"Percent", "50%", "50%25"},        {"Question", "q?x", "q%3Fx"},
    {"Plus", "a+b", "a%2Bb"},           {"Accents", "\xC3\xA9 \xC3\xBC", "%C3%A9%20%C3%BC"},
    {"PercentHex", "a%41b", "a%2541b"}, {"PercentDots", "%2e%2e", "%252e%252e"},
};

int ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return int(st.st_mode & 0777);
}

// Every file and folder below root ("sub/" for folders) with its content.
std::vector<std::string> Tree(const std::string& root)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out.push_back(e.is_directory() ? rel + "/" : rel + " " + ReadFileOrEmpty(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class FolderNames : public ::testing::TestWithParam<FolderName> {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        SetFTPActiveMode(false);
        QuoteChmodPath = true;
        saved_program_path = program_path();
        fs::create_directories(dir.File("bin"));
        program_path() = dir.File("bin/driver");
        CPackageDescription d;
        ASSERT_NO_FATAL_FAILURE(ReadSamplePackageDescription(d));
        ASSERT_NO_FATAL_FAILURE(BuildTestPackage(d, dir.File("setup.bin"), trailer));
        installer = NewTestInstaller(&config, trailer.get(), dir, wxString(dir.File("setup.bin")));
        installer->SetListener(&listener);
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", Folder() + "/", "user", "secret");
        installer->SetFTPPort(ftp.Port());
    }
    void TearDown() override
    {
        EndTestInstaller(installer);
        SetFTPActiveMode(false);
        QuoteChmodPath = true;
        ServerFileMode.clear();
        ServerFolderMode.clear();
        program_path() = saved_program_path;
    }

    wxString Folder() const { return wxString::FromUTF8(GetParam().folder); }
    std::string Home(const std::string& below) const
    {
        return ftp.HomePath(std::string(GetParam().folder) + (below.empty() ? "" : "/" + below));
    }
    std::string WorkFolder() const { return Home(installer->GetWorkPath(false).utf8_string()); }

    // Waits until the task has ended and a line starting with one of ends is recorded after the
    // first start lines; returns the lines from there.
    std::vector<std::string> RunTask(size_t start, const std::string& end, double seconds = 120)
    {
        return RunTask(start, std::vector<std::string>{end}, seconds);
    }
    std::vector<std::string> RunTask(size_t start, const std::vector<std::string>& ends, double seconds = 120)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const std::vector<std::string> lines = listener.Lines();
            bool ended = installer->TaskCount() == 0;
            bool reported = false;
            for (size_t i = start; i < lines.size(); ++i)
                for (const std::string& end : ends)
                    reported = reported || lines[i].rfind(end, 0) == 0;
            if (ended && reported)
                return std::vector<std::string>(lines.begin() + long(start), lines.end());
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no '" << ends.front() << "' in time";
                installer->StopTask();
                return std::vector<std::string>(lines.begin() + long(start), lines.end());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    std::string LogText() { return ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string()); }

    // The checks of targets on 127.0.0.1 try port 80 there, where nothing may answer.
    QuietPort80 quiet_port80;
    TempDir dir;
    FtpServer ftp;
    package_config config;
    std::unique_ptr<package_trailer> trailer;
    RecordingListener listener;
    std::unique_ptr<CInstaller> installer;
    std::string saved_program_path;
};

TEST_P(FolderNames, EveryStepReachesTheFolderOfThatName)
{
    const std::string encoded = GetParam().encoded;
    fs::create_directories(Home(""));
    WriteFileOrDie(Home("other.txt"), "left alone");
    const std::vector<std::string> before = Tree(ftp.Home());

    // The network check, and the web-address search through a proxy: the web server serves the
    // FTP home, so the helper answers below the host's first candidate.
    PhpServer::Options web_options;
    web_options.router = SourcePath("tests/support/docroot_router.php");
    web_options.docroot = ftp.Home();
    PhpServer web(web_options);
    {
        ScopedEnv proxy("http_proxy", "http://" + web.Host());
        ScopedEnv no_proxy("no_proxy", "127.0.0.1/32,www.127.0.0.1");
        installer->StartNetworkCheck(&listener);
        const std::vector<std::string> lines = RunTask(0, std::vector<std::string>{"web-server-found", "check-failed"});
        EXPECT_EQ(Starting(lines, "check-failed"), std::vector<std::string>{}) << LogText();
        EXPECT_EQ(Starting(lines, "check-passed").size(), 1u) << LogText();
        EXPECT_EQ(Starting(lines, "web-server-found"), std::vector<std::string>{"web-server-found 1"}) << LogText();
    }
    EXPECT_EQ(installer->GetHTTPURL().utf8_string(), "http://ns.127.0.0.1/" + encoded + "/");
    const std::string pinged =
        "/" + encoded + "/sample-notes/" + installer->GetWorkFolderName().utf8_string() + "/qvt-helper.php?cmd=ping";
    EXPECT_NE(ReadFileOrEmpty(web.DumpFile("requests.log")).find(pinged), std::string::npos);
    ASSERT_TRUE(fs::is_regular_file(WorkFolder() + "/qvt-helper.php")) << LogText();
    // The permission probe opened the tmp folder and closed it again: only the loader's
    // server-to-server transfer needs it open.
    EXPECT_EQ(ModeOf(WorkFolder() + "/tmp"), 0755);

    // The server test, with the web address typed: "my site" as it is (its blank is encoded on
    // the way), the others encoded, as the search above found them.
    const bool plain = std::string(GetParam().folder) == "my site";
    installer->SetHTTPURL(
        wxString::FromUTF8("http://" + web.Host() + "/" + (plain ? GetParam().folder : encoded) + "/"));
    size_t start = listener.Lines().size();
    installer->StartServerTest(&listener);
    std::vector<std::string> lines = RunTask(start, "state 7");
    EXPECT_EQ(Starting(lines, "message"), std::vector<std::string>{}) << LogText();
    EXPECT_TRUE(fs::is_regular_file(WorkFolder() + "/qvt-encoded-test.php")) << LogText();
    EXPECT_TRUE(fs::is_regular_file(WorkFolder() + "/qvt-config.php")) << LogText();

    // The upload, then the permissions pass.
    start = listener.Lines().size();
    installer->StartUpload();
    lines = RunTask(start, "state 1");
    EXPECT_EQ(Starting(lines, "message"), std::vector<std::string>{}) << LogText();
    EXPECT_EQ(Starting(lines, "state 1"), std::vector<std::string>{"state 1 ''"}) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(Home("sample-notes/index.php")),
              ReadFileOrEmpty(SourcePath("res/sample-package/app/index.php")));
    const std::string log = LogText();
    EXPECT_NE(log.find("CHMOD 755 sample-notes/\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ChangePermissions"), std::string::npos) << log;

    // The configuration tool's fetch and save (which runs the post-install script over HTTP).
    start = listener.Lines().size();
    installer->StartRetrieveConfigFiles();
    lines = RunTask(start, "state");
    EXPECT_EQ(Starting(lines, "message"), std::vector<std::string>{}) << LogText();
    ASSERT_EQ(config.config_files.size(), 1u);
    EXPECT_EQ(config.config_files[0].second, ReadFileOrEmpty(SourcePath("res/sample-package/app/config/settings.php")));
    start = listener.Lines().size();
    installer->StartSaveConfigFiles({"<?php return ['title' => 'Edited'];"});
    lines = RunTask(start, "state");
    EXPECT_EQ(Starting(lines, "message"), std::vector<std::string>{}) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(Home("sample-notes/config/settings.php")), "<?php return ['title' => 'Edited'];");
    EXPECT_EQ(ModeOf(Home("sample-notes/config/settings.php")), 0666) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(Home("sample-notes/data/notes.txt")), "Welcome to Sample Notes.\n") << LogText();

    // The state record keeps the folder's name; the target read back reaches the same files.
    {
        const CInstallTargetSettings target(*installer);
        wxFileConfig record(wxEmptyString, wxEmptyString, wxString::FromUTF8(dir.File("record.ini")), wxEmptyString,
                            wxCONFIG_USE_LOCAL_FILE);
        ASSERT_TRUE(target.Save(record));
        record.Flush();
        EXPECT_NE(ReadFileOrEmpty(dir.File("record.ini")).find(std::string("ftp_dir=") + GetParam().folder + "/"),
                  std::string::npos);
        CInstallTargetSettings loaded;
        ASSERT_TRUE(loaded.Load(record));
        loaded.ftp_password = "secret";
        EXPECT_EQ(loaded.ftp_dir, Folder() + "/");
        EXPECT_EQ(loaded.GetFTPURL(), target.GetFTPURL());
        std::string body;
        CTransferSession session;
        const std::string url = loaded.GetFTPURL().utf8_string() + "sample-notes/index.php";
        EXPECT_EQ(session.GetURL(url.c_str(), body, false), 0);
        EXPECT_EQ(body, ReadFileOrEmpty(Home("sample-notes/index.php")));
    }

    // The tidy-up: the work folder goes, the installation stays.
    start = listener.Lines().size();
    installer->StartTidy();
    lines = RunTask(start, "state 6");
    EXPECT_EQ(Starting(lines, "message"), std::vector<std::string>{}) << LogText();
    EXPECT_FALSE(fs::exists(WorkFolder())) << LogText();
    EXPECT_TRUE(fs::is_regular_file(Home("sample-notes/index.php")));

    // The roll-back: the FTP home is as it was before the run. (The notes file is the
    // post-install script's, which the roll-back leaves, and its folder with it.)
    fs::remove(Home("sample-notes/data/notes.txt"));
    start = listener.Lines().size();
    installer->StartRollback(&listener);
    lines = RunTask(start, "rollback-done");
    EXPECT_EQ(Starting(lines, "rollback-done"), std::vector<std::string>{"rollback-done 1"}) << LogText();
    EXPECT_EQ(Tree(ftp.Home()), before) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Names, FolderNames, ::testing::ValuesIn(kFolderNames),
                         [](const ::testing::TestParamInfo<FolderName>& info) { return info.param.test_name; });

}  // namespace
