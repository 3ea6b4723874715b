// The installation wizard: the frame (page area, line, button row), the pages it owns, the values
// that pages hand to one another, and the wizard-wide events: Cancel (pause, question, roll-back,
// close), Help, the end of the roll-back and the hidden gesture that opens the log folder.
#pragma once

#include <memory>
#include <vector>

#include <wx/string.h>
#include <wx/timer.h>
#include <wx/wizard.h>

#include "engine/listeners.h"
#include "engine/target_settings.h"
#include "window_base/busy_cursor.h"
#include "wizard/page_flow.h"
#include "wizard/review_done_logic.h"

class CInstaller;
class CListenerEventAdapter;
class CMessageEvent;
class CStateEvent;
class package_config;
class wxButton;
class wxLocale;
class wxStaticText;

// Ids of the wizard and of the controls of its frame.
enum WizardFrameId {
    kWizardId = 10000,
    kWizardHelpButtonId = 5009,   // wxID_HELP
    kWizardCancelButtonId = 5101, // wxID_CANCEL
    kWizardLabelId = 5105,        // the product label at the bottom left
    kWizardNextButtonId = 5106,   // wxID_FORWARD
    kWizardBackButtonId = 5107,   // wxID_BACKWARD
};

// How long Finish waits for the tidy-up that it starts before the wizard ends all the same.
const int kFinalTidySeconds = 150;

// The warning after a roll-back that left something: the folder (as the installer context's
// GetTargetFolderText names it), when known (above 0) how many items remain there, and the files
// that were there before the installation and are not back as they were (at most ten are named,
// then how many more).
wxString RollbackWarningText(const wxString& folder, int items_left,
                             const std::vector<wxString>& left_files = std::vector<wxString>());

class MyWizard : public wxWizard {
public:
    // installer and package are not owned; driver_path and installer_path are kept as copies;
    // run_configurator points at start-up's flag that asks for the configuration tool.
    MyWizard(wxWindow* parent, CInstaller* installer, package_config* package, const wxString& driver_path,
             const wxString& installer_path, bool* run_configurator, wxLocale* locale, wxWindowID id = kWizardId,
             const wxPoint& pos = wxDefaultPosition);
    // Stops the tasks that are still running before the pages go: they report into this window.
    ~MyWizard() override;

    // Raises the window and runs the wizard modally from its first page; false when there is
    // no page (or the wizard did not finish).
    bool Run();
    // Queues a click on Next, handled as if the user had pressed it.
    void SimulateNextClick();

    // The inputs of the page flow as they stand now: the stored mode, the context's remote flag
    // and step flags, what the package asks for, the type page's choice and the pages built.
    CPageFlowInputs FlowInputs() const;
    // The page in the slot of id; null for PageId::None and for a page this build lacks.
    wxWizardPage* PageFor(PageId id) const;

    // The error dialog for a failed loader installation or post-install script, with the answer
    // to a waiting task; true unless the user chose Retry (dialogs/error_dialog.h).
    bool ShowErrorDialog(const CMessageEvent& event);
    // Contact details and the error report; true when a report address accepted it.
    bool ReportError(const wxString& text);

    // The page number that the help address names for a page (kHelpIntro to kHelpDone), kHelpNone
    // for any other page.
    int HelpPageNumber(const wxWizardPage* page) const;

    CInstaller* GetInstaller() const { return installer; }
    package_config* GetPackage() const { return package; }
    wxLocale* GetLocale() const { return locale; }
    wxButton* GetNextButton() const { return m_btnNext; }
    wxButton* GetBackButton() const { return m_btnPrev; }
    wxButton* GetCancelButton() const { return cancel_button; }

    // The listener that the roll-back which Cancel starts reports to: the wizard's adapter,
    // which queues the roll-back's end on the wizard, stamped with its run.
    CRollbackListener* RollbackListener() const;

    // The frame: page area, line and button row.
    void DoCreateControls() override;

    // Values that the pages hand to one another.
    bool* run_configurator;            // set by the done page to run the configuration tool
    bool rollback_started = false;     // Cancel started the roll-back
    bool previous_selected = false;    // the intro page's list had a row selected
    CInstallTargetSettings previous_target;  // the restored installation's target
    int last_step = -1;                // the actions page's last step code
    bool install_aborted = false;      // the user gave up after an error
    bool tidy_done = false;            // the run's temporary items have had their tidy-up

    // The ten pages, created and owned as child windows; a slot is empty until its page exists
    // in this build. Each slot names the page class that fills it.
    wxWizardPageSimple* page_intro = nullptr;         // WizardPage_Intro
    wxWizardPageSimple* page_license = nullptr;       // WizardPage_License
    wxWizardPageSimple* page_intro_file = nullptr;    // WizardPage_IntroFile
    wxWizardPageSimple* page_local_remote = nullptr;  // WizardPage_Local_Remote
    wxWizardPageSimple* page_install_loc = nullptr;   // WizardPage_Install_Loc
    wxWizardPageSimple* page_ftp_account = nullptr;   // WizardPage_FTP_Account
    wxWizardPageSimple* page_http = nullptr;          // WizardPage_HTTP
    wxWizardPageSimple* page_review = nullptr;        // WizardPage_Review
    wxWizardPageSimple* page_actions = nullptr;       // WizardPage_Actions
    wxWizardPageSimple* page_done = nullptr;          // WizardPage_Done

protected:
    void OnWizardPageChanging(wxWizardEvent& event);
    void OnWizardCancel(wxWizardEvent& event);
    void OnWizardHelp(wxWizardEvent& event);
    void OnRollbackFinished(CStateEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    // The close box. With Cancel enabled the library turns it into a Cancel click; with Cancel
    // disabled (while the roll-back runs) it would end the wizard without asking, so the
    // question is put here. On the done page (Cancel disabled) it is a way out like Finish: the
    // tidy-up that Finish would run runs first (see OnNextButton), and the wizard ends when it
    // has ended, through the page's cancel handler, which records the installation.
    void OnCloseWindow(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    // Puts the product label at the left of the button row.
    void PlaceProductLabel();
    // Finish on the done page. When the run's temporary items (work folder, helper scripts, tmp
    // folder) are still on the target and no roll-back or tidy-up has taken them (a road that
    // did not pass the actions page's tidy-up), the tidy-up runs first: the page stays with its
    // buttons off and the hourglass, and Finish is pressed again when the tidy-up has ended, or
    // after kFinalTidySeconds. A tidy-up that left something shows its warning first. The close
    // box meanwhile changes the way out: the wizard then closes instead of finishing, when the
    // tidy-up has ended or its bound has passed, as the close box does on the done page.
    void OnNextButton(wxCommandEvent& event);
    void OnTaskMessage(CMessageEvent& event);
    void OnFinalTidyTimer(wxTimerEvent& event);

private:
    void CreatePages();
    void AddPage(wxWizardPageSimple* page);
    void ChainDefaultNeighbours();
    // Whether the installation-type page has "Install to this machine" selected.
    bool ThisMachineChosen() const;
    // What a way out of the done page meets now (DoneExitStepFor).
    CDoneExitInputs DoneExitInputs() const;
    // Starts the tidy-up before the way out of the done page: buttons off, the hourglass, the
    // bound.
    void StartFinalTidy(DoneWayOut way_out);
    // The end of the tidy-up that a way out of the done page started (or of its wait): shows the
    // warning when there is one, then takes that way out (Finish pressed again, or the close).
    void EndFinalTidy(bool timed_out);

    CInstaller* installer;
    package_config* package;
    wxLocale* locale;
    wxString driver_path;
    wxString installer_path;
    wxButton* cancel_button = nullptr;
    wxButton* help_button = nullptr;
    wxStaticText* product_label = nullptr;
    CBusyCursorGuard busy_cursor;
    // The roll-back that Cancel starts reports its end to this window through this adapter, which
    // is the roll-back's listener: one run per roll-back, given up when a second Cancel ends the
    // wizard at once.
    std::unique_ptr<CListenerEventAdapter> rollback_events;
    // The tidy-up that a way out of the done page runs: its events come to this window through
    // final_tidy_adapter; final_tidy_way_out is the way out taken when it has ended.
    bool final_tidy_running = false;
    DoneWayOut final_tidy_way_out = DoneWayOut::Finish;
    wxString final_tidy_warning;
    std::unique_ptr<CListenerEventAdapter> final_tidy_adapter;
    wxTimer final_tidy_timer;

    wxDECLARE_EVENT_TABLE();
};
