/*
 * Builds three wizard pages, each a CFlowPage holding one panel placed by PlacePanel: a licence
 * agreement, installation notes, and a choice between a local and a remote install. The licence
 * page loads the installer's licence text and starts with Decline selected. Its radio handlers
 * enable or disable Next, and on arrival Next follows the accept radio. The notes page shows the
 * notes inline or, for external notes, swaps its text control for a View button that asks the
 * installer to open them. The type page relabels Next by whether the flow has a following page and
 * writes the remote flag when left.
 */
#include "wizard/license_pages.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/installer.h"
#include "package/package_config.h"
#include "wizard/header_panel.h"
#include "wizard/page_flow.h"
#include "wizard/wizard.h"

namespace {

// This id is shared by every static control here, and no event table binds it.
const wxWindowID kStaticId = 5105;

// Header and line at the top of each panel.
Wizard_Intro_Panel* AddHeader(wxPanel* panel, wxSizer* sizer, wxWindowID id, const wxString& title,
                              const wxString& subtitle)
{
    // The header is 80 pixels tall; its width of 100 is only a minimum, because wxEXPAND stretches
    // it across the panel.
    Wizard_Intro_Panel* header = new Wizard_Intro_Panel(panel, id, wxDefaultPosition, wxSize(100, 80));
    header->SetTexts(title, subtitle);
    sizer->Add(header, 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticLine(panel, kStaticId), 0, wxEXPAND | wxALL, 5);
    return header;
}

// The page's sizer holds its panel only.
void PlacePanel(wxWizardPageSimple* page, wxPanel* panel, int border)
{
    // The border is 5 for the licence page and 0 for the notes and type pages.
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND | wxALL, border);
    page->SetSizer(sizer);
    // Fit sizes the page to the panel's best size.
    sizer->Fit(page);
}

} // namespace

// ---- Licence ------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(Wizard_Panel_License, wxPanel)
    EVT_RADIOBUTTON(kLicenseAcceptId, Wizard_Panel_License::OnAcceptSelected)
    EVT_RADIOBUTTON(kLicenseDeclineId, Wizard_Panel_License::OnDeclineSelected)
wxEND_EVENT_TABLE()

Wizard_Panel_License::Wizard_Panel_License(wxWindow* parent, MyWizard* wizard)
    : wxPanel(parent, kLicensePanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      wizard(wizard)
{
    // With wxWS_EX_VALIDATE_RECURSIVELY, validation and data transfer also reach grandchildren
    // such as the radios in their sub-panel.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    header = AddHeader(this, sizer, kLicenseHeaderId, _("License Agreement"),
                       _("Please read the following information before continuing"));
    sizer->Add(5, 5, 0, wxALL, 5);
    label = new wxStaticText(this, kStaticId,
                             _("Please read the following License Agreement. You must agree to the terms before "
                               "continuing."));
    // The label wraps at 420 pixels, so it keeps its height whatever the page width.
    label->Wrap(420);
    sizer->Add(label, 0, wxLEFT | wxRIGHT, 35);
    text = new wxTextCtrl(this, kLicenseTextId, wxString(), wxDefaultPosition, wxSize(-1, 160),
                          wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_WORDWRAP | wxBORDER_SUNKEN);
    // Proportion 1 gives the licence text all the spare height.
    sizer->Add(text, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 35);

    wxPanel* radios = new wxPanel(this, kLicenseRadioPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* radio_sizer = new wxBoxSizer(wxVERTICAL);
    radios->SetSizer(radio_sizer);
    accept = new wxRadioButton(radios, kLicenseAcceptId, _("I accept the agreement"), wxDefaultPosition,
                               wxDefaultSize, wxRB_GROUP);
    decline = new wxRadioButton(radios, kLicenseDeclineId, _("I do not accept the agreement"));
    // Decline starts selected, so Next is disabled until the licence is accepted.
    decline->SetValue(true);
    radio_sizer->Add(accept, 0, wxTOP, 5);
    radio_sizer->Add(decline, 0, wxTOP | wxBOTTOM, 5);
    sizer->Add(radios, 0, wxLEFT, 35);
}

void Wizard_Panel_License::OnAcceptSelected(wxCommandEvent& event)
{
    // The handlers only switch the Next button; acceptance itself is read from the radio in
    // Accepted.
    wizard->GetNextButton()->Enable();
    event.Skip();
}

void Wizard_Panel_License::OnDeclineSelected(wxCommandEvent& event)
{
    wizard->GetNextButton()->Disable();
    event.Skip();
}

wxBEGIN_EVENT_TABLE(WizardPage_License, CFlowPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_License::OnPageChanged)
    EVT_WIZARD_PAGE_SHOWN(wxID_ANY, WizardPage_License::OnPageShown)
wxEND_EVENT_TABLE()

WizardPage_License::WizardPage_License(MyWizard* owner)
    : CFlowPage(owner, PageId::License)
{
    panel = new Wizard_Panel_License(this, owner);
    PlacePanel(this, panel, 5);
    if (CInstaller* installer = owner->GetInstaller())
        panel->text->SetValue(installer->GetLicenseText());
    // Putting the insertion point at 0 keeps the text's view at its start after SetValue.
    panel->text->SetInsertionPoint(0);
    // This flag makes OnPageShown put the focus on Decline only the first time the page is shown.
    focus_pending = true;
}

bool WizardPage_License::Accepted() const
{
    return panel->accept->GetValue();
}

void WizardPage_License::OnPageChanged(wxWizardEvent& event)
{
    // When the user comes back from a later page, Next stays enabled only while Accept is still
    // selected.
    wizard->GetNextButton()->Enable(Accepted());
    event.Skip();
}

void WizardPage_License::OnPageShown(wxWizardEvent& event)
{
    if (focus_pending) {
        focus_pending = false;
        panel->decline->SetFocus();
    }
    event.Skip();
}

// ---- Notes --------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(Wizard_Panel_Intro_File, wxPanel)
    EVT_BUTTON(kNotesViewId, Wizard_Panel_Intro_File::OnViewClick)
wxEND_EVENT_TABLE()

Wizard_Panel_Intro_File::Wizard_Panel_Intro_File(wxWindow* parent, MyWizard* wizard)
    : wxPanel(parent, kNotesPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      wizard(wizard)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    header = AddHeader(this, sizer, kNotesHeaderId, _("Introduction"), _("Installation notes"));
    label = new wxStaticText(this, kStaticId, wxString(), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    sizer->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    text = new wxTextCtrl(this, kNotesTextId, wxString(), wxDefaultPosition, wxSize(-1, 180),
                          wxTE_MULTILINE | wxTE_READONLY);
    // This marks the control read-only again, on top of wxTE_READONLY.
    text->SetEditable(false);
    sizer->Add(text, 1, wxEXPAND);
    view = new wxButton(this, kNotesViewId, _("View"));
    // View stays hidden unless the notes are external.
    view->Hide();
    sizer->Add(view, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void Wizard_Panel_Intro_File::OnViewClick(wxCommandEvent& event)
{
    if (CInstaller* installer = wizard->GetInstaller())
        installer->ShowIntroFile();  // a failure to open is not reported
    event.Skip();
}

wxBEGIN_EVENT_TABLE(WizardPage_IntroFile, CFlowPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_IntroFile::OnPageChanged)
    EVT_WIZARD_PAGE_SHOWN(wxID_ANY, WizardPage_IntroFile::OnPageShown)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_IntroFile::OnPageChanging)
wxEND_EVENT_TABLE()

WizardPage_IntroFile::WizardPage_IntroFile(MyWizard* owner)
    : CFlowPage(owner, PageId::IntroFile)
{
    panel = new Wizard_Panel_Intro_File(this, owner);
    const package_config* package = owner->GetPackage();
    // For external notes the text control is destroyed and text becomes null, so only the else
    // branch uses it.
    if (package && package->intro_is_external) {
        panel->label->SetLabel(
            _("\n\nInstallation notes have been provided with this package.\n\nClicking the button below will "
              "allow the notes to be viewed\nand kept open as the installation proceeds.\n"));
        // The control is detached before it is destroyed so the sizer holds no dangling item.
        panel->GetSizer()->Detach(panel->text);
        panel->text->Destroy();
        panel->text = nullptr;
        panel->view->Show();
        // The panel is refitted because it lost the text control and gained the View button.
        panel->GetSizer()->Fit(panel);
    } else {
        panel->label->SetLabel(_("Please review the following installation instructions,\nthen click Next to continue."));
        if (CInstaller* installer = owner->GetInstaller())
            panel->text->SetValue(installer->GetIntroFileText());
        panel->text->SetInsertionPoint(0);
    }
    // The panel is placed last, so the page is fitted to the panel's final contents.
    PlacePanel(this, panel, 0);
}

void WizardPage_IntroFile::OnPageChanged(wxWizardEvent& event)
{
    // Notes never block the flow, so Next is enabled on every arrival.
    wizard->GetNextButton()->Enable();
    event.Skip();
}

void WizardPage_IntroFile::OnPageShown(wxWizardEvent& event)
{
    wizard->GetNextButton()->SetFocus();
    event.Skip();
}

void WizardPage_IntroFile::OnPageChanging(wxWizardEvent& event)
{
    // The handler does nothing but let the change go ahead.
    event.Skip();
}

// ---- Installation type --------------------------------------------------------------------

Wizard_Panel_Local_Remote::Wizard_Panel_Local_Remote(wxWindow* parent)
    : wxPanel(parent, kTypePanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    header = AddHeader(this, sizer, kTypeHeaderId, _("Installation Type"),
                       _("Choose whether to perform a local or remote installation"));
    sizer->Add(5, 5, 0, wxALL, 20);
    wxPanel* radios = new wxPanel(this, kTypeRadioPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* radio_sizer = new wxBoxSizer(wxVERTICAL);
    radios->SetSizer(radio_sizer);
    remote = new wxRadioButton(radios, kTypeRemoteId, _("Install to a remote machine"), wxDefaultPosition,
                               wxDefaultSize, wxRB_GROUP);
    this_machine = new wxRadioButton(radios, kTypeThisMachineId, _("Install to this machine"));
    radio_sizer->Add(remote, 0, wxTOP, 5);
    radio_sizer->Add(this_machine, 0, wxTOP | wxBOTTOM, 5);
    sizer->Add(radios, 0, wxLEFT, 35);
    sizer->Add(5, 15, 0, wxBOTTOM, 20);
    sizer->Add(new wxStaticText(this, kStaticId, _("Click Next to continue, or Cancel to exit this program.")), 0,
               wxLEFT, 35);
}

wxBEGIN_EVENT_TABLE(WizardPage_Local_Remote, CFlowPage)
    EVT_RADIOBUTTON(kTypeRemoteId, WizardPage_Local_Remote::OnChoice)
    EVT_RADIOBUTTON(kTypeThisMachineId, WizardPage_Local_Remote::OnChoice)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_Local_Remote::OnPageChanged)
    EVT_WIZARD_PAGE_SHOWN(wxID_ANY, WizardPage_Local_Remote::OnPageShown)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_Local_Remote::OnPageChanging)
wxEND_EVENT_TABLE()

WizardPage_Local_Remote::WizardPage_Local_Remote(MyWizard* wizard)
    : CFlowPage(wizard, PageId::LocalRemote)
{
    panel = new Wizard_Panel_Local_Remote(this);
    PlacePanel(this, panel, 0);
}

// Remote counts as selected whenever This Machine is not.
bool WizardPage_Local_Remote::ThisMachine() const
{
    return panel->this_machine->GetValue();
}

void WizardPage_Local_Remote::OnPageChanged(wxWizardEvent& event)
{
    wizard->GetNextButton()->Enable();
    event.Skip();
}

// GetNext comes from the page flow, so the label is recomputed on each change of the radios.
void WizardPage_Local_Remote::OnChoice(wxCommandEvent& event)
{
    // The choice decides the next page: the button says whether there is one.
    wizard->GetNextButton()->SetLabel(GetNext() ? _("&Next >") : _("&Finish"));
    event.Skip();
}

void WizardPage_Local_Remote::OnPageShown(wxWizardEvent& event)
{
    (ThisMachine() ? panel->this_machine : panel->remote)->SetFocus();
    event.Skip();
}

void WizardPage_Local_Remote::OnPageChanging(wxWizardEvent& event)
{
    // The remote flag reaches the installer only when the page is left, in either direction.
    if (CInstaller* installer = wizard->GetInstaller())
        installer->SetRemote(!ThisMachine());
    event.Skip();
}
