// The login dialog: asks for a user name and a password when a server refuses access. In its HTTP
// login form both can be typed; in its FTP-password form the user name is shown but fixed. Both
// fields start with the installer context's FTP user and password. The dialog only collects the
// two texts: the caller decides where they go. GUI thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class CInstaller;
class package_config;
class wxStaticText;
class wxTextCtrl;

enum HTTPAuthDlgId {
    kHTTPAuthDlgId = 10022,
    kHTTPAuthLabelId = 5105,
    kHTTPAuthUserId = 10023,
    kHTTPAuthPasswordId = 10080,
    kHTTPAuthOkId = 10000,
    kHTTPAuthCancelId = 10001,
};

class CHTTPAuthDlg : public wxDialog {
public:
    // installer and package are not owned and may be null (without an installer the fields start
    // empty and the title is the translation of " Setup"). The caption argument is not used: the
    // dialog takes the setup caption (CInstaller::SetupCaptionOf). Escape and the close box act as
    // Cancel.
    CHTTPAuthDlg(wxWindow* parent, CInstaller* installer, package_config* package, bool ftp_password_only,
                 wxWindowID id = kHTTPAuthDlgId, const wxString& caption = wxString(),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    // Empty until OK stores the fields.
    const wxString& GetUser() const { return user; }
    const wxString& GetPassword() const { return password; }

    wxStaticText* GetExplanation() const { return explanation; }
    wxTextCtrl* GetUserField() const { return user_field; }
    wxTextCtrl* GetPasswordField() const { return password_field; }

    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);

private:
    void CreateControls();

    bool ftp_password_only;
    wxString user, password;
    wxStaticText* explanation = nullptr;
    wxTextCtrl* user_field = nullptr;
    wxTextCtrl* password_field = nullptr;
    CInstaller* installer;
    package_config* package;

    wxDECLARE_EVENT_TABLE();
};
