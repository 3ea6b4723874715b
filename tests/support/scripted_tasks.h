// Helpers for tests of worker tasks on real threads: every wait is bounded, so a deadlock fails
// the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include "engine/installer.h"
#include "engine/listeners.h"
#include "engine/pausable_thread.h"
#include "engine/task_jobs.h"
#include "engine/worker_task.h"
#include "tests/support/test_util.h"

// Threads of the GUI library need the library initialised. A test file that runs tasks without a
// display puts WX_BASE_TEST_ENVIRONMENT() once at file scope (a window test has WX_TEST_APP() of
// tests/gui/support/gui_harness.h instead); including this header registers nothing.
// The settings the tasks write for the user (the state records and the records of kept files)
// go to a configuration folder of the test program's own, never the user's (and never those of
// other test programs that run at the same time with the same targets).
class TestConfigFolder {
public:
    TestConfigFolder() { setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1); }

private:
    TempDir dir;
};

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(wxInitialize());
        PrepareTaskThreads();
    }
    void TearDown() override { wxUninitialize(); }

private:
    TestConfigFolder config_folder;
};

#define WX_BASE_TEST_ENVIRONMENT()                                     \
    static ::testing::Environment* const wx_base_test_environment_ = \
        ::testing::AddGlobalTestEnvironment(new WxEnvironment)

// Fails the current test when the library was not initialised (no environment registered).
inline void ExpectLibraryStarted() {
    EXPECT_TRUE(wxAppConsole::GetInstance() != nullptr)
        << "put WX_BASE_TEST_ENVIRONMENT() (or WX_TEST_APP() in a window test) in the test file";
}

constexpr double kWaitSeconds = 20.0;

// Runs fn on its own thread and waits at most `seconds` for it; a call that does not return in
// time ends the test program with a failure rather than a hang.
inline void RunBounded(const char* what, const std::function<void()>& fn, double seconds = kWaitSeconds) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        fn();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; })) {
            std::fprintf(stderr, "FAILED: %s did not return within %.0f s\n", what, seconds);
            std::fflush(stderr);
            std::_Exit(3);
        }
    }
    worker.join();
}

// A one-way signal that tests and jobs wait on with a time-out.
class Signal {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(m);
        set = true;
        cv.notify_all();
    }
    bool Wait(double seconds = kWaitSeconds) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set; });
    }
    bool IsSet() {
        std::lock_guard<std::mutex> lock(m);
        return set;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
};

// Records every report as one line of text.
class RecordingListener : public CInstallerListener, public CCheckListener, public CRollbackListener {
public:
    std::function<void(int code, const wxString& text)> on_message;  // called after recording
    std::function<void(int code)> on_state;

    void OnStep(int code) override { Add("step " + std::to_string(code)); }
    void OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal, int moved,
                    const wxString& file, int file_no, int file_count) override {
        Add("progress " + std::to_string(kind) + " " + std::to_string(fileDone) + " " + std::to_string(overallDone) +
            " " + std::to_string(fileTotal) + " " + std::to_string(overallTotal) + " " + std::to_string(moved) +
            " " + file.utf8_string() + " " + std::to_string(file_no) + " " + std::to_string(file_count));
    }
    void OnState(int code, const wxString& text) override {
        Add("state " + std::to_string(code) + " '" + text.utf8_string() + "'");
        if (on_state) on_state(code);
    }
    void OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index) override {
        Add("message " + std::to_string(code) + " '" + text.utf8_string() + "' " + (offer_send_log ? "1" : "0") +
            (retry_mode ? "1" : "0") + " " + std::to_string(help_index));
        if (on_message) on_message(code, text);
    }
    void OnCheckStep(int code) override { Add("check-step " + std::to_string(code)); }
    void OnWebServerFound(bool found) override { Add(std::string("web-server-found ") + (found ? "1" : "0")); }
    void OnCheckFailed(int reply_code, int transfer_code, const wxString& text) override {
        Add("check-failed " + std::to_string(reply_code) + " " + std::to_string(transfer_code) + " '" +
            text.utf8_string() + "'");
    }
    void OnCheckPassed() override { Add("check-passed"); }
    void OnRollbackDone(bool ok) override { Add(std::string("rollback-done ") + (ok ? "1" : "0")); }

    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
        cv.notify_all();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    // Waits until a line starting with prefix was recorded.
    bool WaitFor(const std::string& prefix, double seconds = kWaitSeconds) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (const std::string& line : lines)
                if (line.compare(0, prefix.size(), prefix) == 0) return true;
            return false;
        });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
};

// Jobs scripted by the test; a job without a script succeeds at once.
class ScriptedJobs : public CTaskJobs {
public:
    ScriptedJobs() { ExpectLibraryStarted(); }
    using Job = std::function<bool(InstallerWorkerThread&)>;
    Job upload, extract, check, rollback, loader, tidy, probe, retrieve, save;
    std::function<bool(InstallerWorkerThread&, int&, int&)> test_http;
    std::function<bool(InstallerWorkerThread&, wxString&)> script;

    bool UploadPackage(InstallerWorkerThread& t) override { return Run(upload, t); }
    bool ExtractPackage(InstallerWorkerThread& t, archive& reader) override {
        extract_reader = &reader;
        return Run(extract, t);
    }
    archive* extract_reader = nullptr;  // the reader of the last extraction
    void CheckNetwork(InstallerWorkerThread& t) override { Run(check, t); }
    bool Rollback(InstallerWorkerThread& t) override { return Run(rollback, t); }
    bool InstallLoader(InstallerWorkerThread& t) override { return Run(loader, t); }
    void Tidy(InstallerWorkerThread& t) override { Run(tidy, t); }
    bool TestHTTP(InstallerWorkerThread& t, int& result_code, int& http_status) override {
        result_code = 0;
        http_status = 200;
        return test_http ? test_http(t, result_code, http_status) : true;
    }
    bool ProbeServer(InstallerWorkerThread& t) override { return Run(probe, t); }
    bool RetrieveConfigFiles(InstallerWorkerThread& t) override { return Run(retrieve, t); }
    bool SaveConfigFiles(InstallerWorkerThread& t) override { return Run(save, t); }
    bool RunPostInstallScript(InstallerWorkerThread& t, wxString& reply) override {
        return script ? script(t, reply) : true;
    }

private:
    static bool Run(const Job& job, InstallerWorkerThread& t) { return job ? job(t) : true; }
};

// A job that passes check points until it is stopped, counting them; `started` is set at the
// first one.
struct LoopingJob {
    Signal started;
    Signal finished;
    std::mutex m;
    int checkpoints = 0;

    bool operator()(InstallerWorkerThread& task) {
        bool first = true;
        while (task.KeepGoing()) {
            {
                std::lock_guard<std::mutex> lock(m);
                ++checkpoints;
            }
            if (first) started.Set();
            first = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finished.Set();
        return false;
    }
    int Count() {
        std::lock_guard<std::mutex> lock(m);
        return checkpoints;
    }
};
