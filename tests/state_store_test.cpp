// The installation state records: saving the current installation into the package's settings
// file, listing the records, restoring one into the installer context and forgetting one, with
// damaged files and runs that save at the same time.
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "engine/config_file.h"
#include "engine/installer.h"
#include "engine/state_store.h"
#include "engine/target_settings.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/support/config_home.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"
#include "transfer/transfer_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kDescription = TestPackageDescription("1.0.4") + "default_language = en\n"
                                                                   "locale_files = locale-files\n";

// Counts what wx would show as messages or debug alerts.
int g_asserts = 0;
void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++g_asserts; }
class CountingLog : public wxLog {
public:
    int count = 0;

protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++count; }
};

class StateStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One package for every test: a real installation executable made by the builder.
        package_dir = new TempDir;
        const std::string src = package_dir->File("src");
        fs::create_directories(src + "/app");
        fs::create_directories(src + "/locale-files/fr");
        WriteFileOrDie(src + "/app/index.php", "<?php echo 1;");
        WriteFileOrDie(src + "/helper.php", "<?php echo 'pong';");
        WriteFileOrDie(src + "/config.php", "<?php");
        WriteFileOrDie(src + "/locale-files/fr/readme.txt", "Lisez-moi");
        CPackageDescription d;
        std::string error;
        ASSERT_TRUE(ParsePackageDescription(kDescription, src, d, error)) << error;
        ASSERT_TRUE(BuildPackage(d, package_dir->File("setup.bin"), "STUB", error)) << error;
    }
    static void TearDownTestSuite() {
        delete package_dir;
        package_dir = nullptr;
    }

    void SetUp() override {
        saved_program_path = program_path();
        SetFTPActiveMode(false);
        installer = NewInstaller();
        ASSERT_EQ(config.package_name, "Sample Notes");
    }
    void TearDown() override {
        installers.clear();
        program_path() = saved_program_path;
        SetFTPActiveMode(false);
    }

    // A new run of the package: its own driver folder, the same settings file.
    CInstaller* NewInstaller() {
        const std::string bin = dir.File("run" + std::to_string(installers.size()) + "/bin");
        fs::create_directories(bin);
        program_path() = bin + "/driver";
        auto run = std::make_unique<Run>();
        run->trailer = std::make_unique<package_trailer>(package_dir->File("setup.bin"));
        EXPECT_TRUE(run->trailer->read());
        run->installer = NewTestInstaller(&config, run->trailer.get(), bin + "/driver",
                                          wxString(package_dir->File("setup.bin")), "2");
        installers.push_back(std::move(run));
        return installers.back()->installer.get();
    }

    static void SetRemote(CInstaller* in, const wxString& host, const wxString& dir, const wxString& user,
                          int port) {
        in->SetRemote(true);
        in->SetFTPAccount(host, dir, user, "ftp-secret-1");
        in->SetFTPPort(port);
        in->SetHTTPURL("http://www.example.test/shop/");
        in->SetHTTPUser("webuser");
        in->SetHTTPPassword("http-secret-2");
        in->SetHTTPEnabled(true);
    }

    std::string RecordsPath() { return CConfigFile::FilePath(CInstallStateStore::ApplicationName(&config)).utf8_string(); }
    std::string RecordsText() { return ReadFileOrEmpty(RecordsPath()); }
    std::vector<wxString> List() {
        CInstallStateStore store(installer, &config);
        std::vector<wxString> names;
        store.ListInstallations(names);
        return names;
    }
    bool Save(CInstaller* in) {
        CInstallStateStore store(in, &config);
        return store.SaveInstallation();
    }

    static TempDir* package_dir;
    ConfigHome home{true};
    TempDir dir;
    package_config config;
    struct Run {
        std::unique_ptr<package_trailer> trailer;
        std::unique_ptr<CInstaller> installer;
    };
    std::vector<std::unique_ptr<Run>> installers;
    CInstaller* installer = nullptr;
    std::string saved_program_path;
};

TempDir* StateStore::package_dir = nullptr;

TEST_F(StateStore, RecordsLiveInThePackagesSettingsFile) {
    EXPECT_EQ(CInstallStateStore::ApplicationName(&config), "Package Vantrel\\1001\\Sample Notes");
    CInstallStateStore store(installer, &config);
    EXPECT_EQ(store.GetFilePath(), wxString(home.Dir().File("xdg/Quorbix/Package Vantrel/1001/Sample Notes.ini")));
    EXPECT_FALSE(store.HasInstallations());
    std::vector<wxString> names{"kept"};
    EXPECT_FALSE(store.ListInstallations(names));
    EXPECT_EQ(names, std::vector<wxString>{"kept"});
    EXPECT_EQ(CInstallStateStore::ApplicationName(nullptr), "Package Vantrel\\0\\");
}

TEST_F(StateStore, SaveWritesEveryKeyToTheFileWithoutPasswords) {
    SetRemote(installer, "ftp.example.test", "public_html", "joe", 2121);
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    flags.post_install_script = true;
    installer->SetStepFlags(flags);
    SetFTPActiveMode(true);
    ASSERT_TRUE(Save(installer));

    const wxString id = CInstallTargetSettings(*installer).GetTargetId();
    const std::string text = RecordsText();
    ASSERT_FALSE(text.empty()) << "nothing written to " << RecordsPath();
    EXPECT_EQ(text.rfind("[" + id.utf8_string() + "]\n", 0), 0u) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("webuser"), std::string::npos) << text;
    EXPECT_LT(text.find("vantrel_version"), text.find("ftp_host")) << text;

    // The file as the configuration class reads it, without this program's helpers.
    wxMemoryInputStream in(text.data(), text.size());
    wxFileConfig file(in, wxConvUTF8);
    file.SetPath("/" + id);
    const std::pair<const char*, const char*> keys[] = {
        {"vantrel_version", "3.0 build 7"}, {"product_version", "1.0.4"},
        {"FTP passive mode", "0"}, {"step: package_uploaded", "1"},
        {"step: product_verified", "0"}, {"step: post_install_script", "1"},
        {"step: product_configured", "0"}, {"ftp_host", "ftp.example.test"},
        {"ftp_dir", "public_html"}, {"ftp_user", "joe"},
        {"ftp_port", "2121"}, {"package_folder_name", "sample-notes"},
        {"http_url", "http://www.example.test/shop/"}, {"local_dir", ""},
        {"install_type", "remote"}};
    for (const auto& key : keys)
        EXPECT_EQ(file.Read(key.first, "(missing)"), key.second) << key.first;
    EXPECT_EQ(file.GetNumberOfEntries(), sizeof keys / sizeof keys[0]);
    file.SetPath("/");
    EXPECT_EQ(file.GetNumberOfGroups(), 1u);
}

// Each key, saved by one run and read back or restored by the next.
struct RoundTrip {
    const char* name;
    CStepFlags steps;
    bool active_mode;
    bool remote;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class StateStoreRoundTrip : public StateStore, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(StateStoreRoundTrip, RestoresWhatWasSaved) {
    const RoundTrip& c = GetParam();
    if (c.remote) {
        SetRemote(installer, "ftp.example.test", "$HOME/odd \\ \"dir\"", "jo e", 990);
    } else {
        installer->SetRemote(false);
        installer->SetLocalDir(wxString::FromUTF8("/srv/www/caf\xc3\xa9 $USER"));
        installer->SetHTTPURL("http://localhost/");
        installer->SetHTTPEnabled(false);
    }
    installer->SetPackageFolderName("notes folder");
    installer->SetStepFlags(c.steps);
    SetFTPActiveMode(c.active_mode);
    ASSERT_TRUE(Save(installer));
    const CInstallTargetSettings saved(*installer);

    SetFTPActiveMode(!c.active_mode);
    CInstaller* next = NewInstaller();
    next->SetFTPAccount("other", "other", "other", "typed-again");
    CInstallStateStore store(next, &config);
    std::vector<wxString> names;
    ASSERT_TRUE(store.ListInstallations(names));
    ASSERT_EQ(names, std::vector<wxString>{saved.GetTargetId()});

    CStepFlags steps;
    EXPECT_TRUE(store.ReadSteps(names[0], steps));
    CInstallTargetSettings listed;
    EXPECT_TRUE(store.ReadTargetSettings(names[0], listed));
    EXPECT_EQ(store.ReadProductVersion(), "1.0.4");
    EXPECT_EQ(listed.GetTargetId(), saved.GetTargetId());

    ASSERT_TRUE(store.RestoreInstallation(names[0]));
    const CStepFlags restored = next->GetStepFlags();
    for (const CStepFlags& flags : {steps, restored}) {
        EXPECT_EQ(flags.package_uploaded, c.steps.package_uploaded);
        EXPECT_EQ(flags.product_verified, c.steps.product_verified);
        EXPECT_EQ(flags.post_install_script, c.steps.post_install_script);
        EXPECT_EQ(flags.product_configured, c.steps.product_configured);
    }
    EXPECT_EQ(FTPActiveMode.load(), c.active_mode);
    EXPECT_EQ(next->IsRemote(), c.remote);
    EXPECT_EQ(next->GetPackageFolderName(), "notes folder");
    EXPECT_EQ(next->IsHTTPEnabled(), c.remote);
    if (c.remote) {
        EXPECT_EQ(next->GetFTPHost(), "ftp.example.test");
        EXPECT_EQ(next->GetFTPDir(), "$HOME/odd \\ \"dir\"");
        EXPECT_EQ(next->GetFTPUser(), "jo e");
        EXPECT_EQ(next->GetFTPPort(), 990);
        EXPECT_EQ(next->GetHTTPURL(), "http://www.example.test/shop/");
    } else {
        EXPECT_EQ(next->GetLocalDir(), wxString::FromUTF8("/srv/www/caf\xc3\xa9 $USER"));
        EXPECT_EQ(next->GetHTTPURL(), "");
    }
    // The password is the one typed in this run; the record never had one.
    EXPECT_EQ(next->GetFTPPassword(), "typed-again");
    EXPECT_EQ(next->GetHTTPUser(), "");
    EXPECT_EQ(CInstallTargetSettings(*next).GetTargetId(), saved.GetTargetId());
}

CStepFlags Steps(bool uploaded, bool verified, bool script, bool configured) {
    CStepFlags f;
    f.package_uploaded = uploaded;
    f.product_verified = verified;
    f.post_install_script = script;
    f.product_configured = configured;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, StateStoreRoundTrip,
    ::testing::Values(RoundTrip{"nothing_done_passive", Steps(false, false, false, false), false, true},
                      RoundTrip{"package_uploaded_active", Steps(true, false, false, false), true, true},
                      RoundTrip{"product_verified", Steps(false, true, false, false), false, true},
                      RoundTrip{"post_install_script", Steps(false, false, true, false), true, false},
                      RoundTrip{"product_configured_local", Steps(false, false, false, true), false, false},
                      RoundTrip{"all_done", Steps(true, true, true, true), true, true}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST_F(StateStore, TheStoreSavesTheStepsItWasBuiltWith) {
    SetRemote(installer, "h", "d", "u", 21);
    CInstallStateStore store(installer, &config);
    CStepFlags flags = installer->GetStepFlags();
    flags.product_configured = true;  // after the store was built
    installer->SetStepFlags(flags);
    ASSERT_TRUE(store.SaveInstallation());
    CStepFlags steps;
    CInstallStateStore reader(installer, &config);
    reader.ReadSteps(CInstallTargetSettings(*installer).GetTargetId(), steps);
    EXPECT_FALSE(steps.product_configured);
}

TEST_F(StateStore, ListsSeveralInstallationsAndForgetsOne) {
    SetRemote(installer, "ftp.one.test", "www", "ann", 21);
    ASSERT_TRUE(Save(installer));
    const wxString one = CInstallTargetSettings(*installer).GetTargetId();
    // Another password and port: the same target, one group with the later values.
    installer->SetFTPAccount("ftp.one.test", "www", "ann", "changed");
    installer->SetFTPPort(2100);
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    ASSERT_TRUE(Save(installer));

    SetRemote(installer, "ftp.two.test", "", "bob", 21);
    installer->SetPackageFolderName("two");
    ASSERT_TRUE(Save(installer));
    const wxString two = CInstallTargetSettings(*installer).GetTargetId();
    installer->SetRemote(false);
    installer->SetLocalDir("/var/www");
    ASSERT_TRUE(Save(installer));
    const wxString three = CInstallTargetSettings(*installer).GetTargetId();

    const std::vector<wxString> names = List();
    EXPECT_EQ(std::set<wxString>(names.begin(), names.end()), (std::set<wxString>{one, two, three}));
    ASSERT_EQ(names.size(), 3u);
    {
        CInstallStateStore store(installer, &config);
        CInstallTargetSettings t;
        store.ReadTargetSettings(one, t);
        EXPECT_EQ(t.ftp_port, 2100);
        CStepFlags steps;
        store.ReadSteps(one, steps);
        EXPECT_TRUE(steps.package_uploaded);
        // Listing after a read still lists the records.
        std::vector<wxString> again;
        EXPECT_TRUE(store.ListInstallations(again));
        EXPECT_EQ(again.size(), 3u);
    }
    {
        CInstallStateStore store(installer, &config);
        EXPECT_TRUE(store.DeleteInstallation(two));
        EXPECT_FALSE(store.DeleteInstallation(two));  // gone already
        EXPECT_FALSE(store.DeleteInstallation(""));
        EXPECT_FALSE(store.DeleteInstallation(".."));
        EXPECT_TRUE(store.HasInstallations());
    }
    EXPECT_EQ(RecordsText().find(two.utf8_string()), std::string::npos);
    const std::vector<wxString> left = List();
    EXPECT_EQ(std::set<wxString>(left.begin(), left.end()), (std::set<wxString>{one, three}));
    {
        CInstallStateStore store(installer, &config);
        CInstallTargetSettings t;
        store.ReadTargetSettings(one, t);
        EXPECT_EQ(t.ftp_host, "ftp.one.test");
        EXPECT_EQ(t.ftp_port, 2100);
        store.ReadTargetSettings(three, t);
        EXPECT_FALSE(t.remote);
        EXPECT_EQ(t.local_dir, "/var/www");
        EXPECT_EQ(t.package_folder_name, "two");
        EXPECT_TRUE(store.DeleteInstallation(one));
        EXPECT_TRUE(store.DeleteInstallation(three));
        EXPECT_FALSE(store.HasInstallations());
    }
    std::vector<wxString> none;
    CInstallStateStore store(installer, &config);
    EXPECT_FALSE(store.ListInstallations(none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(store.HasInstallations());
}

TEST_F(StateStore, RestoreOfARecordThatIsNotThereChangesNothing) {
    SetRemote(installer, "ftp.kept.test", "keep", "kim", 21);
    ASSERT_TRUE(Save(installer));
    SetFTPActiveMode(true);
    CStepFlags flags = installer->GetStepFlags();
    flags.product_verified = true;
    installer->SetStepFlags(flags);
    CInstallStateStore store(installer, &config);
    for (const char* group : {"", "/", "..", "0123456789ABCDEF0123456789ABCDEF", "A/B"})
        EXPECT_FALSE(store.RestoreInstallation(group)) << group;
    EXPECT_EQ(installer->GetFTPHost(), "ftp.kept.test");
    EXPECT_TRUE(installer->GetStepFlags().product_verified);
    EXPECT_TRUE(FTPActiveMode.load());
}

// A hand-edited or damaged settings file: clear defaults, nothing lost, no message or alert.
struct Damaged {
    const char* name;
    std::string content;
    const char* group;        // the record to restore
    bool restores;
    CStepFlags steps;
    bool active_mode;
    bool remote;
    const char* local_dir;
    int port;
    bool save_keeps_file;     // a later save keeps every byte that was there (false: the file is unreadable)
    const char* kept_text;    // what a later save must keep in the file
};

void PrintTo(const Damaged& c, std::ostream* os) { *os << c.name; }

class StateStoreDamaged : public StateStore, public ::testing::WithParamInterface<Damaged> {};

TEST_P(StateStoreDamaged, GivesDefaultsAndLosesNothing) {
    const Damaged& c = GetParam();
    fs::create_directories(fs::path(RecordsPath()).parent_path());
    WriteFileOrDie(RecordsPath(), c.content);
    SetFTPActiveMode(!c.active_mode);

    CInstaller* next = NewInstaller();
    CInstaller* later = NewInstaller();
    SetRemote(later, "ftp.later.test", "www", "lee", 21);

    g_asserts = 0;
    const wxAssertHandler_t previous = wxSetAssertHandler(CountAssert);
    CountingLog* log = new CountingLog;
    wxLog* old_log = wxLog::SetActiveTarget(log);
    {
        CInstallStateStore store(next, &config);
        std::vector<wxString> names;
        store.ListInstallations(names);
        EXPECT_EQ(store.RestoreInstallation(c.group), c.restores);
        if (c.restores) {
            const CStepFlags s = next->GetStepFlags();
            EXPECT_EQ(s.package_uploaded, c.steps.package_uploaded);
            EXPECT_EQ(s.product_verified, c.steps.product_verified);
            EXPECT_EQ(s.post_install_script, c.steps.post_install_script);
            EXPECT_EQ(s.product_configured, c.steps.product_configured);
            EXPECT_EQ(FTPActiveMode.load(), c.active_mode);
            EXPECT_EQ(next->IsRemote(), c.remote);
            EXPECT_EQ(next->GetLocalDir(), wxString::FromUTF8(c.local_dir));
            EXPECT_EQ(next->GetFTPPort(), c.port);
        }
    }
    {
        // Another installation is recorded beside the damaged ones.
        CInstallStateStore store(later, &config);
        EXPECT_EQ(store.SaveInstallation(), c.save_keeps_file);
    }
    log->Flush();
    EXPECT_EQ(log->count, 0);
    wxLog::SetActiveTarget(old_log);
    delete log;
    EXPECT_EQ(wxSetAssertHandler(previous), CountAssert);
    EXPECT_EQ(g_asserts, 0);

    const std::string after = RecordsText();
    if (c.save_keeps_file) {
        EXPECT_NE(after.find(c.kept_text), std::string::npos) << after;
        EXPECT_NE(after.find("ftp_host=ftp.later.test"), std::string::npos) << after;
    } else {
        EXPECT_EQ(after, c.content);  // never overwritten
    }
}

const char kId[] = "00112233445566778899AABBCCDDEEFF";

INSTANTIATE_TEST_SUITE_P(
    Files, StateStoreDamaged,
    ::testing::Values(
        Damaged{"empty_file", "", kId, false, {}, false, false, "", 21, true, ""},
        Damaged{"group_without_keys", std::string("[") + kId + "]\n", kId, true, {}, false, false, "", 21, true,
                ""},
        Damaged{"flags_not_0_or_1",
                std::string("[") + kId + "]\nstep: package_uploaded=yes\nstep: product_verified=2\n"
                "step: post_install_script= 1 \nstep: product_configured=-1\nFTP passive mode=maybe\n"
                "install_type=Remote\nftp_port=99999\nlocal_dir=/srv\n",
                kId, true, Steps(false, false, true, false), false, false, "/srv", 21, true, "local_dir=/srv"},
        Damaged{"passive_mode_off", std::string("[") + kId + "]\nFTP passive mode=0\ninstall_type=remote\n", kId,
                true, {}, true, true, "", 21, true, "FTP passive mode=0"},
        Damaged{"duplicate_groups_and_keys",
                std::string("[") + kId + "]\nstep: package_uploaded=1\n[OTHER]\nx=1\n[" + kId +
                    "]\nstep: product_verified=1\nstep: product_verified=0\n",
                kId, true, Steps(true, false, false, false), false, false, "", 21, true, "[OTHER]"},
        Damaged{"broken_lines",
                std::string("[") + kId + "\nnot a line\n=\n[]\n[" + kId + "]\nlocal_dir=/a\n[A/B]\nk=v\n", kId,
                true, {}, false, false, "/a", 21, true, "[A/B]"},
        Damaged{"nested_group_name", "[A/B]\nstep: package_uploaded=1\n", "A", true, {}, false, false, "", 21,
                true, "[A/B]"},
        Damaged{"latin1_text", std::string("[") + kId + "]\nlocal_dir=/srv/caf\xe9\n", kId, true, {}, false, false,
                "/srv/caf\xc3\xa9", 21, true, "local_dir=/srv/caf\xc3\xa9"},
        Damaged{"nul_byte_cuts_the_file",
                std::string("[A]\nx=1\n", 8) + std::string(1, '\0') + "\n[" + kId + "]\nlocal_dir=/lost\n", "A",
                true, {}, false, false, "", 21, false, ""},
        Damaged{"binary_garbage", std::string("\x1f\x8b\x08\x00\xff\xfe\x00\x01[", 9), kId, false, {}, false,
                false, "", 21, false, ""}),
    [](const ::testing::TestParamInfo<Damaged>& info) { return std::string(info.param.name); });

TEST_F(StateStore, ASaveThatWritesNothingFails) {
    SetRemote(installer, "ftp.example.test", "www", "joe", 21);
    // The vendor's folder cannot be made: a file stands where it would go.
    WriteFileOrDie(home.Dir().File("xdg"), "");
    wxLogNull quiet;
    CInstallStateStore store(installer, &config);
    EXPECT_FALSE(store.SaveInstallation());
    EXPECT_FALSE(store.HasInstallations());
    EXPECT_FALSE(CInstallStateStore(installer, &config).HasInstallations());
}

TEST_F(StateStore, StoresBuiltTogetherKeepEachOthersRecords) {
    SetRemote(installer, "ftp.first.test", "www", "a", 21);
    CInstaller* other = NewInstaller();
    SetRemote(other, "ftp.second.test", "www", "b", 21);
    CInstallStateStore first(installer, &config);
    CInstallStateStore second(other, &config);  // read the file before the first saved
    ASSERT_TRUE(first.SaveInstallation());
    ASSERT_TRUE(second.SaveInstallation());
    {
        CInstallStateStore third(installer, &config);
        CInstallStateStore fourth(installer, &config);
        ASSERT_TRUE(third.DeleteInstallation(CInstallTargetSettings(*installer).GetTargetId()));
        std::vector<wxString> names;
        fourth.ListInstallations(names);  // its own copy still lists both
        EXPECT_EQ(names.size(), 2u);
    }
    const std::vector<wxString> names = List();
    EXPECT_EQ(names, std::vector<wxString>{CInstallTargetSettings(*other).GetTargetId()});
}

TEST_F(StateStore, RunsSavingAtTheSameTimeLoseNoRecord) {
    constexpr int kRuns = 4, kSaves = 15;
    std::vector<pid_t> children;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < kSaves; ++i) {
                SetRemote(installer, "ftp.example.test", wxString::Format("run%d/site%d", run, i), "joe", 21);
                CInstallStateStore store(installer, &config);
                failed += store.SaveInstallation() ? 0 : 1;
            }
            _exit(failed);
        }
        children.push_back(pid);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t pid : children) {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "a saving run did not end";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed saves: " << WEXITSTATUS(status);
    }
    EXPECT_EQ(List().size(), size_t(kRuns * kSaves));
}

} // namespace
