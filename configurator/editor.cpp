/*
 * Wraps a multi-line, fixed-width text control in a modal OK/Cancel dialog: SetValue loads the
 * text, ShowModal runs the dialog and GetValue reads the text back. The OK button ends the modal
 * loop with wxID_OK and the Cancel button with wxID_CANCEL.
 */
#include "configurator/editor.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

wxBEGIN_EVENT_TABLE(CEditor, wxDialog)
    EVT_BUTTON(kEditorOkId, CEditor::OnOkClick)
    EVT_BUTTON(kEditorCancelId, CEditor::OnCancelClick)
    EVT_INIT_DIALOG(CEditor::OnInitDialog)
wxEND_EVENT_TABLE()

CEditor::CEditor(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                 long style)
{
    // The extra style is set before Create so it applies to the new window; it keeps the dialog's
    // command events from propagating to the parent.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title, pos, size, style, "dialog");
    CreateControls();
    // Escape presses Cancel, so it ends the dialog through OnCancelClick with wxID_CANCEL.
    SetEscapeId(kEditorCancelId);
    Centre();
}

void CEditor::CreateControls()
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    text = new wxTextCtrl(this, kEditorTextId, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_RICH);
    text->SetFont(wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT));
    sizer->Add(text, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, kEditorOkId, _("OK")), 0, wxALL, 5);
    buttons->Add(new wxButton(this, kEditorCancelId, _("Cancel")), 0, wxALL, 5);
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(sizer);
    Layout();
}

void CEditor::SetValue(const wxString& value)
{
    // ChangeValue fills the control without sending a text-changed event, and the caret then goes
    // to the start of the text.
    text->ChangeValue(value);
    text->SetInsertionPoint(0);
}

wxString CEditor::GetValue() const
{
    return text->GetValue();
}

void CEditor::OnInitDialog(wxInitDialogEvent& event)
{
    event.Skip();
    if (wxWindow* ok = FindWindow(kEditorOkId))
        ok->SetFocus();
}

void CEditor::OnOkClick(wxCommandEvent& event)
{
    EndModal(wxID_OK);
    event.Skip();
}

void CEditor::OnCancelClick(wxCommandEvent& event)
{
    EndModal(wxID_CANCEL);
    event.Skip();
}
