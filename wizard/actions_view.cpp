/*
 * Turns the installer's progress, step, state and message codes into plain values that the actions
 * page applies: texts, gauge positions, the next task and how an error is answered. Only
 * ProgressView keeps timing state, in a CProgressClock the caller owns and passes by reference,
 * and it expects now_ms readings from ActionsClockMs. StepView and ApplyUploadAttempt advance the
 * attempt counters they are handed. Every other function depends only on its arguments.
 */
#include "wizard/actions_view.h"

#include <chrono>
#include <cmath>

#include <wx/filename.h>
#include <wx/intl.h>

#include "engine/listeners.h"

// Rounds halves away from zero: 5×1/2 gives 3 and -5×1/2 gives -3. A result outside the int64
// range also returns -1.
int64_t MulDiv(int64_t number, int64_t numerator, int64_t denominator)
{
    if (denominator == 0)
        return -1;
    // Two int64 factors need at most 127 bits, so the product cannot overflow the 128-bit
    // intermediate.
    __int128 product = static_cast<__int128>(number) * numerator;
    __int128 d = denominator;
    // Negating both the product and the divisor keeps the quotient and leaves d positive, so half
    // = d/2 works for the rounding below.
    if (d < 0) {
        d = -d;
        product = -product;
    }
    const __int128 half = d / 2;
    // Integer division truncates toward zero, so a negative product is rounded by its magnitude
    // and then negated. This gives the same half-away rule for both signs.
    const __int128 rounded = product >= 0 ? (product + half) / d : -((-product + half) / d);
    const __int128 lo = INT64_MIN, hi = INT64_MAX;
    if (rounded < lo || rounded > hi)
        return -1;
    return static_cast<int64_t>(rounded);
}

// For example, done 512 of total 2048 with range 1000 gives MulDiv(1000, 512, 2048) = 250. The
// early returns mean MulDiv never sees a zero total.
int GaugeValue(int64_t done, int64_t total, int range)
{
    if (total <= 0 || done <= 0)
        return 0;
    if (done >= total)
        return range;
    const int64_t value = MulDiv(range, done, total);
    // Catches MulDiv's -1.
    if (value < 0)
        return 0;
    return value > range ? range : static_cast<int>(value);
}

// Reinterprets the 32-bit pattern, so -1 becomes 4294967295 and INT32_MIN becomes 2147483648.
int64_t CountFromEvent(int32_t value)
{
    return value < 0 ? static_cast<int64_t>(static_cast<uint32_t>(value)) : value;
}

// Minutes are not folded into hours. The cap of 356400 seconds shows as "5940:00", and %02i only
// pads to at least two digits.
wxString MinutesSeconds(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds > kMaxRemainingSeconds)
        seconds = kMaxRemainingSeconds;
    return wxString::Format("%02i:%02i", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

// With total 10000, done 4000, moved 3000, a rate of 300 B/s and 10 s elapsed, (6000 + 3000) / 300
// - 10 = 20 seconds. The fraction is truncated toward zero.
int64_t RemainingSeconds(int64_t overall_total, int64_t overall_done, int64_t moved, double rate,
                         int64_t elapsed_secs)
{
    // Written as !(rate > 0) so that a NaN rate also returns 0.
    if (!(rate > 0) || !std::isfinite(rate))
        return 0;
    const double estimate = static_cast<double>(overall_total - overall_done + moved) / rate -
                            static_cast<double>(elapsed_secs);
    if (!std::isfinite(estimate) || estimate <= 0)
        return 0;
    if (estimate >= static_cast<double>(kMaxRemainingSeconds))
        return kMaxRemainingSeconds;
    return static_cast<int64_t>(estimate);
}

// gauge / 10 turns tenths into whole percent. For example, 1536000 of 3072000 bytes at gauge 500
// reads "1500KB of 3000KB (50%)".
wxString ByteProgressText(int64_t done, int64_t total, int gauge)
{
    // Counts in kilobytes fit an int up to 2 TiB, bytes are shown below 1024 only.
    if (total >= 1024)
        return wxString::Format(_("%iKB of %iKB (%i%%)"), static_cast<int>(done / 1024),
                                static_cast<int>(total / 1024), gauge / 10);
    return wxString::Format(_("%i bytes of %i bytes (%i%%)"), static_cast<int>(done), static_cast<int>(total),
                            gauge / 10);
}

// A count of 1 gives " (attempt 2)".
wxString AttemptSuffix(int attempt_count)
{
    if (attempt_count <= 0)
        return wxString();
    return wxString::Format(_(" (attempt %i)"), attempt_count + 1);
}

// The steady clock's epoch is arbitrary, so only differences between readings mean anything.
int64_t ActionsClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CProgressView ProgressView(const CProgressFigures& f, CProgressClock& clock, int64_t now_ms)
{
    CProgressView view;
    const int64_t file_done = CountFromEvent(f.file_done), file_total = CountFromEvent(f.file_total);
    const int64_t overall_done = CountFromEvent(f.overall_done), overall_total = CountFromEvent(f.overall_total);
    const int64_t moved = CountFromEvent(f.moved);

    // Clamped so that a step_started_ms later than now_ms shows 00:00 rather than a negative time.
    int64_t elapsed_ms = now_ms - clock.step_started_ms;
    if (elapsed_ms < 0)
        elapsed_ms = 0;
    const int64_t secs = elapsed_ms / 1000;
    // The gap is measured against the previous event before last_event_ms is overwritten. Stalled
    // therefore means more than 30 whole seconds passed since that event.
    const bool stalled = (now_ms - clock.last_event_ms) / 1000 > kStalledSeconds;
    clock.last_event_ms = now_ms;
    const double elapsed = static_cast<double>(elapsed_ms) * 0.001;

    const int file_val = GaugeValue(file_done, file_total);
    const int overall_val = GaugeValue(overall_done, overall_total);

    const bool deletion = f.kind == kProgressDeleteFTP || f.kind == kProgressDeleteLocal;
    // Deletion events show file_no as it comes, while other kinds are shown one-based: file_no 0
    // of 5 reads "File 1/5:".
    const wxString row_label = wxString::Format(_("File %i/%i:"), deletion ? f.file_no : f.file_no + 1, f.file_count);
    // Loader events leave the file value alone, so the step text that StepView set stays visible.
    if (f.kind != kProgressLoader)
        view.file_value = wxFileName(f.file).GetFullName();

    wxString elapsed_text = MinutesSeconds(secs);
    wxString speed_text, remaining_text, file_text, overall_text;

    // The rate is bytes moved since the step began divided by the step's elapsed seconds. With no
    // elapsed time yet, speed and remaining keep their defaults.
    if (f.kind == kProgressUpload || f.kind == kProgressExtract) {
        if (elapsed != 0) {
            const double rate = static_cast<double>(moved) / elapsed;
            const int64_t remaining = RemainingSeconds(overall_total, overall_done, moved, rate, secs);
            const double kib = rate / 1024;
            // The speed is handed to the upload only after 5 s, and it is capped at INT32_MAX so
            // the cast cannot overflow.
            if (secs > kSpeedReportSeconds)
                view.report_speed_kib = kib >= INT32_MAX ? INT32_MAX : static_cast<int>(kib);
            speed_text = wxString::Format("%.1fKB/s", kib);
            remaining_text = MinutesSeconds(remaining);
        }
        file_text = ByteProgressText(file_done, file_total, file_val);
        overall_text = ByteProgressText(overall_done, overall_total, overall_val);
        // An unchanged overall count returns early with only the elapsed time, plus the stall
        // texts when stalled. The gauges, byte texts and last_overall_done stay as they were.
        if (overall_done == clock.last_overall_done) {
            if (stalled) {
                view.remaining_value = wxString(_("Transfer stalled..."));
                view.speed_value = wxString();
            }
            view.elapsed_value = elapsed_text;
            return view;
        }
    }

    // This applies to every kind that reaches here, and the kinds listed just below clear it
    // again.
    if (secs < kCalculatingSeconds)
        remaining_text = _("Calculating...");
    view.file_gauge = file_val;
    view.overall_gauge = overall_val;
    // These kinds show no time rows, so their speed, elapsed and remaining texts are emptied.
    if (f.kind == kProgressDeleteFTP || f.kind == kProgressDeleteLocal || f.kind == kProgressLoader ||
        f.kind == kProgressPermissions) {
        speed_text.clear();
        elapsed_text.clear();
        remaining_text.clear();
    }
    // Only events that get this far record the overall count that the next transfer event is
    // compared against.
    clock.last_overall_done = overall_done;

    view.file_progress_text = file_text;
    view.overall_progress_text = overall_text;
    view.speed_value = speed_text;
    view.remaining_value = remaining_text;
    view.elapsed_value = elapsed_text;
    if (f.kind != kProgressLoader)
        view.file_label = row_label;
    return view;
}

// A step that sets no field leaves the matching control as it is, and unknown steps change
// nothing.
CStepView StepView(int step, int& attempt_count)
{
    CStepView v;
    switch (step) {
    case kStepUpload:
        v.zero_gauges = true;
        v.current_file_label = wxString(_("Current File:"));
        v.overall_label = wxString(_("Overall Progress:"));
        v.elapsed_value = wxString();
        v.remaining_value = wxString(_("Calculating..."));
        v.task_value = wxString(_("Transferring Package"));
        v.file_label = wxString(_("Step:"));
        v.file_value = wxString(_("Connecting to server"));
        break;
    case kStepExtract:
        v.zero_gauges = true;
        v.current_file_label = wxString(_("Current File:"));
        v.overall_label = wxString(_("Overall Progress:"));
        v.task_value = wxString(_("Unpacking files"));
        break;
    case kStepRollbackFTP:
    case kStepRollbackLocal:
        v.time_rows_off = true;
        v.file_row_off = true;
        v.enable_cancel = true;
        v.zero_overall_gauge = true;
        v.file_value = wxString(_("Connecting to server"));
        v.task_value = wxString(_("Removing partial installation"));
        break;
    case kStepLoaderInstall:
        // Resetting here makes the next kStepLoaderAttempt the first attempt, which carries no
        // suffix.
        attempt_count = 0;
        v.task_value = wxString(_("Installing Quorbix Loaders"));
        v.file_label = wxString(_("Step:"));
        v.file_value = wxString();
        v.time_rows_off = true;
        v.speed_value = v.elapsed_value = v.remaining_value = wxString();
        v.file_row_off = true;
        v.zero_overall_gauge = true;
        v.file_progress_text = v.overall_progress_text = wxString();
        break;
    case kStepLoaderAttempt: {
        // The suffix is read before the increment. The first attempt shows no suffix and the
        // second shows " (attempt 2)".
        const wxString suffix = AttemptSuffix(attempt_count);
        ++attempt_count;
        v.task_value = wxString(_("Installing Quorbix Loaders")) + suffix;
        break;
    }
    case kStepLoaderConnected:
        v.file_value = wxString(_("Establishing connection to Quorbix"));
        break;
    case kStepLoaderDirect:
        v.zero_gauges = true;
        v.file_value = wxString(_("Transferring Loaders from Quorbix to target server"));
        break;
    case kStepLoaderDownload:
        v.zero_gauges = true;
        v.overall_label = wxString(_("Download Progress:"));
        v.file_value = wxString(_("Downloading Loaders to local machine"));
        break;
    case kStepLoaderUpload:
        v.zero_gauges = true;
        v.overall_label = wxString(_("Upload Progress:"));
        v.file_value = wxString(_("Uploading Loaders to target server"));
        break;
    case kStepPermissions:
        v.time_rows_off = true;
        v.speed_value = v.elapsed_value = v.remaining_value = wxString();
        v.file_row_off = true;
        v.zero_overall_gauge = true;
        v.task_value = wxString(_("Setting package file and folder permissions"));
        break;
    default:
        break;
    }
    return v;
}

wxString RestartText(int connections)
{
    return wxString::Format(
        wxPLURAL("Trying again with %i connection.", "Trying again with %i connections.", connections), connections);
}

// The first upload has no suffix, and the second gets AttemptSuffix(1), " (attempt 2)".
// restart_connections is read here but not cleared.
void ApplyUploadAttempt(CStepView& view, CUploadAttempts& attempts)
{
    ++attempts.started;
    if (attempts.started > 1)
        view.task_value = wxString(_("Transferring Package")) + AttemptSuffix(attempts.started - 1);
    if (attempts.restart_connections > 0)
        view.file_value = RestartText(attempts.restart_connections);
}

// An upload and a local extraction both lead to the loader step. When run_script_after_save is
// set, the loader's end skips the post-install script and goes to the tidy-up. Unknown codes leave
// next as Nothing.
CStateDecision DecideState(int code, const wxString& text, bool run_script_after_save)
{
    CStateDecision d;
    switch (code) {
    case kStateUploaded:
    case kStateExtracted:
        d.set_package_uploaded = true;
        d.next = ActionsNext::StartLoader;
        break;
    case kStateLoaderInstalled:
        d.set_product_verified = true;
        d.next = run_script_after_save ? ActionsNext::FinishTasks : ActionsNext::StartPostInstallScript;
        break;
    case kStateTidied:
        d.next = ActionsNext::PressNext;
        break;
    case kStatePostInstallRan:
        d.show_text = !text.empty();
        d.next = ActionsNext::FinishTasks;
        break;
    default:
        break;
    }
    return d;
}

// Single-connection mode, or a count below 1, uses one connection.
int EffectiveConnectionCount(bool multi_connection, int connection_count)
{
    if (!multi_connection || connection_count < 1)
        return 1;
    return connection_count;
}

namespace {
wxString RetryTail()
{
    return wxString("\n") + _("Retry?");
}
}  // namespace

CMessagePlan PlanMessage(int code, const wxString& text, int connections)
{
    CMessagePlan p;
    switch (code) {
    case kMessageOpenPackage:
        p.kind = CMessagePlan::kRetryQuestion;
        p.text = wxString(_("Error uploading file to FTP server:\n")) + text + RetryTail();
        p.on_yes = ActionsNext::StartUpload;
        p.on_no = ActionsNext::FinishTasks;
        p.abort_on_no = true;
        break;
    case kMessageExtract:
        p.kind = CMessagePlan::kRetryQuestion;
        p.disable_buttons = true;
        p.text = text + RetryTail();
        p.on_yes = ActionsNext::StartLocalInstall;
        p.on_no = ActionsNext::FinishTasks;
        p.abort_on_no = true;
        break;
    case kMessageLoaderOrScript:
        p.kind = CMessagePlan::kErrorDialog;
        p.disable_buttons = true;
        p.text = text;
        break;
    case kYesNoQuestionCode:
        p.kind = CMessagePlan::kYesNo;
        p.text = text;
        break;
    case kMessageUpload:
        p.stop_task_first = true;
        // Each failed pass halves the count by integer division, for example 8, 4, 2, 1, or 5, 2,
        // 1. Only at one connection is the user asked whether to retry.
        if (connections > 1) {
            p.kind = CMessagePlan::kHalve;
            p.new_connection_count = connections / 2;
            p.log_lines = {"FTP error:", text,
                           wxString::Format("Too many FTP connections (%i)... silently dropping to %i connections\n",
                                            connections, connections / 2)};
            p.on_yes = ActionsNext::StartUpload;
        } else {
            p.kind = CMessagePlan::kRetryQuestion;
            p.text = text + RetryTail();
            p.on_yes = ActionsNext::StartUpload;
            p.on_no = ActionsNext::FinishTasks;  // the run's helper scripts go before the done page
            p.abort_on_no = true;
        }
        break;
    case kMessagePermissions:
        p.kind = CMessagePlan::kRetryQuestion;
        p.stop_task_first = true;
        p.text = wxString(_("An error was encountered while setting permissions on the FTP server.\n")) +
                 _("The server returned the following response:\n\n") + text + RetryTail();
        // A yes to the permissions question restarts the upload task, not just the permission
        // pass.
        p.on_yes = ActionsNext::StartUpload;
        p.on_no = ActionsNext::FinishTasks;
        p.abort_on_no = true;
        break;
    default:
        p.kind = CMessagePlan::kShowOnly;
        p.text = text;
        break;
    }
    return p;
}

// If given_up is false, next stays Nothing and only the helper page is decided. Otherwise a failed
// relay restarts the loader with Cancel and Back enabled, and any other failure aborts and goes to
// the tidy-up.
CLoaderFailurePlan PlanLoaderFailure(bool given_up, bool relay_failed, int help_index)
{
    CLoaderFailurePlan p;
    if (given_up) {
        if (relay_failed) {
            p.enable_cancel_back = true;
            p.next = ActionsNext::StartLoader;
        } else {
            p.set_aborted = true;
            p.next = ActionsNext::FinishTasks;
        }
    }
    p.open_helper_page = help_index != kNoHelpPage;
    return p;
}
