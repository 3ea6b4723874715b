/*
 * A dialog that asks for a user name and password. The fields are filled from the installer
 * context's FTP user and password. In password-only mode, the user field is read-only and grey,
 * and the explanation asks for the FTP account's password. OK copies both fields into user and
 * password and ends with wxID_OK; Cancel, Escape and the close box end with wxID_CANCEL.
 */
#include "dialogs/http_auth_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/installer.h"

wxBEGIN_EVENT_TABLE(CHTTPAuthDlg, wxDialog)
    EVT_BUTTON(kHTTPAuthOkId, CHTTPAuthDlg::OnOkClick)
    EVT_BUTTON(kHTTPAuthCancelId, CHTTPAuthDlg::OnCancelClick)
wxEND_EVENT_TABLE()

CHTTPAuthDlg::CHTTPAuthDlg(wxWindow* parent, CInstaller* context, package_config* config, bool password_only,
                           wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : ftp_password_only(password_only), installer(context), package(config)
{
    (void)caption;
    // The title is the installer's setup caption for context.
    const wxString title = CInstaller::SetupCaptionOf(context);
    // The text controls are children of the static box. wxWS_EX_VALIDATE_RECURSIVELY lets
    // validation and data transfer reach into it.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxDialog::Create(parent, id, title, pos, size, style);
    CreateControls();
    // Escape and the close box press Cancel; Enter presses OK.
    SetEscapeId(kHTTPAuthCancelId);
    SetAffirmativeId(kHTTPAuthOkId);
    if (GetSizer()) {
        GetSizer()->Fit(this);
        GetSizer()->SetSizeHints(this);
    }
    Centre();

    if (password_only) {
        explanation->SetLabel("Please enter the password for this FTP account,\nthen click OK to proceed.");
        // Read-only alone keeps the system's normal background, so the button-face colour is set
        // to mark the field as not editable.
        user_field->SetEditable(false);
        user_field->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    }
    if (context) {
        // ChangeValue fills the fields without generating text-change events.
        user_field->ChangeValue(context->GetFTPUser());
        password_field->ChangeValue(context->GetFTPPassword());
    }
}

void CHTTPAuthDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticBox* box = new wxStaticBox(this, wxID_ANY, _("Login Details"));
    wxStaticBoxSizer* box_sizer = new wxStaticBoxSizer(box, wxVERTICAL);
    top->Add(box_sizer, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);

    explanation = new wxStaticText(box, kHTTPAuthLabelId,
                                   _("Authorization is required to obtain access to this web site.\nPlease enter a "
                                     "username and password below, then click OK\nto proceed."));
    box_sizer->Add(explanation, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, 20);
    box_sizer->Add(5, 5, 0, wxALL, 5);

    // The grid has two rows of label and field. Column 1 grows, so the fields take any extra
    // width.
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
    grid->AddGrowableCol(1);
    box_sizer->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 20);
    grid->Add(new wxStaticText(box, kHTTPAuthLabelId, _("Username:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    user_field = new wxTextCtrl(box, kHTTPAuthUserId, wxString(), wxDefaultPosition, wxSize(150, -1));
    grid->Add(user_field, 0, wxEXPAND | wxALL, 5);
    grid->Add(new wxStaticText(box, kHTTPAuthLabelId, _("Password:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    password_field =
        new wxTextCtrl(box, kHTTPAuthPasswordId, wxString(), wxDefaultPosition, wxSize(150, -1), wxTE_PASSWORD);
    grid->Add(password_field, 0, wxEXPAND | wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    wxButton* ok = new wxButton(this, kHTTPAuthOkId, _("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(this, kHTTPAuthCancelId, _("Cancel")), 0, wxALL, 5);
}

void CHTTPAuthDlg::OnOkClick(wxCommandEvent& event)
{
    // The values are copied only on OK, so after Cancel, user and password keep whatever they held
    // before.
    user = user_field->GetValue();
    password = password_field->GetValue();
    // Handled here whole: the dialog's default handling of the same button would end it again.
    (void)event;
    EndModal(wxID_OK);
}

void CHTTPAuthDlg::OnCancelClick(wxCommandEvent& event)
{
    (void)event;
    EndModal(wxID_CANCEL);
}
