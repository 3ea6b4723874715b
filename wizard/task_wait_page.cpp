/*
 * Implements the waiting page's machinery. A private adapter subclass forwards each listener call
 * from the task's thread into the page's virtual slots. A sign of life stamps last_sign_ms, and
 * events are queued through the adapter. On the GUI thread, BeginWait opens a run, locks the page
 * and arms a one-shot watchdog. The watchdog rearms itself for the remaining quiet time; once a
 * full bound passes without a sign, it logs, ends the run, stops the task, warns and resets the
 * page.
 */
#include "wizard/task_wait_page.h"

#include <chrono>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/wizard.h>

#include "engine/installer.h"
#include "window_base/events.h"
#include "window_base/listener_events.h"
#include "wizard/wizard.h"

namespace {

// Timer id shared by the event table entry and the watchdog member built in the constructor.
const int kWatchdogId = 2;

// Shared by every page and read each time a watchdog is armed; default 120 seconds.
std::atomic<double> wait_bound_seconds{120.0};

long long NowMs()
{
    // Steady clock, so a change of wall-clock time neither fires nor delays the watchdog; only
    // differences of these values are used.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void SetRemotePageWaitBound(double seconds)
{
    wait_bound_seconds = seconds;
}
double GetRemotePageWaitBound()
{
    return wait_bound_seconds.load();
}

// ---- the page's listener ----

// The shared adapter; every call goes to the page's slot inside WithTarget, so that Detach() also
// waits for a slot that is running.
class CTaskWaitPage::CPageListener : public CListenerEventAdapter {
public:
    explicit CPageListener(CTaskWaitPage* page) : CListenerEventAdapter(page), page(page) {}
    bool Queue(const wxEvent& event) { return Post(event); }

    void OnStep(int code) override
    {
        WithTarget([&] { page->OnStep(code); });
    }
    void OnProgress(int, int, int, int, int, int, const wxString&, int, int) override
    {
        // Progress details are dropped: any progress only counts as a sign of life.
        WithTarget([&] { page->Sign(); });
    }
    void OnState(int code, const wxString& text) override
    {
        WithTarget([&] { page->OnState(code, text); });
    }
    void OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index) override
    {
        WithTarget([&] { page->OnMessage(code, text, offer_send_log, retry_mode, help_index); });
    }
    void OnCheckStep(int code) override
    {
        WithTarget([&] { page->OnCheckStep(code); });
    }
    void OnWebServerFound(bool found) override
    {
        WithTarget([&] { page->OnWebServerFound(found); });
    }
    void OnCheckFailed(int reply_code, int transfer_code, const wxString& text) override
    {
        WithTarget([&] { page->OnCheckFailed(reply_code, transfer_code, text); });
    }
    void OnCheckPassed() override
    {
        WithTarget([&] { page->OnCheckPassed(); });
    }
    void OnRollbackDone(bool ok) override
    {
        WithTarget([&] { page->OnRollbackDone(ok); });
    }

private:
    CTaskWaitPage* page;
};

// ---- the page ----

wxBEGIN_EVENT_TABLE(CTaskWaitPage, CFlowPage)
    EVT_TIMER(kWatchdogId, CTaskWaitPage::OnWatchdog)
wxEND_EVENT_TABLE()

CTaskWaitPage::CTaskWaitPage(MyWizard* wizard, PageId id)
    : CFlowPage(wizard, id), listener(std::make_unique<CPageListener>(this)), busy_cursor(this, wizard),
      watchdog(this, kWatchdogId)
{
    listener->EndRun();  // no task is awaited until BeginWait
}

CTaskWaitPage::~CTaskWaitPage()
{
    // Stopped first so that no further tick is delivered while the adapter is being detached.
    watchdog.Stop();
    Release();
}

CListenerEventAdapter* CTaskWaitPage::TaskListener() const
{
    return listener.get();
}

bool CTaskWaitPage::IsWaiting() const
{
    return listener->InRun();
}

// ---- listener slots (task's thread) ----

void CTaskWaitPage::OnStep(int code)
{
    (void)code;
    Sign();
}

void CTaskWaitPage::OnState(int code, const wxString& text)
{
    CStateEvent event(kStateEventId, code, text);
    // Post stamps a sign of life before queuing, so a state report also holds off the watchdog.
    Post(event);
}

void CTaskWaitPage::OnMessage(int, const wxString&, bool, bool, int) {}
void CTaskWaitPage::OnCheckStep(int) {}
void CTaskWaitPage::OnWebServerFound(bool) {}
void CTaskWaitPage::OnCheckFailed(int, int, const wxString&) {}
void CTaskWaitPage::OnCheckPassed() {}
void CTaskWaitPage::OnRollbackDone(bool) {}

void CTaskWaitPage::Sign()
{
    last_sign_ms = NowMs();
}

void CTaskWaitPage::Post(wxEvent& event)
{
    Sign();
    listener->Queue(event);
}

// ---- GUI thread ----

void CTaskWaitPage::BeginWait()
{
    // The new run comes first, so that events queued by an earlier task are already late before
    // the lock and watchdog start.
    listener->NewRun();
    // Without this stamp the watchdog would measure from the previous run's last sign and could
    // give up at its first tick.
    Sign();
    BeginBusy();
    EnableWizardButtons(false);
    SetFieldsEditable(false);
    RestartWatchdog();
}

void CTaskWaitPage::EndRun()
{
    listener->EndRun();
    Sign();
    watchdog.Stop();
}

void CTaskWaitPage::RestartWatchdog()
{
    // One-shot: OnWatchdog decides whether to rearm. Example: a bound of 0.5 s arms 500 ms.
    watchdog.StartOnce(int(GetRemotePageWaitBound() * 1000));
}

bool CTaskWaitPage::Acts(const wxEvent& event) const
{
    // All three must hold; IsLate covers both an event of an earlier run and one queued after
    // EndRun.
    return !listener->IsLate(event) && !Closing() && PageShown();
}

bool CTaskWaitPage::Closing() const
{
    return wizard->rollback_started || wizard->IsBeingDeleted() || IsBeingDeleted();
}

bool CTaskWaitPage::PageShown() const
{
    return wizard->GetCurrentPage() == this;
}

void CTaskWaitPage::BeginBusy()
{
    // The flag keeps Begin and End paired, so this page raises the guard's level by at most one.
    if (busy_open)
        return;
    busy_open = true;
    busy_cursor.Begin();
}

void CTaskWaitPage::EndBusy()
{
    if (!busy_open)
        return;
    busy_open = false;
    busy_cursor.End();
}

void CTaskWaitPage::EnableWizardButtons(bool enable)
{
    if (wxButton* b = wizard->GetNextButton())
        b->Enable(enable);
    // Back follows the page's chain, so a page with no predecessor keeps it disabled even when
    // unlocked.
    if (wxButton* b = wizard->GetBackButton())
        b->Enable(enable && GetPrev() != nullptr);
    if (wxButton* b = wizard->GetCancelButton())
        b->Enable(enable);
}

void CTaskWaitPage::ShowWarning(const wxString& text)
{
    wxMessageDialog box(this, text, wizard->GetInstaller()->GetSetupCaption(), wxOK | wxICON_WARNING);
    box.ShowModal();
}

void CTaskWaitPage::PressNext()
{
    // Set before the click is queued: SimulateNextClick only adds a pending event, so
    // BeginPageChange finds the flag when the change arrives.
    next_pending = true;
    wizard->SimulateNextClick();
}

void CTaskWaitPage::DropPressedNext()
{
    next_pending = false;
}

bool CTaskWaitPage::BeginPageChange(wxWizardEvent& event, bool& pressed_by_page)
{
    // Consumed on every change, vetoed or not, so a Next the page pressed counts at most once.
    pressed_by_page = next_pending;
    next_pending = false;
    // The page is locked while its task runs, and a closing wizard moves nowhere.
    if (IsWaiting() || Closing()) {
        event.Veto();
        return false;
    }
    return true;
}

void CTaskWaitPage::Release()
{
    listener->EndRun();
    listener->Detach();
    // Only unregisters when this adapter is still the installer's listener, leaving a listener set
    // by another page or the wizard in place.
    if (CInstaller* installer = wizard->GetInstaller())
        if (installer->GetListener() == listener.get())
            installer->SetListener(nullptr);
}

int CTaskWaitPage::RemainingMs() const
{
    const long long bound_ms = (long long)(GetRemotePageWaitBound() * 1000);
    const long long quiet_ms = NowMs() - last_sign_ms.load();
    // Example: a bound of 120000 ms with the last sign 119500 ms ago gives 500; 120000 ms or more
    // gives 0.
    return quiet_ms < bound_ms ? int(bound_ms - quiet_ms) : 0;
}

void CTaskWaitPage::OnWatchdog(wxTimerEvent& event)
{
    (void)event;
    // A tick after the run ended, while closing or on another page does nothing and does not
    // rearm.
    if (!IsWaiting() || Closing() || !PageShown())
        return;
    if (const int remaining = RemainingMs()) {
        // The extra millisecond makes the next tick find at least the full bound passed.
        watchdog.StartOnce(remaining + 1);
        return;
    }
    CInstaller* installer = wizard->GetInstaller();
    installer->Log(NoAnswerLogLine());
    // The run ends before the task is stopped, so anything the task reports while stopping is late
    // and dropped.
    EndRun();
    OnWaitGivenUp();
    installer->StopTask();
    EndBusy();
    ShowWarning(NoAnswerWarningText());
    // The warning box is modal; if the wizard began closing while it was open, the page is not
    // reset.
    if (!Closing())
        ResetPage();
}
