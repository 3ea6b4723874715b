// The error dialog that a failed loader installation or post-install script opens, and the error
// report that it can send: the message, an offer to send the run's log (made once per run), View
// Log, OK or Retry and Cancel; then the contact details and the report to the vendor's primary,
// then secondary, report address. Everything here runs on the GUI thread.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class CInstaller;
class CMessageEvent;
class wxButton;
class wxCheckBox;
class wxStaticText;

enum ErrorDialogId {
    kErrorDialogId = 10075,
    kErrorTextId = 5105,
    kViewLogButtonId = 10076,
    kOkRetryButtonId = 10077,
    kSendLogBoxId = 10078,
    kErrorCancelButtonId = 10079,
};

// The two process-wide flags: an error dialog was shown in this run; the question about sending
// the log was asked. Both only ever go from false to true during a run.
bool ErrorDialogShown();
bool ReportQuestionAsked();
// Clears both, for tests that play several runs in one process.
void ResetErrorDialogFlags();

class CErrorDlg : public wxDialog {
public:
    CErrorDlg(wxWindow* parent, CInstaller* installer, bool may_send_log, bool retry_mode, const wxString& message,
              const wxString& title, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 100),
              long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

    bool send_log;        // whether the log is to be sent; read from the box when the dialog ends
    bool offer_send_log;  // cleared when an error dialog was shown before in this run
    bool retry_mode;
    wxString message;
    CInstaller* installer;

    wxStaticText* error_text = nullptr;
    wxCheckBox* send_log_box = nullptr;
    wxButton* view_log_button = nullptr;
    wxButton* ok_button = nullptr;
    wxButton* cancel_button = nullptr;

protected:
    void CreateControls();
    void OnViewLogClick(wxCommandEvent& event);
    void OnOkRetryClick(wxCommandEvent& event);
    void OnErrorCancelClick(wxCommandEvent& event);
    // The close box and Escape end the dialog as Cancel; they read the box as Cancel does, so an
    // unticked box is never sent.
    void OnCharHook(wxKeyEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void EndAsCancel();

private:
    wxDECLARE_CLASS(CErrorDlg);
    wxDECLARE_EVENT_TABLE();
};

// The text of the error dialog for a message: the message, then, for the first message of the
// run that offers the log, the question whether to send it (question_asked is then set); then a
// line end.
wxString ErrorDialogText(const wxString& text, bool offer_send_log, bool& question_asked);

// The message shown when neither report address accepted the report.
wxString ReportFailureText(const wxString& primary_address, const wxString& log_path);

// Shows the error dialog for a message event and answers a task that waits (0 retry, 2 cancel)
// after the dialog and any report. True unless the message was in retry mode and the user chose
// Retry. parent is the wizard.
bool ShowErrorDialog(wxWindow* parent, CInstaller* installer, const CMessageEvent& event);

// Asks for contact details and sends the report with text to the primary, then the secondary
// report address; tells the user the outcome and, when both failed, opens the log's folder.
// True when an address accepted it; false also when the user cancelled the contact details.
bool ReportError(wxWindow* parent, CInstaller* installer, const wxString& text);
