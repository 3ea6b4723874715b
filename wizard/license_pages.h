// The three simple pages between the intro page and the target pages, each shown only where the
// package asks for it (the page flow passes over the others): the licence page, which holds the
// user until they accept the licence; the notes page with the installation notes, or a View button
// where the notes are kept outside the package; and the installation-type page (remote or this
// machine). Each page holds one panel with the controls; the page carries the behaviour.
#pragma once

#include <wx/panel.h>
#include <wx/wizard.h>

#include "wizard/flow_page.h"

class MyWizard;
class Wizard_Intro_Panel;
class wxButton;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

enum LicensePagesId {
    kLicensePanelId = 10032,
    kLicenseHeaderId = 10017,
    kLicenseTextId = 10021,
    kLicenseRadioPanelId = 10024,
    kLicenseAcceptId = 10000,
    kLicenseDeclineId = 10001,
    kNotesPanelId = 10014,
    kNotesHeaderId = 10000,
    kNotesTextId = 10018,
    kNotesViewId = 10020,
    kTypePanelId = 10042,
    kTypeHeaderId = 10026,
    kTypeRadioPanelId = 10025,
    kTypeRemoteId = 10004,
    kTypeThisMachineId = 10005,
};

class Wizard_Panel_License : public wxPanel {
public:
    Wizard_Panel_License(wxWindow* parent, MyWizard* wizard);
    // Selecting either radio button enables or disables the wizard's Next at once.
    void OnAcceptSelected(wxCommandEvent& event);
    void OnDeclineSelected(wxCommandEvent& event);

    MyWizard* wizard;
    Wizard_Intro_Panel* header = nullptr;
    wxStaticText* label = nullptr;
    wxTextCtrl* text = nullptr;
    wxRadioButton* accept = nullptr;
    wxRadioButton* decline = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};

class WizardPage_License : public CFlowPage {
public:
    explicit WizardPage_License(MyWizard* wizard);
    bool Accepted() const;
    Wizard_Panel_License* GetPanel() const { return panel; }

    void OnPageChanged(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);

private:
    Wizard_Panel_License* panel;
    bool focus_pending = false;  // the first showing of the run puts the focus on "do not accept"
    wxDECLARE_EVENT_TABLE();
};

class Wizard_Panel_Intro_File : public wxPanel {
public:
    Wizard_Panel_Intro_File(wxWindow* parent, MyWizard* wizard);
    // View: opens the notes through the installer context (the shared opener).
    void OnViewClick(wxCommandEvent& event);

    MyWizard* wizard;
    Wizard_Intro_Panel* header = nullptr;
    wxStaticText* label = nullptr;
    wxTextCtrl* text = nullptr;  // null when the notes are outside the package
    wxButton* view = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};

class WizardPage_IntroFile : public CFlowPage {
public:
    explicit WizardPage_IntroFile(MyWizard* wizard);
    Wizard_Panel_Intro_File* GetPanel() const { return panel; }

    void OnPageChanged(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);

private:
    Wizard_Panel_Intro_File* panel;
    wxDECLARE_EVENT_TABLE();
};

class Wizard_Panel_Local_Remote : public wxPanel {
public:
    explicit Wizard_Panel_Local_Remote(wxWindow* parent);

    Wizard_Intro_Panel* header = nullptr;
    wxRadioButton* remote = nullptr;
    wxRadioButton* this_machine = nullptr;
};

class WizardPage_Local_Remote : public CFlowPage {
public:
    explicit WizardPage_Local_Remote(MyWizard* wizard);
    // "Install to this machine" is selected.
    bool ThisMachine() const;
    Wizard_Panel_Local_Remote* GetPanel() const { return panel; }

    void OnPageChanged(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);
    // A radio button: the Next button's label follows the page that the choice leads to.
    void OnChoice(wxCommandEvent& event);
    // Either direction: the context's remote flag follows the choice (remote without one).
    void OnPageChanging(wxWizardEvent& event);

private:
    Wizard_Panel_Local_Remote* panel;
    wxDECLARE_EVENT_TABLE();
};
