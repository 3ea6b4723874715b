// A wx application for GoogleTest executables that create windows: the toolkit is started before
// the first test and cleaned up after the last, and WaitUntil runs the GUI thread's events with a
// time-out. Include it in one test file per executable.
#pragma once

#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/utils.h>

class WxTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under xvfb-run";
        loop_ = new wxEventLoop;
        wxEventLoopBase::SetActive(loop_);
    }

    void TearDown() override
    {
        wxEventLoopBase::SetActive(nullptr);
        delete loop_;
        loop_ = nullptr;
        wxEntryCleanup();
    }

private:
    wxEventLoop* loop_ = nullptr;
};

// Handles the GUI thread's pending events and toolkit events once.
inline void RunPendingEvents()
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_ALL);
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

// Runs the GUI thread's events until done() holds or seconds have passed; returns done().
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 10)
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

// Runs the GUI thread's events for a while, for changes that have no condition to wait on.
inline void RunEventsFor(double seconds)
{
    WaitUntil([] { return false; }, seconds);
}

namespace wx_test_detail {
inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new WxTestEnvironment);
}
