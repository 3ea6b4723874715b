#include "wizard/ftp_account_page.h"

#include <chrono>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "dialogs/ftp_browser_dialog.h"
#include "dialogs/package_folder_dialog.h"
#include "engine/installer.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "window_base/events.h"
#include "window_base/listener_events.h"
#include "wizard/header_panel.h"
#include "wizard/page_flow.h"
#include "wizard/put_back_note.h"
#include "wizard/remote_page_rules.h"
#include "wizard/wizard.h"

namespace {

const int kDetectionTimerId = 1;
const int kDetectionMs = 5000;

const int kBrowserDialogId = 10027;

void SetBackground(wxTextCtrl* field, bool editable)
{
    field->SetBackgroundColour(wxSystemSettings::GetColour(editable ? wxSYS_COLOUR_WINDOW : wxSYS_COLOUR_BTNFACE));
    field->Refresh();
}

}  // namespace

// ---- the panel ----

wxBEGIN_EVENT_TABLE(Wizard_Panel_FTP_Account, wxPanel)
    EVT_BUTTON(kFtpChangeId, Wizard_Panel_FTP_Account::OnChangeClick)
    EVT_BUTTON(kFtpBrowseId, Wizard_Panel_FTP_Account::OnBrowseClick)
wxEND_EVENT_TABLE()

Wizard_Panel_FTP_Account::Wizard_Panel_FTP_Account(WizardPage_FTP_Account* page, MyWizard* wizard)
    : wxPanel(page, kFtpPanelId, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxNO_BORDER),
      page(page),
      wizard(wizard)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    header = new Wizard_Intro_Panel(this, kFtpHeaderId);
    header->SetTexts(_("Remote Server Details"), _("Enter the details of your FTP account and install location"));
    top->Add(header, 0, wxEXPAND);
    top->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND);

    wxPanel* inner = new wxPanel(this, kFtpInnerPanelId, wxDefaultPosition, wxSize(800, 200), wxTAB_TRAVERSAL | wxNO_BORDER);
    inner->SetMinSize(wxSize(800, -1));  // as tall as its controls need
    top->Add(inner, 1, wxEXPAND);
    wxBoxSizer* inner_sizer = new wxBoxSizer(wxVERTICAL);
    inner->SetSizer(inner_sizer);

    // FTP login.
    wxStaticBoxSizer* login = new wxStaticBoxSizer(new wxStaticBox(inner, wxID_ANY, _("FTP login")), wxVERTICAL);
    inner_sizer->Add(login, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    // The four fields share the width that the labels leave, one width for all: a password or a
    // host name of usual length shows whole.
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 5, 0, 0);
    grid->AddGrowableCol(1, 1);
    grid->AddGrowableCol(4, 1);
    login->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    wxWindow* box = login->GetStaticBox();
    auto label = [&](const wxString& text) {
        grid->Add(new wxStaticText(box, wxID_STATIC, text), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    auto field = [&](wxWindowID id, long style, const wxValidator& validator) {
        wxTextCtrl* f = new wxTextCtrl(box, id, wxString(), wxDefaultPosition, wxSize(120, -1), style, validator);
        grid->Add(f, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return f;
    };
    label(_("FTP server address:"));
    host = field(kFtpHostId, 0, wxDefaultValidator);
    grid->Add(10, 5);
    label(_("FTP port:"));
    port = field(kFtpPortId, 0, wxTextValidator(wxFILTER_DIGITS));
    label(_("FTP username:"));
    user = field(kFtpUserId, 0, wxDefaultValidator);
    grid->Add(10, 5);
    label(_("FTP password:"));
    password = field(kFtpPasswordId, wxTE_PASSWORD, wxDefaultValidator);

    // Install location.
    wxStaticBoxSizer* location =
        new wxStaticBoxSizer(new wxStaticBox(inner, wxID_ANY, _("Install location on FTP server")), wxVERTICAL);
    inner_sizer->Add(location, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    wxWindow* lbox = location->GetStaticBox();
    wxBoxSizer* first_row = new wxBoxSizer(wxHORIZONTAL);
    location->Add(first_row, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    description = new wxStaticText(lbox, wxID_STATIC, _("This installer will create a folder called '%s'"));
    first_row->Add(description, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    change_button = new wxButton(lbox, kFtpChangeId, _("Change"));
    first_row->Add(change_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxBoxSizer* second_row = new wxBoxSizer(wxHORIZONTAL);
    location->Add(second_row, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    folder_label = new wxStaticText(lbox, wxID_STATIC, _("Upload files into folder:"));
    folder_label->SetToolTip(_("This folder on the FTP server will contain the package folder.\nAn example might be "
                               "'public_html'."));
    second_row->Add(folder_label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    folder = new wxTextCtrl(lbox, kFtpFolderId, wxString(), wxDefaultPosition, wxSize(120, -1));
    second_row->Add(folder, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    browse_button = new wxButton(lbox, kFtpBrowseId, _("Browse"));
    second_row->Add(browse_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    advanced_button = new wxButton(inner, kFtpAdvancedId, _("Advanced"));
    advanced_button->Hide();
    inner_sizer->Add(advanced_button, 0, wxALIGN_RIGHT | wxALL, 5);

    step_label = new wxStaticText(inner, wxID_STATIC, _("Click Next to begin uploading, or Cancel to exit this program."));
    inner_sizer->AddSpacer(5);
    inner_sizer->Add(step_label, 0, wxEXPAND | wxLEFT, 35);

}

void Wizard_Panel_FTP_Account::SetHeaderTexts(const wxString& title, const wxString& subtitle)
{
    header->SetTexts(title, subtitle);
    Layout();
}

void Wizard_Panel_FTP_Account::OnChangeClick(wxCommandEvent& event)
{
    ChangePackageFolderName(this, *wizard->GetInstaller());
    page->UpdateFolderTexts();
    event.Skip();
}

void Wizard_Panel_FTP_Account::OnBrowseClick(wxCommandEvent& event)
{
    event.Skip();
    CInstaller* installer = wizard->GetInstaller();
    const wxString browse_user = TrimText(user->GetValue());
    const wxString browse_password = TrimText(password->GetValue());
    const wxString browse_host = TrimText(host->GetValue());
    // The port as typed on this page: the one stored in the context may be an earlier one.
    const int browse_port = ReadPortText(TrimText(port->GetValue()));
    const AccountProblem problem = CheckAccount(browse_password, browse_host, wxString(), browse_user, browse_port);
    if (problem != AccountProblem::None) {
        wxMessageDialog box(this, AccountProblemText(problem), installer->GetSetupCaption(), wxOK | wxICON_WARNING);
        box.ShowModal();
        return;
    }
    CFTPBrowserDlg browser(this, browse_host, browse_port, browse_user, browse_password, "/", &installer->GetLog(),
                           installer->GetSetupCaption(), kBrowserDialogId, _("Browse for FTP folder"),
                           wxDefaultPosition, wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    if (browser.ShowModal() == wxID_OK)
        folder->ChangeValue(BrowsedFolderField(browser.GetPath()));
}

// ---- the page ----

wxBEGIN_EVENT_TABLE(WizardPage_FTP_Account, CTaskWaitPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_FTP_Account::OnPageChanged)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_FTP_Account::OnPageChanging)
    EVT_TIMER(kDetectionTimerId, WizardPage_FTP_Account::OnTimer)
    EVT_INSTALLER_STATE(WizardPage_FTP_Account::OnStateEvent)
    EVT_INSTALLER_STEP(WizardPage_FTP_Account::OnStepEvent)
    EVT_INSTALLER_MESSAGE(WizardPage_FTP_Account::OnMessageEvent)
wxEND_EVENT_TABLE()

WizardPage_FTP_Account::WizardPage_FTP_Account(MyWizard* owner)
    : CTaskWaitPage(owner, PageId::FtpAccount), detection_timer(this, kDetectionTimerId)
{
    SetName("page_ftp_account");
    panel = new Wizard_Panel_FTP_Account(this, owner);
    // The panel's creation size is only a starting size: the page asks for what its controls need.
    panel->SetMinSize(wxDefaultSize);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    SetSizer(sizer);
}

WizardPage_FTP_Account::~WizardPage_FTP_Account()
{
    StopDetectionTimer();
    Release();
}

// ---- listener slots (worker thread) ----

void WizardPage_FTP_Account::OnCheckStep(int code)
{
    CStepEvent event(kStepEventId, code);
    Post(event);
}

void WizardPage_FTP_Account::OnWebServerFound(bool found)
{
    if (detection_timed_out)
        return;
    result_received = true;
    web_found = found;
    CStateEvent event(kStateEventId, kStateWebServerFound, wxString());
    Post(event);
}

void WizardPage_FTP_Account::OnCheckFailed(int reply_code, int transfer_code, const wxString& text)
{
    (void)reply_code;
    result_received = true;
    const CServerCaps caps = wizard->GetInstaller()->GetServerCaps();
    // The event's code carries libcurl's result, from which the page knows the field to correct.
    CMessageEvent event(kMessageEventId, transfer_code, kNoHelpPage, CheckFailureMessage(transfer_code, text, caps));
    Post(event);
}

void WizardPage_FTP_Account::OnCheckPassed()
{
    Sign();
    check_passed = true;
}

void WizardPage_FTP_Account::OnRollbackDone(bool ok)
{
    (void)ok;
    CStateEvent event(kStateEventId, kStateAccountRollbackEnded, wxString());
    Post(event);
}

// ---- GUI thread ----

void WizardPage_FTP_Account::SyncPassed()
{
    if (check_passed) {
        CWorkState state = wizard->GetInstaller()->GetWorkState();
        state.network_check_passed = true;
        wizard->GetInstaller()->SetWorkState(state);
    }
}

void WizardPage_FTP_Account::StopDetectionTimer()
{
    detection_timer.Stop();
}

void WizardPage_FTP_Account::Lock(Waiting what)
{
    waiting_for = what;
    BeginWait();
}

void WizardPage_FTP_Account::RestartDetectionTimer()
{
    detection_timer.StartOnce(kDetectionMs);
}

void WizardPage_FTP_Account::SetFieldsEditable(bool editable)
{
    for (wxTextCtrl* field : {panel->password, panel->user, panel->folder, panel->host, panel->port}) {
        field->SetEditable(editable);
        SetBackground(field, editable);
    }
    panel->advanced_button->Enable(editable);
    panel->change_button->Enable(editable);
    panel->browse_button->Enable(editable);
}

void WizardPage_FTP_Account::ResetPage()
{
    CInstaller* installer = wizard->GetInstaller();
    installer->SetListener(TaskListener());
    saved_target = CInstallTargetSettings(*installer);
    EndRun();
    StopDetectionTimer();
    DropPressedNext();
    SetFieldsEditable(true);
    EndBusy();
    detection_timed_out = false;
    result_received = false;
    web_found = false;
    EnableWizardButtons(true);

    const InstallMode mode = installer->GetInstallMode();
    if (mode == kInstallContinue || mode == kInstallUninstall || mode == kInstallConfigure) {
        for (wxTextCtrl* field : {panel->host, panel->port, panel->user, panel->folder}) {
            field->SetEditable(false);
            SetBackground(field, false);
        }
        panel->change_button->Disable();
        panel->browse_button->Disable();
        panel->advanced_button->Disable();
        panel->step_label->SetLabel(wxString());
    } else {
        panel->step_label->SetLabel(_("Click Next to begin uploading, or Cancel to exit this program."));
    }
}

void WizardPage_FTP_Account::UpdateFolderTexts()
{
    CInstaller* installer = wizard->GetInstaller();
    const package_config* package = wizard->GetPackage();
    const CFolderTexts texts =
        FolderTexts(installer->GetPackageFolderName(),
                    package ? TextFromBytes(package->get_arch_pack_folder_name()) : wxString(),
                    package && package->folder_name_changeable);
    if (texts.hide_change)
        panel->change_button->Hide();
    panel->description->SetLabel(texts.description);
    panel->folder_label->SetLabel(texts.label);
    panel->Layout();
}

void WizardPage_FTP_Account::OnPageChanged(wxWizardEvent& event)
{
    CInstaller* installer = wizard->GetInstaller();
    ResetPage();
    panel->host->ChangeValue(installer->GetFTPHost());
    panel->folder->ChangeValue(installer->GetFTPDir());
    panel->user->ChangeValue(installer->GetFTPUser());
    panel->password->ChangeValue(installer->GetFTPPassword());
    panel->port->ChangeValue(wxString::Format("%i", installer->GetFTPPort()));
    UpdateFolderTexts();
    panel->SetHeaderTexts(_("Remote Server Details"), AccountSubtitle(installer->GetInstallMode()));
    event.Skip();
}

void WizardPage_FTP_Account::StoreFields()
{
    CInstaller* installer = wizard->GetInstaller();
    CFtpAccountInput input;
    input.password = panel->password->GetValue();
    input.host = panel->host->GetValue();
    input.folder = panel->folder->GetValue();
    input.user = panel->user->GetValue();
    input.port_text = panel->port->GetValue();
    const CFtpAccountFields fields = NormaliseAccountFields(input);
    installer->SetFTPAccount(fields.host, fields.folder, fields.user, fields.password);
    installer->SetFTPPort(fields.port);
    installer->Log("New FTP details: " + CInstallTargetSettings(*installer).GetFTPDisplayURL() + "\n");
}

bool WizardPage_FTP_Account::ValidateAccount(const wxString& password, const wxString& host, const wxString& folder,
                                             const wxString& user, int port)
{
    const AccountProblem problem = CheckAccount(password, host, folder, user, port);
    if (problem == AccountProblem::None)
        return true;
    ShowWarning(AccountProblemText(problem));
    return false;
}

void WizardPage_FTP_Account::OnPageChanging(wxWizardEvent& event)
{
    bool pressed_by_page = false;
    if (!BeginPageChange(event, pressed_by_page))
        return;
    CInstaller* installer = wizard->GetInstaller();
    StoreFields();
    auto allow = [&] {
        StopDetectionTimer();
        if (pressed_by_page)
            EnableWizardButtons(true);
        event.Skip();
    };
    auto veto = [&] {
        event.Veto();
        // A Next of the page's own that does not go through leaves the page usable.
        if (pressed_by_page && !IsWaiting())
            ResetPage();
    };

    if (installer->GetInstallMode() == kInstallConfigure || !event.GetDirection()) {
        allow();
        return;
    }
    if (!ValidateAccount(installer->GetFTPPassword(), installer->GetFTPHost(), installer->GetFTPDir(),
                         installer->GetFTPUser(), installer->GetFTPPort())) {
        veto();
        return;
    }
    const CInstallTargetSettings now(*installer);
    if (AccountChanged(saved_target, now)) {
        saved_target = now;
        installer->SetStepFlags(CStepFlags());
        CWorkState state = installer->GetWorkState();
        state.clash_accepted = false;
        state.network_check_passed = false;
        state.server_probed = false;
        installer->SetWorkState(state);
        check_passed = false;
        installer->NewWorkDirName();
        check_started = false;
        detection_timed_out = false;
        panel->step_label->SetLabel(_("Please wait: Removing temporary installation files"));
        // The roll-back locks the page like a check; its end starts the check.
        Lock(Waiting::Rollback);
        installer->StartRollback(TaskListener());
        event.Veto();
        return;
    }
    if (StartCheck())
        allow();
    else
        event.Veto();
}

bool WizardPage_FTP_Account::StartCheck()
{
    CInstaller* installer = wizard->GetInstaller();
    SyncPassed();
    if (check_started || detection_timed_out || installer->GetWorkState().network_check_passed)
        return true;
    check_started = true;
    panel->step_label->SetLabel(_("Please wait: Checking network settings"));
    check_passed = false;
    web_found = false;
    result_received = false;
    Lock(Waiting::Check);
    RestartDetectionTimer();
    installer->StartNetworkCheck(TaskListener());
    return false;
}

void WizardPage_FTP_Account::OnStepEvent(CStepEvent& event)
{
    if (!Acts(event) || !WaitsFor(Waiting::Check))
        return;
    RestartWatchdog();
    panel->step_label->SetLabel(CheckStepLabel(event.step));
}

void WizardPage_FTP_Account::OnStateEvent(CStateEvent& event)
{
    if (!Acts(event))
        return;
    CInstaller* installer = wizard->GetInstaller();
    if (event.code == kStateAccountRollbackEnded && WaitsFor(Waiting::Rollback)) {
        EndRun();
        if (!StartCheck())
            return;
        // Nothing to check (cannot happen after a change of account): the page opens again.
        ResetPage();
        return;
    }
    if (event.code == kStateWebServerFound && WaitsFor(Waiting::Check)) {
        SyncPassed();
        installer->Log(web_found ? "HTTP settings detection callback - success.\n"
                                 : "HTTP settings detection callback - failed.\n");
        StopDetectionTimer();
        EndRun();
        EndBusy();
        ShowPutBackNote(this, *installer);
        if (Closing() || !PageShown())
            return;
        PressNext();
    }
}

void WizardPage_FTP_Account::OnTimer(wxTimerEvent& event)
{
    (void)event;
    if (!WaitsFor(Waiting::Check) || Closing() || !PageShown()) {
        detection_timer.Stop();
        return;
    }
    SyncPassed();
    CInstaller* installer = wizard->GetInstaller();
    if (!installer->GetWorkState().network_check_passed) {
        RestartDetectionTimer();
        return;
    }
    detection_timer.Stop();
    detection_timed_out = true;
    if (result_received)
        return;  // the result is on its way
    installer->Log("HTTP settings detection timed out.\n");
    EndRun();
    installer->StopTask();
    EndBusy();
    PressNext();
}

wxString WizardPage_FTP_Account::NoAnswerLogLine() const
{
    return WaitsFor(Waiting::Rollback) ? "Removing temporary installation files: no answer in time.\n"
                                       : "Network check: no answer in time.\n";
}

wxString WizardPage_FTP_Account::NoAnswerWarningText() const
{
    return CheckFailureWarning(NoAnswerWarning());
}

void WizardPage_FTP_Account::OnWaitGivenUp()
{
    StopDetectionTimer();
    check_started = false;
}

void WizardPage_FTP_Account::OnMessageEvent(CMessageEvent& event)
{
    if (!Acts(event) || !WaitsFor(Waiting::Check))
        return;
    if (detection_timed_out)
        return;
    CInstaller* installer = wizard->GetInstaller();
    EndRun();
    StopDetectionTimer();
    EndBusy();
    ShowPutBackNote(this, *installer);
    if (Closing() || !PageShown()) {
        check_started = false;
        if (!Closing())
            ResetPage();
        return;
    }
    if (event.text != kClashToken) {
        ShowWarning(CheckFailureWarning(event.text));
        if (!Closing()) {
            ResetPage();
            if (FieldToCorrect(event.code) == AccountField::Password) {
                panel->password->SetFocus();
                panel->password->SelectAll();
            }
        }
        check_started = false;
        return;
    }
    const wxString question = ClashQuestion(installer->GetPackageFolderName());
    wxMessageDialog box(this, question, installer->GetSetupCaption(), wxYES_NO | wxICON_QUESTION);
    const int answer = box.ShowModal();
    check_started = false;
    if (Closing() || !PageShown())
        return;
    if (answer == wxID_YES) {
        CWorkState state = installer->GetWorkState();
        state.clash_accepted = true;
        installer->SetWorkState(state);
        check_passed = false;
        result_received = false;
        Lock(Waiting::Check);
        RestartDetectionTimer();
        installer->StartNetworkCheck(TaskListener());
    } else {
        ResetPage();
    }
}
