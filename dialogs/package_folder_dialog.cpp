/*
 * Lets the user rename the package folder and checks the name. ValidateFolderName trims the text
 * and strips one slash or backslash at each end before testing it. The dialog shows the current
 * name and stores the trimmed text only when the check accepts it. ChangePackageFolderName shows
 * the dialog for the installer context and hands back the new name only after OK.
 */
#include "dialogs/package_folder_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/installer.h"
#include "engine/target_settings.h"

bool ValidateFolderName(wxString& name)
{
    name = TrimText(name);
    if (name.empty())
        return true;
    // Only one separator is removed at each end: " /my_folder/ " becomes "my_folder" and passes,
    // but "//x" becomes "/x" and is refused for its slash.
    if (name[0] == '/' || name[0] == '\\')
        name.erase(0, 1);
    if (name.empty())
        return true;
    if (name.Last() == '/' || name.Last() == '\\')
        name.RemoveLast();
    if (name.empty())
        return true;
    // These two would name the current or parent folder and not a new one.
    if (name == "." || name == "..")
        return false;
    return name.find_first_of(" \"'*/:<>?\\|") == wxString::npos;
}

wxBEGIN_EVENT_TABLE(Package_Folder_Dialog, wxDialog)
    EVT_BUTTON(kPackageFolderOkId, Package_Folder_Dialog::OnOkClick)
    EVT_BUTTON(kPackageFolderCancelId, Package_Folder_Dialog::OnCancelClick)
wxEND_EVENT_TABLE()

Package_Folder_Dialog::Package_Folder_Dialog(const wxString& name, wxWindow* parent, wxWindowID id,
                                             const wxString& title, const wxPoint& pos, const wxSize& size,
                                             long style)
    : name(name)
{
    // Keeps this dialog's command events from reaching the parent window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title.empty() ? wxString(_("Package Folder")) : title, pos, size, style);
    CreateControls();
    // Escape and the close box press Cancel; Enter presses OK.
    SetEscapeId(kPackageFolderCancelId);
    SetAffirmativeId(kPackageFolderOkId);
    Centre();
}

void Package_Folder_Dialog::CreateControls()
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(5, 5, 1, wxEXPAND);
    sizer->Add(new wxStaticText(this, wxID_STATIC, _("Package folder name")), 0, wxLEFT | wxRIGHT, 10);
    name_field = new wxTextCtrl(this, kPackageFolderNameFieldId, name);
    sizer->Add(name_field, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(5, 5, 1, wxEXPAND);
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    wxButton* ok = new wxButton(this, kPackageFolderOkId, _("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(this, kPackageFolderCancelId, _("Cancel")), 0, wxALL, 5);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 5);
    // The dialog keeps the size its caller gives; the sizer lays the controls out inside it.
    SetSizer(sizer);
    Layout();
    // Focus goes to the field so typing replaces or extends the name at once.
    name_field->SetFocus();
}

void Package_Folder_Dialog::OnOkClick(wxCommandEvent& event)
{
    wxString typed = TrimText(name_field->GetValue());
    if (ValidateFolderName(typed)) {
        // name changes only here, so after Cancel or a refusal GetFolderName still returns the
        // name handed in.
        name = typed;
        EndModal(wxID_OK);
        return;
    }
    wxMessageDialog refused(this,
                            wxString(_("Please enter a valid name for the package folder.\n")) +
                                _("The name can be empty or a short string like 'my_folder'."),
                            "Validation Error", wxOK | wxICON_WARNING);
    refused.ShowModal();
    // The warning has been shown and EndModal was not called, so the dialog stays open with the
    // typed text.
    event.Skip(false);
}

void Package_Folder_Dialog::OnCancelClick(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}

bool ChangePackageFolderName(wxWindow* parent, CInstaller& installer)
{
    Package_Folder_Dialog dialog(installer.GetPackageFolderName(), parent);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    // The context is changed only after OK; Cancel leaves it untouched.
    installer.SetPackageFolderName(dialog.GetFolderName());
    return true;
}
