// The wizard's first page: the package's banner and name, the installations of this package that
// earlier runs recorded, and the choice between a fresh install, continuing an unfinished one and
// reconfiguring an installed one. Its choice becomes the installation mode (the option
// kInstallModeOption); picking a recorded installation restores its target into the installer
// context when Next is pressed.
#pragma once

#include <map>

#include <wx/wizard.h>

#include "engine/install_mode.h"
#include "wizard/flow_page.h"

class MyWizard;
class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxRadioButton;
class wxSizer;
class wxStaticBitmap;
class wxStaticText;

enum IntroPageId {
    kIntroPanelId = 10002,
    kIntroListId = 10001,
    kIntroFreshId = 10063,
    kIntroConfigureId = 10068,
    kIntroContinueId = 10062,
    kIntroUninstallId = 10064,
};

// The first page: its neighbours come from the page flow, as every page's do (CFlowPage).
class WizardPage_Intro : public CFlowPage {
public:
    explicit WizardPage_Intro(MyWizard* wizard);

    // Next: first restores the picked installation (once per change of the choice), then asks the
    // page flow, with the mode of the radio buttons. Back: the flow's, which is none.
    wxWizardPage* GetNext() const override;

    // The mode that the radio buttons select (SelectedInstallMode).
    InstallMode SelectedMode() const;
    // The selected row of the list, -1 when none.
    long SelectedRow() const;

    wxStaticBitmap* GetBanner() const { return banner; }
    wxStaticText* GetWelcomeText() const { return welcome_text; }
    wxStaticText* GetIntroText() const { return intro_text; }
    wxStaticText* GetListLabel() const { return list_label; }
    wxListCtrl* GetList() const { return list; }
    // Null once removed.
    wxRadioButton* GetFreshRadio() const { return radio_fresh; }
    wxRadioButton* GetConfigureRadio() const { return radio_configure; }
    wxRadioButton* GetContinueRadio() const { return radio_continue; }
    wxRadioButton* GetUninstallRadio() const { return radio_uninstall; }
    bool NoEarlierInstalls() const { return no_earlier_installs; }

    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);
    void OnSelectionChanged(wxCommandEvent& event);
    void OnListSelectionChanged(wxListEvent& event);
    void OnListKeyDown(wxListEvent& event);

private:
    void CreateControls();
    void RemoveRadio(wxRadioButton*& radio);
    // Fills the list from the state records; true when there is something to offer.
    bool FillList();
    void UpdateNextButton();
    // The restore of GetNext, run at most once per change of the choice.
    void RestoreSelection() const;

    std::map<long, wxString> row_groups;  // list item data -> state-record group
    bool selection_changed = true;
    // Set with selection_changed, cleared by the restore: the toolkit asks for the next page
    // several times per press of Next, the restore runs once.
    mutable bool restore_pending = true;
    bool no_earlier_installs = true;
    bool list_loaded = false;

    wxStaticBitmap* banner = nullptr;
    wxPanel* panel = nullptr;
    wxStaticText* welcome_text = nullptr;
    wxStaticText* intro_text = nullptr;
    wxRadioButton* radio_fresh = nullptr;
    wxRadioButton* radio_configure = nullptr;
    wxRadioButton* radio_continue = nullptr;
    wxRadioButton* radio_uninstall = nullptr;
    wxSizer* radio_sizer = nullptr;
    wxSizer* panel_sizer = nullptr;
    wxStaticText* list_label = nullptr;
    wxListCtrl* list = nullptr;

    wxDECLARE_EVENT_TABLE();
};
