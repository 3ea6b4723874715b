// The shared harness of the window tests (tests/gui/*_test.cpp), which run on a virtual display:
//
//     #include "tests/gui/support/gui_harness.h"
//     WX_TEST_APP();   // once per test file, at file scope: starts the toolkit before the first test
//
// then, on the GUI thread (the test's own thread):
//   RunPendingEvents()            handles what is queued now (posted events, toolkit events) once;
//   WaitUntil(cond, seconds)      runs events until cond() holds, at most seconds; returns cond();
//   RunEventsFor(seconds)         runs events for a while, for changes with nothing to wait on;
//   WaitWithoutEvents(cond, s)    waits for another thread's progress while events stay queued;
//   ModalScript, AnswerHook       answer modal dialogs and message boxes (modal_script.h);
//   ModalSteps                    runs steps inside a window's modal loop (modal_script.h);
//   RecordingOpener               records what would be opened (tests/support/recording_opener.h);
//   SaveScreenshot(window, name)  writes <build>/screenshots/<name>.png (screenshot.h).
//
// Including the header changes nothing by itself; only WX_TEST_APP() registers the environment.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "tests/gui/support/modal_script.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/recording_opener.h"

// Starts the GUI toolkit (fails when there is no display) and an active event loop before the first
// test; cleans up after the last.
class WxTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

#define WX_TEST_APP()                                                                                                  \
    static ::testing::Environment* const wx_test_app_environment_ =                                                    \
        ::testing::AddGlobalTestEnvironment(new WxTestEnvironment)

// Handles the GUI thread's pending events and toolkit events once.
void RunPendingEvents();

// Runs the GUI thread's events until done() holds or seconds have passed; returns done().
bool WaitUntil(const std::function<bool()>& done, double seconds = 10);

// Runs the GUI thread's events for a while, for changes that have no condition to wait on.
void RunEventsFor(double seconds);

// Waits until done() holds or seconds have passed, WITHOUT running the GUI thread's events: what
// other threads post stays queued meanwhile. For a test that must let a worker reach a point
// (a command the server has seen) before the window reacts to what the worker reported so far.
// Returns done().
bool WaitWithoutEvents(const std::function<bool()>& done, double seconds = 10);
