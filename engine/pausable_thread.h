// A thread with a pause handshake: the GUI thread pauses it, and the thread stops at its next
// check point (KeepGoing) until it is resumed or asked to end. The thread can also put a question
// to the user and wait for the answer; a stop request ends such a wait with "cancel".
#pragma once

#include <condition_variable>
#include <mutex>

#include <wx/thread.h>

#include "engine/listeners.h"

// The GUI library makes the lock of its per-thread records on first use, guarded in a way the
// thread sanitizer cannot see inside the uninstrumented library. Called on the thread that starts
// task threads, before any of them exists, it makes that lock there. Idempotent.
void PrepareTaskThreads();

class CPausableThread : public wxThread, public CTaskCheckpoint {
public:
    // Answers to a question: go on (retry, yes) or cancel (no).
    enum { kAnswerGoOn = 0, kAnswerCancel = 2 };

    explicit CPausableThread(wxThreadKind kind);
    ~CPausableThread() override;

    // True once a stop was requested, or the library was asked to delete the thread.
    bool TestDestroy() override;

    // GUI thread. Requests a pause and waits until the thread stands at a check point. It returns
    // without waiting when the thread has ended or is ending, waits for an answer, or has said that
    // no check point lies ahead; the pause then holds the thread at its next check point, if any.
    // A second pause while one is in effect returns at once. False when there was nothing to pause.
    virtual bool PauseWork();
    // GUI thread. Ends a pause; does nothing when no pause is in effect.
    virtual bool ResumeWork();

    // Task thread (and threads working for the task). The check point: false when the thread is
    // asked to end; while a pause is in effect it waits here.
    bool KeepGoing() override;

    // GUI thread. Asks the thread to end without waiting: opens a pause, and a question that
    // waits for an answer receives "cancel".
    void RequestStop();
    // Waits until the thread has marked its end (MarkEnded); returns at once on the thread itself.
    void WaitUntilEnded();
    bool IsEnded();
    bool IsPaused();
    // Any thread: whether the thread was asked to end; never waits for a pause.
    bool StopRequested();

protected:
    // Task thread: no check point follows until the thread ends (or until set back to true), so
    // a pause must not wait for one.
    void SetCheckpointsAhead(bool ahead);
    // Task thread: the thread's work is over; waiters in WaitUntilEnded return.
    void MarkEnded();

    // The question handshake. OpenQuestion (task thread) before the question is shown, so that an
    // answer given before the thread waits is kept; AwaitAnswer waits for it (a stop answers
    // "cancel"); DeliverAnswer (GUI thread) answers an open, unanswered question and is dropped
    // otherwise, so a stale answer never answers a later question.
    void OpenQuestion();
    int AwaitAnswer();
    bool DeliverAnswer(int answer);

private:
    std::mutex state_mutex;
    std::condition_variable state_changed;
    bool stop_requested = false;
    bool ended = false;
    bool paused = false;
    unsigned pause_generation = 0;
    unsigned acked_generation = 0;
    bool checkpoints_ahead = true;
    bool question_open = false;
    bool answer_ready = false;
    int answer = kAnswerCancel;
};
