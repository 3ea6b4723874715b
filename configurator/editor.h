// The configuration tool's text editor: one multi-line text in the fixed-width font with OK and
// Cancel. The caller puts the text in with SetValue, shows the dialog modally and reads it back
// with GetValue after wxID_OK. GUI thread only.
#pragma once

#include <wx/dialog.h>

class wxTextCtrl;

enum EditorId {
    kEditorDialogId = 10069,
    kEditorTextId = 10070,
    kEditorOkId = 10071,
    kEditorCancelId = 10072,
};

class CEditor : public wxDialog {
public:
    CEditor(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
            long style);

    void SetValue(const wxString& text);
    wxString GetValue() const;
    wxTextCtrl* GetTextControl() const { return text; }

private:
    void CreateControls();
    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);
    void OnInitDialog(wxInitDialogEvent& event);

    wxTextCtrl* text = nullptr;

    wxDECLARE_EVENT_TABLE();
};
