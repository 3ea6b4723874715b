// An exception that escapes start-up: the last-chance message, and the stub released when the
// arguments were valid and nothing had released it yet (never twice, never for a wrong count).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <stdexcept>
#include <unistd.h>

#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "app/driver_app.h"
#include "app/startup.h"
#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"

namespace {

// Answers every message with OK and records it; throws while the first one shows.
class ThrowingHook : public wxModalDialogHook {
public:
    std::vector<wxString> shown;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        shown.push_back(box ? box->GetMessage() : dialog->GetTitle());
        // The throw from the first message is the escaping exception; the second message, answered
        // OK, is the last-chance text the test expects.
        if (shown.size() == 1)
            throw std::runtime_error("fault while a message shows");
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

} // namespace

TEST(UnhandledException, ReleasesTheStubOnlyForValidArguments)
{
    TempDir dir;
    InstallerParts sound;
    sound.stub = "stub";
    sound.config_section = zlib_compress("store");
    WriteFileOrDie(dir.file("good.bin"), build_installer(sound));
    // Nine bytes, too few to read as an installer.
    WriteFileOrDie(dir.file("corrupt.bin"), "too short");
    unsetenv("DRIVER_DIALOG_LOG");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int releases;
    } cases[] = {
        {"wrong argument count", {dir.file("good.bin"), "1"}, 0},
        {"corrupt installer, before its release", {dir.file("corrupt.bin"), "1", "0"}, 1},
        {"sound installer, after the run released it", {dir.file("good.bin"), "1", "0"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process id and case number keep names apart between runs and cases. The unlink drops
        // any leftover so that O_EXCL can create the semaphore at count 0.
        const std::string name = "unhandled_exception_test_" + std::to_string(getpid()) + "_" + std::to_string(++n);
        sem_unlink(("/" + name).c_str());
        sem_t* sem = sem_open(("/" + name).c_str(), O_CREAT | O_EXCL, 0600, 0);
        ASSERT_NE(SEM_FAILED, sem);
        // The driver finds the semaphore by this name, and each release it makes raises the value
        // read below.
        setenv("DRIVER_STUB_SEMAPHORE", name.c_str(), 1);

        std::vector<std::string> args = {BuildPath("driver")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // &a[0] gives the writable char pointers that wxEntry takes, so args must outlive the run.
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int argc = static_cast<int>(args.size());

        ThrowingHook hook;
        hook.Register();
        // Each case gets a fresh application object for its own wxEntry.
        wxApp::SetInstance(new CDriverApp);
        const int result = wxEntry(argc, argv.data());
        hook.Unregister();

        EXPECT_EQ(-1, result);
        // Exactly two messages: the one that threw and the last-chance text.
        ASSERT_EQ(2u, hook.shown.size());
        EXPECT_EQ(UnhandledExceptionText(), hook.shown[1]);
        int value = -1;
        sem_getvalue(sem, &value);
        // The wrong-count case passes two arguments and expects no release; the three-argument
        // cases expect exactly one.
        EXPECT_EQ(c.releases, value);
        sem_close(sem);
        sem_unlink(("/" + name).c_str());
    }
    unsetenv("DRIVER_STUB_SEMAPHORE");
}
