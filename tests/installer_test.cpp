// The installer context: construction, the one-shot settings file, the archive format, the
// work path, the log and the forwarding of pass progress.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "package/package_trailer.h"
#include "support/scripted_tasks.h"
#include "support/test_util.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

std::unique_ptr<CInstaller> MakeInstaller(const TempDir& dir, package_trailer* trailer = nullptr,
                                          const wxString& settings_file = wxString()) {
    fs::create_directories(dir.File("bin"));
    return std::make_unique<CInstaller>(nullptr, trailer, wxString(dir.File("bin/driver")),
                                        trailer ? wxString(trailer->installer_path) : wxString(), "1", "2",
                                        settings_file);
}

std::vector<std::string> LogFiles(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path().filename().string().rfind("QuorbixInstaller", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(InstallerContext, StartsWithTheDefaults) {
    TempDir dir;
    auto installer = MakeInstaller(dir);
    EXPECT_TRUE(installer->IsRemote());
    EXPECT_EQ(installer->GetFTPPort(), 21);
    EXPECT_EQ(installer->GetHTTPURL(), "http://");
    EXPECT_TRUE(installer->IsHTTPEnabled());
    EXPECT_TRUE(installer->IsMultiConnection());
    EXPECT_EQ(installer->GetConnectionCount(), 5);
    EXPECT_EQ(installer->GetLoaderFolderState(), -1);
    EXPECT_FALSE(installer->HasTargetClash());
    EXPECT_EQ(installer->GetArchiveFormat(), 0);
    EXPECT_TRUE(installer->GetWorkFolderName().StartsWith("qvt-work-dir-"));
    EXPECT_STREQ(installer->GetServerCaps().file_perms, "644");
    EXPECT_STREQ(installer->GetServerCaps().folder_perms, "755");
    EXPECT_EQ(installer->GetProgramFolder(), wxString(dir.File("bin/")));
    EXPECT_EQ(installer->TaskCount(), 0u);
}

TEST(InstallerContext, OpensItsLogAboveTheDriverFolderAndDeletesOldLogs) {
    TempDir dir;
    WriteFileOrDie(dir.File("QuorbixInstallerLog_1000.txt"), "old\n");
    WriteFileOrDie(dir.File("QuorbixInstallerLog_x.txt"), "no time\n");
    auto installer = MakeInstaller(dir);
    installer->SetPackageFolderName("shop");
    const std::vector<std::string> logs = LogFiles(dir);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(installer->GetLog().GetPath(), wxString(dir.File("bin/../") + logs[0]));
    const std::string text = ReadFileOrEmpty(dir.File(logs[0]));
    EXPECT_NE(text.find("] Package Folder Name: shop\n"), std::string::npos) << text;
    EXPECT_EQ(installer->GetPackageFolderName(), "shop");
}

// The one-shot settings file.
struct SettingsCase {
    const char* name;
    std::string content;
    const char* host;
    const char* user;
    const char* dir;
    const char* url;
    std::string local;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFileTest, AppliesTheKnownKeys) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    auto installer = MakeInstaller(dir);
    installer->SetFTPAccount("old-host", "old-dir", "old-user", "secret");
    const std::string path = dir.File("settings.txt");
    WriteFileOrDie(path, c.content);
    EXPECT_TRUE(installer->ReadSettingsFile(path));
    EXPECT_EQ(installer->GetFTPHost().utf8_string(), c.host);
    EXPECT_EQ(installer->GetFTPUser().utf8_string(), c.user);
    EXPECT_EQ(installer->GetFTPDir().utf8_string(), c.dir);
    EXPECT_EQ(installer->GetHTTPURL().utf8_string(), c.url);
    EXPECT_EQ(installer->GetLocalDir().utf8_string(), c.local);
    EXPECT_TRUE(installer->GetFTPPassword().empty());
    EXPECT_FALSE(fs::exists(path));
}

const std::string kLong(1500, 'a');

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsFileTest,
    ::testing::Values(
        SettingsCase{"host_and_local_dir", "ftp-host ftp.example.test\nlocal-dir  /srv/www \n", "ftp.example.test",
                     "old-user", "old-dir", "http://", "/srv/www"},
        SettingsCase{"every_key_crlf",
                     "ftp-host h\r\nftp-user u\r\nftp-dir /d\r\nhttp-url http://w/\r\nlocal-dir /l\r\n", "h", "u", "/d",
                     "http://w/", "/l"},
        SettingsCase{"leading_blank_sets_nothing", " ftp-host h\n", "old-host", "old-user", "old-dir", "http://", ""},
        SettingsCase{"no_blank_or_unknown_key", "ftp-host\nFTP-HOST h\nother x\n\n", "old-host", "old-user",
                     "old-dir", "http://", ""},
        SettingsCase{"later_line_wins", "ftp-user a\nftp-user b\n", "old-host", "b", "old-dir", "http://", ""},
        SettingsCase{"blank_value", "ftp-dir   \n", "old-host", "old-user", "", "http://", ""},
        SettingsCase{"no_line_end", "local-dir /x", "old-host", "old-user", "old-dir", "http://", "/x"},
        // A long line is one line: its tail is never read as a line of its own.
        SettingsCase{"long_line_is_whole", "local-dir /" + kLong + " ftp-host evil\n", "old-host", "old-user",
                     "old-dir", "http://", "/" + kLong + " ftp-host evil"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(InstallerContext, ReadsTheSettingsFileWhenBuilt) {
    TempDir dir;
    const std::string path = dir.File("settings.txt");
    WriteFileOrDie(path, "ftp-host ftp.example.test\nhttp-url http://www.example.test/\n");
    auto installer = MakeInstaller(dir, nullptr, path);
    EXPECT_EQ(installer->GetFTPHost(), "ftp.example.test");
    EXPECT_EQ(installer->GetHTTPURL(), "http://www.example.test/");
    EXPECT_FALSE(fs::exists(path));
}

TEST(InstallerContext, MissingSettingsFileIsIgnored) {
    TempDir dir;
    auto installer = MakeInstaller(dir, nullptr, wxString(dir.File("none.txt")));
    EXPECT_FALSE(installer->ReadSettingsFile(dir.File("none.txt")));
    fs::create_directories(dir.File("folder"));
    EXPECT_FALSE(installer->ReadSettingsFile(dir.File("folder")));
    EXPECT_TRUE(fs::is_directory(dir.File("folder")));
    EXPECT_EQ(installer->GetHTTPURL(), "http://");
}

TEST(InstallerContext, DetectsTheArchiveFormat) {
    struct Case {
        std::string archive;
        int32_t length;
        int expected;
    } cases[] = {
        {"\x1F\x8B\x08\x00", 4, 1},
        {"PK\x03\x04", 4, 2},
        {"BZh9", 4, 0},
        {"\x1F", 1, 0},        // a section of one byte
        {"P", 2, 0},           // fewer than two bytes readable
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("setup.bin");
        WriteFileOrDie(path, "stub" + c.archive);
        package_trailer trailer(path);
        trailer.archive_offset = 4;
        trailer.archive_length = c.length;
        auto installer = MakeInstaller(dir, &trailer);
        EXPECT_EQ(installer->GetArchiveFormat(), 0);
        installer->DetectArchiveFormat();
        EXPECT_EQ(installer->GetArchiveFormat(), c.expected) << c.archive;
    }
}

TEST(InstallerContext, BuildsTheWorkPath) {
    TempDir dir;
    auto installer = MakeInstaller(dir);
    struct Case {
        const char* package_folder;
        const char* work_folder;
        const char* plain;
        const char* escaped;
    } cases[] = {
        {"app", "qvt-work-dir-7", "app/qvt-work-dir-7", "app/qvt-work-dir-7"},
        {"my app", "w", "my app/w", "my%20app/w"},
        {"", "w", "w", "w"},
        {"app", "", "", ""},
    };
    for (const Case& c : cases) {
        installer->SetPackageFolderName(c.package_folder);
        installer->SetWorkFolderName(c.work_folder);
        EXPECT_EQ(installer->GetWorkPath(false), c.plain);
        EXPECT_EQ(installer->GetWorkPath(true), c.escaped);
    }
    installer->SetPackageFolderName("app");
    installer->SetWorkFolderName("w");
    EXPECT_EQ(installer->GetModeTestPath(), "app/w/modetestdir");
}

// Work folder names asked for in quick succession (two contexts, or a target changed twice within
// a second) are all different, and each is "qvt-work-dir-" and a number no smaller than the time
// in seconds when it was asked for.
TEST(InstallerContext, WorkFolderNamesAreNeverGivenTwiceNorGuessable) {
    TempDir dir;
    auto first = MakeInstaller(dir);
    auto second = MakeInstaller(dir);
    std::set<std::string> names = {first->GetWorkFolderName().utf8_string(), second->GetWorkFolderName().utf8_string()};
    std::set<std::string> randoms, secrets = {first->GetScriptSecret(), second->GetScriptSecret()};
    const std::regex form("qvt-work-dir-([0-9]+)-([0-9a-f]{24})");
    for (int i = 0; i < 5; ++i) {
        const long long before = static_cast<long long>(time(nullptr));
        first->NewWorkDirName();
        const std::string name = first->GetWorkFolderName().utf8_string();
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(name, parts, form)) << name;
        EXPECT_GE(std::stoll(parts[1].str()), before) << name;
        names.insert(name);
        randoms.insert(parts[2].str());
        // A new secret with each name: 128 bits as hexadecimal digits.
        const std::string secret = first->GetScriptSecret();
        EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{32}"))) << secret;
        secrets.insert(secret);
    }
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(randoms.size(), 5u);
    EXPECT_EQ(secrets.size(), 7u);
}

TEST(InstallerContext, ForwardsPassProgressToTheListener) {
    TempDir dir;
    auto installer = MakeInstaller(dir);
    RecordingListener listener;
    installer->OnPermissionProgress(160, "f", 1, 2);  // no listener yet: dropped
    installer->SetListener(&listener);
    installer->OnExtractStart();
    EXPECT_TRUE(installer->OnExtractProgress(3, 30, 10, 100, "a.php", 2, 9));
    installer->OnExtractDone();
    installer->OnDeleteStep(4);
    installer->OnDeleteProgress(4, 50, 80, "b", 3, 5);
    installer->OnPermissionStep(160);
    installer->OnPermissionProgress(160, "c", 7, 20);
    EXPECT_TRUE(installer->AskUser(6, "left over", false, false, -1));
    EXPECT_EQ(listener.Lines(), (std::vector<std::string>{
                                    "step 2", "progress 2 3 30 10 100 30 a.php 2 9", "state 2 ''", "step 4",
                                    "progress 4 0 50 0 80 50 b 3 5", "step 160", "progress 160 0 7 0 20 7 c 7 20",
                                    "message 6 'left over' 00 -1"}));
    EXPECT_EQ(installer->GetUploadRelay().GetListener(), &listener);
    EXPECT_EQ(installer->GetDownloadRelay().GetListener(), &listener);
}

TEST(InstallerContext, AppliesRecordedTargetSettingsButKeepsPasswords) {
    TempDir dir;
    auto installer = MakeInstaller(dir);
    installer->SetFTPAccount("h", "/d", "u", "ftp-secret");
    installer->SetHTTPUser("web");
    installer->SetHTTPPassword("web-secret");
    CInstallTargetSettings settings;
    settings.ftp_host = "h2";
    settings.ftp_dir = "/d2";
    settings.ftp_user = "u2";
    settings.ftp_password = "other";
    settings.ftp_port = 2121;
    settings.package_folder_name = "shop";
    settings.http_url = "http://w2/";
    settings.local_dir = "/srv";
    settings.remote = false;
    settings.http_enabled = false;
    installer->ApplyTargetSettings(settings);
    EXPECT_EQ(installer->GetFTPHost(), "h2");
    EXPECT_EQ(installer->GetFTPDir(), "/d2");
    EXPECT_EQ(installer->GetFTPUser(), "u2");
    EXPECT_EQ(installer->GetFTPPassword(), "ftp-secret");
    EXPECT_EQ(installer->GetFTPPort(), 2121);
    EXPECT_EQ(installer->GetPackageFolderName(), "shop");
    EXPECT_EQ(installer->GetHTTPURL(), "http://w2/");
    EXPECT_EQ(installer->GetLocalDir(), "/srv");
    EXPECT_FALSE(installer->IsRemote());
    EXPECT_FALSE(installer->IsHTTPEnabled());
    EXPECT_EQ(installer->GetHTTPUser(), "web");
    EXPECT_EQ(installer->GetHTTPPassword(), "web-secret");

    const CInstallTargetSettings snapshot(*installer);
    EXPECT_EQ(snapshot.ftp_password, "ftp-secret");
    EXPECT_EQ(snapshot.work_path, installer->GetWorkPath(false));
    EXPECT_FALSE(snapshot.remote);
}

TEST(InstallerContext, KeepsCreatedItems) {
    TempDir dir;
    auto installer = MakeInstaller(dir);
    EXPECT_TRUE(installer->AddCreatedFile("a/x.php", true));
    EXPECT_FALSE(installer->AddCreatedFile("a/x.php", false));
    installer->AddCreatedFolder("a", true);
    installer->AddCreatedFolder("a", false);
    ASSERT_EQ(installer->GetCreatedFiles().size(), 1u);
    ASSERT_EQ(installer->GetCreatedFolders().size(), 1u);
    EXPECT_FALSE(installer->GetCreatedFolders()[0].temporary);
    EXPECT_TRUE(installer->RemoveCreatedFile("a/x.php"));
    EXPECT_FALSE(installer->RemoveCreatedFile("a/x.php"));

    // The same path on another target is another item: both stay, in their order.
    installer->SetRemote(true);
    installer->SetFTPAccount("ftp.example.test", "www", "user", "secret");
    CCreatedItem root;
    root.target = CInstallTargetSettings(*installer);
    root.target.ftp_dir.clear();
    root.path = "a";
    root.folder = true;
    installer->AddCreatedItem(root);
    installer->AddCreatedFolder("a", false);
    installer->AddCreatedFolder("a", true);
    ASSERT_EQ(installer->GetCreatedFolders().size(), 3u);
    EXPECT_TRUE(installer->GetCreatedFolders()[1].target.ftp_dir.empty());
    EXPECT_EQ(installer->GetCreatedFolders()[2].target.ftp_dir, "www");
    EXPECT_TRUE(installer->GetCreatedFolders()[2].temporary);
}

// The debug checks of the thread model: the GUI thread's methods assert it when another thread
// calls them; the results that tasks write do not.
std::mutex assert_lock;
std::vector<std::string> assert_messages;

void RecordAssert(const wxString&, int, const wxString&, const wxString&, const wxString& message) {
    std::lock_guard<std::mutex> lock(assert_lock);
    assert_messages.push_back(message.utf8_string());
}

std::vector<std::string> TakeAsserts() {
    std::lock_guard<std::mutex> lock(assert_lock);
    std::vector<std::string> taken;
    taken.swap(assert_messages);
    return taken;
}

TEST(InstallerContext, GuiThreadMethodsAssertOnOtherThreads) {
#if wxDEBUG_LEVEL == 0
    GTEST_SKIP() << "a build without wx asserts";
#endif
    RecordingListener listener;  // outlives the context that points to it
    TempDir dir;
    auto installer = MakeInstaller(dir);
    struct RestoreHandler {
        wxAssertHandler_t previous;
        ~RestoreHandler() { wxSetAssertHandler(previous); }
    } restore{wxSetAssertHandler(RecordAssert)};
    struct Case {
        const char* what;
        bool gui_only;
        std::function<void(CInstaller&)> call;
    };
    const std::vector<Case> cases = {
        {"SetRemote", true, [](CInstaller& i) { i.SetRemote(false); }},
        {"SetFTPAccount", true, [](CInstaller& i) { i.SetFTPAccount("host", "dir", "user", "secret"); }},
        {"SetFTPPort", true, [](CInstaller& i) { i.SetFTPPort(2121); }},
        {"SetLocalDir", true, [](CInstaller& i) { i.SetLocalDir("/srv/www"); }},
        {"SetConnectionCount", true, [](CInstaller& i) { i.SetConnectionCount(2); }},
        {"SetListener", true, [&](CInstaller& i) { i.SetListener(&listener); }},
        {"SetPackageFolderName", true, [](CInstaller& i) { i.SetPackageFolderName("site"); }},
        {"PauseTask (under the task lock)", false, [](CInstaller& i) { i.PauseTask(); }},
        {"AnswerTasks (under the task lock)", false, [](CInstaller& i) { i.AnswerTasks(CPausableThread::kAnswerGoOn); }},
        {"SetHTTPURL (the network check)", false, [](CInstaller& i) { i.SetHTTPURL("http://example.invalid/"); }},
        {"SetItemsLeft (a task's result)", false, [](CInstaller& i) { i.SetItemsLeft(3); }},
        {"SetServerCaps (a task's result)", false, [](CInstaller& i) { i.SetServerCaps(i.GetServerCaps()); }},
        {"SetWorkFolderName (the network check)", false, [](CInstaller& i) { i.SetWorkFolderName("qvt-work-dir-1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call(*installer);
        EXPECT_TRUE(TakeAsserts().empty()) << "on the GUI thread";
        RunBounded(c.what, [&] { c.call(*installer); });
        const std::vector<std::string> asserts = TakeAsserts();
        if (c.gui_only) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_NE(asserts[0].find("GUI thread only"), std::string::npos) << asserts[0];
        } else {
            EXPECT_TRUE(asserts.empty()) << asserts.front();
        }
    }
}

}  // namespace
