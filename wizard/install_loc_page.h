// The install location page of a local installation: the user names a folder on this computer;
// Next makes sure it exists (creating it, level by level, after asking) and runs the local form of
// the network check (task 2), which creates the package and work folders there and writes the
// utility files. The page stays locked (Back, Next and Cancel disabled) until the check reports:
// its end unlocks the page and presses Next; a failure is shown and the page can be corrected.
//
// Results reach the page through its CListenerEventAdapter as events on the GUI thread. Each check
// is one run of the adapter: Next starts it (NewRun), and the check's result or the page's reset
// ends it (EndRun), so the adapter is in a run exactly while a check is awaited. The page acts on
// an event only while it is the current page, the event is not late (of the current run, which is
// under way) and the wizard is not closing, so a result that comes after Cancel, after the page
// was left, after the check's own result or from a check given up does nothing.
#pragma once

#include <wx/panel.h>
#include <wx/wizard.h>

#include "window_base/listener_events.h"
#include "wizard/flow_page.h"

class CMessageEvent;
class CStateEvent;
class MyWizard;
class Wizard_Intro_Panel;
class wxButton;
class wxStaticText;
class wxTextCtrl;

enum InstallLocPageId {
    kInstallLocPanelId = 10043,
    kInstallLocHeaderId = 10001,
    kInstallLocChangeId = 10000,
    kInstallLocFolderId = 10002,
    kInstallLocBrowseId = 10005,
};

class Wizard_Panel_Install_Loc : public wxPanel {
public:
    Wizard_Panel_Install_Loc(wxWindow* parent, MyWizard* wizard);

    // Change: the package folder dialog; on OK the context takes the new name.
    void OnChangeClick(wxCommandEvent& event);
    // Next follows whether the field is empty.
    void OnFolderTextChanged(wxCommandEvent& event);
    // Browse: the toolkit's folder dialog fills the field.
    void OnBrowseClick(wxCommandEvent& event);
    // Sets the description, the folder label and the Change button from the package folder name.
    void UpdateFolderTexts();

    MyWizard* wizard;
    Wizard_Intro_Panel* header = nullptr;
    wxStaticText* description = nullptr;
    wxButton* change_button = nullptr;
    wxStaticText* folder_label = nullptr;
    wxTextCtrl* folder_field = nullptr;
    wxButton* browse_button = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};

class WizardPage_Install_Loc : public CFlowPage {
public:
    explicit WizardPage_Install_Loc(MyWizard* wizard);
    // Detaches the adapter: a check still running reports to nobody.
    ~WizardPage_Install_Loc() override;

    Wizard_Panel_Install_Loc* GetPanel() const { return panel; }
    // The check has been started for the folder now entered (Next then goes through).
    bool CheckStarted() const { return check_started; }
    // The check runs and its result is awaited: the adapter's run is under way.
    bool CheckRunning() const { return adapter.InRun(); }

    void OnPageChanged(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnStateEvent(CStateEvent& event);
    void OnMessageEvent(CMessageEvent& event);

    // Field editable (fresh install) or read-only; buttons enabled; the check forgotten.
    void ResetPage();

private:
    // Whether a result of the check may act on the page now.
    bool AcceptsResult(const wxEvent& event) const;
    void Warn(const wxString& text);

    bool check_started = false;
    Wizard_Panel_Install_Loc* panel;
    CListenerEventAdapter adapter;

    wxDECLARE_EVENT_TABLE();
};
