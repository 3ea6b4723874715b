// What a wizard page needs while it waits for a task it started: the runs of the page's listener
// adapter (window_base/listener_events.h: its events carry their run, so the events of an earlier run
// are dropped), the time of the task's last sign of life (for the page's wait bound), the page's
// one level of the hourglass and the wizard's Back, Next and Cancel buttons.
//
// Sign runs on the task's thread (inside the adapter's WithTarget); everything else on the GUI
// thread.
#pragma once

#include <atomic>

#include <wx/string.h>

#include "window_base/busy_cursor.h"

class CInstaller;
class CListenerEventAdapter;
class MyWizard;
class wxEvent;
class wxWindow;
class wxWizardPage;

// After a network check has ended: tells the user in a box over parent what its put-back of the
// files that an interrupted run had moved aside did (the counts in the installer's work state,
// cleared here), and writes the text to the log; nothing when it put nothing back. GUI thread.
void ShowPutBackNote(wxWindow* parent, CInstaller& installer);

class CPageTaskWait {
public:
    // listener: the page's adapter, whose runs the page counts; it outlives this object.
    CPageTaskWait(wxWizardPage* page, MyWizard* wizard, CListenerEventAdapter* listener);

    // Task's thread: notes a sign of life.
    void Sign();

    // GUI thread.
    // Starts a new run of the adapter (events queued before it are dropped) and notes a sign of
    // life.
    void NewRun();
    // The page is going: a new run, the adapter detached, and no longer the installer's listener.
    void Release();
    bool OfCurrentRun(const wxEvent& event) const;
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
    // Milliseconds until the wait bound (SetRemotePageWaitBound) has passed since the last sign of
    // life; 0 once it has.
    int RemainingMs() const;

private:
    wxWizardPage* page;
    MyWizard* wizard;
    CListenerEventAdapter* listener;
    CBusyCursorGuard busy_cursor;
    bool busy_open = false;
    std::atomic<long long> last_sign_ms{0};
};

// Seconds a remote page waits for a sign of life (a step or a result) from its task before it
// stops the task; process-wide, tests shorten it.
void SetRemotePageWaitBound(double seconds);
double GetRemotePageWaitBound();
