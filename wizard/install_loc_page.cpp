/*
 * Builds the install location panel and takes the page through its folder check. The panel holds a
 * header and a box with the description, the Change button, the folder field and Browse;
 * UpdateFolderTexts refills the texts from the package folder name. ResetPage sets whether the
 * field can be edited according to the install mode, refills it from the installer's local folder
 * and unlocks the buttons. OnPageChanging stores the normalised folder, checks it, creates any
 * missing levels and records each one, then vetoes the change and starts the network check in a
 * new adapter run. The check_started flag lets the Next pressed after a successful check go
 * through without the checks running again.
 */
#include "wizard/install_loc_page.h"

#include <vector>

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/package_folder_dialog.h"
#include "engine/installer.h"
#include "engine/installer_log.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "window_base/events.h"
#include "wizard/header_panel.h"
#include "wizard/local_folder.h"
#include "wizard/page_flow.h"
#include "wizard/put_back_note.h"
#include "wizard/wizard.h"

namespace {
const wxWindowID kStaticId = 5105;
}

// ---- Panel --------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(Wizard_Panel_Install_Loc, wxPanel)
    EVT_BUTTON(kInstallLocChangeId, Wizard_Panel_Install_Loc::OnChangeClick)
    EVT_TEXT(kInstallLocFolderId, Wizard_Panel_Install_Loc::OnFolderTextChanged)
    EVT_BUTTON(kInstallLocBrowseId, Wizard_Panel_Install_Loc::OnBrowseClick)
wxEND_EVENT_TABLE()

Wizard_Panel_Install_Loc::Wizard_Panel_Install_Loc(wxWindow* parent, MyWizard* wizard)
    : wxPanel(parent, kInstallLocPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      wizard(wizard)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    // The header texts are fixed here, once, and are not changed again.
    header = new Wizard_Intro_Panel(this, kInstallLocHeaderId, wxDefaultPosition, wxSize(100, 80));
    header->SetTexts(_("Specify Install Location"), _("Where should the files be installed?"));
    sizer->Add(header, 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticLine(this, kStaticId), 0, wxEXPAND | wxALL, 5);

    wxStaticBox* box = new wxStaticBox(this, wxID_ANY, _("Install location on this computer"));
    wxStaticBoxSizer* box_sizer = new wxStaticBoxSizer(box, wxVERTICAL);
    sizer->Add(box_sizer, 0, wxEXPAND | wxALL, 15);

    wxBoxSizer* first_row = new wxBoxSizer(wxHORIZONTAL);
    box_sizer->Add(first_row, 0, wxEXPAND | wxALL, 5);
    // The description and folder label start empty; UpdateFolderTexts fills them each time the
    // page is entered. These controls are children of the static box.
    description = new wxStaticText(box, kStaticId, wxString());
    first_row->Add(description, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    change_button = new wxButton(box, kInstallLocChangeId, _("Change"));
    first_row->Add(change_button, 0, wxALIGN_CENTER_VERTICAL);

    folder_label = new wxStaticText(box, kStaticId, wxString());
    box_sizer->Add(folder_label, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    wxBoxSizer* second_row = new wxBoxSizer(wxHORIZONTAL);
    box_sizer->Add(second_row, 0, wxEXPAND | wxALL, 5);
    // 120 is only the starting width: proportion 1 stretches the field across the row beside
    // Browse.
    folder_field = new wxTextCtrl(box, kInstallLocFolderId, wxString(), wxDefaultPosition, wxSize(120, -1));
    second_row->Add(folder_field, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    browse_button = new wxButton(box, kInstallLocBrowseId, _("Browse"));
    second_row->Add(browse_button, 0, wxALIGN_CENTER_VERTICAL);
}

void Wizard_Panel_Install_Loc::UpdateFolderTexts()
{
    CInstaller* installer = wizard->GetInstaller();
    const package_config* package = wizard->GetPackage();
    // The installer and the package may both be null; then empty names are passed, and Change is
    // offered only when a package allows its folder name to change.
    const CLocationTexts texts =
        LocationTextsFor(installer ? installer->GetPackageFolderName() : wxString(),
                         package ? TextFromBytes(package->get_arch_pack_folder_name()) : wxString(),
                         package && package->folder_name_changeable);
    if (!texts.change_button)
        change_button->Hide();  // once hidden, never shown again
    description->SetLabel(texts.description);
    folder_label->SetLabel(texts.folder_label);
    // New label texts can change their widths, so the box's rows are laid out again.
    Layout();
}

void Wizard_Panel_Install_Loc::OnChangeClick(wxCommandEvent& event)
{
    // The dialog runs only when there is an installer, but the texts are refreshed either way.
    if (CInstaller* installer = wizard->GetInstaller())
        ChangePackageFolderName(this, *installer);
    UpdateFolderTexts();
    event.Skip();
}

void Wizard_Panel_Install_Loc::OnFolderTextChanged(wxCommandEvent& event)
{
    // This event also fires on SetValue from Browse, but not on ChangeValue in ResetPage, which
    // sets Next itself.
    wizard->GetNextButton()->Enable(!folder_field->GetValue().empty());
    event.Skip();
}

void Wizard_Panel_Install_Loc::OnBrowseClick(wxCommandEvent& event)
{
    // The folder dialog opens with the toolkit's default prompt and no starting path.
    wxDirDialog dialog(this, wxDirSelectorPromptStr, wxString(), wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() == wxID_OK)
        folder_field->SetValue(dialog.GetPath());
    event.Skip();
}

// ---- Page ---------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(WizardPage_Install_Loc, CFlowPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_Install_Loc::OnPageChanged)
    EVT_WIZARD_PAGE_SHOWN(wxID_ANY, WizardPage_Install_Loc::OnPageShown)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_Install_Loc::OnPageChanging)
    EVT_INSTALLER_STATE(WizardPage_Install_Loc::OnStateEvent)
    EVT_INSTALLER_MESSAGE(WizardPage_Install_Loc::OnMessageEvent)
wxEND_EVENT_TABLE()

WizardPage_Install_Loc::WizardPage_Install_Loc(MyWizard* owner)
    : CFlowPage(owner, PageId::InstallLoc), adapter(this)
{
    adapter.EndRun();  // no check is awaited until Next starts one
    panel = new Wizard_Panel_Install_Loc(this, owner);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    SetSizer(sizer);
    // The page's size is fitted to the panel's laid-out controls.
    sizer->Fit(this);
}

WizardPage_Install_Loc::~WizardPage_Install_Loc()
{
    adapter.Detach();
}

void WizardPage_Install_Loc::ResetPage()
{
    CInstaller* installer = wizard->GetInstaller();
    const InstallMode mode = installer ? installer->GetInstallMode() : kInstallFresh;
    wxTextCtrl* field = panel->folder_field;
    // Continue, uninstall and configure keep the installer's folder read-only; only the other
    // modes let the user edit it.
    if (mode == kInstallContinue || mode == kInstallUninstall || mode == kInstallConfigure) {
        field->SetEditable(false);
        field->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    } else {
        field->SetEditable(true);
        field->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    }
    field->Refresh();
    // With the flag cleared, the next Next checks the folder again from the start.
    check_started = false;
    adapter.EndRun();  // a check still running is given up
    field->ChangeValue(installer ? installer->GetLocalDir() : wxString());
    wizard->GetBackButton()->Enable();
    wizard->GetCancelButton()->Enable();
    // ChangeValue sends no text event, so Next is set here: enabled only when the field is not
    // empty.
    wizard->GetNextButton()->Enable(!field->GetValue().empty());
}

void WizardPage_Install_Loc::OnPageChanged(wxWizardEvent& event)
{
    ResetPage();
    panel->UpdateFolderTexts();
    event.Skip();
}

void WizardPage_Install_Loc::OnPageShown(wxWizardEvent& event)
{
    // The caret goes to the end of the field, ready for the user to extend the path.
    panel->folder_field->SetFocus();
    panel->folder_field->SetInsertionPointEnd();
    event.Skip();
}

void WizardPage_Install_Loc::Warn(const wxString& text)
{
    CInstaller* installer = wizard->GetInstaller();
    // Without an installer, the box has an empty caption.
    wxMessageDialog box(this, text, installer ? installer->GetSetupCaption() : wxString(), wxOK | wxICON_WARNING);
    box.ShowModal();
}

void WizardPage_Install_Loc::OnPageChanging(wxWizardEvent& event)
{
    CInstaller* installer = wizard->GetInstaller();
    // Without an installer there is nothing to check, so the change is allowed.
    if (!installer) {
        event.Skip();
        return;
    }
    const wxString folder = NormaliseInstallFolder(panel->folder_field->GetValue());
    const wxString before = installer->GetLocalDir();
    // The folder is stored before the direction is checked, so Back also keeps the typed folder.
    installer->SetLocalDir(folder);

    if (!event.GetDirection()) {
        event.Skip();
        return;
    }
    // A continued install with no work path gets a work folder name; this happens only when going
    // forward.
    if (installer->GetInstallMode() == kInstallContinue && installer->GetWorkPath(false).empty())
        installer->NewWorkDirName();
    // The flag is set only once a check has started, so the Next that OnStateEvent presses after a
    // successful check passes here unchecked.
    if (check_started) {
        event.Skip();
        return;
    }
    if (!IsAbsoluteFolder(folder)) {
        Warn(_("Please enter an absolute path."));
        event.Veto();
        return;
    }
    // The application is extracted into this folder: never into the root of the file system.
    if (IsRootFolder(folder)) {
        Warn(_("Please choose a folder other than the root folder."));
        event.Veto();
        return;
    }
    if (!wxDirExists(folder)) {
        wxMessageDialog question(this,
                                 wxString::Format(_("%s does not exist.\n"), folder) +
                                     _("Would you like to create this folder?"),
                                 installer->GetSetupCaption(), wxYES_NO | wxICON_QUESTION);
        if (question.ShowModal() != wxID_YES) {
            event.Veto();
            return;
        }
        std::vector<wxString> created;
        wxString failed_prefix, error_text;
        // The folders created are recorded even when a deeper level fails, so a partial creation
        // can still be rolled back.
        const bool ok = CreateFolderPath(folder, created, failed_prefix, error_text);
        // The folders made here belong to this installation: the roll-back removes them (when
        // empty), deepest first.
        for (const wxString& path : created) {
            CCreatedItem item;
            item.target = CInstallTargetSettings(*installer);
            item.target.remote = false;
            item.target.local_dir.clear();  // the path is absolute
            item.path = path;
            item.folder = true;
            installer->AddCreatedItem(item);
        }
        if (!ok) {
            const wxString text = _("Unable to create folder:\n") + failed_prefix + "\n" + error_text;
            installer->Log("MKDIR failed:\n" + text + "\n");
            Warn(text + "\n\n" + _("Please check settings then click Next to try again."));
            event.Veto();
            return;
        }
    }
    check_started = true;
    // A new work folder name is made only when the folder differs from the stored one; typing the
    // same folder again keeps the old name.
    if (before != folder)
        installer->NewWorkDirName();
    // Back, Next and Cancel stay disabled until the check reports, so the user cannot leave or
    // cancel during the check.
    wizard->GetNextButton()->Disable();
    wizard->GetBackButton()->Disable();
    wizard->GetCancelButton()->Disable();
    event.Veto();
    // The new run starts before the check, so the check's results are not treated as late.
    adapter.NewRun();
    installer->StartNetworkCheck(&adapter);
}

bool WizardPage_Install_Loc::AcceptsResult(const wxEvent& event) const
{
    return !adapter.IsLate(event) && wizard->GetCurrentPage() == this && !wizard->rollback_started && wizard->IsModal();
}

void WizardPage_Install_Loc::OnStateEvent(CStateEvent& event)
{
    // Only the web-server-found state ends the check successfully; other state codes are ignored,
    // and the run continues.
    if (event.code != kStateWebServerFound || !AcceptsResult(event))
        return;
    // Ending the run first makes any second result late, so it is ignored.
    adapter.EndRun();
    ShowPutBackNote(this, *wizard->GetInstaller());
    wizard->GetNextButton()->Enable();
    wizard->GetBackButton()->Enable();
    wizard->GetCancelButton()->Enable();
    // The box's own loop may have seen the wizard go on or close.
    if (wizard->GetCurrentPage() != this || wizard->rollback_started || !wizard->IsModal())
        return;
    // The simulated Next reaches OnPageChanging with check_started set and goes through.
    wizard->SimulateNextClick();
}

void WizardPage_Install_Loc::OnMessageEvent(CMessageEvent& event)
{
    if (!AcceptsResult(event))
        return;
    adapter.EndRun();
    ShowPutBackNote(this, *wizard->GetInstaller());
    Warn(event.text + "\n\n" + _("Please check settings then click Next to try again."));
    // The reset unlocks the buttons and clears check_started, so the corrected folder is checked
    // anew.
    ResetPage();
}
