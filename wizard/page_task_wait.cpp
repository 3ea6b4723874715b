/*
 * Serves a wizard page while it waits for a task it started. Sign stamps the steady-clock time on
 * the task's thread, and RemainingMs measures the quiet time since then against the process-wide
 * wait bound. NewRun makes the adapter count every event queued before it as late. Release uses
 * that before detaching the adapter and unhooking it from the installer.
 */
#include "wizard/page_task_wait.h"

#include <chrono>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/wizard.h>

#include "engine/installer.h"
#include "window_base/listener_events.h"
#include "wizard/remote_page_rules.h"
#include "wizard/wizard.h"

namespace {

// 120 seconds unless SetRemotePageWaitBound changes it; atomic, as every read and write of it is.
std::atomic<double> wait_bound_seconds{120.0};

long long NowMs()
{
    // The steady clock does not move with wall-clock changes, so setting the system time neither
    // shortens nor stretches the wait.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void SetRemotePageWaitBound(double seconds) { wait_bound_seconds = seconds; }
double GetRemotePageWaitBound() { return wait_bound_seconds.load(); }

CPageTaskWait::CPageTaskWait(wxWizardPage* page, MyWizard* wizard, CListenerEventAdapter* listener)
    : page(page), wizard(wizard), listener(listener), busy_cursor(page, wizard)
{
}

void CPageTaskWait::Sign() { last_sign_ms = NowMs(); }

void CPageTaskWait::NewRun()
{
    listener->NewRun();
    Sign();
}

void CPageTaskWait::Release()
{
    // The new run comes before Detach, so any event still queued counts as late and is dropped.
    NewRun();
    listener->Detach();
    if (CInstaller* installer = wizard->GetInstaller())
        if (installer->GetListener() == listener)
            installer->SetListener(nullptr);
}

bool CPageTaskWait::OfCurrentRun(const wxEvent& event) const
{
    return !listener->IsLate(event);
}

bool CPageTaskWait::Closing() const
{
    return wizard->rollback_started || wizard->IsBeingDeleted() || page->IsBeingDeleted();
}

bool CPageTaskWait::PageShown() const { return wizard->GetCurrentPage() == page; }

void CPageTaskWait::BeginBusy()
{
    // busy_open keeps a repeated Begin from opening a second hourglass level and a repeated End
    // from closing one this page did not open.
    if (busy_open)
        return;
    busy_open = true;
    busy_cursor.Begin();
}

void CPageTaskWait::EndBusy()
{
    if (!busy_open)
        return;
    busy_open = false;
    busy_cursor.End();
}

void CPageTaskWait::EnableWizardButtons(bool enable)
{
    if (wxButton* b = wizard->GetNextButton())
        b->Enable(enable);
    // Back also needs a page before this one, as the header states.
    if (wxButton* b = wizard->GetBackButton())
        b->Enable(enable && page->GetPrev() != nullptr);
    if (wxButton* b = wizard->GetCancelButton())
        b->Enable(enable);
}

void CPageTaskWait::ShowWarning(const wxString& text)
{
    wxMessageDialog box(page, text, wizard->GetInstaller()->GetSetupCaption(), wxOK | wxICON_WARNING);
    box.ShowModal();
}

int CPageTaskWait::RemainingMs() const
{
    const long long bound_ms = (long long)(GetRemotePageWaitBound() * 1000);
    const long long quiet_ms = NowMs() - last_sign_ms.load();
    // With a bound of 120 s and a last sign 30000 ms ago, this returns 90000. Before the first
    // Sign, last_sign_ms is 0 and the quiet time is the whole clock reading, so the result is 0.
    return quiet_ms < bound_ms ? int(bound_ms - quiet_ms) : 0;
}

void ShowPutBackNote(wxWindow* parent, CInstaller& installer)
{
    CWorkState state = installer.GetWorkState();
    const wxString note = PutBackNote(state.kept_put_back, state.kept_left);
    if (note.empty())
        return;
    installer.Log("Telling the user: " + note);
    // A warning icon only when some file was left behind; a full put-back gets an information
    // icon.
    const long icon = state.kept_left > 0 ? wxICON_WARNING : wxICON_INFORMATION;
    // The counts are cleared and written back before the box opens, so a later call does not
    // report them again.
    state.kept_put_back = 0;
    state.kept_left = 0;
    installer.SetWorkState(state);
    wxMessageDialog box(parent, note, installer.GetSetupCaption(), wxOK | icon);
    box.ShowModal();
}
