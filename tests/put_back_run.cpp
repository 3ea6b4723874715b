// One start of the driver on one target, as a process of its own, for the test that searches the
// put-back (tests/put_back_search_test.cpp): the network check (which puts back what earlier runs
// left), the upload or the local extraction, then the tidy-up of a finished installation or the
// roll-back of a cancelled one. The test kills it with SIGKILL at a point it draws, so that no
// clean-up code of any kind runs.
//
//     put_back_run setup=FILE driver=FILE work=NAME end=finish|cancel out=FILE
//                  (local=FOLDER | port=N) [connections=N]
//
// The user's configuration folder is the one of HOME and XDG_CONFIG_HOME. What the run tells the
// user goes to out, a line each as it happens ("told <text>"), with the listener's lines
// ("event <line>") and the end of each step ("phase <name>"), so that a killed run leaves what it
// had said; the log's path is its first line ("log <path>").
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <wx/init.h>

#include "engine/installer.h"
#include "engine/kept_record.h"
#include "engine/listeners.h"
#include "engine/pausable_thread.h"
#include "engine/put_back.h"
#include "engine/server_caps.h"
#include "engine/worker_task.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/scripted_tasks.h"

namespace {

class RunOutput {
public:
    explicit RunOutput(const std::string& path) : file(std::fopen(path.c_str(), "w")) {}
    ~RunOutput()
    {
        if (file)
            std::fclose(file);
    }
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;
    bool Open() const { return file != nullptr; }
    // One line, on its way to the file at once: a kill may come next.
    void Line(const std::string& kind, const std::string& text)
    {
        std::string one = text;
        for (char& c : one)
            if (c == '\n')
                c = ' ';
        std::fprintf(file, "%s %s\n", kind.c_str(), one.c_str());
        std::fflush(file);
    }

private:
    std::FILE* file;
};

// Set when a task reports an error and waits for the user: the user gives up there.
std::atomic<bool> asked{false};

bool WaitForTasks(CInstaller& installer, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (installer.TaskCount() != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (asked.exchange(false)) {
            // What the actions page does when the user gives up at an error.
            installer.ResumeTask();
            installer.StopTask();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool HasLine(const std::vector<std::string>& lines, size_t from, const std::string& prefix)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq != std::string::npos)
            args[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    for (const char* key : {"setup", "driver", "work", "end", "out"})
        if (args[key].empty()) {
            std::fprintf(stderr, "put_back_run: %s= missing\n", key);
            return 2;
        }
    RunOutput out(args["out"]);
    if (!out.Open())
        return 2;
    if (!wxInitialize())
        return 2;
    PrepareTaskThreads();
    program_path() = args["driver"];

    auto trailer = std::make_unique<package_trailer>(args["setup"]);
    if (!trailer->read())
        return 2;
    package_config config;
    RecordingListener listener;
    std::unique_ptr<CInstaller> installer =
        NewTestInstaller(&config, trailer.get(), args["driver"], wxString::FromUTF8(args["setup"]));
    installer->SetListener(&listener);
    listener.on_message = [](int code, const wxString&) {
        if (code == kMessageUpload || code == kMessageExtract)
            asked = true;
    };
    const bool remote = args["local"].empty();
    if (remote) {
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(std::atoi(args["port"].c_str()));
        CServerCaps caps = installer->GetServerCaps();
        caps.overwrite_ok = true;
        caps.rename_ok = true;
        installer->SetServerCaps(caps);
    } else {
        installer->SetRemote(false);
        installer->SetLocalDir(wxString::FromUTF8(args["local"]));
    }
    installer->SetPackageFolderName("sample-notes");
    installer->SetWorkFolderName(wxString::FromUTF8(args["work"]));
    installer->SetConnectionCount(args["connections"].empty() ? 3 : std::atoi(args["connections"].c_str()));
    out.Line("log", installer->GetLog().GetPath().utf8_string());

    size_t seen = 0;
    auto events = [&] {
        const std::vector<std::string> lines = listener.Lines();
        for (size_t i = seen; i < lines.size(); ++i)
            out.Line("event", lines[i]);
        const size_t from = seen;
        seen = lines.size();
        return std::make_pair(lines, from);
    };
    auto told = [&](const std::vector<wxString>& texts) {
        for (const wxString& text : texts)
            out.Line("told", text.utf8_string());
    };

    // The check: the put-back first, then the target's questions.
    installer->StartNetworkCheck(&listener);
    if (!WaitForTasks(*installer, 120))
        return 3;
    auto [check_lines, check_from] = events();
    told(installer->GetWorkState().kept_left);
    out.Line("phase", "checked");
    // The check stopped of its own before the target's questions (another run holds the target,
    // the record cannot be written): the page goes no further. A check that fails later (no web
    // server for the local target's helper script) has done the put-back, and the run goes on.
    const std::string no_record = RecordFailureText("").BeforeFirst('\n').utf8_string();
    for (size_t i = check_from; i < check_lines.size(); ++i)
        if (check_lines[i].rfind("check-failed 0 0 ", 0) == 0 &&
            (check_lines[i].find("Another run of the installer") != std::string::npos ||
             check_lines[i].find(no_record) != std::string::npos)) {
            out.Line("phase", "stopped");
            EndTestInstaller(installer);
            wxUninitialize();
            return 0;
        }

    if (remote)
        installer->StartUpload();
    else
        installer->StartLocalInstall();
    if (!WaitForTasks(*installer, 120))
        return 3;
    auto [upload_lines, upload_from] = events();
    const bool installed = HasLine(upload_lines, upload_from, remote ? "state 1 " : "state 2 ");
    out.Line("phase", installed ? "installed" : "not-installed");

    if (args["end"] == "finish" && installed) {
        CStepFlags flags = installer->GetStepFlags();
        flags.package_uploaded = true;
        installer->SetStepFlags(flags);
        installer->StartTidy();
        if (!WaitForTasks(*installer, 120))
            return 3;
        events();
        out.Line("phase", "finished");
    } else {
        installer->StartRollback(&listener);
        if (!WaitForTasks(*installer, 120))
            return 3;
        // The result comes as the task ends, perhaps just after it has left the task list.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!HasLine(listener.Lines(), seen, "rollback-done") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        events();
        told(installer->GetRollbackLeftFiles());
        out.Line("phase", "cancelled");
    }
    EndTestInstaller(installer);
    out.Line("phase", "ended");
    wxUninitialize();
    return 0;
}
