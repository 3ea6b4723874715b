// The actions page: carries out the installation. When shown it registers for the installer's
// events and starts the upload (remote) or the local extraction; each task's end starts the next
// (loader installation, post-install script, tidy-up) and the tidy-up's end presses Next. It
// shows each step's progress, asks whether to retry failed uploads, extractions and permission
// passes (after first halving the FTP connections of a failed upload), answers the jobs' yes/no
// questions, and opens the error dialog for a failed loader installation or post-install script.
//
// The figures and decisions live in wizard/actions_view.h; this class only applies them.
//
// Events: the installer's listener calls arrive, through the page's event adapter, as queued
// events on the page. The page acts on them only while it is the wizard's current page, the wizard
// runs and no roll-back has begun. Whenever the page stops a task (Back, a failed upload pass) or
// starts one, the adapter starts a new run, so events that a stopped task queued are late and
// dropped (window_base/listener_events.h). While a box of the page or the wizard's Cancel question
// is open, state and message events wait and are replayed in order once it has closed, so no task
// starts under a paused or questioned one. All of it runs on the GUI thread.
#pragma once

#include <deque>
#include <memory>

#include <wx/panel.h>
#include <wx/wizard.h>

#include "wizard/actions_view.h"
#include "wizard/flow_page.h"

class CInstaller;
class CListenerEventAdapter;
class CMessageEvent;
class CProgressEvent;
class CStateEvent;
class CStepEvent;
class MyWizard;
class Wizard_Intro_Panel;
class wxGauge;
class wxStaticLine;
class wxStaticText;

enum ActionsPageId {
    kActionsPanelId = 10040,
    kActionsHeaderId = 10036,
    kActionsStaticId = 5105,
    kActionsFileGaugeId = 10051,
    kActionsOverallGaugeId = 10037,
};

class Wizard_Panel_Actions : public wxPanel {
public:
    explicit Wizard_Panel_Actions(wxWindow* parent, wxWindowID id = kActionsPanelId,
                                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(100, 80),
                                  long style = wxTAB_TRAVERSAL | wxBORDER_NONE);
    void CreateControls();

    Wizard_Intro_Panel* header = nullptr;
    wxStaticLine* line = nullptr;
    wxStaticText* task_label = nullptr;
    wxStaticText* task_value = nullptr;
    wxStaticText* file_label = nullptr;
    wxStaticText* file_value = nullptr;
    wxStaticText* speed_label = nullptr;
    wxStaticText* speed_value = nullptr;
    wxStaticText* elapsed_label = nullptr;
    wxStaticText* elapsed_value = nullptr;
    wxStaticText* remaining_label = nullptr;
    wxStaticText* remaining_value = nullptr;
    wxStaticText* current_file_label = nullptr;
    wxStaticText* file_progress_text = nullptr;
    wxGauge* file_gauge = nullptr;
    wxStaticText* overall_label = nullptr;
    wxStaticText* overall_progress_text = nullptr;
    wxGauge* overall_gauge = nullptr;
};

class WizardPage_Actions : public CFlowPage {
public:
    explicit WizardPage_Actions(MyWizard* wizard);
    ~WizardPage_Actions() override;

    Wizard_Panel_Actions* GetPanel() const { return panel; }

protected:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    // Runs the wizard's Cancel question with the page's events held back meanwhile.
    void OnWizardCancel(wxWizardEvent& event);
    void OnProgressEvent(CProgressEvent& event);
    void OnMessageEvent(CMessageEvent& event);
    void OnStateEvent(CStateEvent& event);
    void OnStepEvent(CStepEvent& event);

private:
    CInstaller* Installer() const;
    // Whether events are acted on: the page is current and the wizard runs. Task-starting events
    // also need that no roll-back has begun.
    bool Showing() const;
    bool Acting() const;

    void NewGeneration();
    void EndGeneration();
    void StopRunningTask();

    // State and message events: handled now, or held while a box is open.
    void Take(wxEvent& event);
    void Handle(wxEvent& event);
    void ReplayHeld();

    void HandleState(const CStateEvent& event);
    void HandleMessage(const CMessageEvent& event);
    void HandleLoaderFailure(const CMessageEvent& event);
    int Ask(const wxString& text, long style);
    void Do(ActionsNext next);
    void FinishTasks();
    void ApplyStep(const CStepView& view);
    void ApplyProgress(const CProgressView& view);
    void SetButtons(bool enabled);

    CInstaller* installer;  // not owned; kept so that the destructor needs no wizard
    Wizard_Panel_Actions* panel = nullptr;
    int attempt_count = 0;
    CUploadAttempts upload_attempts;
    CProgressClock clock;

    // Queues the installer's events on the page; each start generation is one run of it.
    std::unique_ptr<CListenerEventAdapter> listener;

    // State and message events held while a box is open.
    int busy = 0;
    std::deque<std::unique_ptr<wxEvent>> held;

    wxDECLARE_EVENT_TABLE();
};
