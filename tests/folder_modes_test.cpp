// What the run opens to every account on the target stays open only while it needs it: the tmp
// folder during the server-to-server loader transfer, the loader folder until the run ends, and
// a loader folder that was there before the run gets its own mode back, whether the run finishes,
// rolls back or dies (then from the next start). Against a real FTP server and PHP's built-in web
// server with the sample's configuration script.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/folder_modes.h"
#include "engine/kept_record.h"
#include "tests/support/loader_site_fixture.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

int ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST(FolderModes, ListedModes)
{
    const std::string name = "quorbix";
    const struct {
        const char* line;
        const char* mode;  // "" when none is read
    } cases[] = {
        {"drwxr-x---    2 user     group        4096 Jan  1 12:00 quorbix", "750"},
        {"drwxr-xr-x    2 user     group        4096 Jan  1 12:00 quorbix", "755"},
        {"drwxrwxrwx    2 user     group        4096 Jan  1  2020 quorbix", "777"},
        {"drwxr-sr-x    2 user     group        4096 Jan  1 12:00 quorbix", "2755"},
        {"drwxrwxrwt    2 user     group        4096 Jan  1 12:00 quorbix", "1777"},
        {"drwSr-x--T    2 user     group        4096 Jan  1 12:00 quorbix", "5650"},
        {"-rw-r--r--    1 user     group          10 Jan  1 12:00 quorbix", ""},  // a file
        {"drwxr-xr-x    2 user     group        4096 Jan  1 12:00 quorbix2", ""},
        {"drwxr-xr-x    2 user     group        4096 Jan  1 12:00 Quorbix", ""},
        {"dr?xr-xr-x    2 user     group        4096 Jan  1 12:00 quorbix", ""},
        {"01-01-20  12:00PM       <DIR>          quorbix", ""},  // no modes in an MS-DOS listing
    };
    for (const auto& c : cases) {
        std::string mode;
        const std::string reply = std::string("total 8\r\n") + c.line + "\r\n";
        EXPECT_EQ(ListedFolderMode(reply, name, mode), *c.mode != '\0') << c.line;
        if (*c.mode)
            EXPECT_EQ(mode, c.mode) << c.line;
    }
}

// How the run ends.
enum class RunEnd { RollBack, Tidy, Killed };

struct Case {
    const char* name;
    bool existed;  // the loader folder was there before the run, with mode 0750
    RunEnd end;
    int final_mode;  // -1: the folder is gone
};

class LoaderFolderModes : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { QuoteChmodPath = false; }  // the test server takes the bare path
    void TearDown() override { QuoteChmodPath = true; }
};

TEST_P(LoaderFolderModes, OpenOnlyWhileTheRunNeedsIt)
{
    const Case& c = GetParam();
    LoaderTarget t(true);
    CServerCaps caps = t.installer->GetServerCaps();
    caps.chmod_works = true;
    t.installer->SetServerCaps(caps);
    const std::string loader = t.root + "/sample-notes/quorbix";
    const std::string tmp = t.root + "/" + LoaderTarget::kWork + "/tmp";
    chmod(tmp.c_str(), 0755);
    if (c.existed) {
        fs::create_directories(loader);
        WriteFileOrDie(loader + "/old-loader.so", "the user's older loader");
        chmod(loader.c_str(), 0750);
    }

    // Held in the middle of the server-to-server transfer: both folders are open.
    t.primary.SetFaults(R"({"dl_hold": true})");
    t.installer->StartLoaderInstall();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (t.primary.Count("cmd=dl&") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(t.primary.Count("cmd=dl&"), 1) << t.Log();
    EXPECT_EQ(ModeOf(loader), 0777);
    EXPECT_EQ(ModeOf(tmp), 0777);
    // The mode that the loader folder gets back was on the record before it was opened.
    std::vector<CKeptRecordEntry> entries;
    const wxString record = KeptRecordPath(CInstallTargetSettings(*t.installer), &t.config);
    ASSERT_TRUE(ReadKeptRecord(record, entries));
    int mode_lines = 0;
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Mode) {
            ++mode_lines;
            EXPECT_EQ(entry.path, "sample-notes/quorbix");
            EXPECT_EQ(entry.aside, c.existed ? "750" : "755");
        }
    EXPECT_EQ(mode_lines, 1);
    t.primary.ReleaseDownload();
    ASSERT_TRUE(t.WaitForTasks()) << t.Log();
    EXPECT_EQ(t.Reports(), "state 5 ''\n") << t.Log();
    // The transfer is over: the tmp folder is closed again; the loader folder waits for the end.
    EXPECT_EQ(ModeOf(tmp), 0755);
    EXPECT_EQ(ModeOf(loader), 0777);

    switch (c.end) {
    case RunEnd::RollBack: {
        // A loader folder that was there keeps the user's files, and so the package folder stays.
        const std::string done = t.Rollback();
        EXPECT_EQ(done, c.existed ? "rollback-done 0" : "rollback-done 1") << t.Log();
        break;
    }
    case RunEnd::Tidy: {
        CStepFlags flags = t.installer->GetStepFlags();
        flags.package_uploaded = true;
        t.installer->SetStepFlags(flags);
        t.installer->StartTidy();
        ASSERT_TRUE(t.WaitForTasks()) << t.Log();
        break;
    }
    case RunEnd::Killed: {
        // The driver dies here. The next start on the same target puts back what the dead run
        // left, before anything else (its check then stops at the package folder in the way).
        EndTestInstaller(t.installer);
        t.installer = NewTestInstaller(&t.config, nullptr, t.dir);
        t.installer->SetPackageFolderName("sample-notes");
        t.installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        t.installer->SetFTPPort(t.ftp->Port());
        t.installer->SetListener(&t.listener);
        t.installer->StartNetworkCheck(&t.listener);
        ASSERT_TRUE(t.WaitForTasks()) << t.Log();
        EXPECT_NE(t.Log().find("Gave sample-notes/quorbix its permissions " + std::string(c.existed ? "750" : "755") +
                               " back, which an earlier run changed\n"),
                  std::string::npos)
            << t.Log();
        break;
    }
    }
    EXPECT_EQ(ModeOf(loader), c.final_mode) << t.Log();
    if (c.existed)
        EXPECT_EQ(ReadFileOrEmpty(loader + "/old-loader.so"), "the user's older loader");
    // Nothing of the mode is left in the record once it was given back.
    entries.clear();
    ASSERT_TRUE(ReadKeptRecord(record, entries));
    for (const CKeptRecordEntry& entry : entries)
        EXPECT_NE(entry.kind, KeptEntryKind::Mode) << entry.path;
}

const Case kCases[] = {
    {"ExistedRolledBack", true, RunEnd::RollBack, 0750},
    {"ExistedTidied", true, RunEnd::Tidy, 0750},
    {"ExistedKilled", true, RunEnd::Killed, 0750},
    {"NewRolledBack", false, RunEnd::RollBack, -1},
    {"NewTidied", false, RunEnd::Tidy, 0755},
    {"NewKilled", false, RunEnd::Killed, 0755},
};
INSTANTIATE_TEST_SUITE_P(Runs, LoaderFolderModes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
