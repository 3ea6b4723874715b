// The contact details that go with an error report: name, e-mail and telephone, asked for in a
// small modal dialog before the report is sent.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxTextCtrl;

enum ContactDetailsId {
    kContactDetailsDialogId = 10052,
    kContactNameFieldId = 10000,
    kContactEmailFieldId = 10001,
    kContactTelFieldId = 10002,
    kContactSendButtonId = 10053,
    kContactCancelButtonId = 10054,
};

// text without the white space and control characters at either end; every other character,
// accented letters and other non-ASCII text included, stays as typed.
wxString TrimContactText(const wxString& text);

class CContactDetailsDlg : public wxDialog {
public:
    CContactDetailsDlg();
    CContactDetailsDlg(wxWindow* parent, wxWindowID id = kContactDetailsDialogId, const wxString& title = wxString(),
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 230),
                       long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

    // Filled from the fields (trimmed) when Send ends the dialog.
    wxString name, email, tel;

    wxTextCtrl* name_field = nullptr;
    wxTextCtrl* email_field = nullptr;
    wxTextCtrl* tel_field = nullptr;

protected:
    void OnSendClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);

private:
    wxDECLARE_DYNAMIC_CLASS(CContactDetailsDlg);
    wxDECLARE_EVENT_TABLE();
};
