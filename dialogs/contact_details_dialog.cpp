/*
 * Asks for a name, an e-mail address and a telephone number in a modal dialog and hands them to
 * the caller trimmed. Send stores the trimmed field texts in the public members and ends with
 * wxID_OK. Cancel and Escape end with wxID_CANCEL and leave the members as they were. The default
 * constructor with Create gives two-step creation for the dynamic class.
 */
#include "dialogs/contact_details_dialog.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "res/driver.xpm"

namespace {
// True for the characters stripped from the ends: everything up to the space, DEL and the C1
// range, and a set of Unicode space, separator and zero-width characters.
bool TrimmedAway(wxUniChar c)
{
    const wxUint32 v = c.GetValue();
    // White space, the C0 and C1 control characters and DEL; everything else is text.
    return v <= 0x20 || (v >= 0x7F && v <= 0x9F) || v == 0xA0 || v == 0x2028 || v == 0x2029 || v == 0xFEFF ||
           (v >= 0x2000 && v <= 0x200B) || v == 0x3000;
}
}  // namespace

// Moves begin past the leading trimmed characters, then pulls end back while the character before
// it is trimmed. The loops stop when they meet, so an empty or all-white text gives an empty
// string. Example: "  Ann Lee\t" keeps begin at 'A' and end after the final 'e', giving "Ann Lee";
// the inner space stays.
wxString TrimContactText(const wxString& text)
{
    wxString::const_iterator begin = text.begin(), end = text.end();
    while (begin != end && TrimmedAway(*begin))
        ++begin;
    while (end != begin) {
        wxString::const_iterator last = end;
        --last;
        if (!TrimmedAway(*last))
            break;
        end = last;
    }
    return wxString(begin, end);
}

wxIMPLEMENT_DYNAMIC_CLASS(CContactDetailsDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CContactDetailsDlg, wxDialog)
    EVT_BUTTON(kContactSendButtonId, CContactDetailsDlg::OnSendClick)
    EVT_BUTTON(kContactCancelButtonId, CContactDetailsDlg::OnCancelClick)
wxEND_EVENT_TABLE()

CContactDetailsDlg::CContactDetailsDlg() = default;

CContactDetailsDlg::CContactDetailsDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
{
    Create(parent, id, title, pos, size, style);
}

bool CContactDetailsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                const wxSize& size, long style)
{
    if (!wxDialog::Create(parent, id, title, pos, size, style))
        return false;
    CreateControls();
    // Escape and the close box press Cancel.
    SetEscapeId(kContactCancelButtonId);
    SetIcon(wxIcon(driver_xpm));
    // SetSizeHints sets the minimum size from the sizer and fits the dialog to it, so the laid-out
    // controls decide the size rather than the size passed in.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CContactDetailsDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticBox* box = new wxStaticBox(this, wxID_ANY, _("Contact Details"));
    wxStaticBoxSizer* box_sizer = new wxStaticBoxSizer(box, wxVERTICAL);
    top->Add(box_sizer, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    box_sizer->Add(5, 5);

    // Two columns, no row gap and 30 pixels between label and field; column 1 grows, so the fields
    // take any spare width.
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 0, 30);
    grid->AddGrowableCol(1);
    box_sizer->Add(grid, 0, wxALIGN_RIGHT | wxRIGHT, 15);

    // Adds one row, a right-aligned label in column 0 and its text field in column 1, and returns
    // the field so the caller can keep its pointer.
    auto add_row = [&](const wxString& label, wxWindowID id, wxSize field_size) {
        grid->Add(new wxStaticText(this, 5105, label), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        wxTextCtrl* field = new wxTextCtrl(this, id, wxString(), wxDefaultPosition, field_size);
        grid->Add(field, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 2);
        return field;
    };
    name_field = add_row(_("Name:"), kContactNameFieldId, wxSize(130, -1));
    email_field = add_row(_("Email:"), kContactEmailFieldId, wxDefaultSize);
    tel_field = add_row(_("Telephone:"), kContactTelFieldId, wxDefaultSize);

    box_sizer->Add(5, 5);
    box_sizer->Add(new wxStaticText(this, 5105,
                                    _("Please enter any contact details we can use \nto reach you with regard to this "
                                      "installation. \nInformation will not be used for any\nother purpose without "
                                      "your consent.")),
                   0, wxALL, 20);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    box_sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    wxButton* send = new wxButton(this, kContactSendButtonId, _("Send"));
    send->SetDefault();
    buttons->Add(send, 0, wxALL, 5);
    buttons->Add(new wxButton(this, kContactCancelButtonId, _("Cancel")), 0, wxALL, 5);
}

void CContactDetailsDlg::OnSendClick(wxCommandEvent&)
{
    // The trimmed values are stored before EndModal, so the caller can read them once ShowModal
    // returns wxID_OK.
    name = TrimContactText(name_field->GetValue());
    email = TrimContactText(email_field->GetValue());
    tel = TrimContactText(tel_field->GetValue());
    EndModal(wxID_OK);
}

void CContactDetailsDlg::OnCancelClick(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}
