// The package folder: the folder that an installation creates inside the chosen FTP or local
// folder and into which the application goes. Package_Folder_Dialog lets the user change its name;
// ValidateFolderName decides which names are acceptable. An empty name is acceptable and means
// that no package folder is created.
//
// The dialog changes nothing itself: the caller reads the cleaned name after OK. GUI thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class CInstaller;
class wxTextCtrl;

// Ids of the dialog and its controls.
enum PackageFolderDialogId {
    kPackageFolderDialogId = 10085,
    kPackageFolderNameFieldId = 10000,
    kPackageFolderOkId = 10087,
    kPackageFolderCancelId = 10088,
};

// Cleans name in place (blanks and unprintable characters at both ends, then one "/" or "\" at
// each end) and tells whether it is a single plain folder name: empty, or not "." or "..", and
// without a blank, a quote or any of * / : < > ? \ | inside. Dots and non-ASCII letters are
// allowed. A refused name may be left partly cleaned.
bool ValidateFolderName(wxString& name);

class Package_Folder_Dialog : public wxDialog {
public:
    // name is shown in the name field; the callers give the translated title "Package Folder",
    // id 10085 and size 300 x 150, which the defaults are.
    Package_Folder_Dialog(const wxString& name, wxWindow* parent, wxWindowID id = kPackageFolderDialogId,
                          const wxString& title = wxString(), const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxSize(300, 150),
                          long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    // After ShowModal returned wxID_OK: the accepted, cleaned name. Otherwise the name handed in.
    const wxString& GetFolderName() const { return name; }
    wxTextCtrl* GetNameField() const { return name_field; }

    // OK: accepts a valid name and ends with wxID_OK; a refused name is explained in a warning
    // and the dialog stays open with the text as typed.
    void OnOkClick(wxCommandEvent& event);
    // Cancel, Escape and the close box end with wxID_CANCEL.
    void OnCancelClick(wxCommandEvent& event);

private:
    void CreateControls();

    wxString name;
    wxTextCtrl* name_field = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// What both target pages' Change button does: the dialog over parent with the context's package
// folder name; on OK the context takes the new name. True when it did.
bool ChangePackageFolderName(wxWindow* parent, CInstaller& installer);
