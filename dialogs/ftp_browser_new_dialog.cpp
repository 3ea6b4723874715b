/*
 * Asks for the name of a new FTP folder and checks it before the dialog ends. The constructor
 * builds the controls, then sets the parent label and the initial name. OK trims and checks the
 * typed text with CheckNewFolderName and ends with wxID_OK only when it passes; otherwise it shows
 * a warning and keeps the dialog open. Cancel and Escape end it with wxID_CANCEL.
 */
#include "dialogs/ftp_browser_new_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/ftp_browser_pool.h"

bool CheckNewFolderName(const wxString& typed, wxString& name)
{
    // Trim(true) strips the right end and Trim(false) the left, so "  docs " becomes "docs", and a
    // text of only blanks becomes empty, which IsValidFTPFolderName refuses.
    name = typed;
    name.Trim(true).Trim(false);
    return IsValidFTPFolderName(name);
}

wxIMPLEMENT_DYNAMIC_CLASS(CFTPBrowserNewDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CFTPBrowserNewDlg, wxDialog)
    EVT_BUTTON(CFTPBrowserNewDlg::kIdOk, CFTPBrowserNewDlg::OnOkClick)
    EVT_BUTTON(CFTPBrowserNewDlg::kIdCancel, CFTPBrowserNewDlg::OnCancelClick)
wxEND_EVENT_TABLE()

CFTPBrowserNewDlg::CFTPBrowserNewDlg() = default;

CFTPBrowserNewDlg::CFTPBrowserNewDlg(const wxString& initial_name, const wxString& parent_folder, wxWindow* parent,
                                     wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                                     long style)
{
    // wxWS_EX_BLOCK_EVENTS stops the dialog's command events from propagating on to the parent
    // window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title.empty() ? wxString(_("New FTP Folder")) : title, pos, size, style, "dialog");
    CreateControls();
    SetEscapeId(kIdCancel);
    if (GetSizer()) {
        GetSizer()->Fit(this);
        GetSizer()->SetSizeHints(this);
    }
    Centre();
    parent_text->SetLabel(wxString(_("Parent folder: ")) + parent_folder);
    name_control->SetValue(initial_name);
    this->parent_path = parent_folder;
    // Until OK accepts a typed name, GetFolderName returns this initial name, and it still does
    // after Cancel.
    name = initial_name;
    Layout();
}

void CFTPBrowserNewDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    parent_text = new wxStaticText(this, wxID_STATIC, _("Parent folder:"));
    top->Add(parent_text, 0, wxALIGN_LEFT | wxALL, 5);
    top->Add(new wxStaticText(this, wxID_STATIC, _("New folder name")), 0, wxALIGN_LEFT | wxLEFT | wxRIGHT | wxTOP, 5);
    name_control = new wxTextCtrl(this, kIdName, wxString(), wxDefaultPosition, wxSize(300, -1));
    top->Add(name_control, 0, wxGROW | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    auto* ok = new wxButton(this, kIdOk, _("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(this, kIdCancel, _("Cancel")), 0, wxALL, 5);
    name_control->SetFocus();
}

void CFTPBrowserNewDlg::OnOkClick(wxCommandEvent&)
{
    wxString typed_name;
    if (CheckNewFolderName(name_control->GetValue(), typed_name)) {
        name = typed_name;
        EndModal(wxID_OK);
        return;
    }
    // An invalid name leaves name unchanged and the dialog open, so the user can correct the text
    // and press OK again.
    wxMessageDialog refusal(this, "Please enter a valid folder name and try again.", "Setup", wxOK | wxICON_EXCLAMATION);
    refusal.ShowModal();
}

void CFTPBrowserNewDlg::OnCancelClick(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}
