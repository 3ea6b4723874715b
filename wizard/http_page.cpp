/*
 * Builds the web server page's panel and runs its server test from the GUI thread. The panel holds
 * a header, a globe heading, the instructions, the URL field with its "not running" check box, and
 * a status line. ResetPage refills all of these whenever the page is entered. On leaving,
 * OnPageChanging stores the normalised address and passes the inputs to DecideWebNext, which lets
 * the change through, warns, or starts the test with Next vetoed. Listener slots on the worker
 * thread only post events; once a probe completes, the page presses Next itself, and that Next is
 * let through.
 */
#include "wizard/http_page.h"

#include <chrono>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/http_auth_dialog.h"
#include "engine/installer.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "window_base/events.h"
#include "window_base/listener_events.h"
#include "wizard/header_panel.h"
#include "wizard/page_flow.h"
#include "wizard/wizard.h"

#include "res/globe.xpm"

namespace {

// Window id for the HTTP login dialog, which opens when the test reports that the server asks for
// a login.
const int kLoginDialogId = 10022;

}  // namespace

wxBitmap GetHttpPageBitmap(const wxString& name)
{
    if (name == "globe.xpm")
        return wxBitmap(globe_xpm);
    return wxNullBitmap;
}

// ---- the panel ----

wxBEGIN_EVENT_TABLE(Wizard_Panel_HTTP, wxPanel)
    EVT_CHECKBOX(kHttpNotRunningId, Wizard_Panel_HTTP::OnNotRunningClick)
wxEND_EVENT_TABLE()

Wizard_Panel_HTTP::Wizard_Panel_HTTP(WizardPage_HTTP* page)
    : wxPanel(page, kHttpPanelId, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxNO_BORDER)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    header = new Wizard_Intro_Panel(this, kHttpHeaderId);
    top->Add(header, 0, wxEXPAND);
    top->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND);

    wxBoxSizer* heading = new wxBoxSizer(wxHORIZONTAL);
    top->Add(heading, 0, wxLEFT | wxTOP, 10);
    // The heading sizer already has a 10-pixel left border, so a border of 70 - 10 here puts the
    // globe 70 pixels in, the same indent the URL grid gets.
    heading->Add(new wxStaticBitmap(this, wxID_STATIC, GetHttpPageBitmap("globe.xpm")), 0,
                 wxALIGN_CENTER_VERTICAL | wxLEFT, 70 - 10);
    heading->Add(new wxStaticText(this, wxID_STATIC, _("This installer needs a web server for some tasks")), 0,
                 wxALIGN_CENTER_VERTICAL | wxLEFT, 10);

    instructions = new wxStaticText(this, wxID_STATIC, _("Instructions"));
    top->Add(instructions, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->AddSpacer(10);

    // Two columns: the label and the field in the first row, then a 5 x 5 spacer under the label
    // so the check box lines up under the field.
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
    top->Add(grid, 0, wxLEFT, 70);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Install location URL:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    url_field = new wxTextCtrl(this, kHttpUrlId, wxString(), wxDefaultPosition, wxSize(280, -1));
    grid->Add(url_field, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(5, 5);
    not_running = new wxCheckBox(this, kHttpNotRunningId, _("My web server is not running yet"));
    // Unchecked at the start, so the URL field starts enabled, in line with OnNotRunningClick.
    not_running->SetValue(false);
    grid->Add(not_running, 0, wxALL, 5);

    // Placeholder only: ResetPage empties this label and step events fill it with the counter's
    // text.
    status_label = new wxStaticText(this, wxID_STATIC, _("Action being carried out by page"));
    top->Add(status_label, 0, wxEXPAND | wxALL, 10);
}

void Wizard_Panel_HTTP::SetHeaderTexts(const wxString& title, const wxString& subtitle)
{
    header->SetTexts(title, subtitle);
}

void Wizard_Panel_HTTP::OnNotRunningClick(wxCommandEvent& event)
{
    // Only the field's enabled state changes; its text is kept, and OnPageChanging still reads and
    // stores it.
    url_field->Enable(!not_running->GetValue());
    event.Skip();
}

// ---- the page ----

wxBEGIN_EVENT_TABLE(WizardPage_HTTP, CTaskWaitPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_HTTP::OnPageChanged)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_HTTP::OnPageChanging)
    EVT_INSTALLER_STATE(WizardPage_HTTP::OnStateEvent)
    EVT_INSTALLER_STEP(WizardPage_HTTP::OnStepEvent)
    EVT_INSTALLER_MESSAGE(WizardPage_HTTP::OnMessageEvent)
wxEND_EVENT_TABLE()

WizardPage_HTTP::WizardPage_HTTP(MyWizard* wizard) : CTaskWaitPage(wizard, PageId::Http)
{
    SetName("page_http");
    panel = new Wizard_Panel_HTTP(this);
    // The panel's creation size is only a starting size: the page asks for what its controls need.
    panel->SetMinSize(wxDefaultSize);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    SetSizer(sizer);
}

WizardPage_HTTP::~WizardPage_HTTP()
{
    Release();
}

// ---- listener slots (worker thread) ----

void WizardPage_HTTP::OnStep(int code)
{
    // Runs on the task's thread, so no control is touched here; the step code reaches the GUI
    // thread inside a posted event.
    CStepEvent event(kStepEventId, code);
    Post(event);
}

void WizardPage_HTTP::OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index)
{
    CMessageEvent event(kMessageEventId, code, help_index, text);
    event.offer_send_log = offer_send_log;
    event.retry_mode = retry_mode;
    Post(event);
}

void WizardPage_HTTP::OnWebServerFound(bool)
{
    // The found flag is ignored: the report only counts as a sign of life for the wait.
    Sign();
}

// ---- GUI thread ----

void WizardPage_HTTP::SetFieldsEditable(bool editable)
{
    // SetEditable keeps the text selectable, while the button-face background makes the field look
    // read-only; Refresh repaints it with the new colour.
    panel->url_field->SetEditable(editable);
    panel->url_field->SetBackgroundColour(
        wxSystemSettings::GetColour(editable ? wxSYS_COLOUR_WINDOW : wxSYS_COLOUR_BTNFACE));
    panel->url_field->Refresh();
    // The check box is locked with the field, so its handler cannot re-enable a locked field.
    panel->not_running->Enable(editable);
}

void WizardPage_HTTP::ResetPage()
{
    CInstaller* installer = wizard->GetInstaller();
    // Any test still in flight is given up, so its later events fail Acts and do nothing.
    EndRun();
    DropPressedNext();
    panel->instructions->SetLabel(
        WebInstructions(installer->IsRemote(), installer->GetFTPDir(), installer->GetLocalDir()));
    SetFieldsEditable(true);
    EndBusy();
    if (installer->GetInstallMode() == kInstallContinue && !wizard->previous_target.GetHTTPURL().empty())
        SetFieldsEditable(false);
    panel->status_label->SetLabel(wxString());
    // The installer reports to this page's listener from now on.
    installer->SetListener(TaskListener());
    // ChangeValue sends no text event, so refilling the field triggers no handler.
    panel->url_field->ChangeValue(installer->GetHTTPURL());
    EnableWizardButtons(true);
    if (installer->IsRemote())
        panel->SetHeaderTexts(_("Web Server Settings"), _("Please enter the URL corresponding to the install location"));
    else
        panel->SetHeaderTexts(_("Local Web Server Settings"),
                              _("Please enter the URL corresponding to the local install folder"));
    // The label texts and their lengths change with the instructions and headings, so the panel is
    // laid out again.
    panel->Layout();
}

void WizardPage_HTTP::OnPageChanged(wxWizardEvent& event)
{
    ResetPage();
    event.Skip();
}

void WizardPage_HTTP::OnPageChanging(wxWizardEvent& event)
{
    bool pressed_by_page = false;
    // When BeginPageChange declines, the handler leaves the event as BeginPageChange left it.
    if (!BeginPageChange(event, pressed_by_page))
        return;
    CInstaller* installer = wizard->GetInstaller();
    const wxString url = NormaliseWebAddress(panel->url_field->GetValue());
    const wxString old = installer->GetHTTPURL();
    // The address is stored before the direction is checked, so going Back also keeps what the
    // user typed.
    installer->SetHTTPURL(url);
    if (!event.GetDirection()) {
        event.Skip();
        return;
    }
    if (pressed_by_page) {
        // The page's own Next after a passed server test.
        EnableWizardButtons(true);
        event.Skip();
        return;
    }
    const InstallMode mode = installer->GetInstallMode();
    const bool use = !panel->not_running->GetValue();
    // The question is asked only when the box is ticked and web tasks are still enabled. Cancel
    // vetoes the change, though the address is already stored.
    if (!use && installer->IsHTTPEnabled()) {
        const wxString package_name =
            wizard->GetPackage() ? TextFromBytes(wizard->GetPackage()->get_package_name()) : wxString();
        wxMessageDialog box(this, NotRunningQuestion(package_name), installer->GetSetupCaption(),
                            wxOK | wxCANCEL | wxICON_INFORMATION);
        if (box.ShowModal() != wxID_OK) {
            event.Veto();
            return;
        }
    }
    installer->SetHTTPEnabled(use);

    CWebNextInputs in;
    in.use = use;
    in.url = url;
    in.old_url = old;
    in.mode = mode;
    in.uploaded = installer->GetStepFlags().package_uploaded;
    in.verified = installer->GetStepFlags().product_verified;
    in.server_probed = installer->GetWorkState().server_probed;
    const CWebNextDecision decision = DecideWebNext(in);
    // With a new address, the post-install script and product configuration flags and the probed
    // mark are cleared, so nothing recorded for the old address counts for the new one.
    if (decision.address_changed) {
        CStepFlags flags = installer->GetStepFlags();
        flags.post_install_script = false;
        flags.product_configured = false;
        installer->SetStepFlags(flags);
        CWorkState state = installer->GetWorkState();
        state.server_probed = false;
        installer->SetWorkState(state);
    }
    switch (decision.action) {
    case WebNextAction::Allow:
        event.Skip();
        return;
    case WebNextAction::WarnInvalidAddress:
        ShowWarning(InvalidAddressWarning());
        event.Veto();
        return;
    case WebNextAction::StartTest:
        break;
    }
    // The page stays while the test runs. The probe is marked incomplete first, so OnStateEvent
    // can tell whether this test's probe finished.
    event.Veto();
    installer->SetProbeComplete(false);
    BeginWait();
    installer->StartServerTest(TaskListener());
}

void WizardPage_HTTP::OnStepEvent(CStepEvent& event)
{
    if (!Acts(event))
        return;
    wxString label;
    // The status line changes only when the counter yields a label for this step.
    if (counter.Step(event.step, label))
        panel->status_label->SetLabel(label);
}

void WizardPage_HTTP::OnStateEvent(CStateEvent& event)
{
    // Only the end of the server test matters here; other state codes are ignored.
    if (!Acts(event) || event.code != kStateServerTested)
        return;
    CInstaller* installer = wizard->GetInstaller();
    EndRun();
    EndBusy();
    // The probed mark stays false, so the next Next starts the test again.
    if (!installer->IsProbeComplete()) {
        installer->Log("Server test: the probe did not finish; the address is not recorded as probed.\n");
        ShowWarning(ProbeIncompleteWarning());
        if (!Closing())
            ResetPage();
        return;
    }
    CWorkState state = installer->GetWorkState();
    state.server_probed = true;
    installer->SetWorkState(state);
    // The page's own Next comes back through OnPageChanging as pressed by the page, and that
    // branch lets it through.
    PressNext();
}

void WizardPage_HTTP::OnMessageEvent(CMessageEvent& event)
{
    if (!Acts(event))
        return;
    CInstaller* installer = wizard->GetInstaller();
    EndRun();
    EndBusy();
    // The text "ACCESS" means the server asks for a login. Any other text is shown as a failure,
    // and the page is reset for correction.
    if (event.text != "ACCESS") {
        ShowWarning(event.text);
        if (!Closing())
            ResetPage();
        return;
    }
    CHTTPAuthDlg login(this, installer, wizard->GetPackage(), false, kLoginDialogId, wxString(), wxDefaultPosition,
                       wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    const bool retry = login.ShowModal() == wxID_OK;
    // The dialog's own loop may have seen the wizard close or move to another page; then nothing
    // more is done.
    if (Closing() || !PageShown())
        return;
    // On cancel the stored credentials stay as they were, but the page is still reset.
    if (retry) {
        installer->SetHTTPUser(login.GetUser());
        installer->SetHTTPPassword(login.GetPassword());
    }
    ResetPage();
    // The queued Next runs the whole page change again: the address is unchanged and not yet
    // probed, so the test starts again, now with the login.
    if (retry)
        wizard->SimulateNextClick();
}

wxString WizardPage_HTTP::NoAnswerLogLine() const
{
    return "Server test: no answer in time.\n";
}

wxString WizardPage_HTTP::NoAnswerWarningText() const
{
    return NoAnswerWarning();
}
