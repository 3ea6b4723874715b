// The FTP account page of a remote installation: the FTP server, port, user, password and the
// folder that will hold the package folder. Next stores the fields in the installer context (in
// every direction), checks them, rolls back what an earlier account got when the account changed,
// and runs the network check (task 2); the wizard moves on once the check has passed and the
// search of the web address has ended or was given up.
//
// The page waits for its tasks as every page that starts one does (wizard/task_wait_page.h: its
// listener slots run on the task's thread, each task is one run, the page is locked while it runs
// and every wait is bounded); it waits for one of two tasks, the roll-back or the check.
#pragma once

#include <atomic>

#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/wizard.h>

#include "engine/listeners.h"
#include "engine/target_settings.h"
#include "wizard/task_wait_page.h"

class CMessageEvent;
class CStateEvent;
class CStepEvent;
class MyWizard;
class WizardPage_FTP_Account;
class Wizard_Intro_Panel;
class wxButton;
class wxStaticText;
class wxTextCtrl;

enum FtpAccountPanelId {
    kFtpPanelId = 10034,
    kFtpHeaderId = 10009,
    kFtpInnerPanelId = 10010,
    kFtpHostId = 10000,
    kFtpChangeId = 10001,
    kFtpUserId = 10002,
    kFtpPasswordId = 10003,
    kFtpFolderId = 10004,
    kFtpPortId = 10005,
    kFtpAdvancedId = 10057,
    kFtpBrowseId = 10083,
};

// The page's controls.
class Wizard_Panel_FTP_Account : public wxPanel {
public:
    Wizard_Panel_FTP_Account(WizardPage_FTP_Account* page, MyWizard* wizard);

    void SetHeaderTexts(const wxString& title, const wxString& subtitle);

    Wizard_Intro_Panel* header = nullptr;
    wxTextCtrl* host = nullptr;
    wxTextCtrl* port = nullptr;
    wxTextCtrl* user = nullptr;
    wxTextCtrl* password = nullptr;
    wxStaticText* description = nullptr;
    wxButton* change_button = nullptr;
    wxStaticText* folder_label = nullptr;
    wxTextCtrl* folder = nullptr;
    wxButton* browse_button = nullptr;
    wxButton* advanced_button = nullptr;
    wxStaticText* step_label = nullptr;

    void OnChangeClick(wxCommandEvent& event);
    void OnBrowseClick(wxCommandEvent& event);

private:
    WizardPage_FTP_Account* page;
    MyWizard* wizard;

    wxDECLARE_EVENT_TABLE();
};

class WizardPage_FTP_Account : public CTaskWaitPage {
public:
    explicit WizardPage_FTP_Account(MyWizard* wizard);
    ~WizardPage_FTP_Account() override;

    // The listener slots that differ from the base's, on the task's thread: each queues at most
    // one event, stamped with the current run, or sets an atomic flag.
    void OnCheckStep(int code) override;
    void OnWebServerFound(bool found) override;
    void OnCheckFailed(int reply_code, int transfer_code, const wxString& text) override;
    void OnCheckPassed() override;
    void OnRollbackDone(bool ok) override;

    Wizard_Panel_FTP_Account* GetPanel() const { return panel; }

    // Own operations (GUI thread).
    void ResetPage() override;
    void SetFieldsEditable(bool editable) override;
    bool StartCheck();
    bool ValidateAccount(const wxString& password, const wxString& host, const wxString& folder,
                         const wxString& user, int port);
    void UpdateFolderTexts();

protected:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnStateEvent(CStateEvent& event);
    void OnStepEvent(CStepEvent& event);
    void OnMessageEvent(CMessageEvent& event);

    wxString NoAnswerLogLine() const override;
    wxString NoAnswerWarningText() const override;
    void OnWaitGivenUp() override;

private:
    enum class Waiting { Rollback, Check };

    // Stores the fields in the installer context and logs them.
    void StoreFields();
    // Locks the page for a task (CTaskWaitPage::BeginWait) and notes which one it waits for.
    void Lock(Waiting what);
    // The page waits for that task.
    bool WaitsFor(Waiting what) const { return IsWaiting() && waiting_for == what; }
    void StopDetectionTimer();
    // Copies the check's result flag into the installer context (GUI thread).
    void SyncPassed();
    void RestartDetectionTimer();

    wxTimer detection_timer;
    bool check_started = false;
    std::atomic<bool> detection_timed_out{false};
    std::atomic<bool> result_received{false};
    CInstallTargetSettings saved_target;
    Wizard_Panel_FTP_Account* panel = nullptr;

    // Written by the check's thread, read by the GUI thread.
    std::atomic<bool> check_passed{false};
    std::atomic<bool> web_found{false};
    Waiting waiting_for = Waiting::Check;  // while IsWaiting()

    wxDECLARE_EVENT_TABLE();
};
