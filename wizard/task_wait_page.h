// The base of a wizard page that starts a task and waits for it (the FTP account and web server
// pages). It owns what every such page needs around the wait, so that the pages keep only what
// differs (their fields, their tasks and what they make of the results):
// - the page's listener adapter (window_base/listener_events.h), which the page registers with the
//   installer context and hands to the tasks it starts; the adapter hands each call to the page's
//   listener slots below;
// - the runs: BeginWait starts one (the adapter's NewRun) and EndRun ends it (the adapter's
//   EndRun); the page waits exactly while a run is under way, and the events that the adapter
//   queued before BeginWait or after EndRun are late;
// - the page's one filter, Acts: an event acts only when it is not late (the page waits and the
//   event is of the current run), the page is the wizard's current page and the wizard is not
//   closing. So a result that comes after the page's time-out, after Cancel or after the page was
//   left is dropped, and the page presses Next at most once per run;
// - the lock while the task runs: fields read-only (SetFieldsEditable), the wizard's Back, Next
//   and Cancel disabled and the page's one level of the hourglass;
// - the bound of the wait (SetRemotePageWaitBound): a task that gives no sign of life within it is
//   stopped; the page logs NoAnswerLogLine, warns with NoAnswerWarningText and is reset;
// - the page's own Next (PressNext) after a task that passed, which the page's OnPageChanging
//   lets through once (BeginPageChange).
//
// Threads: the listener slots run on the task's thread, inside the adapter's WithTarget, and only
// queue an event (Post) or set an atomic flag; everything else runs on the GUI thread. A derived
// page calls Release() first in its destructor: no listener call reaches the page after it.
#pragma once

#include <atomic>
#include <memory>

#include <wx/string.h>
#include <wx/timer.h>

#include "window_base/busy_cursor.h"
#include "wizard/flow_page.h"

class CListenerEventAdapter;
class MyWizard;
class wxEvent;
class wxWizardEvent;

class CTaskWaitPage : public CFlowPage {
public:
    CTaskWaitPage(MyWizard* wizard, PageId id);
    ~CTaskWaitPage() override;

    // The listener slots (task's thread), one per listener call of the page's adapter. By default
    // a step and progress are a sign of life, a state queues its CStateEvent, and the other calls
    // do nothing; a page overrides what it needs.
    virtual void OnStep(int code);
    virtual void OnState(int code, const wxString& text);
    virtual void OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index);
    virtual void OnCheckStep(int code);
    virtual void OnWebServerFound(bool found);
    virtual void OnCheckFailed(int reply_code, int transfer_code, const wxString& text);
    virtual void OnCheckPassed();
    virtual void OnRollbackDone(bool ok);

    // Whether the page waits for one of its tasks (the page is locked): the adapter's run is under
    // way.
    bool IsWaiting() const;

    // GUI thread: the page's fields editable or read-only; the page as it is shown anew.
    virtual void SetFieldsEditable(bool editable) = 0;
    virtual void ResetPage() = 0;

protected:
    // The adapter that the page registers and hands to its tasks.
    CListenerEventAdapter* TaskListener() const;

    // Task's thread: a sign of life; Post also queues the event, stamped with the current run.
    void Sign();
    void Post(wxEvent& event);

    // GUI thread.
    // Locks the page and starts a run: later events of earlier runs are dropped, the watchdog runs.
    void BeginWait();
    // Ends the current run: the page no longer waits, the events of this run are dropped, those
    // queued later too.
    void EndRun();
    void RestartWatchdog();
    bool Acts(const wxEvent& event) const;
    // The wizard is rolling back or going, or the page is going.
    bool Closing() const;
    // The page is the wizard's current page.
    bool PageShown() const;
    // The page's own hourglass level: Begin and End only act once each way.
    void BeginBusy();
    void EndBusy();
    // Back is enabled only when the page has a page before it.
    void EnableWizardButtons(bool enable);
    // A warning box with the setup caption over the page.
    void ShowWarning(const wxString& text);
    // The page is going: the run ended, the adapter detached, and no longer the installer's
    // listener.
    void Release();
    // The page presses the wizard's Next itself; the page change that follows is its own.
    void PressNext();
    // A Next that the page pressed and whose change has not come yet is forgotten.
    void DropPressedNext();
    // First in the page's OnPageChanging: takes the page's own Next (pressed_by_page, true once per
    // PressNext) and vetoes the change while the page is locked for its task or the wizard is
    // closing. Returns whether the page goes on with the change.
    bool BeginPageChange(wxWizardEvent& event, bool& pressed_by_page);

    // The watchdog gave up the wait: the log line, the warning, and what the page drops with the
    // wait besides the run (called after EndRun, before the task is stopped).
    virtual wxString NoAnswerLogLine() const = 0;
    virtual wxString NoAnswerWarningText() const = 0;
    virtual void OnWaitGivenUp() {}

private:
    class CPageListener;

    // Milliseconds until the wait bound has passed since the last sign of life; 0 once it has.
    int RemainingMs() const;
    void OnWatchdog(wxTimerEvent& event);

    std::unique_ptr<CPageListener> listener;
    CBusyCursorGuard busy_cursor;
    bool busy_open = false;
    std::atomic<long long> last_sign_ms{0};
    wxTimer watchdog;
    bool next_pending = false;  // the page pressed Next itself and lets it through once

    wxDECLARE_EVENT_TABLE();
};

// Seconds a page waits for a sign of life (a step or a result) from its task before it stops the
// task; process-wide, tests shorten it.
void SetRemotePageWaitBound(double seconds);
double GetRemotePageWaitBound();
