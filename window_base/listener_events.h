// The bridge from worker tasks to a window. A task calls its listeners on its own thread; this
// adapter implements the three listener interfaces by queueing a deep copy of one event
// (window_base/events.h) per call on its target, whose event table then handles it on the GUI thread.
// A call never touches a window and never waits for the GUI thread.
//
// A window owns one as a member, giving itself as the target, or derives from it, and registers it
// with the installer context (SetListener, or the check listener of StartNetworkCheck and
// StartServerTest). Detach() before the target goes: a task may still hold the adapter, and every
// call after Detach() does nothing. Detach() takes the adapter's lock, so once it returns no call
// is in the middle of queueing.
//
// The default events, one per call:
//   OnStep(code)                   CStepEvent     kStepEventId, step code
//   OnProgress(...)                CProgressEvent kProgressEventId, the nine values
//   OnState(code, text)            CStateEvent    kStateEventId, code, text
//   OnMessage(code, text, ...)     CMessageEvent  kMessageEventId, code, help index, text and both flags
//   OnCheckStep(code)              CStepEvent     kStepEventId, check step code
//   OnWebServerFound(found)        CStateEvent    kStateEventId, kStateWebServerFound, empty text
//   OnCheckFailed(reply, rc, text) CMessageEvent  kMessageEventId, kMessageCheckFailed, kNoHelpPage, text
//   OnCheckPassed()                nothing
//   OnRollbackDone(ok)             CStateEvent    kStateEventId, kRollbackDoneCode, empty text, ok
// A window that needs another event or code for a call derives and overrides that call, building
// its event and handing it to Post(); such an override runs on the task's thread too. An override
// that reaches into its window (a flag, a sign of life) does so inside WithTarget(), so that
// Detach() also waits for it and nothing reaches the window after Detach().
//
// Late events, the one rule for every window: a window that starts tasks one after another tells
// the events of the task it waits for from those of a task it stopped or gave up by runs. Every
// event the adapter queues carries the number of the adapter's current run in its time stamp
// (wxEvent::SetTimestamp; the toolkit sets none on these events, and Clone copies it). NewRun()
// starts the next run, and IsLate() holds from then on for every event queued before. EndRun()
// ends the current run without starting another: IsLate() then holds for every event queued so
// far and for every one queued until the next NewRun(), so a task that goes on reporting after the
// window has its result, or after the window gave it up, reaches nothing; InRun() tells whether a
// run is under way (the window waits for its task). A new adapter is in its first run. An event
// that a window queues on itself carries 0 and is never late.
//
// The stamp is the run current at the call, not the one at the task's start: the calls of a task
// given up but still running are late until the next NewRun() only. A window that starts another
// task after giving one up stops that one first (CInstaller::StopTask returns once it has ended).
#pragma once

#include <atomic>
#include <mutex>

#include <wx/event.h>
#include <wx/string.h>

#include "engine/listeners.h"

class CListenerEventAdapter : public CInstallerListener, public CCheckListener, public CRollbackListener {
public:
    // target receives the events; it must outlive the adapter or be detached from it first.
    explicit CListenerEventAdapter(wxEvtHandler* target);
    ~CListenerEventAdapter() override;
    CListenerEventAdapter(const CListenerEventAdapter&) = delete;
    CListenerEventAdapter& operator=(const CListenerEventAdapter&) = delete;

    // Later calls queue nothing (any thread; waits for a call that is queueing right now).
    void Detach();
    bool IsAttached() const;

    // GUI thread. Starts the next run: every event queued so far is late from now on.
    void NewRun();
    // GUI thread. Ends the current run: every event queued so far, and every event queued from now
    // until the next NewRun(), is late.
    void EndRun();
    // GUI thread. A run is under way: the adapter is in its first run, or NewRun() was called
    // after the last EndRun().
    bool InRun() const;
    // GUI thread. The event was queued by this adapter in a run before the current one, or after
    // EndRun() (while no run is under way).
    bool IsLate(const wxEvent& event) const;

    // CInstallerListener
    void OnStep(int code) override;
    void OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal, int moved,
                    const wxString& file, int file_no, int file_count) override;
    void OnState(int code, const wxString& text) override;
    void OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index) override;

    // CCheckListener
    void OnCheckStep(int code) override;
    void OnWebServerFound(bool found) override;
    void OnCheckFailed(int reply_code, int transfer_code, const wxString& text) override;
    void OnCheckPassed() override;

    // CRollbackListener
    void OnRollbackDone(bool ok) override;

protected:
    // Queues a clone of event, stamped with the current run, on the target; false (nothing queued)
    // once detached.
    bool Post(const wxEvent& event);

    // Runs call under the adapter's lock, only while attached (false: not run). call may Post but
    // must never wait for the GUI thread.
    template <class Call>
    bool WithTarget(Call&& call)
    {
        std::lock_guard<std::recursive_mutex> guard(post_lock);
        if (!target)
            return false;
        call();
        return true;
    }

private:
    mutable std::recursive_mutex post_lock;
    wxEvtHandler* target;
    std::atomic<long> run{1};
    std::atomic<bool> in_run{true};
};
