/*
 * Runs the review page and the done page of the wizard. Each page fills a plain input struct from
 * the installer and package, then applies what review_done_logic decides. The review page rebuilds
 * its summary on every visit and relabels Next as "Install", putting the label back only when the
 * user leaves backward. The done page shows its body and boxes on arrival and disables Cancel and
 * Back. On leaving, it runs the Finish actions and then records the installation; the close box
 * records without any actions. The recorded flag makes the record happen once, and the events
 * adapter's NewRun and EndRun mark which notices belong to the current visit.
 */
#include "wizard/review_done_pages.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/installer.h"
#include "engine/shell_open.h"
#include "engine/state_store.h"
#include "transfer/text_bytes.h"
#include "package/package_config.h"
#include "window_base/events.h"
#include "wizard/header_panel.h"
#include "window_base/listener_events.h"
#include "wizard/page_flow.h"
#include "wizard/review_done_logic.h"
#include "wizard/wizard.h"

namespace {

// The id given to every static control on both pages.
const wxWindowID kStaticId = 5105;

}  // namespace

// ---- Review -------------------------------------------------------------------------------

Wizard_Panel_Review::Wizard_Panel_Review(wxWindow* parent, MyWizard* wizard)
    : wxPanel(parent, kReviewPanelId, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxBORDER_NONE)
{
    // Header, rule, spacer, instruction, then a row whose proportion of 1 gives the summary box
    // all the spare height.
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    header = new Wizard_Intro_Panel(this, kReviewHeaderId, wxDefaultPosition, wxSize(100, 80));
    header->SetTexts(_("Ready to Install"), _("Installation may now proceed"));
    sizer->Add(header, 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticLine(this, kStaticId), 0, wxEXPAND | wxALL, 5);
    sizer->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    sizer->Add(new wxStaticText(this, kStaticId, _("Click Back to make changes, or Install to begin installation.")),
               0, wxALL, 5);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(row, 1, wxEXPAND | wxBOTTOM, 10);
    summary = new wxTextCtrl(this, kReviewSummaryId, wxString(), wxDefaultPosition, wxSize(-1, 150),
                             wxTE_MULTILINE | wxTE_READONLY);
    // Gives the read-only box the system menu colour rather than the usual edit background.
    summary->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
    row->Add(summary, 1, wxEXPAND | wxALL, 5);
}

wxBEGIN_EVENT_TABLE(WizardPage_Review, CFlowPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_Review::OnPageChanged)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_Review::OnPageChanging)
wxEND_EVENT_TABLE()

WizardPage_Review::WizardPage_Review(MyWizard* owner)
    : CFlowPage(owner, PageId::Review)
{
    // The panel fills the page, and Fit sizes the page to the panel's minimum size.
    panel = new Wizard_Panel_Review(this, owner);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    SetSizer(sizer);
    sizer->Fit(this);
}

void WizardPage_Review::OnPageChanged(wxWizardEvent& event)
{
    // The label changes even without an installer, in which case the summary keeps its earlier
    // text.
    wizard->GetNextButton()->SetLabel(_("Install"));
    if (CInstaller* installer = wizard->GetInstaller()) {
        CReviewInputs in;
        in.remote = installer->IsRemote();
        in.ftp_host = installer->GetFTPHost();
        in.ftp_port = installer->GetFTPPort();
        in.ftp_user = installer->GetFTPUser();
        in.ftp_password = installer->GetFTPPassword();
        in.ftp_dir = installer->GetFTPDir();
        in.local_dir = installer->GetLocalDir();
        in.package_folder = installer->GetPackageFolderName();
        in.http_enabled = installer->IsHTTPEnabled();
        in.http_url = installer->GetHTTPURL();
        in.caps = installer->GetServerCaps();
        // ChangeValue sets the text without raising a text-changed event. The summary is rebuilt
        // on each visit, so changes made after Back show up.
        panel->summary->ChangeValue(ReviewSummary(in));
    }
    event.Skip();
}

void WizardPage_Review::OnPageChanging(wxWizardEvent& event)
{
    // A false direction means Back, where the usual Next label is restored.
    if (!event.GetDirection())
        wizard->GetNextButton()->SetLabel(_("&Next >"));
    event.Skip();
}

// ---- Done ---------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(WizardPage_Done, CFlowPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_Done::OnPageChanged)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_Done::OnPageChanging)
    EVT_WIZARD_CANCEL(wxID_ANY, WizardPage_Done::OnCancel) EVT_INSTALLER_MESSAGE(WizardPage_Done::OnMessageEvent)
wxEND_EVENT_TABLE()

WizardPage_Done::WizardPage_Done(MyWizard* owner)
    : CFlowPage(owner, PageId::Done), events(std::make_unique<CListenerEventAdapter>(this))
{
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    // A fixed 164 by 314 banner, drawn with the page's font, sits beside the white panel.
    wxStaticBitmap* side =
        new wxStaticBitmap(this, kStaticId, IntroBanner(owner->GetPackage(), GetFont()), wxDefaultPosition,
                           wxSize(164, 314), wxBORDER_NONE);
    row->Add(side, 0);

    wxPanel* white = new wxPanel(this, kDonePanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    white->SetBackgroundColour(wxColour(255, 255, 255));
    row->Add(white, 1, wxEXPAND | wxALL, 5);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    white->SetSizer(sizer);
    sizer->Add(5, 10, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    title_text = new wxStaticText(white, kStaticId, _("Install wizard Completed"));
    title_text->SetBackgroundColour(*wxWHITE);
    title_text->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    sizer->Add(title_text, 0, wxEXPAND | wxLEFT, 10);
    // This starts as the default body. OnPageChanged sets it again on each visit, because an
    // earlier visit may have replaced it.
    body_text = new wxStaticText(white, kStaticId, DonePageDefaultBody());
    body_text->SetBackgroundColour(*wxWHITE);
    sizer->Add(body_text, 0, wxEXPAND | wxLEFT | wxTOP, 10);
    sizer->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 40);
    view_readme = new wxCheckBox(white, kDoneViewReadmeId, _("View Readme"));
    sizer->Add(view_readme, 0, wxLEFT, 80);
    sizer->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL);
    run_configuration_tool = new wxCheckBox(white, kDoneRunConfigToolId, _("Run Configuration Tool"));
    // The box starts ticked, and only an aborted run's view unticks it.
    run_configuration_tool->SetValue(true);
    sizer->Add(run_configuration_tool, 0, wxLEFT | wxRIGHT, 80);
    row->Fit(this);
}

WizardPage_Done::~WizardPage_Done()
{
    events->Detach();
}

void WizardPage_Done::OnPageChanged(wxWizardEvent& event)
{
    CInstaller* installer = wizard->GetInstaller();
    package_config* package = wizard->GetPackage();
    // Starts a new run for this visit; OnMessageEvent drops notices that IsLate marks as from an
    // earlier one.
    events->NewRun();
    // With Cancel disabled, only Finish and the title bar's close box (OnCancel) remain.
    wizard->GetCancelButton()->Disable();
    if (installer && package) {
        CDonePageInputs in;
        in.mode = installer->GetInstallMode();
        in.install_aborted = wizard->install_aborted;
        in.remote = installer->IsRemote();
        in.chmod_works = installer->GetServerCaps().chmod_works;
        in.enable_perms_warning = package->enable_perms_warning;
        in.manual_permissions = package->manual_permissions;
        in.has_config_files = !package->config_files.empty();
        in.has_readme = !package->readme_file.name.empty();
        in.has_post_install_script = !package->get_post_install_script().empty();
        in.post_install_interactive = package->post_install_interactive;
        in.run_script_after_save = package->run_script_after_save;
        in.http_enabled = installer->IsHTTPEnabled();
        in.package_name = DisplayTextFromBytes(package->get_package_name());
        const CDonePageView view = DonePageViewFor(in);

        // An empty view body means the default text is put back.
        body_text->SetLabel(view.body.empty() ? DonePageDefaultBody() : view.body);
        view_readme->Show(view.show_readme);
        run_configuration_tool->Show(view.show_config_tool);
        run_configuration_tool->Enable(view.config_tool_enabled);
        // This only ever unticks; a later visit never ticks the box again.
        if (view.untick_config_tool)
            run_configuration_tool->SetValue(false);
        if (!view.permissions_message.empty())
            events->OnMessage(kMessagePermissionNotice, view.permissions_message, false, false, kNoHelpPage);
        // Needed because showing or hiding the boxes and changing the body alter the panel's
        // sizes.
        Layout();
    }
    // Next (Finish) is enabled and Back disabled even when there is no installer or package.
    wizard->GetNextButton()->Enable();
    wizard->GetBackButton()->Disable();
    event.Skip();
}

void WizardPage_Done::OnMessageEvent(CMessageEvent& event)
{
    // The page gives the notice's run up whenever it is left (Back, Finish, the close box).
    if (events->IsLate(event) || !wizard->IsShown())
        return;
    CInstaller* installer = wizard->GetInstaller();
    // The caption falls back to empty when there is no installer.
    wxMessageDialog box(this, event.text, installer ? installer->GetSetupCaption() : wxString(),
                        wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
}

void WizardPage_Done::SaveRecord()
{
    CInstaller* installer = wizard->GetInstaller();
    if (!installer || recorded)
        return;
    // The flag is set before saving, so a failed save is logged once and not retried.
    recorded = true;
    CInstallStateStore store(installer, wizard->GetPackage());
    if (!store.SaveInstallation())
        installer->Log("The installation record could not be written.\n");
}

void WizardPage_Done::OnPageChanging(wxWizardEvent& event)
{
    // The run ends before Finish, so notices that arrive later are counted as late.
    events->EndRun();
    // The direction only affects the configurator; FinishActionsFor still decides the readme and
    // script on Back.
    Finish(event.GetDirection());
    event.Skip();
}

void WizardPage_Done::Finish(bool forward)
{
    CInstaller* installer = wizard->GetInstaller();
    package_config* package = wizard->GetPackage();
    // Once recorded, a second Finish does nothing, so the configurator, readme and script each
    // start at most once.
    if (!installer || !package || recorded)
        return;

    CFinishInputs in;
    in.mode = installer->GetInstallMode();
    in.forward = forward;
    in.install_aborted = wizard->install_aborted;
    in.has_config_files = !package->config_files.empty();
    // A hidden box counts as unticked even if its value is still checked.
    in.config_tool_ticked = run_configuration_tool->IsShown() && run_configuration_tool->GetValue();
    in.readme_ticked = view_readme->IsShown() && view_readme->GetValue();
    const wxString readme = installer->GetReadmeText();
    in.readme_text_empty = readme.empty();
    in.post_install_interactive = package->post_install_interactive;
    in.run_script_after_save = package->run_script_after_save;
    in.http_enabled = installer->IsHTTPEnabled();
    in.http_url = installer->GetHTTPURL();
    in.package_folder = installer->GetPackageFolderName();
    in.script = TextFromBytes(package->get_post_install_script());
    in.locale = installer->GetLocaleName();
    in.flags = installer->GetStepFlags();
    const CFinishActions actions = FinishActionsFor(in);

    // The wizard's run_configurator pointer may be null, and then nothing is set.
    if (actions.run_configurator && wizard->run_configurator)
        *wizard->run_configurator = true;
    if (actions.write_readme) {
        // The readme goes into the system temp folder. If it cannot be written, nothing is opened
        // and no message is given.
        const std::string path = WriteReadmeCopy(BytesOf(wxFileName::GetTempDir()), BytesOf(readme));
        if (!path.empty())
            DefaultShellOpener().Open(TextFromBytes(path));
    }
    if (!actions.script_address.empty())
        DefaultShellOpener().Open(actions.script_address);
    // The flags are stored before SaveRecord, so the record includes the post_install_script flag
    // set by FinishActionsFor.
    installer->SetStepFlags(actions.flags);
    SaveRecord();
}

void WizardPage_Done::OnCancel(wxWizardEvent& event)
{
    // The close box on this page (Cancel is disabled here), after the tidy-up that the wizard runs
    // first for every way out of this page: the installation is recorded as it stands and the
    // wizard ends without asking and without opening anything.
    events->EndRun();
    // SaveRecord's guard means this writes nothing when Finish already recorded the installation.
    SaveRecord();
}
