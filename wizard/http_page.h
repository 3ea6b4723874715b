// The web server page: the web address (URL) of the install folder, proven before the wizard
// moves on. Next stores the address (in both directions) and runs the server test (task 6): a
// ping of the helper script, then the probe of the server's capabilities, counted out of 23 on
// the status line. A server that asks for an HTTP login opens the login dialog and is tested again
// with the login. "My web server is not running yet" lets the user go on without a test; the
// web-server tasks of the installation are then switched off.
//
// The page waits for its server test as every page that starts a task does
// (wizard/task_wait_page.h): listener slots post events stamped with the current run; an event
// acts only while the page waits for that run, is the current page and the wizard is not closing;
// the page presses Next at most once per run and stops its task when its wait bound passes without
// a sign of life.
#pragma once

#include <wx/panel.h>
#include <wx/wizard.h>

#include "engine/listeners.h"
#include "wizard/remote_page_rules.h"
#include "wizard/task_wait_page.h"

class CMessageEvent;
class CStateEvent;
class CStepEvent;
class MyWizard;
class WizardPage_HTTP;
class Wizard_Intro_Panel;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

enum HttpPanelId {
    kHttpPanelId = 10045,
    kHttpHeaderId = 10001,
    kHttpUrlId = 10000,
    kHttpNotRunningId = 10013,
};

// The image beside the page's heading: "globe.xpm" gives the globe, any other name an empty bitmap.
class wxBitmap;
wxBitmap GetHttpPageBitmap(const wxString& name);

class Wizard_Panel_HTTP : public wxPanel {
public:
    explicit Wizard_Panel_HTTP(WizardPage_HTTP* page);

    void SetHeaderTexts(const wxString& title, const wxString& subtitle);

    Wizard_Intro_Panel* header = nullptr;
    wxStaticText* instructions = nullptr;
    wxTextCtrl* url_field = nullptr;
    wxCheckBox* not_running = nullptr;
    wxStaticText* status_label = nullptr;

    void OnNotRunningClick(wxCommandEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

class WizardPage_HTTP : public CTaskWaitPage {
public:
    explicit WizardPage_HTTP(MyWizard* wizard);
    ~WizardPage_HTTP() override;

    // The listener slots that differ from the base's, on the task's thread: each queues at most
    // one event, stamped with the current run; the server test's web-server report is a sign of
    // life and no more.
    void OnStep(int code) override;
    void OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index) override;
    void OnWebServerFound(bool found) override;

    Wizard_Panel_HTTP* GetPanel() const { return panel; }
    int StepNumber() const { return counter.Number(); }

    void ResetPage() override;
    void SetFieldsEditable(bool editable) override;

protected:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnStateEvent(CStateEvent& event);
    void OnStepEvent(CStepEvent& event);
    void OnMessageEvent(CMessageEvent& event);
    wxString NoAnswerLogLine() const override;
    wxString NoAnswerWarningText() const override;

private:
    Wizard_Panel_HTTP* panel = nullptr;
    CServerTestCounter counter;  // kept for the whole run of the wizard

    wxDECLARE_EVENT_TABLE();
};
