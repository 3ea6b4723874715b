// The events that carry task results from worker threads to windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/thread.h>

#include "engine/listeners.h"
#include "tests/gui/support/gui_harness.h"
#include "window_base/events.h"
#include "window_base/listener_events.h"
#include "wizard/wizard.h"

WX_TEST_APP();

namespace {

// A window that listens as the wizard's windows do: it owns the production adapter, whose listener
// calls only queue events, and its handlers keep a copy of every event they are handed and whether
// the GUI thread ran them.
class ReceiverFrame : public wxFrame {
public:
    // The adapter gets this frame as its target while the frame is still being built. Because it
    // is declared before the vectors, it is also constructed before them.
    ReceiverFrame() : wxFrame(nullptr, wxID_ANY, "receiver"), adapter(this) {}

    // Tests call it through CInstallerListener, CCheckListener and CRollbackListener references.
    // Calls made from worker threads turn into events queued at this frame, until Detach.
    CListenerEventAdapter adapter;
    std::vector<CProgressEvent> progress;
    std::vector<CMessageEvent> messages;
    std::vector<CStateEvent> states;
    std::vector<CStepEvent> steps;
    // Events of all four kinds land here in one sequence, so a test can check how they interleave.
    // Count() is this vector's size.
    std::vector<int> order;  // event ids in the order handled
    // Once any handler runs off the main thread this stays false, so one stray call is enough to
    // fail the check.
    bool all_on_gui_thread = true;

    size_t Count() const { return order.size(); }

private:
    // Every handler calls this first, so order and the thread flag cover each event, whatever its
    // class.
    void Seen(const wxEvent& event)
    {
        order.push_back(event.GetId());
        all_on_gui_thread = all_on_gui_thread && wxThread::IsMain();
    }
    // Each handler pushes a copy, because the event object it is handed may not outlive the
    // handler call.
    void OnProgressEvent(CProgressEvent& event) { Seen(event); progress.push_back(event); }
    void OnMessageEvent(CMessageEvent& event) { Seen(event); messages.push_back(event); }
    void OnStateEvent(CStateEvent& event) { Seen(event); states.push_back(event); }
    void OnStepEvent(CStepEvent& event) { Seen(event); steps.push_back(event); }

    wxDECLARE_EVENT_TABLE();
};

// The four event classes share one event type, as TypesIdsAndDefaults checks. These entries can
// therefore route them only by id; WindowWithoutHandlerIgnoresTheEvent shows that an unknown id of
// the same type reaches no handler.
wxBEGIN_EVENT_TABLE(ReceiverFrame, wxFrame)
    EVT_INSTALLER_PROGRESS(ReceiverFrame::OnProgressEvent)
    EVT_INSTALLER_MESSAGE(ReceiverFrame::OnMessageEvent)
    EVT_INSTALLER_STATE(ReceiverFrame::OnStateEvent)
    EVT_INSTALLER_STEP(ReceiverFrame::OnStepEvent)
wxEND_EVENT_TABLE()

// A window that handles progress only.
class ProgressOnlyFrame : public wxFrame {
public:
    ProgressOnlyFrame() : wxFrame(nullptr, wxID_ANY, "progress only") {}
    // AddPendingEvent queues a clone, so the caller may pass a temporary that goes once Post
    // returns.
    void Post(const wxEvent& event) { AddPendingEvent(event); }
    std::vector<int> files;

private:
    // Only file_no is kept, which is enough to tell which progress events arrived and in what
    // order.
    void OnProgress(CProgressEvent& event) { files.push_back(event.file_no); }
    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(ProgressOnlyFrame, wxFrame)
    EVT_INSTALLER_PROGRESS(ProgressOnlyFrame::OnProgress)
wxEND_EVENT_TABLE()

struct FrameCloser {
    // Used as the unique_ptr deleter, so each test's frame is deleted when the test leaves its
    // scope, also when an ASSERT returns early.
    void operator()(wxFrame* frame) const { delete frame; }
};

// Compares the type, the id and every field of the class. The event object is not compared here;
// the clone test checks it on its own.
void ExpectSame(const CProgressEvent& a, const CProgressEvent& b)
{
    EXPECT_EQ(a.GetEventType(), b.GetEventType());
    EXPECT_EQ(a.GetId(), b.GetId());
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.fileDone, b.fileDone);
    EXPECT_EQ(a.overallDone, b.overallDone);
    EXPECT_EQ(a.moved, b.moved);
    EXPECT_EQ(a.fileTotal, b.fileTotal);
    EXPECT_EQ(a.overallTotal, b.overallTotal);
    EXPECT_EQ(a.file_name, b.file_name);
    EXPECT_EQ(a.file_no, b.file_no);
    EXPECT_EQ(a.file_count, b.file_count);
}

void ExpectSame(const CMessageEvent& a, const CMessageEvent& b)
{
    EXPECT_EQ(a.GetEventType(), b.GetEventType());
    EXPECT_EQ(a.GetId(), b.GetId());
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.help_index, b.help_index);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.offer_send_log, b.offer_send_log);
    EXPECT_EQ(a.retry_mode, b.retry_mode);
}

void ExpectSame(const CStateEvent& a, const CStateEvent& b)
{
    EXPECT_EQ(a.GetEventType(), b.GetEventType());
    EXPECT_EQ(a.GetId(), b.GetId());
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(a.text, b.text);
}

void ExpectSame(const CStepEvent& a, const CStepEvent& b)
{
    EXPECT_EQ(a.GetEventType(), b.GetEventType());
    EXPECT_EQ(a.GetId(), b.GetId());
    EXPECT_EQ(a.step, b.step);
    EXPECT_EQ(a.detail, b.detail);
}

// Clones the event through the wxEvent interface, as the event queue does.
template <class Event>
std::unique_ptr<Event> CloneOf(const Event& event)
{
    // Calling Clone through the base reference uses the virtual override, as the queue would. The
    // dynamic_cast then shows whether that override returns the right class.
    const wxEvent& base = event;
    std::unique_ptr<wxEvent> copy(base.Clone());
    Event* typed = dynamic_cast<Event*>(copy.get());
    EXPECT_NE(nullptr, typed) << "Clone returned another class";
    if (!typed)
        return nullptr;
    // Ownership moves to the typed pointer only after the cast succeeded. On failure, copy still
    // deletes the wrong-class object.
    copy.release();
    return std::unique_ptr<Event>(typed);
}

// The name has a slash and non-ASCII letters, so the texts can be checked to cross threads and
// copies intact.
const wxString kName = wxString::FromUTF8("dossier/fichier été.php");

} // namespace

TEST(InstallerEvents, TypesIdsAndDefaults)
{
    EXPECT_EQ(12000, wxEVT_USER_FIRST);

    // Each argument has a distinct value, so two swapped fields would show. The id 5000 is not
    // passed but set by the class.
    CProgressEvent progress(1, 10, 110, 20, 500, 60, kName, 3, 9);
    EXPECT_EQ(wxEVT_USER_FIRST, progress.GetEventType());
    EXPECT_EQ(5000, progress.GetId());
    // The constructor takes OnProgress's order (moved sixth); each value lands in its own field.
    EXPECT_EQ(1, progress.kind);
    EXPECT_EQ(10, progress.fileDone);
    EXPECT_EQ(110, progress.overallDone);
    EXPECT_EQ(20, progress.fileTotal);
    EXPECT_EQ(500, progress.overallTotal);
    EXPECT_EQ(60, progress.moved);
    EXPECT_EQ(kName, progress.file_name);
    EXPECT_EQ(3, progress.file_no);
    EXPECT_EQ(9, progress.file_count);

    // The message id is passed explicitly. offer_send_log and retry_mode are not constructor
    // arguments and start false.
    CMessageEvent message(kMessageEventId, 240, -1, "upload failed");
    EXPECT_EQ(wxEVT_USER_FIRST, message.GetEventType());
    EXPECT_EQ(5001, message.GetId());
    EXPECT_EQ(240, message.code);
    EXPECT_EQ(-1, message.help_index);
    EXPECT_EQ("upload failed", message.text);
    EXPECT_FALSE(message.offer_send_log);
    EXPECT_FALSE(message.retry_mode);

    // ok is not taken by this constructor and starts true. An optional fourth argument fills note.
    CStateEvent state(kStateEventId, 7, "probe done");
    EXPECT_EQ(wxEVT_USER_FIRST, state.GetEventType());
    EXPECT_EQ(5002, state.GetId());
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(7, state.code);
    EXPECT_EQ("probe done", state.text);
    EXPECT_TRUE(state.note.empty());
    EXPECT_EQ("a note", CStateEvent(kStateEventId, 1, "", "a note").note);

    CStepEvent step(kStepEventId, 160);
    EXPECT_EQ(wxEVT_USER_FIRST, step.GetEventType());
    EXPECT_EQ(5003, step.GetId());
    EXPECT_EQ(160, step.step);
    EXPECT_TRUE(step.detail.empty());
    // A narrow char string given as detail is read as UTF-8, so it equals the same text built with
    // FromUTF8.
    EXPECT_EQ(wxString::FromUTF8("détail"), CStepEvent(kStepEventId, 2, "d\xC3\xA9tail").detail);
}

TEST(InstallerEvents, CloneAndCopyKeepEveryField)
{
    int anchor = 0;
    // The values include -1, INT_MAX and INT_MIN so edge values must survive. INT_MIN is written
    // as -2147483647 - 1 because the literal 2147483648 does not fit an int before the minus
    // applies.
    CProgressEvent progress(160, -1, 2147483647, 0, -2147483647 - 1, 77, kName, 7, 20);
    // The address only serves as a distinct pointer and is never dereferenced. The check is that
    // Clone carries the pointer over.
    progress.SetEventObject(reinterpret_cast<wxObject*>(&anchor));
    CMessageEvent message(kMessageEventId, 5, 4, "line one\nline two");
    message.offer_send_log = true;
    message.retry_mode = true;
    CStateEvent state(kStateEventId, 12, "", "note text");
    state.ok = false;
    CStepEvent step(kStepEventId, 84, "detail text");

    auto progress_clone = CloneOf(progress);
    auto message_clone = CloneOf(message);
    auto state_clone = CloneOf(state);
    auto step_clone = CloneOf(step);
    ASSERT_TRUE(progress_clone && message_clone && state_clone && step_clone);
    ExpectSame(progress, *progress_clone);
    EXPECT_EQ(progress.GetEventObject(), progress_clone->GetEventObject());
    ExpectSame(message, *message_clone);
    ExpectSame(state, *state_clone);
    ExpectSame(step, *step_clone);

    // Copy construction must keep the same fields as Clone, since handlers store their events by
    // copy.
    ExpectSame(progress, CProgressEvent(progress));
    ExpectSame(message, CMessageEvent(message));
    ExpectSame(state, CStateEvent(state));
    ExpectSame(step, CStepEvent(step));

    // The clone owns its texts: changing or destroying the original leaves it as it was.
    auto original = std::make_unique<CMessageEvent>(kMessageEventId, 0, -1, "keep me");
    auto kept = CloneOf(*original);
    // Different buffer addresses show that the clone's text has storage of its own.
    EXPECT_NE(original->text.wx_str(), kept->text.wx_str());
    original->text = "changed";
    original.reset();
    EXPECT_EQ("keep me", kept->text);
}

TEST(InstallerEvents, WorkerPostsArriveOnGuiThreadInOrderWithEveryField)
{
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    const int k_progress_count = 300;

    // The worker follows the posting rule: a local event, the fields the constructor does not take,
    // AddPendingEvent, and the local event goes away.
    std::thread worker([&] {
        // Calls go through the listener interface, the way a task sees the adapter.
        CInstallerListener& listener = window->adapter;
        listener.OnStep(kStepUpload);
        for (int i = 1; i <= k_progress_count; ++i)
            listener.OnProgress(kProgressUpload, i, 1000 + i, 4096, 9999, 500 + i, kName + wxString::Format("-%d", i),
                                i, k_progress_count);
        listener.OnMessage(kMessageLoaderOrScript, "loader failed", true, true, 3);
        listener.OnMessage(kMessageHTTPTest, "ACCESS", false, false, -1);
        listener.OnState(kStateUploaded, wxEmptyString);
        // The roll-back end arrives as a state event with ok false (code 12, checked below). That
        // is why states holds two entries although OnState is called once.
        static_cast<CRollbackListener&>(window->adapter).OnRollbackDone(false);
    });
    worker.join();

    // 1 step, 300 progress, 2 messages and 2 states (OnState plus the roll-back end) give 305.
    const size_t expected = 1 + k_progress_count + 2 + 2;
    ASSERT_TRUE(WaitUntil([&] { return window->Count() == expected; })) << window->Count() << " of " << expected;
    // After the count is reached, events keep being processed a little longer, so a duplicate
    // would raise the count before the recheck.
    RunEventsFor(0.1);
    EXPECT_EQ(expected, window->Count()) << "an event arrived twice";
    EXPECT_TRUE(window->all_on_gui_thread);

    std::vector<int> order = {kStepEventId};
    order.insert(order.end(), k_progress_count, kProgressEventId);
    // The expected order is the posting order, regardless of event kind: the step, 300 progress
    // events, both messages, then both states.
    order.insert(order.end(), {kMessageEventId, kMessageEventId, kStateEventId, kStateEventId});
    EXPECT_EQ(order, window->order);

    ASSERT_EQ(1u, window->steps.size());
    // OnStep with a step only gives an event with an empty detail.
    ExpectSame(CStepEvent(kStepEventId, kStepUpload), window->steps[0]);
    ASSERT_EQ(size_t(k_progress_count), window->progress.size());
    for (int i = 1; i <= k_progress_count; ++i) {
        SCOPED_TRACE(i);
        ExpectSame(CProgressEvent(kProgressUpload, i, 1000 + i, 4096, 9999, 500 + i,
                                  kName + wxString::Format("-%d", i), i, k_progress_count),
                   window->progress[i - 1]);
    }
    ASSERT_EQ(2u, window->messages.size());
    EXPECT_EQ(kMessageLoaderOrScript, window->messages[0].code);
    EXPECT_EQ(3, window->messages[0].help_index);
    EXPECT_EQ("loader failed", window->messages[0].text);
    EXPECT_TRUE(window->messages[0].offer_send_log);
    EXPECT_TRUE(window->messages[0].retry_mode);
    EXPECT_EQ(kMessageHTTPTest, window->messages[1].code);
    EXPECT_EQ(-1, window->messages[1].help_index);
    EXPECT_EQ("ACCESS", window->messages[1].text);
    EXPECT_FALSE(window->messages[1].offer_send_log);
    EXPECT_FALSE(window->messages[1].retry_mode);
    ASSERT_EQ(2u, window->states.size());
    EXPECT_TRUE(window->states[0].ok);
    EXPECT_EQ(kStateUploaded, window->states[0].code);
    EXPECT_FALSE(window->states[1].ok);
    EXPECT_EQ(12, window->states[1].code);
}

// file_count carries the worker index t and file_no carries its sequence number i. Across workers
// the events may interleave freely; within one worker they must keep their order.
TEST(InstallerEvents, SeveralWorkersKeepEachOnesOrder)
{
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    const int k_threads = 4;
    const int k_each = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < k_threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                window->adapter.OnProgress(kProgressUpload, 0, 0, 0, 0, 0, wxString::Format("thread %d", t), i, t);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    ASSERT_TRUE(WaitUntil([&] { return window->progress.size() == size_t(k_threads * k_each); }))
        << window->progress.size();
    // next[t] is the file_no expected from worker t. For example, worker 2's third event handled
    // must carry file_no 2.
    std::vector<int> next(k_threads, 0);
    for (const CProgressEvent& event : window->progress) {
        // file_count must be a valid worker index before it is used to index next.
        ASSERT_GE(event.file_count, 0);
        ASSERT_LT(event.file_count, k_threads);
        EXPECT_EQ(wxString::Format("thread %d", event.file_count), event.file_name);
        EXPECT_EQ(next[event.file_count]++, event.file_no) << "thread " << event.file_count;
    }
    EXPECT_TRUE(window->all_on_gui_thread);
}

TEST(InstallerEvents, WindowWithoutHandlerIgnoresTheEvent)
{
    std::unique_ptr<ProgressOnlyFrame, FrameCloser> window(new ProgressOnlyFrame);
    std::thread worker([&] {
        // The step, message and state events have no handler in this frame and must be dropped
        // without disturbing the progress events.
        window->Post(CStepEvent(kStepEventId, 5));
        window->Post(CMessageEvent(kMessageEventId, 2, -1, "extraction failed"));
        window->Post(CStateEvent(kStateEventId, 2, ""));
        window->Post(CProgressEvent(2, 0, 0, 0, 0, 0, "", 41, 1));
        // An id outside the four, of the same type.
        window->Post(CStepEvent(5004, 1));
        window->Post(CProgressEvent(2, 0, 0, 0, 0, 0, "", 42, 1));
    });
    worker.join();
    // Only the two progress events reach a handler, and they keep their posting order: 41, then
    // 42.
    ASSERT_TRUE(WaitUntil([&] { return window->files.size() == 2; }));
    EXPECT_EQ((std::vector<int>{41, 42}), window->files);
}

// The check listener's calls and the roll-back's end, as the adapter queues them by default.
TEST(InstallerEvents, AdapterQueuesCheckAndRollbackCalls)
{
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    std::thread worker([&] {
        CCheckListener& check = window->adapter;
        // Five events are expected. OnCheckStep gives a step, OnCheckFailed gives a message,
        // OnWebServerFound gives a state, and each roll-back end gives a state.
        check.OnCheckStep(kCheckCapabilities);
        // The message built from this call equals one with code 0 and help_index -1, so 530 and 67
        // do not reach the event; only the text does.
        check.OnCheckFailed(530, 67, "CAPS:CLASH");
        check.OnCheckPassed();  // queues nothing
        // The resulting event equals a default-built kStateWebServerFound state with ok true, so
        // the false passed here does not show in the event.
        check.OnWebServerFound(false);
        CRollbackListener& rollback = window->adapter;
        rollback.OnRollbackDone(true);
        rollback.OnRollbackDone(false);
    });
    worker.join();
    ASSERT_TRUE(WaitUntil([&] { return window->Count() == 5; })) << window->Count();
    RunEventsFor(0.1);
    EXPECT_EQ((std::vector<int>{kStepEventId, kMessageEventId, kStateEventId, kStateEventId, kStateEventId}),
              window->order);
    EXPECT_TRUE(window->all_on_gui_thread);

    ASSERT_EQ(1u, window->steps.size());
    ExpectSame(CStepEvent(kStepEventId, kCheckCapabilities), window->steps[0]);
    ASSERT_EQ(1u, window->messages.size());
    ExpectSame(CMessageEvent(kMessageEventId, 0, -1, "CAPS:CLASH"), window->messages[0]);
    ASSERT_EQ(3u, window->states.size());
    ExpectSame(CStateEvent(kStateEventId, kStateWebServerFound, ""), window->states[0]);
    CStateEvent done(kStateEventId, kRollbackDoneCode, "");
    ExpectSame(done, window->states[1]);
    done.ok = false;
    ExpectSame(done, window->states[2]);
}

// Once detached, the adapter queues nothing, also while workers are calling it at that moment; the
// window may then go although a task still holds the adapter.
TEST(InstallerEvents, DetachedAdapterQueuesNothing)
{
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    EXPECT_TRUE(window->adapter.IsAttached());
    std::atomic<bool> detached{false};
    std::atomic<int> calls{0};
    std::atomic<int> calls_after{0};
    // The deadline bounds every wait loop, so a hang fails the test instead of blocking it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            // Until 200 calls of this worker began after Detach returned.
            int after_here = 0;
            for (int i = 0; after_here < 200 && std::chrono::steady_clock::now() < deadline; ++i) {
                // The flag is read before the call. If it is already true, the call certainly
                // began after Detach returned, because the flag is set only after Detach.
                const bool after = detached.load();
                window->adapter.OnProgress(kProgressUpload, i, i, 0, 0, i, "f", i, t);
                ++calls;
                if (after) {
                    ++after_here;
                    ++calls_after;
                }
            }
        });
    }
    // Detach is called only after 1000 calls, so it lands while the workers are still calling the
    // adapter.
    while (calls.load() < 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // calls is incremented after each call returns, so every call counted here finished before
    // Detach.
    const int calls_before = calls.load();  // these returned before Detach: all were queued
    window->adapter.Detach();
    detached = true;
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_FALSE(window->adapter.IsAttached());
    // Every call that returned before Detach has its event handled; then whatever else was
    // queued (nothing, if Detach holds) has its chance to arrive.
    WaitUntil([&] { return window->progress.size() >= size_t(calls_before); }, 20);
    RunEventsFor(0.2);
    const size_t handled = window->progress.size();
    // Each of the 4 workers stops after 200 calls that began after Detach: 4 × 200 = 800.
    EXPECT_EQ(800, calls_after.load());
    EXPECT_GE(handled, size_t(calls_before));
    // Calls that began after Detach must add nothing. Calls that were running during Detach may or
    // may not add an event, which gives the range between calls_before and calls minus
    // calls_after.
    EXPECT_LE(handled, size_t(calls.load() - calls_after.load())) << "calls after Detach were queued";

    // Every kind of call after Detach does nothing.
    window->adapter.OnStep(kStepUpload);
    window->adapter.OnState(kStateUploaded, "");
    window->adapter.OnMessage(kMessageUpload, "failed", false, false, -1);
    window->adapter.OnCheckStep(kCheckMkdir);
    window->adapter.OnCheckFailed(0, 0, "x");
    window->adapter.OnWebServerFound(true);
    window->adapter.OnRollbackDone(true);
    RunEventsFor(0.1);
    EXPECT_EQ(handled, window->Count());
}

// A window that needs its own event for a call overrides it and posts through the adapter.
TEST(InstallerEvents, DerivedAdapterChoosesItsOwnEvent)
{
    class LocalCheckAdapter : public CListenerEventAdapter {
    public:
        using CListenerEventAdapter::CListenerEventAdapter;
        // Post queues through the adapter's own path, so this override follows the same attach and
        // detach rules as the default calls.
        void OnRollbackDone(bool) override { Post(CStateEvent(kStateEventId, kStateTidied, "")); }
    };
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    LocalCheckAdapter adapter(window.get());
    // The false passed is dropped by the override. The event keeps the default ok of true and
    // carries kStateTidied.
    std::thread([&] { static_cast<CRollbackListener&>(adapter).OnRollbackDone(false); }).join();
    ASSERT_TRUE(WaitUntil([&] { return window->states.size() == 1; }));
    EXPECT_EQ(kStateTidied, window->states[0].code);
    EXPECT_TRUE(window->states[0].ok);
    adapter.Detach();
}

// The one rule for late events: what the adapter queued before NewRun() is late, what it queued
// after is not, and an event that a window queues on itself never is.
TEST(InstallerEvents, AdapterRunsMarkEarlierEventsLate)
{
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    CListenerEventAdapter& adapter = window->adapter;
    std::thread([&] { adapter.OnStep(1); }).join();
    // NewRun makes the step queued before it late, but not the events queued after it.
    adapter.NewRun();
    std::thread([&] {
        adapter.OnStep(2);
        adapter.OnState(kStateUploaded, "queued in the second run");
    }).join();
    // This event is queued on the window directly, not through the adapter, so IsLate never counts
    // it as late.
    window->GetEventHandler()->AddPendingEvent(CStepEvent(kStepEventId, 3));
    // The four events are steps 1, 2 and 3 and the one state.
    ASSERT_TRUE(WaitUntil([&] { return window->Count() == 4; })) << window->Count();

    ASSERT_EQ(3u, window->steps.size());
    EXPECT_EQ(1, window->steps[0].step);
    EXPECT_TRUE(adapter.IsLate(window->steps[0]));
    EXPECT_FALSE(adapter.IsLate(window->steps[1]));
    ASSERT_EQ(1u, window->states.size());
    EXPECT_FALSE(adapter.IsLate(window->states[0]));
    EXPECT_FALSE(adapter.IsLate(window->steps[2]));

    // A second NewRun makes the second run's events late as well. The window's own step 3 stays
    // not late.
    adapter.NewRun();
    EXPECT_TRUE(adapter.IsLate(window->steps[1]));
    EXPECT_TRUE(adapter.IsLate(window->states[0]));
    EXPECT_FALSE(adapter.IsLate(window->steps[2]));
    // An event built here and never queued by the adapter is not late.
    EXPECT_FALSE(adapter.IsLate(CStateEvent(kStateEventId, kStateUploaded, "")));
}

// A run that the window ended leaves every event that the adapter queues late, those queued after
// EndRun() too, until the next NewRun(); InRun() says whether a run is under way.
TEST(InstallerEvents, AnEndedRunLeavesEveryEventLateUntilTheNext)
{
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    CListenerEventAdapter& adapter = window->adapter;
    // A freshly constructed adapter is already in a run.
    EXPECT_TRUE(adapter.InRun());
    std::thread([&] { adapter.OnStep(1); }).join();
    adapter.EndRun();
    EXPECT_FALSE(adapter.InRun());
    // Queued after EndRun, step 2 is late even though no NewRun has followed yet.
    std::thread([&] { adapter.OnStep(2); }).join();
    window->GetEventHandler()->AddPendingEvent(CStepEvent(kStepEventId, 3));
    ASSERT_TRUE(WaitUntil([&] { return window->steps.size() == 3; })) << window->steps.size();
    EXPECT_EQ(2, window->steps[1].step);
    EXPECT_TRUE(adapter.IsLate(window->steps[0]));
    EXPECT_TRUE(adapter.IsLate(window->steps[1]));
    EXPECT_FALSE(adapter.IsLate(window->steps[2]));

    // After NewRun, events queued from now on are on time; steps 1 and 2 stay late.
    adapter.NewRun();
    EXPECT_TRUE(adapter.InRun());
    std::thread([&] { adapter.OnStep(4); }).join();
    ASSERT_TRUE(WaitUntil([&] { return window->steps.size() == 4; })) << window->steps.size();
    EXPECT_TRUE(adapter.IsLate(window->steps[0]));
    EXPECT_TRUE(adapter.IsLate(window->steps[1]));
    EXPECT_FALSE(adapter.IsLate(window->steps[3]));

    // EndRun makes step 4, queued in the run just ended, late too.
    adapter.EndRun();
    EXPECT_TRUE(adapter.IsLate(window->steps[3]));
    EXPECT_FALSE(adapter.IsLate(window->steps[2]));
}

// A derived adapter reaches its window only inside WithTarget: Detach() waits for a call that is
// inside, and later calls do not run.
TEST(InstallerEvents, DetachWaitsForACallInsideWithTarget)
{
    class ReachingAdapter : public CListenerEventAdapter {
    public:
        using CListenerEventAdapter::CListenerEventAdapter;
        std::atomic<bool> inside{false};
        std::atomic<bool> left{false};
        std::atomic<int> runs{0};
        // The callback holds WithTarget for 200 ms. This gives the main thread time to call Detach
        // while the call is still inside.
        void OnCheckPassed() override
        {
            WithTarget([&] {
                ++runs;
                inside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                Post(CStepEvent(kStepEventId, 7));
                left = true;
            });
        }
    };
    std::unique_ptr<ReceiverFrame, FrameCloser> window(new ReceiverFrame);
    ReachingAdapter adapter(window.get());
    std::thread worker([&] { static_cast<CCheckListener&>(adapter).OnCheckPassed(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Detach must be called only once the worker is inside WithTarget, or the test would prove
    // nothing about waiting.
    while (!adapter.inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(adapter.inside.load());
    // Detach must block until the callback ends, so left is true as soon as it returns.
    adapter.Detach();
    EXPECT_TRUE(adapter.left.load()) << "Detach returned while a call was inside";
    worker.join();
    // A call after Detach must not run the callback, which is why runs stays at 1.
    std::thread([&] { static_cast<CCheckListener&>(adapter).OnCheckPassed(); }).join();
    EXPECT_EQ(1, adapter.runs.load());
    // The event posted inside the callback was queued before Detach returned, so it still arrives.
    ASSERT_TRUE(WaitUntil([&] { return window->steps.size() == 1; }));
    EXPECT_EQ(7, window->steps[0].step);
}
