/*
 * Implements the configuration tool dialog. On construction it becomes the installer's listener,
 * lists the package's configuration files and starts a background fetch of their texts. State
 * events end a fetch or save by copying the stored texts into edited_texts and recomputing each
 * row; a failed task's message events raise one retry question. Double-click edits a text locally,
 * Apply saves all texts, Launch opens the web address, and ending records the installation when
 * every file is configured. task_running blocks editing, saving, launching and closing while a
 * task runs.
 */
#include "configurator/configurator.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "configurator/editor.h"
#include "dialogs/http_auth_dialog.h"
#include "engine/config_file_io.h"
#include "engine/error_report.h"
#include "engine/installer.h"
#include "engine/shell_open.h"
#include "engine/state_store.h"
#include "engine/target_settings.h"
#include "package/package_config.h"
#include "transfer/server_text.h"
#include "transfer/text_bytes.h"
#include "window_base/events.h"
#include "window_base/listener_events.h"
#include "wizard/put_back_note.h"

#include "res/driver.xpm"

wxBEGIN_EVENT_TABLE(CConfigurator, wxDialog)
    EVT_INSTALLER_STATE(CConfigurator::OnStateEvent)
    EVT_INSTALLER_MESSAGE(CConfigurator::OnMessageEvent)
    EVT_LIST_ITEM_SELECTED(kConfiguratorListId, CConfigurator::OnListSelectionChanged)
    EVT_LIST_ITEM_DESELECTED(kConfiguratorListId, CConfigurator::OnListSelectionChanged)
    EVT_LIST_ITEM_ACTIVATED(kConfiguratorListId, CConfigurator::OnListItemActivated)
    EVT_BUTTON(kConfiguratorHelpId, CConfigurator::OnHelpClick)
    EVT_BUTTON(kConfiguratorApplyId, CConfigurator::OnApplyClick)
    EVT_BUTTON(kConfiguratorLaunchId, CConfigurator::OnLaunchClick)
    EVT_BUTTON(kConfiguratorCloseId, CConfigurator::OnCloseClick)
    EVT_CHAR_HOOK(CConfigurator::OnCharHook)
    EVT_CLOSE(CConfigurator::OnCloseWindow)
wxEND_EVENT_TABLE()

CConfigurator::CConfigurator(wxWindow* parent, CInstaller* context, package_config* package, wxWindowID id,
                             const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : installer(context), package(package), busy_cursor(this), events(std::make_unique<CListenerEventAdapter>(this)),
      script_recorded(context->GetStepFlags().post_install_script)
{
    // The adapter becomes the listener before any task starts, so the first fetch's events reach
    // this dialog.
    context->SetListener(events.get());
    // Command events stop at this dialog instead of travelling on to a parent window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption.empty() ? wxString(_("Configurator")) : caption, pos, size, style, "dialog");
    CreateControls();
    SetIcon(wxIcon(driver_xpm));
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();

    // The controls stay disabled until the first fetch ends or a failure is answered.
    EnableControls(false);
    StartFetch();
}

CConfigurator::~CConfigurator()
{
    // Tasks are stopped first; the listener is then cleared only when it is still this dialog's
    // adapter, so a listener set elsewhere is left in place.
    StopRunningTask();
    events->Detach();
    if (installer->GetListener() == events.get())
        installer->SetListener(nullptr);
}

void CConfigurator::CreateControls()
{
    top_sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(top_sizer);

    // The band sizes to its texts (a fixed size would cut the hint off).
    wxPanel* banner = new wxPanel(this, kConfiguratorBannerId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    banner->SetBackgroundColour(*wxWHITE);
    top_sizer->Add(banner, 0, wxEXPAND);
    wxBoxSizer* banner_sizer = new wxBoxSizer(wxVERTICAL);
    banner->SetSizer(banner_sizer);
    // The "***" in this label is replaced by the package name further down, through WelcomeText.
    welcome = new wxStaticText(banner, wxID_ANY, _("Welcome to the *** configuration tool"));
    welcome->SetBackgroundColour(*wxWHITE);
    welcome->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Tahoma"));
    banner_sizer->Add(welcome, 0, wxALL, 5);
    wxStaticText* hint = new wxStaticText(
        banner, wxID_ANY, _("Double-click an item below to edit, then click Apply to commit changes"),
        wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    hint->SetBackgroundColour(*wxWHITE);
    banner_sizer->Add(hint, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    top_sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND);
    top_sizer->Add(new wxStaticText(this, wxID_ANY, _("Items to configure")), 0, wxLEFT | wxRIGHT | wxTOP, 5);

    list = new wxListCtrl(this, kConfiguratorListId, wxDefaultPosition, wxSize(-1, 120),
                          wxLC_REPORT | wxLC_SINGLE_SEL);
    top_sizer->Add(list, 1, wxEXPAND | wxALL, 5);

    settings_box = new wxStaticBox(this, wxID_ANY, _("FTP Settings"));
    wxStaticBoxSizer* box_sizer = new wxStaticBoxSizer(settings_box, wxVERTICAL);
    top_sizer->Add(box_sizer, 0, wxEXPAND | wxALL, 5);
    // Three columns: the label, a 5-pixel spacer, then the value; only the value column grows.
    wxFlexGridSizer* grid = new wxFlexGridSizer(3);
    grid->AddGrowableCol(2);
    box_sizer->Add(grid, 0, wxEXPAND | wxALL, 5);
    user_label = new wxStaticText(settings_box, wxID_ANY, _("User:"), wxDefaultPosition, wxSize(100, -1));
    grid->Add(user_label);
    grid->Add(5, 5);
    user_value = new wxStaticText(settings_box, wxID_ANY, _("Static text"));
    grid->Add(user_value, 0, wxEXPAND);
    grid->Add(new wxStaticText(settings_box, wxID_ANY, _("Target:")));
    grid->Add(5, 5);
    target_value = new wxStaticText(settings_box, wxID_ANY, _("myServer"));
    grid->Add(target_value, 0, wxEXPAND);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    top_sizer->Add(buttons, 0, wxEXPAND | wxALL, 5);
    buttons->Add(new wxButton(this, kConfiguratorHelpId, _("Help")), 0, wxRIGHT, 5);
    apply_button = new wxButton(this, kConfiguratorApplyId, _("Apply"));
    buttons->Add(apply_button, 0, wxRIGHT, 5);
    launch_button = new wxButton(this, kConfiguratorLaunchId, _("Launch"));
    buttons->Add(launch_button, 0, wxRIGHT, 5);
    buttons->AddStretchSpacer();
    close_button = new wxButton(this, kConfiguratorCloseId, _("Close"));
    buttons->Add(close_button);

    SetTitle(GetToolCaption());
    welcome->SetLabel(WelcomeText(welcome->GetLabel(), DisplayTextFromBytes(package->get_package_name())));
    list->InsertColumn(0, _("Item"), wxLIST_FORMAT_LEFT);
    list->InsertColumn(1, _("State"), wxLIST_FORMAT_LEFT);
    FillList();

    // A remote install shows the FTP user and the FTP address; a local one hides the user row and
    // shows the install folder instead.
    const CInstallTargetSettings target(*installer);
    if (installer->IsRemote()) {
        user_value->SetLabel(installer->GetFTPUser());
        target_value->SetLabel(target.GetFTPDisplayURL());
    } else {
        user_label->Hide();
        user_value->Hide();
        target_value->SetLabel(target.GetLocalDir());
        settings_box->SetLabel(_("Install Folder"));
    }
    Layout();
    // edited_texts gets one entry per configuration file, and its size bounds the index in every
    // later loop; the empty texts stand until the fetch fills them.
    edited_texts.assign(package->config_files.size(), wxString());
    SetAllStates(ConfigItemState::Downloading);
}

wxString CConfigurator::GetToolCaption() const
{
    return DisplayTextFromBytes(package->get_package_name()) + " " + _("Configuration");
}

void CConfigurator::FillList()
{
    // Rows are inserted in package order, so row i stays config_files[i] for the whole dialog.
    list->DeleteAllItems();
    for (size_t i = 0; i < package->config_files.size(); ++i)
        list->InsertItem(static_cast<long>(i), ConfigItemLabel(package->config_files[i].first));
}

void CConfigurator::SetItemState(size_t row, const wxString& text)
{
    list->SetItem(static_cast<long>(row), 1, text);
    // The state column is resized after each change, so a longer state text is not cut off.
    list->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
}

void CConfigurator::SetAllStates(ConfigItemState state)
{
    for (size_t i = 0; i < package->config_files.size(); ++i)
        SetItemState(i, ConfigItemStateText(state));
}

wxString CConfigurator::ItemStateText(size_t i) const
{
    return list->GetItemText(static_cast<long>(i), 1);
}

bool CConfigurator::IsUnsaved(size_t i) const
{
    // An index past edited_texts counts as saved.
    return i < edited_texts.size() && edited_texts[i] != DisplayTextFromBytes(package->config_files[i].second);
}

bool CConfigurator::AnyUnsaved() const
{
    for (size_t i = 0; i < edited_texts.size(); ++i)
        if (IsUnsaved(i))
            return true;
    return false;
}

bool CConfigurator::IsConfigured(size_t i) const
{
    // Compares the stored bytes, not the edited text: an unsaved edit does not make a file
    // configured.
    return i < package->config_files.size() &&
           IsConfiguredText(package->config_files[i].second, package->config_file_digests, i);
}

void CConfigurator::UpdateStates()
{
    // Recomputes each row from its edited text, its stored bytes and its digest, so it never shows
    // downloading or saving.
    for (size_t i = 0; i < edited_texts.size(); ++i)
        SetItemState(i, ConfigItemStateText(IdleItemState(edited_texts[i], package->config_files[i].second,
                                                          package->config_file_digests, i)));
    list->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    list->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
}

void CConfigurator::EnableControls(bool enable)
{
    list->Enable(enable);
    close_button->Enable(enable);
    apply_button->Enable(enable);
    // Launch stays disabled whenever the other controls are; otherwise it needs a launch page,
    // HTTP enabled and a web address.
    bool launch = false;
    if (enable) {
        const CInstallTargetSettings target(*installer);
        launch = LaunchAllowed(TextFromBytes(package->get_launch_page()), installer->IsHTTPEnabled(),
                               target.GetHTTPURL());
    }
    launch_button->Enable(launch);
}

void CConfigurator::StartFetch()
{
    // Events queued before this call now count as late and are dropped. asked is reset so that the
    // new task may raise one question.
    events->NewRun();
    asked = false;
    task_running = true;
    busy_cursor.Begin();
    installer->StartRetrieveConfigFiles();
}

void CConfigurator::SaveAll()
{
    // Every row shows saving and the controls stay disabled until a state or message event
    // reports; the installer receives a copy of the texts.
    SetAllStates(ConfigItemState::Saving);
    EnableControls(false);
    events->NewRun();
    asked = false;
    task_running = true;
    busy_cursor.Begin();
    installer->StartSaveConfigFiles(std::vector<wxString>(edited_texts));
}

void CConfigurator::StopRunningTask()
{
    // The tasks of this dialog never wait for an answer, so each stop returns promptly.
    for (int left = 16; left > 0 && installer->TaskCount() > 0; --left)
        installer->StopTask();
    // At most 16 stop requests are sent, and task_running is cleared even if tasks remain after
    // them.
    task_running = false;
}

void CConfigurator::ReturnToIdle()
{
    UpdateStates();
    EnableControls(true);
}

// Events ---------------------------------------------------------------------------------------

void CConfigurator::OnStateEvent(CStateEvent& event)
{
    // Events from an earlier or ended run are dropped first; of the rest, only the end of a fetch
    // or of a save matters here.
    if (events->IsLate(event))
        return;
    if (event.code != kStateConfigRetrieved && event.code != kStateConfigSaved)
        return;
    // Either ending closes the busy level that StartFetch or SaveAll opened.
    task_running = false;
    busy_cursor.End();

    // The rows show the outcome before any reply box opens over them.
    for (size_t i = 0; i < edited_texts.size(); ++i)
        edited_texts[i] = DisplayTextFromBytes(package->config_files[i].second);
    UpdateStates();
    ShowPutBackNote(this, *installer);
    const wxString reply_text = ServerReplyText(event.text);
    if (!reply_text.empty()) {
        wxMessageDialog reply(this, reply_text, installer->GetSetupCaption(), wxOK | wxICON_NONE);
        reply.ShowModal();
    }
    if (event.code == kStateConfigSaved) {
        const std::string script = package->get_post_install_script();
        // Example: take a script marked interactive and run after save, with HTTP on and
        // script_recorded still false. It is opened in the browser, the step flag is set, and the
        // record is written once.
        const CAfterSave after =
            AfterSave(!script.empty(), package->post_install_interactive, package->run_script_after_save,
                      installer->IsHTTPEnabled(), installer->GetStepFlags().post_install_script, script_recorded);
        if (after.open_script)
            OpenAddress(InteractiveScriptAddress(installer->GetHTTPURL(), installer->GetPackageFolderName(),
                                                 TextFromBytes(script), installer->GetLocaleName()));
        if (after.script_ran) {
            CStepFlags flags = installer->GetStepFlags();
            flags.post_install_script = true;
            installer->SetStepFlags(flags);
        }
        if (after.save_record) {
            CInstallStateStore store(installer, package);
            // After a successful write, script_recorded keeps later saves from writing the record
            // again.
            if (store.SaveInstallation())
                script_recorded = true;
            else
                installer->Log("Configurator :: the installation record could not be written.\n");
        }
    }
    // A close that waited on this save ends now; EndModal still checks that every file is
    // configured before recording.
    if (closing_after_save) {
        EndModal(wxID_OK);
        return;
    }
    EnableControls(true);
    // After a save, Launch runs when its own question started the save; otherwise the Launch
    // button takes the focus.
    if (event.code == kStateConfigSaved) {
        if (launch_after_save)
            Launch();
        else
            launch_button->SetFocus();
    }
}

void CConfigurator::OnMessageEvent(CMessageEvent& event)
{
    // One question for each failed task: the task may report one message per file.
    if (events->IsLate(event) || asked)
        return;
    // asked stays true until the next StartFetch or SaveAll, so further messages from the failed
    // task are ignored.
    asked = true;
    StopRunningTask();
    ShowPutBackNote(this, *installer);

    // A refused login asks for the FTP password again, and any other failure asks whether to
    // retry; refusing either ends the tool as cancelled.
    if (event.code == kMessageRetrieveLoginRefused || event.code == kMessageSaveLoginRefused) {
        if (!AskFTPPassword()) {
            EndModal(wxID_CANCEL);
            return;
        }
    } else {
        wxMessageDialog question(this, event.text + "\n\n" + _("Retry?"), GetToolCaption(),
                                 wxYES_NO | wxICON_EXCLAMATION);
        if (question.ShowModal() != wxID_YES) {
            EndModal(wxID_CANCEL);
            return;
        }
    }

    // The failed task's busy level stays open across the retry.
    busy_cursor.End();
    // Fetch failures fetch again, save and script failures save every text again, and any other
    // message returns the dialog to idle.
    switch (event.code) {
    case kMessageConfigRetrieve:
    case kMessageRetrieveLoginRefused:
        StartFetch();
        break;
    case kMessageConfigSave:
    case kMessageSaveLoginRefused:
    case kMessageLoaderOrScript:  // the post-install script after a save: save and run it again
        SaveAll();
        break;
    default:
        ReturnToIdle();
        break;
    }
}

bool CConfigurator::AskFTPPassword()
{
    CHTTPAuthDlg login(this, installer, package, true, kConfiguratorLoginDialogId, wxString(), wxDefaultPosition,
                       wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    // A cancelled login leaves the password unchanged and returns false, which ends the tool.
    if (login.ShowModal() != wxID_OK)
        return false;
    installer->SetFTPPassword(login.GetPassword());
    return true;
}

void CConfigurator::OnListSelectionChanged(wxListEvent& event)
{
    EnableControls(true);
    event.Skip();
}

void CConfigurator::OnListItemActivated(wxListEvent& event)
{
    // A negative index means no row was activated.
    if (event.GetIndex() >= 0)
        EditItem(static_cast<size_t>(event.GetIndex()));
    event.Skip();
}

void CConfigurator::EditItem(size_t i)
{
    // No editing while a task runs, and only rows that edited_texts covers can be edited.
    if (task_running || i >= edited_texts.size())
        return;
    {
        // The editor lives in its own scope, so it is destroyed before the rows are updated.
        CEditor editor(this, kEditorDialogId, _("Editor"), wxDefaultPosition, wxSize(800, 500),
                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxCLIP_CHILDREN);
        editor.SetValue(edited_texts[i]);
        // Only OK keeps the edit, and the merge keeps the line ends of the text before the edit.
        if (editor.ShowModal() == wxID_OK)
            edited_texts[i] = MergeEditorText(edited_texts[i], editor.GetValue());
    }
    UpdateStates();
    apply_button->SetFocus();
    EnableControls(true);
    if (AnyUnsaved())
        apply_button->SetFocus();
}

void CConfigurator::OnHelpClick(wxCommandEvent& event)
{
    OpenAddress(installer->GetHelpURL(kHelpConfigurator));
    event.Skip();
}

void CConfigurator::OnApplyClick(wxCommandEvent& event)
{
    if (!task_running) {
        // A save started from Apply never launches afterwards.
        launch_after_save = false;
        SaveAll();
    }
    event.Skip();
}

void CConfigurator::OnLaunchClick(wxCommandEvent& event)
{
    if (!task_running) {
        // Cleared here; Launch's own save question sets it again when the user chooses to save
        // first.
        launch_after_save = false;
        Launch();
    }
    event.Skip();
}

void CConfigurator::Launch()
{
    // With unsaved texts, yes starts a save and returns, and OnStateEvent calls Launch again once
    // that save succeeds. No launches with the stored texts.
    if (AnyUnsaved()) {
        wxMessageDialog question(this,
                                 wxString(_("A configuration file has not been saved to the server.\n")) +
                                     _("Save file before launch?"),
                                 installer->GetSetupCaption(), wxYES_NO | wxICON_QUESTION);
        if (question.ShowModal() == wxID_YES) {
            launch_after_save = true;
            SaveAll();
            return;
        }
    }
    const CInstallTargetSettings target(*installer);
    const wxString address = LaunchAddress(target.GetHTTPURL(), installer->GetPackageFolderName(),
                                           TextFromBytes(package->get_launch_page()));
    // An empty web address yields an empty address, and then nothing is opened.
    if (!address.empty())
        OpenAddress(address);
}

void CConfigurator::OnCloseClick(wxCommandEvent& event)
{
    if (!task_running)
        CloseTool();
    event.Skip();
}

void CConfigurator::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    // Escape takes the Close button's road, and only when Close could be pressed: never while a
    // task runs. (The dialog has no Cancel button that the toolkit could press for it.)
    if (!task_running && close_button->IsEnabled())
        CloseTool();
}

void CConfigurator::OnCloseWindow(wxCloseEvent& event)
{
    // A close that can be vetoed waits while a task runs, and otherwise goes through CloseTool's
    // question. Only a close that cannot be vetoed stops the tasks and ends as cancelled.
    if (task_running && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (event.CanVeto()) {
        event.Veto();
        CloseTool();
        return;
    }
    StopRunningTask();
    EndModal(wxID_CANCEL);
}

void CConfigurator::CloseTool()
{
    // With unsaved edits, yes saves and ends when the save's state event arrives, no ends without
    // saving, and cancel keeps the dialog open.
    if (!edited_texts.empty() && AnyUnsaved()) {
        wxMessageDialog question(this,
                                 wxString(_("A configuration file has been edited locally\nbut not saved to the "
                                            "server.\n\n")) +
                                     _("Apply changes before exiting?"),
                                 GetToolCaption(), wxYES_NO | wxCANCEL | wxICON_QUESTION);
        const int answer = question.ShowModal();
        if (answer == wxID_CANCEL)
            return;
        if (answer == wxID_YES) {
            closing_after_save = true;
            SaveAll();
            return;
        }
    }
    EndModal(wxID_OK);
}

void CConfigurator::EndModal(int code)
{
    // A second call does nothing, since the first call detaches the adapter.
    if (!events->IsAttached())
        return;  // the dialog has ended already
    // Example: with three files of which one still matches its digest, all ends false and no
    // record is written.
    bool all = true;
    for (size_t i = 0; i < edited_texts.size(); ++i)
        if (!IsConfigured(i))
            all = false;
    // Only an end that is not cancelled, with every file configured, sets product_configured and
    // writes the installation record.
    if (code != wxID_CANCEL && all) {
        CStepFlags flags = installer->GetStepFlags();
        flags.product_configured = true;
        installer->SetStepFlags(flags);
        CInstallStateStore store(installer, package);
        if (!store.SaveInstallation())
            installer->Log("Configurator :: the installation record could not be written.\n");
    }
    // What the tasks queued so far is late, and nothing more is queued.
    events->EndRun();
    events->Detach();
    // Outside a modal loop, only the return code is stored.
    if (IsModal())
        wxDialog::EndModal(code);
    else
        SetReturnCode(code);
}

void CConfigurator::OpenAddress(const wxString& address)
{
    DefaultShellOpener().Open(address);
}
