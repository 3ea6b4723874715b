// The decisions of the review and done pages, without windows: the review's summary text, what the
// done page says and shows, and what Finish does. GUI-free; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "engine/install_mode.h"
#include "engine/server_caps.h"
#include "engine/worker_task.h"

// What the review summary is built from.
struct CReviewInputs {
    bool remote = true;
    wxString ftp_host, ftp_user, ftp_password, ftp_dir;
    int ftp_port = 21;
    wxString local_dir;
    wxString package_folder;
    bool http_enabled = true;
    wxString http_url;
    CServerCaps caps{};
};

// The review page's summary; the password is shown as one "*" per character, never itself.
wxString ReviewSummary(const CReviewInputs& in);

// What the done page is shown with.
struct CDonePageInputs {
    int mode = kInstallFresh;  // an InstallMode
    bool install_aborted = false;
    bool remote = true;
    bool chmod_works = true;
    bool enable_perms_warning = false;
    std::vector<std::pair<std::string, std::string>> manual_permissions;  // (path, permission text)
    bool has_config_files = false;
    bool has_readme = false;        // the package names a readme file
    bool has_post_install_script = false;
    bool post_install_interactive = false;
    bool run_script_after_save = false;
    bool http_enabled = true;
    wxString package_name;
};

struct CDonePageView {
    wxString body;                  // empty: the body keeps its first text
    bool show_readme = true;
    bool show_config_tool = true;
    bool config_tool_enabled = true;
    bool untick_config_tool = false;
    wxString permissions_message;   // empty: no box
};

// The body's first text (a completed installation without anything further to say).
wxString DonePageDefaultBody();
CDonePageView DonePageViewFor(const CDonePageInputs& in);

// What Finish on the done page does.
struct CFinishInputs {
    int mode = kInstallFresh;
    bool forward = true;
    bool install_aborted = false;
    bool has_config_files = false;
    bool config_tool_ticked = false;
    bool readme_ticked = false;
    bool readme_text_empty = true;
    bool post_install_interactive = false;
    bool run_script_after_save = false;
    bool http_enabled = true;
    wxString http_url, package_folder, script, locale;
    CStepFlags flags;
};

struct CFinishActions {
    bool run_configurator = false;
    bool write_readme = false;
    wxString script_address;        // empty: nothing to open
    CStepFlags flags;               // the step flags to record
};

CFinishActions FinishActionsFor(const CFinishInputs& in);

// The ways out of the done page: Finish, and the title bar's close box (Cancel is disabled there).
enum class DoneWayOut { Finish, CloseBox };

// What a way out of the done page meets. Every way out removes the run's temporary items (work
// folder, helper scripts, tmp folder) from the target first when a road reached the page without
// the actions page's tidy-up.
struct CDoneExitInputs {
    bool tidy_running = false;      // the tidy-up that a way out started has not ended yet
    bool tidy_done = false;         // the run's temporary items have had their tidy-up
    bool rollback_started = false;  // the roll-back takes them
    bool task_running = false;      // a task of the run is still listed
    bool temporary_items = false;   // temporary items are listed as created on the target
};

enum class DoneExitStep {
    Go,         // the way out goes ahead now
    TidyFirst,  // the tidy-up starts; the way out follows when it has ended or its bound has passed
    AfterTidy,  // the tidy-up runs: the way out follows when it has ended or its bound has passed
};

DoneExitStep DoneExitStepFor(const CDoneExitInputs& in);

// Writes text to a new file of its own in folder (created exclusively, mode 0600, a unique name
// "Installer-Readme-XXXXXX.txt") and returns its path, or an empty string when it could not be
// written whole (a partly written file is removed).
std::string WriteReadmeCopy(const std::string& folder, const std::string& bytes);
