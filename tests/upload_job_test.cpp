// The upload task with its real job: a package made by the package builder is uploaded by the
// installer context's upload task to the test FTP server and given its permissions; a retry after
// an error skips what is done; changed settings ask before the old files go; a stop through the
// task's controls ends the pass.
// ctest-labels: tsan
#include <filesystem>
#include <mutex>
#include <memory>

#include <gtest/gtest.h>
#include <wx/debug.h>

#include "engine/installer.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "support/ftp_server.h"
#include "support/installer_fixture.h"
#include "support/scripted_tasks.h"
#include "support/test_util.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

class UploadJob : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalTransferInit();
        saved_program_path = program_path();
        const std::string src = dir.File("src");
        fs::create_directories(src + "/app/lib/deep");
        fs::create_directories(dir.File("bin"));
        for (int i = 0; i < 25; ++i)
            files["lib/f" + std::to_string(i) + ".php"] = std::string(1000 + 997 * i, char('a' + i % 26));
        files["index.php"] = "<?php echo 1;";
        files["lib/deep/secret.php"] = std::string(30000, 's');
        files["lib/empty.txt"] = "";
        for (const auto& [rel, data] : files) WriteFileOrDie(src + "/app/" + rel, data);
        fs::permissions(src + "/app/lib/deep/secret.php", fs::perms::owner_read | fs::perms::owner_write);
        WriteFileOrDie(src + "/helper.php", "<?php echo 'pong';");
        WriteFileOrDie(src + "/config.php", "<?php");
        program_path() = dir.File("bin/driver");

        ASSERT_NO_FATAL_FAILURE(BuildTestPackage(TestPackageDescription(), src, dir.File("setup.bin"), trailer));
        installer = NewTestInstaller(&config, trailer.get(), dir, wxString(dir.File("setup.bin")), "2");
        installer->SetListener(&listener);
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
        installer->SetConnectionCount(3);
        CServerCaps caps = installer->GetServerCaps();
        caps.chmod_works = true;
        caps.overwrite_ok = true;
        installer->SetServerCaps(caps);
        QuoteChmodPath = false;  // the test server refuses a quoted path
        ServerFileMode = "644";
        ServerFolderMode = "755";
    }
    void TearDown() override {
        EndTestInstaller(installer);
        QuoteChmodPath = true;
        program_path() = saved_program_path;
    }
    bool WaitForNoTask() {
        for (int i = 0; i < 20000; ++i) {
            if (installer->TaskCount() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Starts the upload task and waits for its end; true when it reported the package uploaded.
    bool UploadAndWait() {
        const size_t before = listener.Lines().size();
        installer->StartUpload();
        EXPECT_TRUE(WaitForNoTask());
        const std::vector<std::string> lines = listener.Lines();
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i] == "state 1 ''") return true;
        return false;
    }
    // Starts the upload, answers its question about changed settings, and waits for the end.
    void AnswerAndWait(int answer) {
        installer->StartUpload();
        ASSERT_TRUE(listener.WaitFor("message 8 "));
        installer->AnswerTasks(answer);
        ASSERT_TRUE(WaitForNoTask());
        EXPECT_EQ(listener.Lines().back(), "state 1 ''");
    }
    void ExpectUploaded(const std::string& folder) {
        for (const auto& [rel, data] : files) {
            const std::string path = server.HomePath(folder + "sample-notes/" + rel);
            ASSERT_TRUE(fs::is_regular_file(path)) << path;
            EXPECT_TRUE(ReadFileOrEmpty(path) == data) << rel;
        }
    }
    int Count(const std::string& prefix) {
        int n = 0;
        for (const std::string& line : listener.Lines())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // Writes bytes into the archive section at offset (from its start) and makes the context anew.
    void PatchArchive(int64_t offset, const std::string& bytes) {
        EndTestInstaller(installer);
        std::string file = ReadFileOrEmpty(dir.File("setup.bin"));
        file.replace(size_t(trailer->archive_offset + offset), bytes.size(), bytes);
        WriteFileOrDie(dir.File("setup.bin"), file);
        config = package_config();
        installer = NewTestInstaller(&config, trailer.get(), dir, wxString(dir.File("setup.bin")), "2");
        installer->SetListener(&listener);
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
    }

    TempDir dir;
    FtpServer server;
    std::map<std::string, std::string> files;
    package_config config;
    std::unique_ptr<package_trailer> trailer;
    RecordingListener listener;
    std::unique_ptr<CInstaller> installer;
    std::string saved_program_path;
};

// The library's failed checks, recorded (they are only printed otherwise).
std::mutex assert_lock;
std::vector<std::string> failed_asserts;
void RecordAssert(const wxString&, int, const wxString& func, const wxString& cond, const wxString&) {
    std::lock_guard<std::mutex> lock(assert_lock);
    failed_asserts.push_back(func.utf8_string() + ": " + cond.utf8_string());
}

TEST_F(UploadJob, UploadsThePackageThenSetsItsPermissions) {
    // The FTP threads consult the task's check point through the progress relay; that must not
    // ask the thread library about another thread.
    wxAssertHandler_t previous = wxSetAssertHandler(RecordAssert);
    const bool uploaded = UploadAndWait();
    wxSetAssertHandler(previous);
    ASSERT_TRUE(uploaded);
    for (const std::string& text : failed_asserts) EXPECT_EQ(text.find("TestDestroy"), std::string::npos) << text;
    ExpectUploaded("");
    EXPECT_EQ(fs::status(server.HomePath("sample-notes/lib/deep/secret.php")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(server.HasCommand("SITE chmod 600 sample-notes/lib/deep/secret.php"));
    EXPECT_EQ(installer->GetPassTotalItems(), int(files.size()));
    const std::vector<std::string> lines = listener.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "step 1");
    EXPECT_EQ(Count("step 160"), 1);
    EXPECT_GT(Count("progress 1 "), 0);
    EXPECT_GT(Count("progress 160 "), 0);
    EXPECT_EQ(lines.back(), "state 1 ''");
    const std::string log = ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string());
    EXPECT_NE(log.find("Upload Package :: GZip Compression\n"), std::string::npos);
    EXPECT_NE(log.find("Setting package permissions\n"), std::string::npos);
    EXPECT_EQ(log.find("secret@"), std::string::npos);  // no login in the log
}

TEST_F(UploadJob, ARetryAfterAnErrorUploadsOnlyWhatIsMissing) {
    server.SetRules({FtpRule::Reply("STOR", 553, "Refused.").Match("f7.php")});
    Signal reported;
    listener.on_message = [&](int code, const wxString&) {
        if (code == 240) reported.Set();
    };
    installer->StartUpload();
    ASSERT_TRUE(reported.Wait());
    // What the actions page does with message 240.
    RunBounded("resume and stop", [&] {
        installer->ResumeTask();
        installer->StopTask();
    });
    ASSERT_TRUE(WaitForNoTask());
    EXPECT_EQ(Count("state 1"), 0);
    EXPECT_EQ(Count("message 240"), 1);

    int done_before = 0;
    for (const auto& [rel, data] : files)
        done_before += installer->GetLog().IsDone(1, wxString::FromUTF8(("sample-notes/" + rel).c_str())) ? 1 : 0;
    server.SetRules({});
    server.ClearLog();
    installer->SetConnectionCount(1);
    ASSERT_TRUE(UploadAndWait());
    ExpectUploaded("");
    EXPECT_TRUE(server.HasCommand("STOR f7.php"));
    EXPECT_EQ(server.CountCommands("STOR"), int(files.size()) - done_before);
    EXPECT_EQ(server.CountCommands("MKD sample-notes/"), 0);
}

TEST_F(UploadJob, ChangedSettingsAskBeforeTheOldFilesAreDeleted) {
    ASSERT_TRUE(UploadAndWait());
    fs::create_directories(server.HomePath("other"));
    installer->SetFTPDir("other");
    AnswerAndWait(0);
    EXPECT_EQ(Count("message 8 'Settings changed.\nDelete installation files created with previous settings?'"), 1);
    ExpectUploaded("other/");
    EXPECT_FALSE(fs::exists(server.HomePath("sample-notes")));
}

TEST_F(UploadJob, AnsweringNoKeepsTheOldFiles) {
    ASSERT_TRUE(UploadAndWait());
    fs::create_directories(server.HomePath("other"));
    installer->SetFTPDir("other");
    AnswerAndWait(2);
    ExpectUploaded("other/");
    ExpectUploaded("");
    // Their journal entries are gone: only the new target's remain.
    std::vector<CJournalEntry> entries;
    installer->GetLog().CollectEntries(1, entries);
    for (const CJournalEntry& e : entries) EXPECT_EQ(e.target->ftp_dir, "other");
}

TEST_F(UploadJob, PauseResumeAndStopThroughTheTask) {
    // One file is held by the server: the upload certainly runs until the stop.
    server.SetRules({FtpRule::Hold("STOR").Match("secret.php"), FtpRule::Delay("STOR", 0.1)});
    installer->SetConnectionCount(2);
    installer->StartUpload();
    ASSERT_TRUE(listener.WaitFor("progress 1 "));
    RunBounded("pause", [&] { installer->PauseTask(); });
    RunBounded("resume", [&] { installer->ResumeTask(); });
    RunBounded("pause again", [&] { installer->PauseTask(); });
    RunBounded("resume and stop", [&] {
        installer->ResumeTask();
        installer->StopTask();
    });
    ASSERT_TRUE(WaitForNoTask());
    EXPECT_EQ(Count("state 1"), 0);
    EXPECT_EQ(Count("message"), 0);
}

TEST_F(UploadJob, ADamagedArchiveIsReportedAndNothingIsUploaded) {
    PatchArchive(trailer->archive_length / 2, std::string(64, '\x5A'));
    EXPECT_FALSE(UploadAndWait());
    EXPECT_EQ(Count("message 0 'The package archive is damaged or holds a file name that cannot be installed:"), 1);
    // The package is read beside the upload: what was sent before the damage was found is gone.
    EXPECT_FALSE(fs::exists(server.HomePath("sample-notes")));
}

TEST_F(UploadJob, AnArchiveOfUnknownFormatIsNotReportedAsUploaded) {
    PatchArchive(0, "XX");
    EXPECT_FALSE(UploadAndWait());
    EXPECT_EQ(Count("message 0 'The package's archive format is not recognised.'"), 1);
    EXPECT_EQ(server.SessionCount(), 0);
}

}  // namespace
