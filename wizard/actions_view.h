// What the actions page shows and decides, as plain functions without a window: the texts and
// gauges of a step or progress event, the arithmetic behind speed and remaining time, which task a
// state code starts, and how an error message is answered. The page (wizard/actions_page.h) only
// applies what these return.
//
// All arithmetic is 64-bit or double. The events carry 32-bit counts; a byte count that arrives
// negative has wrapped past 2 GiB and is read as an unsigned 32-bit value, so archives up to
// 4 GiB still show sane figures. Times come from a monotonic millisecond clock that the caller
// reads (ActionsClockMs), so a change of the wall clock never shows negative or huge times.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <wx/string.h>

// Ranges of the page's two gauges (tenths of a percent).
constexpr int kActionsGaugeRange = 1000;
// A transfer whose overall count has not moved for longer than this shows "Transfer stalled...".
constexpr int kStalledSeconds = 30;
// Until this many seconds of a step have passed the remaining time reads "Calculating...".
constexpr int kCalculatingSeconds = 20;
// The measured speed is handed to the upload only after this many seconds of a step.
constexpr int kSpeedReportSeconds = 5;
// The longest remaining time that is shown; a longer estimate is shown as this.
constexpr int64_t kMaxRemainingSeconds = 99 * 3600;

// number × numerator / denominator rounded to the nearest integer (halves away from zero) with a
// 128-bit intermediate product; -1 when denominator is 0, as the platform helper of that name.
int64_t MulDiv(int64_t number, int64_t numerator, int64_t denominator);

// A gauge position for done of total in [0, range]: 0 when total is 0 or less, range when done
// passes total.
int GaugeValue(int64_t done, int64_t total, int range = kActionsGaugeRange);

// A byte or item count as the events carry it: a negative value has wrapped past 2^31.
int64_t CountFromEvent(int32_t value);

// "%02i:%02i" of minutes and seconds; a negative count shows as "00:00".
wxString MinutesSeconds(int64_t seconds);

// The remaining time estimate: 0 when rate is not positive or the figures are not finite,
// otherwise (total - done + moved) / rate - elapsed_secs, clamped to [0, kMaxRemainingSeconds].
int64_t RemainingSeconds(int64_t overall_total, int64_t overall_done, int64_t moved, double rate,
                         int64_t elapsed_secs);

// "%iKB of %iKB (%i%%)" when total is 1024 or more, otherwise "%i bytes of %i bytes (%i%%)";
// gauge is the gauge position (tenths of a percent).
wxString ByteProgressText(int64_t done, int64_t total, int gauge);

// "" for the first loader transfer attempt of an installation, " (attempt N)" with N = count + 1
// once count attempts have been shown.
wxString AttemptSuffix(int attempt_count);

// The milliseconds of a monotonic clock.
int64_t ActionsClockMs();

// What the page remembers between progress events.
struct CProgressClock {
    int64_t step_started_ms = 0;  // when the last step event arrived
    int64_t last_event_ms = 0;    // when the last progress or step event arrived
    int64_t last_overall_done = 0;
};

// The nine values of one progress event.
struct CProgressFigures {
    int kind = 0;
    int32_t file_done = 0, overall_done = 0, file_total = 0, overall_total = 0, moved = 0;
    wxString file;
    int file_no = 0, file_count = 0;
};

// What a progress event changes; an empty optional leaves the control as it is.
struct CProgressView {
    std::optional<wxString> file_value, file_label, speed_value, elapsed_value, remaining_value,
        file_progress_text, overall_progress_text;
    std::optional<int> file_gauge, overall_gauge;
    // >= 0: hand this speed (KiB/s) to the running upload.
    int report_speed_kib = -1;
};

// Applies one progress event at now_ms: returns what to show and updates clock.
CProgressView ProgressView(const CProgressFigures& figures, CProgressClock& clock, int64_t now_ms);

// What a step event changes.
struct CStepView {
    bool zero_gauges = false;         // both gauges to 0
    bool zero_overall_gauge = false;  // the overall gauge to 0
    bool time_rows_off = false;       // disable the speed, elapsed and remaining labels and values
    bool file_row_off = false;        // disable the file's byte text and label, its gauge to 0
    bool enable_cancel = false;       // enable the wizard's Cancel button
    std::optional<wxString> current_file_label, overall_label, task_value, file_label, file_value, speed_value,
        elapsed_value, remaining_value, file_progress_text, overall_progress_text;
};

// Applies one step event: returns what to show; attempt_count counts the loader transfer
// attempts shown (kStepLoaderInstall resets it, kStepLoaderAttempt adds one).
CStepView StepView(int step, int& attempt_count);

// The upload's own attempts on the page: how many began (kStepUpload), and the connection count of a
// restart with fewer connections that the user has not yet seen answered (0: none).
struct CUploadAttempts {
    int started = 0;
    int restart_connections = 0;
};

// The line that tells the user that the upload starts again with fewer connections.
wxString RestartText(int connections);

// For kStepUpload (an upload begins): counts it, and from the second one on names the attempt in the
// task line ("Transferring Package (attempt N)"); after a restart with fewer connections the step
// line says so (RestartText) instead of "Connecting to server", until the transfer's progress
// replaces it.
void ApplyUploadAttempt(CStepView& view, CUploadAttempts& attempts);

// What the page does next.
enum class ActionsNext {
    Nothing,
    StartUpload,
    StartLocalInstall,
    StartLoader,
    StartPostInstallScript,
    FinishTasks,  // the tidy-up, whose end presses Next
    PressNext,
};

struct CStateDecision {
    bool set_package_uploaded = false;
    bool set_product_verified = false;
    bool show_text = false;  // show the state's text in a box with OK before going on
    ActionsNext next = ActionsNext::Nothing;
};

// What a state event starts.
CStateDecision DecideState(int code, const wxString& text, bool run_script_after_save);

// The connection count that an upload pass uses.
int EffectiveConnectionCount(bool multi_connection, int connection_count);

// How a message event is answered.
struct CMessagePlan {
    enum Kind {
        kRetryQuestion,  // Yes/No with the exclamation icon: on_yes restarts, on_no gives up
        kHalve,          // silently fewer connections, then on_yes
        kErrorDialog,    // the loader or post-install script failed: the error dialog
        kYesNo,          // a job waits for a yes/no answer (question icon): 0 yes, 2 no
        kShowOnly,       // a box with OK and the exclamation icon
    } kind = kShowOnly;
    bool stop_task_first = false;  // resume, then stop the running task before anything else
    bool disable_buttons = false;  // disable Cancel, Back and Next
    wxString text;                 // what the box shows
    ActionsNext on_yes = ActionsNext::Nothing;
    ActionsNext on_no = ActionsNext::Nothing;
    bool abort_on_no = false;       // No sets the wizard's install_aborted
    int new_connection_count = -1;  // kHalve: the installer's new connection count
    std::vector<wxString> log_lines;
};

// connections: the effective connection count of the upload (EffectiveConnectionCount).
CMessagePlan PlanMessage(int code, const wxString& text, int connections);

// After a loader or post-install-script failure (kMessageLoaderOrScript): whether the dialog was skipped
// (text "SKIP") or ended as given up (ShowErrorDialog returned true), the installer's
// loader_relay_failed flag and the message's help index.
struct CLoaderFailurePlan {
    bool enable_cancel_back = false;
    bool set_aborted = false;
    ActionsNext next = ActionsNext::Nothing;
    bool open_helper_page = false;
};
CLoaderFailurePlan PlanLoaderFailure(bool given_up, bool relay_failed, int help_index);
