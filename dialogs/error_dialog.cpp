/*
 * Shows installer errors in a modal dialog that can offer to send the setup log and, in retry
 * mode, to retry or cancel the failed task. ShowErrorDialog builds the text, runs CErrorDlg,
 * passes a chosen report to ReportError and answers the paused tasks. ReportError asks for contact
 * details with CContactDetailsDlg and tries two hosts in turn. Two process-wide flags limit the
 * log offer to the first error dialog and the report question to the first text that offers it,
 * until ResetErrorDialogFlags clears both.
 */
#include "dialogs/error_dialog.h"

#include <atomic>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "dialogs/contact_details_dialog.h"
#include "engine/error_report.h"
#include "engine/installer.h"
#include "engine/shell_open.h"
#include "engine/vendor_hosts.h"
#include "window_base/events.h"

#include "res/driver.xpm"

namespace {
// Set by each CErrorDlg constructor; once it is set, later dialogs hide the send-log box and View
// Log.
std::atomic<bool> error_dialog_shown{false};
// Set once ErrorDialogText has appended the report question, so the question is asked only once.
std::atomic<bool> report_question_asked{false};
}  // namespace

bool ErrorDialogShown()
{
    return error_dialog_shown.load();
}

bool ReportQuestionAsked()
{
    return report_question_asked.load();
}

void ResetErrorDialogFlags()
{
    error_dialog_shown = false;
    report_question_asked = false;
}

wxIMPLEMENT_CLASS(CErrorDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CErrorDlg, wxDialog)
    EVT_BUTTON(kViewLogButtonId, CErrorDlg::OnViewLogClick)
    EVT_BUTTON(kOkRetryButtonId, CErrorDlg::OnOkRetryClick)
    EVT_BUTTON(kErrorCancelButtonId, CErrorDlg::OnErrorCancelClick)
    EVT_CHAR_HOOK(CErrorDlg::OnCharHook)
    EVT_CLOSE(CErrorDlg::OnCloseWindow)
wxEND_EVENT_TABLE()

CErrorDlg::CErrorDlg(wxWindow* parent, CInstaller* installer, bool may_send_log, bool retrying,
                     const wxString& message_text, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
    : send_log(may_send_log),
      offer_send_log(may_send_log),
      retry_mode(retrying),
      message(message_text),
      installer(installer)
{
    Create(parent, kErrorDialogId, title, pos, size, style, "dialog");
    CreateControls();

    error_text->SetLabel(message_text);
    // Only the first error dialog since the last reset offers the log; this check reads the flag
    // before the constructor sets it.
    if (error_dialog_shown)
        offer_send_log = false;
    send_log = offer_send_log;
    if (!offer_send_log) {
        send_log_box->Hide();
        view_log_button->Hide();
        // Unchecking the hidden box keeps send_log false, because it is read back when the dialog
        // ends.
        send_log_box->SetValue(false);
    }
    // In retry mode OK becomes Retry and Cancel stays visible; otherwise OK is the only answer.
    if (retrying)
        ok_button->SetLabel("Retry");
    else
        cancel_button->Hide();
    ok_button->SetFocus();
    ok_button->SetDefault();
    error_dialog_shown = true;
    SetIcon(wxIcon(driver_xpm));

    GetSizer()->SetSizeHints(this);
    Centre();
}

void CErrorDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* text_row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(text_row, 1, wxEXPAND | wxALL, 5);
    wxBoxSizer* text_column = new wxBoxSizer(wxVERTICAL);
    text_row->Add(text_column, 1, wxALIGN_CENTER_VERTICAL | wxALL, 10);
    error_text = new wxStaticText(this, kErrorTextId, _("Error Text"));
    text_column->Add(error_text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    send_log_box = new wxCheckBox(this, kSendLogBoxId, _("Send log of error (no sensitive information transferred)"));
    send_log_box->SetValue(true);
    top->Add(send_log_box, 0, wxLEFT, 10);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxEXPAND | wxALL, 5);
    view_log_button = new wxButton(this, kViewLogButtonId, _("View Log"));
    buttons->Add(view_log_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(5, 5, 1);
    ok_button = new wxButton(this, kOkRetryButtonId, _("OK"));
    buttons->Add(ok_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(5, 5, 1);
    cancel_button = new wxButton(this, kErrorCancelButtonId, _("Cancel"));
    buttons->Add(cancel_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

void CErrorDlg::OnViewLogClick(wxCommandEvent&)
{
    if (installer)
        installer->GetLog().View();
}

void CErrorDlg::OnOkRetryClick(wxCommandEvent&)
{
    send_log = send_log_box->GetValue();
    EndModal(wxID_OK);
}

void CErrorDlg::OnErrorCancelClick(wxCommandEvent&)
{
    EndAsCancel();
}

void CErrorDlg::OnCharHook(wxKeyEvent& event)
{
    // Escape ends the dialog as Cancel, also when there is no Cancel button to press for it.
    if (event.GetKeyCode() == WXK_ESCAPE && IsModal())
        EndAsCancel();
    else
        event.Skip();
}

void CErrorDlg::OnCloseWindow(wxCloseEvent& event)
{
    if (!IsModal()) {
        event.Skip();
        return;
    }
    EndAsCancel();
}

void CErrorDlg::EndAsCancel()
{
    // Cancel still records the box, so ShowErrorDialog may send the log for a cancelled dialog
    // too.
    send_log = send_log_box->GetValue();
    EndModal(wxID_CANCEL);
}

// question_asked is both input and output: the question is appended and the flag set only when
// sending is offered and the question was not yet asked. Example: "Copy failed" with both
// conditions met becomes "Copy failed\n\nWould you like...\n"; otherwise it becomes "Copy
// failed\n".
wxString ErrorDialogText(const wxString& text, bool offer_send_log, bool& question_asked)
{
    wxString out = text;
    if (offer_send_log && !question_asked) {
        question_asked = true;
        out += "\n\n";
        out += _("Would you like to send a log of this setup procedure\nto the provider of this installer in order to "
                 "report this event?");
    }
    out += "\n";
    return out;
}

wxString ReportFailureText(const wxString& primary_address, const wxString& log_path)
{
    // Only the log's file name is shown, not its folder.
    return wxString::Format(_("There was a problem sending the error report to:\n%s"), primary_address) + "\n\n" +
           wxString::Format(_("This application will now open Explorer to show the folder\ncontaining the log file "
                              "'%s'\n\n"),
                            wxFileName(log_path).GetFullName()) +
           _("Please e-mail this file to the support address of the provider of this installer.");
}

bool ShowErrorDialog(wxWindow* parent, CInstaller* installer, const CMessageEvent& event)
{
    const wxString caption = installer->GetSetupCaption();
    // The flag is copied into a local and written back only when it became true, so it is never
    // cleared here.
    bool asked = report_question_asked.load();
    const wxString text = ErrorDialogText(event.text, event.offer_send_log, asked);
    if (asked)
        report_question_asked = true;

    CErrorDlg dialog(parent, installer, event.offer_send_log, event.retry_mode, text, caption, wxDefaultPosition,
                     wxSize(400, 100), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    const int ended = dialog.ShowModal();

    // A report is sent only when the event offered it, this dialog still showed the box, and the
    // box was checked when the dialog ended.
    if (event.offer_send_log && dialog.offer_send_log && dialog.send_log)
        ReportError(parent, installer, event.text);

    bool result = true;
    // In retry mode, any Cancel end (button, Escape or close box) answers the tasks with
    // kAnswerCancel and returns true, while Retry answers kAnswerGoOn and returns false. Outside
    // retry mode the result is always true.
    if (event.retry_mode) {
        result = ended == wxID_CANCEL;
        installer->AnswerTasks(result ? CPausableThread::kAnswerCancel : CPausableThread::kAnswerGoOn);
    }
    return result;
}

bool ReportError(wxWindow* parent, CInstaller* installer, const wxString& text)
{
    const wxString caption = installer->GetSetupCaption();
    CContactDetailsDlg details(parent, kContactDetailsDialogId, _("Setup"), wxDefaultPosition, wxSize(400, 230),
                               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    // Leaving the contact dialog without Send returns false and sends nothing.
    if (details.ShowModal() != wxID_OK)
        return false;

    CContactDetails contact;
    contact.name = details.name;
    contact.email = details.email;
    contact.tel = details.tel;

    const CVendorHosts& hosts = GetVendorHosts();
    const wxString primary = wxString::FromUTF8(ErrorReportURL(hosts.download_primary));
    const wxString secondary = wxString::FromUTF8(ErrorReportURL(hosts.download_secondary));
    wxBeginBusyCursor();
    // The secondary host is tried only when the primary send fails; the busy cursor stays on
    // through both attempts.
    bool ok = installer->SendErrorReport(primary, text, contact);
    if (!ok)
        ok = installer->SendErrorReport(secondary, text, contact);
    wxEndBusyCursor();

    if (ok) {
        wxMessageDialog done(parent, _("The report was sent successfully."), caption, wxOK | wxICON_INFORMATION);
        done.ShowModal();
    } else {
        wxMessageDialog failed(parent, ReportFailureText(primary, installer->GetLog().GetPath()), caption,
                               wxOK | wxICON_EXCLAMATION);
        failed.ShowModal();
        // After the failure message, opens the path made by appending "../" to the program folder.
        DefaultShellOpener().Open(installer->GetProgramFolder() + "../");
    }
    return ok;
}
