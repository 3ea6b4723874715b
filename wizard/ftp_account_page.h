// The FTP account page of a remote installation: the FTP server, port, user, password and the
// folder that will hold the package folder. Next stores the fields in the installer context (in
// every direction), checks them, rolls back what an earlier account got when the account changed,
// and runs the network check (task 2); the wizard moves on once the check has passed and the
// search of the web address has ended or was given up.
//
// Threads: the listener slots run on the task's worker thread and only post an event to the page
// (or set an atomic flag); everything else runs on the GUI thread. Each task the page starts is
// one "run": its events carry the run's number, and the page acts on an event only while that run
// is the one it waits for, the page is the wizard's current page and the wizard is not closing.
// So a result that comes after the page's time-out, after Cancel or after the page was left is
// dropped, and the page presses Next at most once per run.
//
// While a task runs the page is locked: fields read-only, the wizard's Back, Next and Cancel
// disabled and the hourglass on. Every wait is bounded (SetRemotePageWaitBound): a task that gives
// no sign of life within the bound is stopped and the page warns and unlocks.
#pragma once

#include <atomic>
#include <memory>

#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/wizard.h>

#include "engine/listeners.h"
#include "engine/target_settings.h"
#include "wizard/flow_page.h"
#include "wizard/page_task_wait.h"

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

class CFtpAccountListener;

// The page hands its listener (the shared event adapter, window_base/listener_events.h, with the page's
// own calls below) to the installer context and the tasks it starts; Detach() in the destructor.
class WizardPage_FTP_Account : public CFlowPage {
public:
    explicit WizardPage_FTP_Account(MyWizard* wizard);
    ~WizardPage_FTP_Account() override;

    // The listener calls, on the task's thread (through the page's adapter): each queues at most
    // one event, stamped with the current run, or sets an atomic flag.
    void OnCheckStep(int code);
    void OnWebServerFound(bool found);
    void OnCheckFailed(int reply_code, int transfer_code, const wxString& text);
    void OnCheckPassed();
    void OnStep(int code);
    void OnProgress();
    void OnState(int code, const wxString& text);
    void OnRollbackDone(bool ok);

    Wizard_Panel_FTP_Account* GetPanel() const { return panel; }
    // Whether the page waits for one of its tasks (the page is locked).
    bool IsWaiting() const { return waiting != Waiting::None; }

    // Own operations (GUI thread).
    void ResetPage();
    void SetFieldsEditable(bool editable);
    bool StartCheck();
    bool ValidateAccount(const wxString& password, const wxString& host, const wxString& folder,
                         const wxString& user, int port);
    void UpdateFolderTexts();

protected:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnWatchdog(wxTimerEvent& event);
    void OnStateEvent(CStateEvent& event);
    void OnStepEvent(CStepEvent& event);
    void OnMessageEvent(CMessageEvent& event);

private:
    enum class Waiting { None, Rollback, Check };

    // Stores the fields in the installer context and logs them.
    void StoreFields();
    // Locks the page for a task: fields read-only, buttons off, hourglass, watchdog.
    void Lock(Waiting what);
    // Ends the current run: later events of it are dropped.
    void EndRun();
    bool Closing() const { return wait.Closing(); }
    void StopTimers();
    // Queues an event stamped with the current run through the adapter (worker thread).
    void Post(wxEvent& event);
    // True when an event of this run may act: the page is current, the wizard is not closing and
    // the page waits for this run.
    bool Acts(const wxEvent& event) const;
    // Copies the check's result flag into the installer context (GUI thread).
    void SyncPassed();
    void RestartDetectionTimer();
    void RestartWatchdog();
    void PressNext();

    std::unique_ptr<CFtpAccountListener> listener;
    CPageTaskWait wait;
    wxTimer detection_timer;
    wxTimer watchdog;
    bool check_started = false;
    std::atomic<bool> detection_timed_out{false};
    std::atomic<bool> result_received{false};
    CInstallTargetSettings saved_target;
    Wizard_Panel_FTP_Account* panel = nullptr;

    // Written by the check's thread, read by the GUI thread.
    std::atomic<bool> check_passed{false};
    std::atomic<bool> web_found{false};
    Waiting waiting = Waiting::None;
    bool next_pending = false;  // the page pressed Next itself and lets it through once

    wxDECLARE_EVENT_TABLE();
};
