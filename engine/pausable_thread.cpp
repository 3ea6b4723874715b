#include "engine/pausable_thread.h"

#include <wx/log.h>

void PrepareTaskThreads()
{
    // The call is meant for other threads and asserts on this one: the assertion is silenced for it.
    wxAssertHandler_t handler = wxSetAssertHandler(nullptr);
    wxLog::SetThreadActiveTarget(wxLog::SetThreadActiveTarget(nullptr));
    wxSetAssertHandler(handler);
}

CPausableThread::CPausableThread(wxThreadKind kind) : wxThread(kind) {}

CPausableThread::~CPausableThread() = default;

bool CPausableThread::TestDestroy() {
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (stop_requested) return true;
    }
    // The library's own flag may be read on the thread itself only; threads that work for the
    // task (the FTP threads of an upload pass, through the progress relay) see a stop above.
    if (wxThread::GetCurrentId() != GetId()) return false;
    return wxThread::TestDestroy();
}

bool CPausableThread::PauseWork() {
    // Asked from the thread itself (a listener called by its job): it holds at its next check
    // point, and waiting here for that would never end.
    const bool own_thread = wxThread::GetCurrentId() == GetId();
    std::unique_lock<std::mutex> lock(state_mutex);
    if (ended || stop_requested) return false;
    if (paused) return true;
    paused = true;
    const unsigned generation = ++pause_generation;
    if (own_thread) return true;
    state_changed.wait(lock, [&] {
        return acked_generation == generation || !paused || ended || stop_requested || !checkpoints_ahead ||
               (question_open && !answer_ready);
    });
    return true;
}

bool CPausableThread::ResumeWork() {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!paused) return true;
    paused = false;
    state_changed.notify_all();
    return true;
}

bool CPausableThread::KeepGoing() {
    if (TestDestroy()) return false;
    std::unique_lock<std::mutex> lock(state_mutex);
    while (paused && !stop_requested) {
        if (acked_generation != pause_generation) {
            acked_generation = pause_generation;
            state_changed.notify_all();
        }
        state_changed.wait(lock);
    }
    return !stop_requested;
}

void CPausableThread::RequestStop() {
    std::lock_guard<std::mutex> lock(state_mutex);
    stop_requested = true;
    paused = false;
    if (question_open && !answer_ready) {
        answer = kAnswerCancel;
        answer_ready = true;
    }
    state_changed.notify_all();
}

void CPausableThread::WaitUntilEnded() {
    if (wxThread::GetCurrentId() == GetId()) return;  // the thread cannot wait for its own end
    std::unique_lock<std::mutex> lock(state_mutex);
    state_changed.wait(lock, [&] { return ended; });
}

bool CPausableThread::IsEnded() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return ended;
}

bool CPausableThread::IsPaused() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return paused;
}

bool CPausableThread::StopRequested()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return stop_requested;
}

void CPausableThread::SetCheckpointsAhead(bool ahead) {
    std::lock_guard<std::mutex> lock(state_mutex);
    checkpoints_ahead = ahead;
    state_changed.notify_all();
}

void CPausableThread::MarkEnded() {
    std::lock_guard<std::mutex> lock(state_mutex);
    ended = true;
    checkpoints_ahead = false;
    state_changed.notify_all();
}

void CPausableThread::OpenQuestion() {
    std::lock_guard<std::mutex> lock(state_mutex);
    question_open = true;
    answer_ready = stop_requested;
    answer = kAnswerCancel;
    state_changed.notify_all();
}

int CPausableThread::AwaitAnswer() {
    std::unique_lock<std::mutex> lock(state_mutex);
    if (!question_open) return kAnswerCancel;
    state_changed.wait(lock, [&] { return answer_ready; });
    question_open = false;
    answer_ready = false;
    return answer;
}

bool CPausableThread::DeliverAnswer(int given) {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!question_open || answer_ready) return false;
    answer = given;
    answer_ready = true;
    state_changed.notify_all();
    return true;
}
