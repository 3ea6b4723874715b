/*
 * Starts the GUI toolkit once for a test program and gives the tests ways to pump its events.
 * SetUp points the user configuration at a private folder, starts the toolkit and makes a loop the
 * active one; TearDown undoes this in reverse order. The wait helpers poll a condition every 5 ms
 * until a deadline.
 */
#include "tests/gui/support/gui_harness.h"

#include <chrono>
#include <cstdlib>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "tests/support/test_util.h"

namespace {
wxEventLoop* test_loop = nullptr;
}

void WxTestEnvironment::SetUp()
{
    // The settings the windows and tasks write for the user (state records, records of kept
    // files) go to a configuration folder of the test program's own.
    static TempDir config_folder;
    setenv("XDG_CONFIG_HOME", config_folder.Path().c_str(), 1);
    wxApp::SetInstance(new wxApp);
    // Static, so the arguments handed to the toolkit stay valid for its whole lifetime.
    static int argc = 1;
    static char name[] = "gui_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under xvfb-run";
    test_loop = new wxEventLoop;
    // An active loop lets RunPendingEvents yield without a main loop ever running.
    wxEventLoopBase::SetActive(test_loop);
}

void WxTestEnvironment::TearDown()
{
    // The loop is deactivated before it is deleted, and the toolkit is cleaned up last.
    wxEventLoopBase::SetActive(nullptr);
    delete test_loop;
    test_loop = nullptr;
    wxEntryCleanup();
}

void RunPendingEvents()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

bool WaitUntil(const std::function<bool()>& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        RunPendingEvents();
        wxMilliSleep(5);
    }
    return true;
}

void RunEventsFor(double seconds)
{
    // The condition never holds, so this returns only at the deadline.
    WaitUntil([] { return false; }, seconds);
}

bool WaitWithoutEvents(const std::function<bool()>& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        wxMilliSleep(5);
    }
    return true;
}
