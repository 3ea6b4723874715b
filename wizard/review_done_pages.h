// The two pages around the installation: the review page, which shows what is about to happen
// (read-only) and whose Next reads "Install"; and the done page, which says how the installation
// ended and, at Finish, records the installation, opens the readme and an interactive post-install
// script, and asks start-up for the configuration tool. The decisions are in review_done_logic.h;
// these classes only show them. GUI thread only.
#pragma once

#include <memory>

#include <wx/panel.h>
#include <wx/wizard.h>

#include "wizard/flow_page.h"

class CListenerEventAdapter;
class CMessageEvent;
class MyWizard;
class Wizard_Intro_Panel;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

enum ReviewDonePagesId {
    kReviewPanelId = 10050,
    kReviewHeaderId = 10001,
    kReviewSummaryId = 10049,
    kDonePanelId = 10059,
    kDoneViewReadmeId = 10060,
    kDoneRunConfigToolId = 10074,
};

class Wizard_Panel_Review : public wxPanel {
public:
    Wizard_Panel_Review(wxWindow* parent, MyWizard* wizard);

    Wizard_Intro_Panel* header = nullptr;
    wxTextCtrl* summary = nullptr;
};

class WizardPage_Review : public CFlowPage {
public:
    explicit WizardPage_Review(MyWizard* wizard);
    Wizard_Panel_Review* GetPanel() const { return panel; }

private:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);

    Wizard_Panel_Review* panel;
    wxDECLARE_EVENT_TABLE();
};

// The permission notice reaches the page as a message event that the page queues on itself
// through its adapter when it is shown, in a new run; the page ends that run whenever it is left
// (Back, Finish, the close box), so a notice still queued then is late and shows nothing.
class WizardPage_Done : public CFlowPage {
public:
    explicit WizardPage_Done(MyWizard* wizard);
    ~WizardPage_Done() override;

    wxStaticText* GetTitleText() const { return title_text; }
    wxStaticText* GetBodyText() const { return body_text; }
    wxCheckBox* GetViewReadme() const { return view_readme; }
    wxCheckBox* GetRunConfigurationTool() const { return run_configuration_tool; }
    // Whether the installation has been recorded by this page (once, at Finish or at the close box).
    bool Recorded() const { return recorded; }

private:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnCancel(wxWizardEvent& event);
    void OnMessageEvent(CMessageEvent& event);
    void SaveRecord();
    void Finish(bool forward);

    wxStaticText* title_text = nullptr;
    wxStaticText* body_text = nullptr;
    wxCheckBox* view_readme = nullptr;
    wxCheckBox* run_configuration_tool = nullptr;
    bool recorded = false;
    std::unique_ptr<CListenerEventAdapter> events;
    wxDECLARE_EVENT_TABLE();
};
