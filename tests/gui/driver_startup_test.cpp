// The real driver started by the test stub, its dialogs answered through DRIVER_DIALOG_LOG; and
// start-up run in this process for an exception that escapes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <semaphore.h>
#include <stdexcept>
#include <unistd.h>

#include <wx/init.h>
#include <wx/msgdlg.h>

#include "app/driver_app.h"
#include "app/startup.h"
#include "tests/gui/support/modal_script.h"
#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"

namespace {

struct StubRun {
    std::string output;     // what the stub printed
    std::string dialogs;    // the dialog log
};

StubRun RunDriver(const std::vector<std::string>& driver_args, const TempDir& dir)
{
    static int counter = 0;
    const std::string sem = "driver_startup_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    const std::string log = dir.File("dialogs-" + std::to_string(counter) + ".log");
    std::vector<std::string> argv = {BuildPath("tools/test_stub"), "--sem", sem, "--timeout", "60",
                                     BuildPath("driver")};
    argv.insert(argv.end(), driver_args.begin(), driver_args.end());
    ProcessResult r = RunProcess(argv, 90, {{"DRIVER_DIALOG_LOG", log}});
    EXPECT_FALSE(r.timed_out);
    return {r.output, ReadFileOrEmpty(log)};
}

// A sound installation executable "good.bin" and a corrupt one "corrupt.bin" in dir.
void WriteInstallers(const TempDir& dir)
{
    CInstallerParts sound;
    sound.stub = "stub";
    sound.config_section = ZlibCompress("store");
    WriteFileOrDie(dir.File("good.bin"), BuildInstaller(sound));
    WriteFileOrDie(dir.File("corrupt.bin"), "too short");
}

} // namespace

TEST(DriverStartup, MessagesAndStubReleaseTable)
{
    TempDir dir;
    WriteInstallers(dir);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* released;  // what the stub saw
        std::string dialog;    // the dialog line; its last field is the semaphore's count as it showed
    } cases[] = {
        {"three arguments", {dir.File("good.bin"), "1"}, "released: no",
         "Setup\tPlease specify the correct startup parameters, and retry.\t260\t0\n"},
        {"no such file", {dir.File("none.bin"), "1", "0"}, "released: yes",
         "Quorbix Package Vantrel\tInstallation file not found at:\\n" + dir.File("none.bin") + "\t2053\t1\n"},
        {"corrupt installer", {dir.File("corrupt.bin"), "1", "0"}, "released: yes",
         "Setup\tThis installer appears to be corrupt.\\n\\nPlease contact the provider of this product\\nto obtain "
         "a new copy.\\n\t260\t0\n"},
    };
    for (const Case& c : cases) {
        StubRun run = RunDriver(c.args, dir);
        EXPECT_NE(std::string::npos, run.output.find(c.released)) << c.name << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find("exit: 255")) << c.name << "\n" << run.output;
        EXPECT_EQ(c.dialog, run.dialogs) << c.name;
        if (std::string(c.released) == "released: yes") {
            EXPECT_NE(std::string::npos, run.output.find("releases: 1")) << c.name;
        }
    }
}

TEST(DriverStartup, SoundInstallerReleasesTheStubOnce)
{
    TempDir dir;
    WriteInstallers(dir);
    WriteFileOrDie(dir.File("settings.txt"), "ftp-host=example\n");
    for (std::vector<std::string> args : {std::vector<std::string>{dir.File("good.bin"), "1", "0"},
                                          std::vector<std::string>{dir.File("good.bin"), "1", "0", "x",
                                                                   dir.File("settings.txt")}}) {
        StubRun run = RunDriver(args, dir);
        EXPECT_NE(std::string::npos, run.output.find("releases: 1")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("exit: 255")) << run.output;
    }
}

// Without the stub's semaphore start-up goes on silently: the run's own window shows, no message.
TEST(DriverStartup, MissingSemaphoreIsSilent)
{
    TempDir dir;
    WriteInstallers(dir);
    const std::string log = dir.File("dialogs.log");
    ProcessResult r = RunProcess({BuildPath("driver"), dir.File("good.bin"), "1", "0"}, 90,
                                 {{"DRIVER_DIALOG_LOG", log},
                                  {"DRIVER_STUB_SEMAPHORE", "driver_startup_test_none_" + std::to_string(getpid())}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(255, r.exit_code) << r.output;
    const std::string dialogs = ReadFileOrEmpty(log);
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(std::string::npos, dialogs.find("Setup\t")) << dialogs;
    EXPECT_EQ(dialogs.size() - 4, dialogs.find("\t-1\n")) << dialogs; // no semaphore while it showed
}

// The stub leaves the semaphore's count alone while the driver runs, so that a dialog sees the
// release it follows; a stand-in driver releases once and reads the count a while later.
TEST(DriverStartup, StubLeavesTheReleaseCountedUntilTheDriverEnds)
{
    const std::string script =
        "import ctypes, os, time\n"
        "libc = ctypes.CDLL(None)\n"
        "libc.sem_open.restype = ctypes.c_void_p\n"
        "libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]\n"
        "sem = ctypes.c_void_p(libc.sem_open(('/' + os.environ['DRIVER_STUB_SEMAPHORE']).encode(), 0))\n"
        "libc.sem_post(sem)\n"
        "time.sleep(0.3)\n"
        "value = ctypes.c_int(-1)\n"
        "libc.sem_getvalue(sem, ctypes.byref(value))\n"
        "print('count after release:', value.value, flush=True)\n";
    const std::string sem = "driver_startup_test_count_" + std::to_string(getpid());
    ProcessResult r = RunProcess(
        {BuildPath("tools/test_stub"), "--sem", sem, "--timeout", "60", "/usr/bin/python3", "-c", script}, 90);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(std::string::npos, r.output.find("count after release: 1")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("releases: 1")) << r.output;
}

// An exception that escapes start-up: the last-chance message, and the stub released when the
// arguments were valid and nothing had released it yet (never twice, never for a wrong count).
TEST(UnhandledException, ReleasesTheStubOnlyForValidArguments)
{
    TempDir dir;
    WriteInstallers(dir);
    unsetenv("DRIVER_DIALOG_LOG");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int releases;
    } cases[] = {
        {"wrong argument count", {dir.File("good.bin"), "1"}, 0},
        {"corrupt installer, before its release", {dir.File("corrupt.bin"), "1", "0"}, 1},
        {"sound installer, after the run released it", {dir.File("good.bin"), "1", "0"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "unhandled_exception_test_" + std::to_string(getpid()) + "_" + std::to_string(++n);
        sem_unlink(("/" + name).c_str());
        sem_t* sem = sem_open(("/" + name).c_str(), O_CREAT | O_EXCL, 0600, 0);
        ASSERT_NE(SEM_FAILED, sem);
        setenv("DRIVER_STUB_SEMAPHORE", name.c_str(), 1);

        std::vector<std::string> args = {BuildPath("driver")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int argc = static_cast<int>(args.size());

        // Every message is answered with OK and recorded; the first one throws while it shows.
        std::vector<wxString> shown;
        auto hook = std::make_unique<AnswerHook>([&](wxDialog& dialog) {
            auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog);
            shown.push_back(box ? box->GetMessage() : dialog.GetTitle());
            if (shown.size() == 1)
                throw std::runtime_error("fault while a message shows");
            return int(wxID_OK);
        });
        wxApp::SetInstance(new CDriverApp);
        const int result = wxEntry(argc, argv.data());
        hook.reset();

        EXPECT_EQ(-1, result);
        ASSERT_EQ(2u, shown.size());
        EXPECT_EQ(UnhandledExceptionText(), shown[1]);
        int value = -1;
        sem_getvalue(sem, &value);
        EXPECT_EQ(c.releases, value);
        sem_close(sem);
        sem_unlink(("/" + name).c_str());
    }
    unsetenv("DRIVER_STUB_SEMAPHORE");
}
