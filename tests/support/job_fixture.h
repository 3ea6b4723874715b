// A run of the installer context over a real installation executable, for the tests of the jobs
// that work on the package: the executable is built from a folder of application files (or from
// archive bytes made by the test), the context loads it, and the tasks run on their threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/scripted_tasks.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"

// Stops the task from its own thread at the first progress report of the file named file (none
// when file is empty).
class StoppingListener : public RecordingListener {
public:
    std::function<void()> stop;
    std::string file;
    void OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal, int moved,
                    const wxString& name, int file_no, int file_count) override {
        RecordingListener::OnProgress(kind, fileDone, overallDone, fileTotal, overallTotal, moved, name, file_no,
                                      file_count);
        if (!file.empty() && name.utf8_string() == file && stop) {
            stop();
            stop = nullptr;
        }
    }
};

class JobFixture : public ::testing::Test {
public:  // open to the cases of table-driven tests
    void SetUp() override {
        ExpectLibraryStarted();
        saved_program_path = program_path();
        std::filesystem::create_directories(dir.File("bin"));
        std::filesystem::create_directories(dir.File("src/app"));
        std::filesystem::create_directories(dir.File("www"));
        program_path() = dir.File("bin/driver");
    }
    void TearDown() override {
        EndTestInstaller(installer);
        program_path() = saved_program_path;
    }

    // An application file below src/app.
    void AppFile(const std::string& rel, const std::string& data, mode_t mode = 0644) {
        const std::string path = dir.File("src/app/" + rel);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileOrDie(path, data);
        chmod(path.c_str(), mode);
    }

    // Builds the installation executable from src/app with the archive format and loads it.
    void BuildPackage(const std::string& format) {
        const std::string description = "name = Sample Notes\nfolder_name = sample-notes\napplication = app\n"
                                         "archive = " + format + "\nencoded_files = no\n";
        ASSERT_NO_FATAL_FAILURE(BuildTestPackage(description, dir.File("src"), dir.File("setup.bin"), trailer));
        Construct(dir.File("setup.bin"), &config);
    }

    // An installation executable whose archive section is exactly the given bytes.
    void UseArchiveBytes(const std::string& bytes) {
        const ArchiveSectionFile f = WriteArchiveInstaller(dir, "setup-raw.bin", bytes);
        trailer = std::make_unique<package_trailer>(f.path);
        ASSERT_TRUE(trailer->read());
        Construct(f.path, nullptr);
        installer->SetPackageFolderName("sample-notes");
        installer->DetectArchiveFormat();
    }

    void Construct(const std::string& setup, package_config* cfg) {
        installer = NewTestInstaller(cfg, trailer.get(), dir, wxString::FromUTF8(setup));
        installer->SetListener(&listener);
        installer->SetRemote(false);
        installer->SetLocalDir(wxString::FromUTF8(dir.File("www")));
    }

    // Waits until every task has ended; false after the time-out.
    bool WaitForTasks(double seconds = kWaitSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (installer->TaskCount() != 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Starts the upload, waits for the message with code (an upload error, kMessageUpload), then
    // does what the actions page does when the user gives up there: resumes and stops the task, and
    // waits until it has ended. False when the message or the end did not come within the bound.
    bool UploadUntilMessageThenStop(int code) {
        Signal reported;
        listener.on_message = [&](int message_code, const wxString&) {
            if (message_code == code)
                reported.Set();
        };
        installer->StartUpload();
        const bool came = reported.Wait();
        RunBounded("resume and stop", [&] {
            installer->ResumeTask();
            installer->StopTask();
        });
        const bool ended = WaitForTasks();
        listener.on_message = nullptr;
        return came && ended;
    }

    // Runs the local extraction to its end; true when it reported success.
    bool Extract() {
        const size_t before = listener.Lines().size();
        installer->StartLocalInstall();
        EXPECT_TRUE(WaitForTasks());
        const auto lines = listener.Lines();
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i] == "state 2 ''") return true;
        return false;
    }

    // Runs the roll-back to its end and returns its reported result ("rollback-done 1" or "0").
    std::string Rollback() {
        const size_t before = listener.Lines().size();
        installer->StartRollback(&listener);
        EXPECT_TRUE(WaitForTasks());
        // The result is reported as the task ends, which may be just after the task has left the
        // task list: wait for the report itself.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
        for (;;) {
            const auto lines = listener.Lines();
            std::string result;
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i].rfind("rollback-done", 0) == 0) result = lines[i];
            if (!result.empty() || std::chrono::steady_clock::now() > end) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The lines recorded since the last Mark that start with prefix.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        const auto lines = listener.Lines();
        for (size_t i = mark; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) out.push_back(lines[i]);
        return out;
    }
    // Later checks look only at what is recorded from now on.
    // Points the installer at a test FTP server on this machine (its account), through three
    // connections to a server that writes over and renames files.
    void UseFtpServer(int port) {
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(port);
        installer->SetWorkFolderName("qvt-work-dir-5");
        installer->SetConnectionCount(3);
        CServerCaps caps = installer->GetServerCaps();
        caps.overwrite_ok = true;
        caps.rename_ok = true;
        installer->SetServerCaps(caps);
    }
    void Mark() { mark = listener.Lines().size(); }

    std::string LogText() { return ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string()); }

    static mode_t Umask() {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }

    TempDir dir;
    package_config config;
    std::unique_ptr<package_trailer> trailer;
    RecordingListener listener;
    std::unique_ptr<CInstaller> installer;
    std::string saved_program_path;
    size_t mark = 0;
};

// Every regular file and folder below root, by relative path ("sub/" for folders), with its
// content (folders: "") and permission bits.
struct TreeItem {
    std::string data;
    unsigned mode = 0;
    bool operator==(const TreeItem& o) const { return data == o.data && mode == o.mode; }
};
inline std::map<std::string, TreeItem> ReadTree(const std::string& root) {
    std::map<std::string, TreeItem> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = std::filesystem::relative(e.path(), root).string();
        struct stat st;
        lstat(e.path().c_str(), &st);
        TreeItem item;
        item.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode))
            rel += "/";
        else if (S_ISLNK(st.st_mode))
            item.data = "link";
        else
            item.data = ReadFileOrEmpty(e.path().string());
        out[rel] = item;
    }
    return out;
}
