// Events queued by several worker threads at once, handled on the main thread; needs no display,
// so that it runs under ThreadSanitizer too.
// ctest-labels: tsan
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "window_base/events.h"

namespace {

class ConsoleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Registered with AddGlobalTestEnvironment below, so a console application with no display
        // exists before any test runs, and ProcessPendingEvents has an app to work through.
        wxAppConsole::SetInstance(new wxAppConsole);
        // Static, because argc goes to wxEntryStart by reference and this storage must outlive
        // SetUp.
        static int argc = 1;
        static char name[] = "installer_events_threads_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
    }
    void TearDown() override { wxEntryCleanup(); }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ConsoleEnvironment);

// Handlers run where the queue is pumped; the test reads these fields only from the main thread,
// after pumping.
class Collector : public wxEvtHandler {
public:
    std::vector<CMessageEvent> messages;
    std::vector<CProgressEvent> progress;
    bool all_on_main_thread = true;

private:
    void OnMessage(CMessageEvent& event)
    {
        // Once any handler runs off the main thread, the flag stays false for good.
        all_on_main_thread = all_on_main_thread && wxThread::IsMain();
        messages.push_back(event);
    }
    void OnProgress(CProgressEvent& event)
    {
        all_on_main_thread = all_on_main_thread && wxThread::IsMain();
        progress.push_back(event);
    }
    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(Collector, wxEvtHandler)
    EVT_INSTALLER_MESSAGE(Collector::OnMessage)
    EVT_INSTALLER_PROGRESS(Collector::OnProgress)
wxEND_EVENT_TABLE()

} // namespace

TEST(InstallerEventsThreads, TextsOfQueuedClonesShareNothingWithThePoster)
{
    Collector collector;
    const int k_threads = 4;
    const int k_each = 250;
    // One text that every worker starts from, so that copies of it meet on several threads.
    const wxString shared = wxString::FromUTF8("/public_html/app/fichier-été.php");
    std::vector<std::thread> workers;
    for (int t = 0; t < k_threads; ++t) {
        // Each worker copies the shared text and keeps its own index t; the checks below read t
        // back from file_count and i from file_no.
        workers.emplace_back([&, t] {
            wxString text = shared;
            for (int i = 0; i < k_each; ++i) {
                CProgressEvent progress(1, i, i, k_each, k_each, i, text, i, t);
                collector.AddPendingEvent(progress);
                CMessageEvent message(kMessageEventId, 240, -1, text);
                message.retry_mode = (i % 2) == 1;
                collector.AddPendingEvent(message);
                // Changed after posting, so each queued event must keep the text it had when
                // posted, with exactly i trailing 'x's.
                text += "x";  // the poster goes on changing its own text
            }
        });
    }
    // Bounds the wait, so that lost events fail the size assertions instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const size_t expected = size_t(k_threads) * k_each;
    // Pumps until both lists hold 4 * 250 = 1000 events.
    while ((collector.progress.size() < expected || collector.messages.size() < expected) &&
           std::chrono::steady_clock::now() < deadline) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        wxMilliSleep(1);
    }
    for (std::thread& worker : workers)
        worker.join();
    // After a timeout, this drains whatever the workers posted after the loop ended.
    wxAppConsole::GetInstance()->ProcessPendingEvents();

    ASSERT_EQ(expected, collector.progress.size());
    ASSERT_EQ(expected, collector.messages.size());
    EXPECT_TRUE(collector.all_on_main_thread);
    // next[t] counts thread t's events so far; for example, thread 2's third event must carry
    // file_no 2 and the shared text plus "xx".
    std::vector<int> next(k_threads, 0);
    for (const CProgressEvent& event : collector.progress) {
        ASSERT_GE(event.file_count, 0);
        ASSERT_LT(event.file_count, k_threads);
        const int i = next[event.file_count]++;
        EXPECT_EQ(i, event.file_no);
        EXPECT_EQ(shared + wxString('x', i), event.file_name);
    }
}
