// The small dialog that asks the FTP folder browser's user for the name of a new folder. After
// ShowModal() returns wxID_OK, GetFolderName() is the name (blanks around it removed) and
// GetParentPath() the folder to make it in, as given to the constructor.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxStaticText;
class wxTextCtrl;

// The name the user typed, with white space removed at both ends, in name; true when it can be
// made as a folder (not empty, not "." or "..", no "/" and no control character).
bool CheckNewFolderName(const wxString& typed, wxString& name);

class CFTPBrowserNewDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CFTPBrowserNewDlg);

public:
    enum {
        kIdName = 10082,
        kIdOk = 10000,
        kIdCancel = 10001,
    };

    CFTPBrowserNewDlg();
    CFTPBrowserNewDlg(const wxString& initial_name, const wxString& parent_path, wxWindow* parent,
                      wxWindowID id = 10081, const wxString& title = wxString(),
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                      long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU);

    const wxString& GetFolderName() const { return name; }
    const wxString& GetParentPath() const { return parent_path; }
    wxTextCtrl* GetNameControl() const { return name_control; }

    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);

private:
    void CreateControls();

    wxString name;
    wxString parent_path;
    wxStaticText* parent_text = nullptr;
    wxTextCtrl* name_control = nullptr;

    wxDECLARE_EVENT_TABLE();
};
