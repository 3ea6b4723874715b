// The actions page's figures and decisions without a window: tables of step, progress, state and
// message cases with the texts and gauges that the page shows and the task it starts next.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "wizard/actions_view.h"

namespace {

std::string S(const std::optional<wxString>& v)
{
    return v ? std::string(v->utf8_str()) : std::string("<unchanged>");
}

TEST(ActionsMulDiv, RoundsToNearestWithA64BitProduct)
{
    struct Case {
        int64_t number, numerator, denominator, expected;
    } cases[] = {
        {1000, 1, 3, 333},
        {1000, 2, 3, 667},
        {1000, 1, 2000, 1},    // one half rounds up
        {1000, 1, 2001, 0},    // just under one half rounds down
        {-1000, 1, 2000, -1},  // halves go away from zero
        {-1000, 1, 3, -333},
        {1000, 1, -3, -333},
        {1000, 5, 0, -1},  // no denominator
        {1000, 3000000000LL, 4000000000LL, 750},
        {1000, 4294967295LL, 4294967295LL, 1000},  // the product passes 2^32 and 2^31
        {std::numeric_limits<int64_t>::max(), 2, 1, -1},  // the result does not fit
        {std::numeric_limits<int64_t>::max(), 3, 3, std::numeric_limits<int64_t>::max()},
    };
    // The streamed operands name the failing row, since all rows run in one test.
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

// GaugeValue maps done of total onto 0..1000. A total of 0 or less, or a negative done, gives 0,
// and done beyond total clamps to 1000. Rounding follows MulDiv: 1 of 2000 is 0.5 and gives 1,
// while 1 of 2001 gives 0. The 3 GiB of 4 GiB row needs a product that does not fit in 32 bits.
TEST(ActionsGauge, StaysInItsRange)
{
    struct Case {
        int64_t done, total;
        int expected;
    } cases[] = {
        {0, 0, 0},       {5, 0, 0},     {5, -7, 0},     {-5, 10, 0},       {1, 3, 333},
        {1023, 1023, 1000}, {20, 10, 1000}, {1, 2000, 1}, {1, 2001, 0},
        {3LL << 30, 4LL << 30, 750},  // 3 GiB of 4 GiB
    };
    for (const Case& c : cases)
        EXPECT_EQ(GaugeValue(c.done, c.total), c.expected) << c.done << " of " << c.total;
}

// Event fields are int32, so a count between 2 GiB and 4 GiB arrives negative. CountFromEvent
// reads it as unsigned 32-bit widened to int64, so -1 comes back as 4294967295.
TEST(ActionsCounts, AWrappedCountIsReadUnsigned)
{
    EXPECT_EQ(CountFromEvent(0), 0);
    EXPECT_EQ(CountFromEvent(2147483647), 2147483647LL);
    EXPECT_EQ(CountFromEvent(static_cast<int32_t>(3221225472u)), 3221225472LL);  // 3 GiB
    EXPECT_EQ(CountFromEvent(-1), 4294967295LL);
}

TEST(ActionsTimes, MinutesSecondsAndRemaining)
{
    struct Shown {
        int64_t seconds;
        const char* text;
    } shown[] = {{0, "00:00"},   {59, "00:59"},     {61, "01:01"},
                 {3600, "60:00"}, {-5, "00:00"}, {INT64_MAX, "5940:00"}};
    for (const Shown& c : shown)
        EXPECT_EQ(MinutesSeconds(c.seconds), c.text) << c.seconds;

    // RemainingSeconds divides the bytes still to move, total - done + moved, by the rate and
    // subtracts the seconds already spent. In the last row, (4096 - 1024 + 1024) MiB at 1 MiB/s is
    // 4096 s, minus 1024 gives 3072. A zero, NaN or huge rate gives 0, and a crawling rate is
    // clamped to kMaxRemainingSeconds.
    struct Remaining {
        int64_t total, done, moved;
        double rate;
        int64_t secs, expected;
    } remaining[] = {
        {1000, 500, 500, 100.0, 5, 5},        // (1000 - 500 + 500) / 100 - 5
        {1000, 500, 500, 0.0, 5, 0},          // no rate yet
        {1000, 1000, 1000, 100.0, 30, 0},     // the estimate lies in the past: 0, not negative
        {1000, 0, 0, std::nan(""), 1, 0},     // not a number
        {1000, 0, 0, 1e300, 1, 0},
        {4LL << 30, 0, 1, 1e-9, 1, kMaxRemainingSeconds},  // a crawl is clamped
        {4LL << 30, 1LL << 30, 1LL << 30, 1024.0 * 1024, 1024, 3072},  // 4 GiB at 1 MiB/s
    };
    for (const Remaining& c : remaining)
        EXPECT_EQ(RemainingSeconds(c.total, c.done, c.moved, c.rate, c.secs), c.expected)
            << c.total << " " << c.done << " " << c.moved << " " << c.rate << " " << c.secs;
}

// Below 1024 bytes the amounts are shown in bytes, and from 1024 on in whole KB (bytes / 1024).
// The percentage is the per-mille gauge divided by 10: 1536 MiB is 1572864 KB, and 500 shows as
// 50%.
TEST(ActionsTexts, BytesKilobytesAndAttempts)
{
    EXPECT_EQ(ByteProgressText(1023, 1023, 1000), "1023 bytes of 1023 bytes (100%)");
    EXPECT_EQ(ByteProgressText(1024, 1024, 1000), "1KB of 1KB (100%)");
    EXPECT_EQ(ByteProgressText(0, 0, 0), "0 bytes of 0 bytes (0%)");
    EXPECT_EQ(ByteProgressText(1536LL << 20, 3LL << 30, 500), "1572864KB of 3145728KB (50%)");

    // The argument counts earlier tries, so the n-th retry is named attempt n + 1 and the first
    // try has no suffix.
    EXPECT_EQ(AttemptSuffix(0), "");
    EXPECT_EQ(AttemptSuffix(1), " (attempt 2)");
    EXPECT_EQ(AttemptSuffix(2), " (attempt 3)");
}

// One progress event after a step that began at 0 ms, with the last event at last_ms.
struct ProgressCase {
    // This name is passed to SCOPED_TRACE, so a failure names its row.
    const char* name;
    // These are the raw int32 event fields, built with Fig.
    CProgressFigures figures;
    int64_t last_ms;          // previous event
    int64_t last_overall;     // overall count of the previous progress event
    // This is the clock reading given to ProgressView, and it must become clock.last_event_ms
    // afterwards.
    int64_t now_ms;
    // what is shown; nullptr: unchanged
    const char* file_value;
    const char* file_label;
    const char* speed;
    const char* elapsed;
    const char* remaining;
    const char* file_text;
    const char* overall_text;
    // Gauges are per mille, 0..1000, as GaugeValue returns them.
    int file_gauge;     // -1: unchanged
    int overall_gauge;  // -1: unchanged
    // This is the KiB/s figure the page reports for the event.
    int report_speed;   // -1: none
};

// Fig fills CProgressFigures in parameter order. The rows use kind 1 for uploads, 2 for
// extraction, 3 for deletion, 5 for the loader transfer and 160 for the permission pass, as their
// names say.
CProgressFigures Fig(int kind, int32_t fd, int32_t od, int32_t ft, int32_t ot, int32_t moved, const char* file,
                     int no, int count)
{
    CProgressFigures f;
    f.kind = kind;
    f.file_done = fd;
    f.overall_done = od;
    f.file_total = ft;
    f.overall_total = ot;
    f.moved = moved;
    f.file = file;
    f.file_no = no;
    f.file_count = count;
    return f;
}

TEST(ActionsProgress, TableOfEvents)
{
    // 3 GiB and 1.5 GiB do not fit in int32, so they wrap negative as real event fields do, and
    // ProgressView must read them back unsigned.
    const int32_t three_gib = static_cast<int32_t>(3221225472u);
    const int32_t half_of_it = static_cast<int32_t>(1610612736u);
    // Worked rows follow. After a minute, 61440 bytes moved in 60 s is 1.0KB/s, and (122880 -
    // 61440 + 61440) / 1024 - 60 = 60 s shows "01:00". A gap of 32 s with no overall change counts
    // as stalled, but 30 s does not. For the row with a zero file total, 10 bytes in 21 s gives
    // (100 - 10 + 10) / (10 / 21) - 21 = 189 s, or "03:09". Deletion shows file_no as it is, while
    // uploads and the permission pass show file_no + 1.
    const ProgressCase cases[] = {
        {"upload, first seconds: calculating, no speed report yet",
         Fig(1, 512, 2048, 1024, 10240, 2048, "site/lib/a.php", 0, 10), 0, 0, 2000,
         "a.php", "File 1/10:", "1.0KB/s", "00:02", "Calculating...", "0KB of 1KB (50%)", "2KB of 10KB (20%)", 500, 200,
         -1},
        {"upload after a minute: remaining time and speed report",
         Fig(1, 1024, 61440, 1024, 122880, 61440, "site/b.css", 4, 10), 59000, 30720, 60000,
         "b.css", "File 5/10:", "1.0KB/s", "01:00", "01:00", "1KB of 1KB (100%)", "60KB of 120KB (50%)", 1000, 500, 1},
        {"upload, overall count unchanged 32 s later: stalled",
         Fig(1, 0, 4096, 1024, 10240, 4096, "x/c.php", 1, 10), 28000, 4096, 60000,
         "c.php", nullptr, "", "01:00", "Transfer stalled...", nullptr, nullptr, -1, -1, 0},
        {"upload, overall count unchanged 30 s later: only the elapsed time",
         Fig(1, 0, 4096, 1024, 10240, 4096, "x/c.php", 1, 10), 30000, 4096, 60000,
         "c.php", nullptr, nullptr, "01:00", nullptr, nullptr, nullptr, -1, -1, 0},
        {"extraction of a file of 1023 bytes",
         Fig(2, 1023, 1023, 1023, 4096, 1023, "/srv/www/pkg/readme.txt", 0, 3), 0, 0, 1000,
         "readme.txt", "File 1/3:", "1.0KB/s", "00:01", "Calculating...",
         "1023 bytes of 1023 bytes (100%)", "0KB of 4KB (25%)", 1000, 250, -1},
        {"a file total of 0 leaves the file gauge at 0",
         Fig(1, 0, 10, 0, 100, 10, "e", 0, 1), 0, 0, 21000,
         "e", "File 1/1:", "0.0KB/s", "00:21", "03:09", "0 bytes of 0 bytes (0%)", "10 bytes of 100 bytes (10%)", 0, 100,
         0},
        {"loader transfer: only the gauges move",
         Fig(5, 0, 300, 0, 1000, 300, "Loader Package", 0, 0), 0, 0, 25000,
         nullptr, nullptr, "", "", "", "", "", 0, 300, -1},
        {"permission pass: item numbers, no times",
         Fig(160, 0, 7, 0, 20, 7, "site/d.php", 7, 20), 0, 0, 25000,
         "d.php", "File 8/20:", "", "", "", "", "", 0, 350, -1},
        {"deletion counts its file number as it comes",
         Fig(3, 0, 40, 0, 100, 40, "site/f.php", 7, 20), 0, 0, 25000,
         "f.php", "File 7/20:", "", "", "", "", "", 0, 400, -1},
        {"archive over 2 GiB: sane figures",
         Fig(1, 1024, half_of_it, 2048, three_gib, half_of_it, "big.bin", 0, 2), 0, 0, 1536000,
         "big.bin", "File 1/2:", "1024.0KB/s", "25:36", "25:36", "1KB of 2KB (50%)", "1572864KB of 3145728KB (50%)",
         500, 500, 1024},
        {"a clock before the step start shows no negative time",
         Fig(2, 10, 10, 100, 100, 10, "g", 0, 1), 0, 0, -5000,
         "g", "File 1/1:", "", "00:00", "Calculating...", "10 bytes of 100 bytes (10%)", "10 bytes of 100 bytes (10%)",
         100, 100, -1},
    };
    // Each case gets a fresh clock whose step began at 0 ms, so elapsed time equals now_ms.
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        CProgressClock clock;
        clock.step_started_ms = 0;
        clock.last_event_ms = c.last_ms;
        clock.last_overall_done = c.last_overall;
        // ProgressView both returns the view and updates the clock it is given.
        const CProgressView v = ProgressView(c.figures, clock, c.now_ms);
        // A nullptr in the table means the field must remain an empty optional, which leaves that
        // widget as it was.
        auto expect = [](const std::optional<wxString>& got, const char* want, const char* what) {
            if (!want)
                EXPECT_FALSE(got.has_value()) << what << " changed to " << S(got);
            else
                EXPECT_EQ(S(got), want) << what;
        };
        expect(v.file_value, c.file_value, "file_value");
        expect(v.file_label, c.file_label, "file_label");
        expect(v.speed_value, c.speed, "speed");
        expect(v.elapsed_value, c.elapsed, "elapsed");
        expect(v.remaining_value, c.remaining, "remaining");
        expect(v.file_progress_text, c.file_text, "file text");
        expect(v.overall_progress_text, c.overall_text, "overall text");
        // value_or(-1) turns a gauge left unchanged into the table's -1.
        EXPECT_EQ(v.file_gauge.value_or(-1), c.file_gauge);
        EXPECT_EQ(v.overall_gauge.value_or(-1), c.overall_gauge);
        EXPECT_EQ(v.report_speed_kib, c.report_speed);
        // Every event moves last_event_ms to now, stalled ones included, so the next stall check
        // measures from this event.
        EXPECT_EQ(clock.last_event_ms, c.now_ms);
        // last_overall_done advances only when the overall gauge was set. It stores the unsigned
        // reading of the event field, so the wrapped 1.5 GiB is kept as 1610612736.
        if (v.overall_gauge)
            EXPECT_EQ(clock.last_overall_done, static_cast<int64_t>(static_cast<uint32_t>(c.figures.overall_done)));
        else
            EXPECT_EQ(clock.last_overall_done, c.last_overall);
    }
}

// Speed comes from moved, not from overall_done: 1023 bytes in one second is 0.999 KiB/s, shown to
// one decimal as "1.0KB/s".
TEST(ActionsProgress, SpeedIsBytesMovedPerSecond)
{
    CProgressClock clock;
    // 1023 bytes moved in one second: 0.999 KiB/s.
    const CProgressView v = ProgressView(Fig(2, 1023, 1023, 1023, 4096, 1023, "r", 0, 3), clock, 1000);
    EXPECT_EQ(S(v.speed_value), "1.0KB/s");
    // Skipped items (moved 0) give no speed and no estimate.
    CProgressClock other;
    // Here overall_done is 5000 but moved is 0, so the rate is 0. RemainingSeconds then yields 0,
    // which shows as "00:00", and the reported speed is 0.
    const CProgressView w = ProgressView(Fig(1, 10, 5000, 10, 10000, 0, "r", 0, 3), other, 30000);
    EXPECT_EQ(S(w.speed_value), "0.0KB/s");
    EXPECT_EQ(S(w.remaining_value), "00:00");
    EXPECT_EQ(w.report_speed_kib, 0);
}

// As in ProgressCase, a nullptr text means StepView leaves that field unset.
struct StepCase {
    int step;
    const char* task;
    const char* file_label;
    const char* file_value;
    const char* overall_label;
    const char* remaining;
    bool zero_gauges, zero_overall, time_off, file_off, cancel;
};

// Among the steps listed, only 3 and 4 enable cancel, and they produce identical views. The
// unlisted step 17 changes nothing.
TEST(ActionsSteps, TableOfSteps)
{
    const StepCase cases[] = {
        {1, "Transferring Package", "Step:", "Connecting to server", "Overall Progress:", "Calculating...", true, false,
         false, false, false},
        {2, "Unpacking files", nullptr, nullptr, "Overall Progress:", nullptr, true, false, false, false, false},
        {3, "Removing partial installation", nullptr, "Connecting to server", nullptr, nullptr, false, true, true, true,
         true},
        {4, "Removing partial installation", nullptr, "Connecting to server", nullptr, nullptr, false, true, true, true,
         true},
        {5, "Installing Quorbix Loaders", "Step:", "", nullptr, "", false, true, true, true, false},
        {128, nullptr, nullptr, "Establishing connection to Quorbix", nullptr, nullptr, false, false, false, false,
         false},
        {129, nullptr, nullptr, "Transferring Loaders from Quorbix to target server", nullptr, nullptr, true, false,
         false, false, false},
        {130, nullptr, nullptr, "Downloading Loaders to local machine", "Download Progress:", nullptr, true, false, false,
         false, false},
        {131, nullptr, nullptr, "Uploading Loaders to target server", "Upload Progress:", nullptr, true, false, false,
         false, false},
        {160, "Setting package file and folder permissions", nullptr, nullptr, nullptr, "", false, true, true, true,
         false},
        {17, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false, false, false},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.step);
        // The counter starts at 3 so the table can see which steps reset it, and only step 5 sets
        // it to 0.
        int attempts = 3;
        const CStepView v = StepView(c.step, attempts);
        auto expect = [](const std::optional<wxString>& got, const char* want, const char* what) {
            if (!want)
                EXPECT_FALSE(got.has_value()) << what << " changed to " << S(got);
            else
                EXPECT_EQ(S(got), want) << what;
        };
        expect(v.task_value, c.task, "task");
        expect(v.file_label, c.file_label, "file label");
        expect(v.file_value, c.file_value, "file value");
        expect(v.overall_label, c.overall_label, "overall label");
        expect(v.remaining_value, c.remaining, "remaining");
        EXPECT_EQ(v.zero_gauges, c.zero_gauges);
        EXPECT_EQ(v.zero_overall_gauge, c.zero_overall);
        EXPECT_EQ(v.time_rows_off, c.time_off);
        EXPECT_EQ(v.file_row_off, c.file_off);
        EXPECT_EQ(v.enable_cancel, c.cancel);
        EXPECT_EQ(attempts, c.step == 5 ? 0 : 3);
    }
}

// Step 5 resets the loader counter. Each step 15 view shows the loader task with the suffix for
// the count before the call, then adds one. So counts 0, 1 and 2 give the plain text, then attempt
// 2, then attempt 3, ending at 3.
TEST(ActionsSteps, LoaderAttemptsCarryASuffixFromTheSecondOn)
{
    int attempts = 7;
    StepView(5, attempts);
    EXPECT_EQ(attempts, 0);
    const char* expected[] = {"Installing Quorbix Loaders", "Installing Quorbix Loaders (attempt 2)",
                              "Installing Quorbix Loaders (attempt 3)"};
    for (const char* text : expected)
        EXPECT_EQ(S(StepView(15, attempts).task_value), text);
    EXPECT_EQ(attempts, 3);
}

// The upload's own attempts: the first is plain, each later one is numbered, and after a restart
// with fewer connections the step line says with how many until the Retry question clears it.
TEST(ActionsSteps, UploadRestartsAreNamed)
{
    struct Case {
        int restart_connections;  // set before the step, as the page does on halving
        const char* task;
        const char* step;
    } cases[] = {
        {0, "Transferring Package", "Connecting to server"},
        {2, "Transferring Package (attempt 2)", "Trying again with 2 connections."},
        {1, "Transferring Package (attempt 3)", "Trying again with 1 connection."},
        {0, "Transferring Package (attempt 4)", "Connecting to server"},  // after Retry
    };
    // CUploadAttempts persists across the loop, and each ApplyUploadAttempt counts one start,
    // giving 4 at the end.
    CUploadAttempts attempts;
    int loader_attempts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        // A nonzero restart_connections rewrites the step line with the count, using the singular
        // for 1. A value of 0 keeps "Connecting to server".
        attempts.restart_connections = c.restart_connections;
        CStepView view = StepView(1, loader_attempts);
        // StepView for step 1 gives the plain task and step line. ApplyUploadAttempt then
        // overwrites both from the attempt state.
        ApplyUploadAttempt(view, attempts);
        EXPECT_EQ(view.task_value.value_or(""), c.task);
        EXPECT_EQ(view.file_value.value_or(""), c.step);
    }
    EXPECT_EQ(attempts.started, 4);
    // Upload attempts never touch the loader attempt counter.
    EXPECT_EQ(loader_attempts, 0);
}

// Codes 1 and 2 mark the package uploaded and start the loader. Code 5 marks the product verified
// and either runs the post-install script or, after a save, finishes. Code 11 shows its text only
// when the text is non-empty, and codes 7 and 12 start nothing.
TEST(ActionsStates, WhichStateStartsWhichTask)
{
    struct Case {
        int code;
        const char* text;
        bool after_save;
        ActionsNext next;
        bool uploaded, verified, show;
    } cases[] = {
        {1, "", false, ActionsNext::StartLoader, true, false, false},
        {2, "", false, ActionsNext::StartLoader, true, false, false},
        {5, "", false, ActionsNext::StartPostInstallScript, false, true, false},
        {5, "", true, ActionsNext::FinishTasks, false, true, false},
        {6, "", false, ActionsNext::PressNext, false, false, false},
        {11, "", false, ActionsNext::FinishTasks, false, false, false},
        {11, "Installed.", false, ActionsNext::FinishTasks, false, false, true},
        {7, "", false, ActionsNext::Nothing, false, false, false},
        {12, "", false, ActionsNext::Nothing, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CStateDecision d = DecideState(c.code, c.text, c.after_save);
        EXPECT_EQ(d.next, c.next);
        EXPECT_EQ(d.set_package_uploaded, c.uploaded);
        EXPECT_EQ(d.set_product_verified, c.verified);
        EXPECT_EQ(d.show_text, c.show);
    }
}

TEST(ActionsMessages, UploadErrorsHalveTheConnectionsFirst)
{
    // With several connections allowed the requested count stands, otherwise it is 1. A requested
    // 0 also becomes 1.
    EXPECT_EQ(EffectiveConnectionCount(true, 5), 5);
    EXPECT_EQ(EffectiveConnectionCount(false, 5), 1);
    EXPECT_EQ(EffectiveConnectionCount(true, 0), 1);

    struct Case {
        int connections;
        CMessagePlan::Kind kind;
        int new_count;
        const char* log;
    } cases[] = {
        {5, CMessagePlan::kHalve, 2, "Too many FTP connections (5)... silently dropping to 2 connections\n"},
        {2, CMessagePlan::kHalve, 1, "Too many FTP connections (2)... silently dropping to 1 connections\n"},
        {3, CMessagePlan::kHalve, 1, "Too many FTP connections (3)... silently dropping to 1 connections\n"},
        {1, CMessagePlan::kRetryQuestion, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connections);
        // Code 240 with more than one connection halves the count by integer division, so 5
        // becomes 2 and 3 becomes 1. This is logged in three lines with no question. At one
        // connection it asks Retry instead. In either case the task is stopped first, and Yes
        // restarts the upload.
        const CMessagePlan p = PlanMessage(240, "550 refused", c.connections);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_TRUE(p.stop_task_first);
        EXPECT_EQ(p.new_connection_count, c.new_count);
        EXPECT_EQ(p.on_yes, ActionsNext::StartUpload);
        if (c.log) {
            ASSERT_EQ(p.log_lines.size(), 3u);
            EXPECT_EQ(p.log_lines[0], "FTP error:");
            EXPECT_EQ(p.log_lines[1], "550 refused");
            EXPECT_EQ(p.log_lines[2], c.log);
        } else {
            EXPECT_TRUE(p.log_lines.empty());
            EXPECT_EQ(p.text, "550 refused\nRetry?");
            // Giving up still tidies up: the helper scripts do not stay on the web server.
            EXPECT_EQ(p.on_no, ActionsNext::FinishTasks);
            EXPECT_TRUE(p.abort_on_no);
        }
    }
}

// Each code is planned with the message "T" and 5 connections. Code 0 still asks Retry at once, so
// halving belongs to code 240 alone. Codes 0 and 241 add their own prefixes, and among these rows
// only 241 stops the task before asking.
TEST(ActionsMessages, TableOfCodes)
{
    struct Case {
        int code;
        CMessagePlan::Kind kind;
        const char* text;
        ActionsNext yes, no;
        bool stop, disable, abort;
    } cases[] = {
        {0, CMessagePlan::kRetryQuestion, "Error uploading file to FTP server:\nT\nRetry?", ActionsNext::StartUpload,
         ActionsNext::FinishTasks, false, false, true},
        {2, CMessagePlan::kRetryQuestion, "T\nRetry?", ActionsNext::StartLocalInstall, ActionsNext::FinishTasks, false,
         true, true},
        {5, CMessagePlan::kErrorDialog, "T", ActionsNext::Nothing, ActionsNext::Nothing, false, true, false},
        {8, CMessagePlan::kYesNo, "T", ActionsNext::Nothing, ActionsNext::Nothing, false, false, false},
        {241, CMessagePlan::kRetryQuestion,
         "An error was encountered while setting permissions on the FTP server.\nThe server returned the following "
         "response:\n\nT\nRetry?",
         ActionsNext::StartUpload, ActionsNext::FinishTasks, true, false, true},
        {6, CMessagePlan::kShowOnly, "T", ActionsNext::Nothing, ActionsNext::Nothing, false, false, false},
        {7, CMessagePlan::kShowOnly, "T", ActionsNext::Nothing, ActionsNext::Nothing, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const CMessagePlan p = PlanMessage(c.code, "T", 5);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(p.on_yes, c.yes);
        EXPECT_EQ(p.on_no, c.no);
        EXPECT_EQ(p.stop_task_first, c.stop);
        EXPECT_EQ(p.disable_buttons, c.disable);
        EXPECT_EQ(p.abort_on_no, c.abort);
    }
}

TEST(ActionsMessages, AfterALoaderFailure)
{
    struct Case {
        bool given_up, relay_failed;
        // The rows use -1 for no help choice and 1 to open the manual loader page.
        int help;
        bool enable, aborted;
        ActionsNext next;
        bool helper;
    } cases[] = {
        {true, false, -1, false, true, ActionsNext::FinishTasks, false},  // Cancel or OK: the end
        {true, true, -1, true, false, ActionsNext::StartLoader, false},   // "SKIP" or given up: the other road
        {false, false, -1, false, false, ActionsNext::Nothing, false},    // Retry: the task goes on by itself
        {false, true, -1, false, false, ActionsNext::Nothing, false},
        {true, false, 1, false, true, ActionsNext::FinishTasks, true},    // the manual loader page opens
    };
    for (const Case& c : cases) {
        // Giving up with a failed relay re-enables Cancel and Back and starts the loader again.
        // Giving up alone sets aborted and finishes. Not giving up leaves the task to continue by
        // itself, and a help choice of 1 additionally opens the helper page.
        const CLoaderFailurePlan p = PlanLoaderFailure(c.given_up, c.relay_failed, c.help);
        EXPECT_EQ(p.enable_cancel_back, c.enable);
        EXPECT_EQ(p.set_aborted, c.aborted);
        EXPECT_EQ(p.next, c.next);
        EXPECT_EQ(p.open_helper_page, c.helper);
    }
}

}  // namespace
