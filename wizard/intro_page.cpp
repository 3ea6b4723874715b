/*
 * The intro page builds a fixed-size banner beside a white panel holding the welcome texts, the
 * mode radio buttons and a list of recorded installations, then trims the choices as it learns
 * what exists. The constructor drops Uninstall, and also Configure when the package has no config
 * files. On the first forward arrival, OnPageChanged reads the state store and fills the list; if
 * it finds nothing to offer, it removes every radio and hides the list. Radio and list events set
 * restore_pending and recompute whether Next is enabled, and GetNext then restores the picked
 * installation once and asks the page flow with the selected mode. Leaving the page writes the
 * mode option and, on a switch into a fresh install, clears the account settings.
 */
#include "wizard/intro_page.h"

#include <vector>

#include <wx/button.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "engine/installer.h"
#include "engine/state_store.h"
#include "package/option_registry.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "wizard/header_panel.h"
#include "wizard/intro_rules.h"
#include "wizard/page_flow.h"
#include "wizard/wizard.h"

namespace {
// The labels and the banner all share this id, and the event table binds none of them, so the id
// never tells these controls apart.
const wxWindowID kStaticId = 5105;
}

// The radios and the list are children of the panel, so their command events travel up through it
// to this page's table.
wxBEGIN_EVENT_TABLE(WizardPage_Intro, CFlowPage)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, WizardPage_Intro::OnPageChanged)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, WizardPage_Intro::OnPageChanging)
    EVT_WIZARD_PAGE_SHOWN(wxID_ANY, WizardPage_Intro::OnPageShown)
    EVT_RADIOBUTTON(kIntroFreshId, WizardPage_Intro::OnSelectionChanged)
    EVT_RADIOBUTTON(kIntroConfigureId, WizardPage_Intro::OnSelectionChanged)
    EVT_RADIOBUTTON(kIntroContinueId, WizardPage_Intro::OnSelectionChanged)
    EVT_RADIOBUTTON(kIntroUninstallId, WizardPage_Intro::OnSelectionChanged)
    EVT_LIST_ITEM_SELECTED(kIntroListId, WizardPage_Intro::OnListSelectionChanged)
    EVT_LIST_ITEM_DESELECTED(kIntroListId, WizardPage_Intro::OnListSelectionChanged)
    EVT_LIST_KEY_DOWN(kIntroListId, WizardPage_Intro::OnListKeyDown)
wxEND_EVENT_TABLE()

WizardPage_Intro::WizardPage_Intro(MyWizard* owner)
    : CFlowPage(owner, PageId::Intro)
{
    CreateControls();
    // Uninstall is removed before the page is ever shown, so SelectedMode never returns
    // kInstallUninstall from this page.
    RemoveRadio(radio_uninstall);
    package_config* package = owner->GetPackage();
    // Configure needs config files to work on, so it goes when there is no package or config_files
    // is empty, before any installation has been read.
    if (!package || package->config_files.empty())
        RemoveRadio(radio_configure);
    // The layout is redone after the removals so that the detached buttons leave no gap, and Fit
    // then sizes the page to what remains.
    radio_sizer->Layout();
    panel_sizer->Layout();
    GetSizer()->Fit(this);
}

void WizardPage_Intro::CreateControls()
{
    package_config* package = wizard->GetPackage();
    // With no package the name is empty, and both texts are formatted with an empty %s.
    const wxString name = package ? TextFromBytes(package->get_package_name()) : wxString();

    // White around the banner too, where the page is taller than the banner.
    SetBackgroundColour(*wxWHITE);
    // The row holds the banner at its fixed size, and the panel takes all the remaining width
    // (proportion 1).
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    // IntroBanner draws with the page's font, and the control is fixed at kBannerWidth by
    // kBannerHeight (164 by 314).
    banner = new wxStaticBitmap(this, kStaticId, IntroBanner(package, GetFont()), wxDefaultPosition,
                                wxSize(kBannerWidth, kBannerHeight), wxBORDER_NONE);
    row->Add(banner, 0);

    panel = new wxPanel(this, kIntroPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    panel->SetBackgroundColour(*wxWHITE);
    row->Add(panel, 1, wxEXPAND | wxALL, 5);
    panel_sizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panel_sizer);

    panel_sizer->Add(5, 10);
    welcome_text = new wxStaticText(panel, kStaticId, wxString::Format(_("Welcome to the %s\nInstallation Wizard."), name));
    // The package's face is mapped to the toolkit's sans-serif family.
    welcome_text->SetFont(wxFont(wxFontInfo(14).Family(wxFONTFAMILY_SWISS)));
    panel_sizer->Add(welcome_text, 0, wxEXPAND | wxLEFT, 10);
    intro_text = new wxStaticText(
        panel, kStaticId,
        wxString::Format(_("This wizard will install %s\nonto your local machine or onto a remote server.\n\n"
                           "Click Next to continue, or Cancel to exit."),
                         name));
    panel_sizer->Add(intro_text, 0, wxEXPAND | wxTOP | wxLEFT, 10);
    panel_sizer->Add(5, 5);

    // The radio sizer is kept as a member so that RemoveRadio can detach buttons from it later.
    radio_sizer = new wxBoxSizer(wxVERTICAL);
    panel_sizer->Add(radio_sizer, 0, wxLEFT, 10);
    // wxRB_GROUP starts the group and the next three buttons join it, so selecting one clears the
    // others. Fresh starts selected.
    radio_fresh = new wxRadioButton(panel, kIntroFreshId, _("Fresh install"), wxDefaultPosition, wxDefaultSize,
                                    wxRB_GROUP);
    radio_fresh->SetValue(true);
    radio_configure = new wxRadioButton(panel, kIntroConfigureId, _("Configure previous install"));
    radio_continue = new wxRadioButton(panel, kIntroContinueId, _("Continue previous install"));
    radio_uninstall = new wxRadioButton(panel, kIntroUninstallId, _("Uninstall"));
    for (wxRadioButton* radio : {radio_fresh, radio_configure, radio_continue, radio_uninstall})
        radio_sizer->Add(radio, 0, wxTOP, 2);

    wxBoxSizer* list_sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 lets the list take the panel's spare height, and its indent of 20 puts it
    // deeper than the radios' 10.
    panel_sizer->Add(list_sizer, 1, wxLEFT | wxEXPAND, 20);
    list_label = new wxStaticText(panel, kStaticId, _("Select previous installation"));
    list_sizer->Add(list_label, 0, wxTOP, 5);
    // Single selection makes the first selected item that SelectedRow finds the only one.
    list = new wxListCtrl(panel, kIntroListId, wxDefaultPosition, wxSize(315, 100), wxLC_REPORT | wxLC_SINGLE_SEL);
    list_sizer->Add(list, 1, wxEXPAND | wxRIGHT | wxBOTTOM, 5);

    row->Fit(this);
}

// The pointer is taken by reference so the member becomes null; every later use checks for null,
// and a second call on the same button does nothing.
void WizardPage_Intro::RemoveRadio(wxRadioButton*& radio)
{
    if (!radio)
        return;
    // The button is detached first so the sizer keeps no item that points at the destroyed window.
    radio_sizer->Detach(radio);
    radio->Destroy();
    radio = nullptr;
}

// The method is const, but through the mutable restore_pending it can still change the installer's
// state.
wxWizardPage* WizardPage_Intro::GetNext() const
{
    RestoreSelection();
    // FlowInputs supplies the other inputs, and the mode is replaced by the live radio state.
    CPageFlowInputs in = wizard->FlowInputs();
    in.mode = SelectedMode();  // the option is written only when the page is left
    return wizard->PageFor(FlowNext(PageId::Intro, in));
}

void WizardPage_Intro::RestoreSelection() const
{
    // Only for the page the user is on: the wizard also asks while it sizes itself to its pages.
    if (wizard->GetCurrentPage() != this)
        return;
    // previous_selected is refreshed on every call for the current page, even when no restore is
    // pending.
    const long row = SelectedRow();
    wizard->previous_selected = row >= 0;
    // Selection changes set restore_pending, so the restore below runs once after each change
    // however often GetNext is asked.
    if (!restore_pending)
        return;
    restore_pending = false;
    CInstaller* installer = wizard->GetInstaller();
    if (!installer)
        return;
    // With no row selected nothing is restored, but the fresh-install reset below still runs.
    if (row >= 0) {
        installer->SetFTPPassword(wxString());  // never stored: the user gives it again
        // Rows are looked up by item data, not position. For example, groups A, B and C get data
        // 0, 1 and 2; after row 0 is deleted, B sits at row 0 with data 1 and is still found.
        auto group = row_groups.find(static_cast<long>(list->GetItemData(row)));
        if (group != row_groups.end()) {
            CInstallStateStore store(installer, wizard->GetPackage());
            store.RestoreInstallation(group->second);
        }
        // The target is snapshotted after the group restore, so it reflects the picked
        // installation.
        wizard->previous_target = CInstallTargetSettings(*installer);
    }
    if (SelectedMode() == kInstallFresh) {
        // A fresh install into a picked target keeps the target but starts with no step done.
        installer->SetStepFlags(CStepFlags());
        installer->SetWorkState(CWorkState());
        installer->NewWorkDirName();
    }
}

InstallMode WizardPage_Intro::SelectedMode() const
{
    // A removed radio is null and counts as not selected.
    auto on = [](const wxRadioButton* radio) { return radio && radio->GetValue(); };
    return SelectedInstallMode(on(radio_fresh), on(radio_continue), on(radio_configure), on(radio_uninstall));
}

long WizardPage_Intro::SelectedRow() const
{
    if (!list)
        return -1;
    // Searching from -1 returns the first selected item, or -1 when there is none.
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void WizardPage_Intro::OnPageChanged(wxWizardEvent& event)
{
    // Next is enabled on arrival whatever the radios say; UpdateNextButton runs only on later
    // selection events.
    wizard->GetNextButton()->Enable();
    // The list loads only on the first forward arrival, so coming Back to this page keeps the list
    // as it was, deletions included.
    if (event.GetDirection() && !list_loaded) {
        list_loaded = true;
        CInstallStateStore store(wizard->GetInstaller(), wizard->GetPackage());
        no_earlier_installs = true;
        // A false FillList counts as no earlier installs. For example, two finished installations
        // and a package without config files make it false, and every radio is then removed.
        if (store.HasInstallations() && FillList()) {
            no_earlier_installs = false;
            intro_text->SetLabel(wxString(_("A previous installation of this package has been detected.\n")) +
                                 _("Choose an option below to modify an existing installation or\ninstall a fresh copy.\n"));
            // FillList may have removed Continue, so Fresh is set again as the starting choice
            // once the list appears.
            if (radio_fresh)
                radio_fresh->SetValue(true);
        }
        // With every radio gone, SelectedMode sees four false values and SelectedInstallMode maps
        // them to kInstallFresh.
        if (no_earlier_installs) {
            RemoveRadio(radio_configure);
            RemoveRadio(radio_continue);
            RemoveRadio(radio_uninstall);
            RemoveRadio(radio_fresh);
            list_label->Hide();
            list->Hide();
        }
        panel_sizer->Layout();
        panel->Layout();
        Layout();
    }
    // Skip lets the wizard's own handling of the event go on.
    event.Skip();
}

void WizardPage_Intro::OnPageShown(wxWizardEvent& event)
{
    // Focus given earlier is taken back by the toolkit when it shows the page.
    if (radio_fresh && !no_earlier_installs)
        radio_fresh->SetFocus();
    else
        wizard->GetNextButton()->SetFocus();
    event.Skip();
}

bool WizardPage_Intro::FillList()
{
    package_config* package = wizard->GetPackage();
    // When Configure is available, any recorded installation can be configured, so there is
    // something to offer from the start.
    bool something_to_offer = package && !package->config_files.empty();
    // all_finished stays true when there are no groups, so Continue is removed for an empty list
    // too.
    bool all_finished = true;

    CInstallStateStore store(wizard->GetInstaller(), package);
    std::vector<wxString> groups;
    store.ListInstallations(groups);
    // ClearAll also removes the columns, so they are inserted again; row_groups is cleared
    // alongside so its keys keep matching the item data set below.
    list->ClearAll();
    row_groups.clear();
    list->InsertColumn(0, _("Domain"));
    list->InsertColumn(1, _("Directory"));
    list->InsertColumn(2, _("User"));
    list->InsertColumn(3, _("Version (stage)"));

    for (size_t i = 0; i < groups.size(); ++i) {
        CInstallTargetSettings settings;
        CStepFlags steps;
        store.ReadTargetSettings(groups[i], settings);
        const wxString version = store.ReadProductVersion();
        store.ReadSteps(groups[i], steps);
        // The key i is the same value stored as the row's item data below.
        row_groups[static_cast<long>(i)] = groups[i];

        // Remote rows show the FTP host in the first column, and local rows show "Local Install".
        const long row = list->InsertItem(static_cast<long>(i), settings.remote ? settings.ftp_host : wxString(_("Local Install")));
        if (settings.remote) {
            // The directory column joins the directory and package_folder_name exactly as stored.
            list->SetItem(row, 1, settings.ftp_dir + settings.package_folder_name);
            list->SetItem(row, 2, settings.ftp_user);
        } else {
            list->SetItem(row, 1, settings.local_dir + settings.package_folder_name);
            list->SetItem(row, 2, wxString());
        }
        // The stage word is stored untranslated and translated here. For example, version "2.0"
        // with verified and post-install flags shows "2.0 (installed)".
        list->SetItem(row, 3, version + " (" + wxGetTranslation(InstallationStage(steps)) + ")");
        // A single unfinished installation is enough to make Continue meaningful and FillList
        // return true.
        if (!InstallationFinished(steps)) {
            something_to_offer = true;
            all_finished = false;
        }
        list->SetItemData(row, static_cast<long>(i));
    }
    // Continue is removed only when every listed installation is finished.
    if (all_finished)
        RemoveRadio(radio_continue);

    list->Refresh();
    // Each column as wide as its header or its widest cell, whichever is wider: a folder or a user
    // name shows whole.
    for (int column = 0; column < list->GetColumnCount(); ++column)
        list->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    return something_to_offer;
}

void WizardPage_Intro::UpdateNextButton()
{
    const InstallMode mode = SelectedMode();
    const long row = SelectedRow();
    CStepFlags steps;
    // Steps are read only for Continue with a row selected; any other case passes default flags,
    // which IntroNextEnabled does not look at.
    if (row >= 0 && mode == kInstallContinue) {
        auto group = row_groups.find(static_cast<long>(list->GetItemData(row)));
        if (group != row_groups.end()) {
            CInstallStateStore store(wizard->GetInstaller(), wizard->GetPackage());
            store.ReadSteps(group->second, steps);
        }
    }
    // For example, Continue with a row whose flags show uploaded, verified and post-install
    // disables Next, and any row with Configure enables it.
    wizard->GetNextButton()->Enable(IntroNextEnabled(mode, row >= 0, steps));
}

void WizardPage_Intro::OnSelectionChanged(wxCommandEvent& event)
{
    selection_changed = true;
    // Setting restore_pending here makes the next GetNext restore again for the new choice.
    restore_pending = true;
    list_label->Enable();
    // Any choice makes the list and its label usable again and gives the list a white background.
    list->Enable();
    list->SetBackgroundColour(*wxWHITE);
    UpdateNextButton();
    event.Skip();
}

void WizardPage_Intro::OnListSelectionChanged(wxListEvent& event)
{
    // wxListEvent derives from wxCommandEvent, so list selection and deselection share the radio
    // handler.
    OnSelectionChanged(event);
}

void WizardPage_Intro::OnListKeyDown(wxListEvent& event)
{
    const int key = event.GetKeyCode();
    // Other keys are skipped so the list keeps its usual key handling.
    if (key != WXK_DELETE && key != WXK_BACK && key != WXK_NUMPAD_DELETE) {
        event.Skip();
        return;
    }
    const long row = SelectedRow();
    // With nothing selected, a delete key is swallowed without Skip.
    if (row < 0)
        return;
    auto group = row_groups.find(static_cast<long>(list->GetItemData(row)));
    if (group != row_groups.end()) {
        CInstallStateStore store(wizard->GetInstaller(), wizard->GetPackage());
        // The record is deleted from the state store at once, not when the page is left.
        store.DeleteInstallation(group->second);
        row_groups.erase(group);
    }
    // The row is deleted by its position, while its row_groups entry was found by its item data.
    list->DeleteItem(row);
    // For example, with three rows, deleting row 2 leaves two, and RowAfterDelete selects row 1;
    // deleting row 0 selects the new row 0.
    const long next = RowAfterDelete(row, list->GetItemCount());
    if (next >= 0) {
        list->SetItemState(next, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    // Deleting the selected row sends no deselection: the choice has changed all the same.
    selection_changed = true;
    restore_pending = true;
    UpdateNextButton();
    event.Skip();
}

// This handler runs for both directions, before the page actually changes.
void WizardPage_Intro::OnPageChanging(wxWizardEvent& event)
{
    CInstaller* installer = wizard->GetInstaller();
    if (installer) {
        // The stored mode is read before the option is overwritten, so the comparison below sees
        // the previous choice.
        const InstallMode stored = installer->GetInstallMode();
        const InstallMode selected = SelectedMode();
        // get_option may return null, in which case no mode is written.
        if (option* mode = installer->GetOptions().get_option(kInstallModeOption))
            mode->set_int(kIntOptionKey, selected);
        // Only a switch into Fresh from another mode clears the account, so choosing Fresh again
        // keeps what later pages had set.
        if (selected == kInstallFresh && stored != kInstallFresh) {
            installer->SetFTPAccount(wxString(), wxString(), wxString(), wxString());
            installer->SetHTTPURL("http://");
            installer->SetHTTPUser(wxString());
            installer->SetHTTPPassword(wxString());
            installer->SetLocalDir(wxString());
            // The port goes back to 21, the FTP default.
            installer->SetFTPPort(21);
        }
    }
    wizard->GetBackButton()->Show();
    // selection_changed is cleared only when leaving forward.
    if (event.GetDirection())
        selection_changed = false;
    event.Skip();
}
