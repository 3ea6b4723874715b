// The pause handshake and the question handshake of the pausable thread, on real threads.
// ctest-labels: tsan
#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "engine/pausable_thread.h"
#include "support/scripted_tasks.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// A joinable pausable thread that runs a script and then marks its end.
class ScriptThread : public CPausableThread {
public:
    // The thread is joinable so that the destructor can Wait() on it; Entry runs the script and
    // then marks the end.
    explicit ScriptThread(std::function<void(ScriptThread&)> script)
        : CPausableThread(wxTHREAD_JOINABLE), script(std::move(script)) {}
    // A thread that never started is not joined. RequestStop comes before the join so that a
    // script looping on KeepGoing, or waiting in AwaitAnswer, can reach its end.
    ~ScriptThread() override {
        if (!started) return;
        RequestStop();
        RunBounded("joining the thread", [&] { Wait(); });
    }
    void Begin() {
        // started is set only after Run() succeeds, so the destructor never joins a thread that
        // did not run.
        ASSERT_EQ(Run(), wxTHREAD_NO_ERROR);
        started = true;
    }
    using CPausableThread::AwaitAnswer;
    using CPausableThread::DeliverAnswer;
    using CPausableThread::MarkEnded;
    using CPausableThread::OpenQuestion;
    using CPausableThread::SetCheckpointsAhead;

protected:
    void* Entry() override {
        script(*this);
        // Once MarkEnded has run, WaitUntilEnded returns and PauseWork no longer waits for the
        // thread.
        MarkEnded();
        return nullptr;
    }

private:
    std::function<void(ScriptThread&)> script;
    bool started = false;
};

TEST(PausableThread, PauseOfAnEndedThreadReturnsAtOnce) {
    ScriptThread thread([](ScriptThread&) {});
    thread.Begin();
    RunBounded("WaitUntilEnded", [&] { thread.WaitUntilEnded(); });
    // Pausing a thread that has ended returns false and does not mark it paused.
    RunBounded("PauseWork", [&] { EXPECT_FALSE(thread.PauseWork()); });
    EXPECT_FALSE(thread.IsPaused());
}

TEST(PausableThread, SecondPauseReturnsAtOnceAndOneResumeEndsIt) {
    Signal started, leave;
    std::atomic<int> passes{0};
    ScriptThread thread([&](ScriptThread& t) {
        started.Set();
        while (!leave.IsSet() && t.KeepGoing()) {
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    thread.Begin();
    ASSERT_TRUE(started.Wait());
    RunBounded("PauseWork twice", [&] {
        // The second pause returns true at once; pauses are not counted, so a single resume ends
        // both.
        EXPECT_TRUE(thread.PauseWork());
        EXPECT_TRUE(thread.PauseWork());
    });
    EXPECT_TRUE(thread.IsPaused());
    RunBounded("ResumeWork", [&] { EXPECT_TRUE(thread.ResumeWork()); });
    EXPECT_FALSE(thread.IsPaused());
    // A further resume changes nothing; the next pause still holds the thread.
    RunBounded("ResumeWork", [&] { EXPECT_TRUE(thread.ResumeWork()); });
    RunBounded("PauseWork", [&] { EXPECT_TRUE(thread.PauseWork()); });
    // passes stays the same while the thread is paused, which shows that it is held inside
    // KeepGoing.
    const int held_at = passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(passes, held_at);
    leave.Set();
    RunBounded("RequestStop", [&] {
        thread.RequestStop();
        thread.WaitUntilEnded();
    });
    // After RequestStop, TestDestroy reports the stop.
    EXPECT_TRUE(thread.TestDestroy());
}

TEST(PausableThread, PauseDoesNotWaitWhileNoCheckpointLiesAhead) {
    Signal busy, go_on, held;
    std::atomic<bool> kept_going{false};
    ScriptThread thread([&](ScriptThread& t) {
        // With no checkpoints ahead, PauseWork returns without waiting for the thread to reach
        // one.
        t.SetCheckpointsAhead(false);
        busy.Set();
        go_on.Wait();
        t.SetCheckpointsAhead(true);
        kept_going = t.KeepGoing();  // the pause requested meanwhile holds the thread here
        held.Set();
    });
    thread.Begin();
    ASSERT_TRUE(busy.Wait());
    RunBounded("PauseWork", [&] { thread.PauseWork(); });
    go_on.Set();
    // Once checkpoints are declared again, the pending pause holds the thread in KeepGoing, so
    // held stays unset for 0.05 s.
    EXPECT_FALSE(held.Wait(0.05));
    RunBounded("ResumeWork", [&] { thread.ResumeWork(); });
    ASSERT_TRUE(held.Wait());
    // After the resume, KeepGoing returns true, so the held thread goes on rather than stopping.
    EXPECT_TRUE(kept_going);
}

TEST(PausableThread, QuestionHandshake) {
    struct Case {
        const char* name;
        bool stale_answer_first;  // an answer before the question opens is dropped
        bool stop_instead;        // a stop answers "cancel"
        int answer;
        int expected;
    } cases[] = {
        {"answer_go_on", false, false, 0, 0},
        {"answer_cancel", false, false, 2, 2},
        {"stale_answer_dropped", true, false, 2, 2},
        {"stop_answers_cancel", false, true, 0, CPausableThread::kAnswerCancel},
    };
    // Each case checks one rule. An answer given after OpenQuestion reaches AwaitAnswer. An answer
    // given earlier is refused. RequestStop makes AwaitAnswer return kAnswerCancel.
    for (const Case& c : cases) {
        Signal ready, ask, asked;
        std::atomic<int> got{-1};
        ScriptThread thread([&](ScriptThread& t) {
            ready.Set();
            ask.Wait();
            t.OpenQuestion();
            asked.Set();
            got = t.AwaitAnswer();
        });
        thread.Begin();
        ASSERT_TRUE(ready.Wait());
        if (c.stale_answer_first) {
            EXPECT_FALSE(thread.DeliverAnswer(0));
        }
        ask.Set();
        ASSERT_TRUE(asked.Wait());
        // A pause and resume while the question is open must not lose it.
        RunBounded("PauseWork while asking", [&] { thread.PauseWork(); });
        RunBounded("ResumeWork", [&] { thread.ResumeWork(); });
        if (c.stop_instead) {
            thread.RequestStop();
        } else {
            EXPECT_TRUE(thread.DeliverAnswer(c.answer));
            EXPECT_FALSE(thread.DeliverAnswer(c.answer == 0 ? 2 : 0));  // one answer per question
        }
        RunBounded("WaitUntilEnded", [&] { thread.WaitUntilEnded(); });
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_FALSE(thread.DeliverAnswer(0)) << c.name;  // nothing open any more
    }
}

TEST(PausableThread, WaitWithoutAQuestionDoesNotBlock) {
    std::atomic<int> got{-1};
    ScriptThread thread([&](ScriptThread& t) { got = t.AwaitAnswer(); });
    thread.Begin();
    RunBounded("WaitUntilEnded", [&] { thread.WaitUntilEnded(); });
    // With no question open, AwaitAnswer returns kAnswerCancel at once instead of blocking.
    EXPECT_EQ(got, CPausableThread::kAnswerCancel);
}

}  // namespace
