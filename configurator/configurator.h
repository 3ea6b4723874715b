// The configuration tool: a modal dialog that lists the package's configuration files with their
// state, fetches their texts from the installation target (task 8), lets the user edit them in
// CEditor, writes them all back (task 9, which may run the post-install script), opens the
// installed application's launch page, and on the way out records "step: product_configured"
// when every file differs from the packaged one.
//
// Threads: everything runs on the GUI thread. The dialog's listener event adapter
// (window_base/listener_events.h) is the installer context's listener while the dialog lives; the
// tasks call it on their own threads and it only queues their events on the dialog, which acts on
// the state and message events. Each task start is a new run of the adapter, so events of a task
// that was stopped before a retry are late and dropped; the dialog's end ends the run and detaches
// the adapter, so nothing reaches the dialog after it. The dialog never ends, and never starts a second task,
// while one of its tasks runs: Close, Apply and Launch are disabled then, and the close box and
// Escape are refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "configurator/config_tool_logic.h"
#include "window_base/busy_cursor.h"

class CInstaller;
class CListenerEventAdapter;
class CMessageEvent;
class CStateEvent;
class package_config;
class wxBoxSizer;
class wxButton;
class wxListCtrl;
class wxKeyEvent;
class wxListEvent;
class wxStaticBox;
class wxStaticText;

enum ConfiguratorId {
    kConfiguratorDialogId = 10065,
    kConfiguratorListId = 10066,
    kConfiguratorLaunchId = 10067,
    kConfiguratorBannerId = 10073,
    kConfiguratorHelpId = 10012,
    kConfiguratorApplyId = 10001,
    kConfiguratorCloseId = 10002,
    kConfiguratorLoginDialogId = 10022,
};

class CConfigurator : public wxDialog {
public:
    CConfigurator(wxWindow* parent, CInstaller* installer, package_config* package,
                  wxWindowID id = kConfiguratorDialogId, const wxString& caption = wxString(),
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                  long style = wxCAPTION | wxSYSTEM_MENU);
    // Detaches and unregisters the adapter; the dialog never goes while its task runs.
    ~CConfigurator() override;

    // Records "step: product_configured" when the end is not a cancel and every file is
    // configured, gives up the adapter's run and detaches it, then ends the modal loop. Every end
    // of the dialog passes here, once: a later call does nothing.
    void EndModal(int code) override;

    // For tests and the window's own use.
    bool IsUnsaved(size_t i) const;
    bool AnyUnsaved() const;
    bool IsConfigured(size_t i) const;
    bool TaskRunning() const { return task_running; }
    wxString GetToolCaption() const;
    wxString ItemStateText(size_t i) const;
    wxListCtrl* GetList() const { return list; }
    // Runs the editor on item i (modal).
    void EditItem(size_t i);

private:
    void CreateControls();
    void FillList();
    void SetItemState(size_t row, const wxString& text);
    void SetAllStates(ConfigItemState state);
    void UpdateStates();
    void EnableControls(bool enable);
    void StartFetch();
    void SaveAll();
    void Launch();
    void CloseTool();
    void StopRunningTask();
    void ReturnToIdle();
    bool AskFTPPassword();
    void OpenAddress(const wxString& address);

    void OnStateEvent(CStateEvent& event);
    void OnMessageEvent(CMessageEvent& event);
    void OnListSelectionChanged(wxListEvent& event);
    void OnListItemActivated(wxListEvent& event);
    void OnHelpClick(wxCommandEvent& event);
    void OnApplyClick(wxCommandEvent& event);
    void OnLaunchClick(wxCommandEvent& event);
    void OnCloseClick(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    CInstaller* installer;
    package_config* package;
    std::vector<wxString> edited_texts;
    bool closing_after_save = false;
    CBusyCursorGuard busy_cursor;
    bool launch_after_save = false;

    // The installer context's listener: queues the task's events on the dialog; each task start
    // is one run of it, and it is detached once the dialog has ended. asked: the current run's
    // failure has been asked about (one question per failed task).
    std::unique_ptr<CListenerEventAdapter> events;
    bool asked = false;
    bool task_running = false;
    // Whether the installation record holds the "post_install_script" step: the wizard saved the
    // record with the installer's step flags just before the tool was built.
    bool script_recorded = false;

    wxBoxSizer* top_sizer = nullptr;
    wxStaticText* welcome = nullptr;
    wxListCtrl* list = nullptr;
    wxStaticBox* settings_box = nullptr;
    wxStaticText* user_label = nullptr;
    wxStaticText* user_value = nullptr;
    wxStaticText* target_value = nullptr;
    wxButton* apply_button = nullptr;
    wxButton* launch_button = nullptr;
    wxButton* close_button = nullptr;

    wxDECLARE_EVENT_TABLE();
};
