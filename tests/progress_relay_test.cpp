// The progress relays: how transfer counts reach the registered window's listener.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/progress_relay.h"

namespace {

// One recorded listener call: its kind, its integer arguments in order, and its text, all compared
// together by EXPECT_EQ.
struct Call {
    std::string what;
    std::vector<int> numbers;
    wxString text;
    bool operator==(const Call& o) const { return what == o.what && numbers == o.numbers && text == o.text; }
};

// Lets gtest print a Call when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.what << "(";
    for (int n : c.numbers)
        os << n << ",";
    return os << c.text.utf8_string() << ")";
}

// Records each callback as a Call; OnMessage keeps only its code and text.
class RecordingListener : public CInstallerListener {
public:
    void OnStep(int code) override { calls.push_back({"step", {code}, ""}); }
    void OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal, int moved,
                    const wxString& file, int file_no, int file_count) override
    {
        calls.push_back({"progress", {kind, fileDone, overallDone, fileTotal, overallTotal, moved, file_no, file_count},
                         file});
    }
    void OnState(int code, const wxString& text) override { calls.push_back({"state", {code}, text}); }
    void OnMessage(int code, const wxString& text, bool, bool, int) override
    {
        calls.push_back({"message", {code}, text});
    }
    std::vector<Call> calls;
};

// Counts how often KeepGoing is asked and answers with keep_going.
class FakeTask : public CTaskCheckpoint {
public:
    bool KeepGoing() override
    {
        ++asked;
        return keep_going;
    }
    bool keep_going = true;
    int asked = 0;
};

// One transfer progress call, as each relay passes it on: the upload relay reports the file's and
// the whole pass's counts, the download relay the whole transfer only, and download mode switches
// the upload relay to the received bytes.
TEST(ProgressRelay, ProgressCallsReachTheListenerAsOneProgress)
{
    // In the first case, ulnow 120.7 truncates to a file done of 120, so overall done is
    // 1000+120=1120, moved is 400+120=520 and the file total is 300. In the download case, dlnow
    // 700 gives 10+700=710 for both done and moved, with zero file counts. Download mode reads
    // dltotal and dlnow instead.
    struct Case {
        const char* name;
        bool download, whole;  // the relay's construction
        int kind;
        bool download_mode;
        int done_base, moved_base, overall_total;
        double dltotal, dlnow, ultotal, ulnow;
        const char* file;
        int file_no, file_count;
        Call expected;
        int last_done;  // -1: not checked
    } cases[] = {
        {"upload relay: file and overall counts", false, false, 1, false, 1000, 400, 5000, 9999, 77, 300.9, 120.7,
         "a/b.php", 3, 10, {"progress", {1, 120, 1120, 300, 5000, 520, 3, 10}, "a/b.php"}, 120},
        {"download relay: the whole transfer only", true, true, 5, false, 10, 999, 2000, 1500, 700, 50, 40,
         "loader.so", 1, 2, {"progress", {5, 0, 710, 0, 2000, 710, 1, 2}, "loader.so"}, 700},
        {"download mode switches the counts", false, false, 1, true, 0, 0, 0, 80, 30, 60, 20, "f", 1, 1,
         {"progress", {1, 30, 30, 80, 0, 30, 1, 1}, "f"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingListener listener;
        CProgressRelay relay(c.download, c.whole, c.kind);
        relay.SetListener(&listener);
        if (c.download_mode)
            relay.SetDownloadMode(true);
        relay.done_base = c.done_base;
        relay.moved_base = c.moved_base;
        relay.overall_total = c.overall_total;

        // A false return lets the transfer go on; true stops it.
        EXPECT_FALSE(relay.OnTransferProgress(c.dltotal, c.dlnow, c.ultotal, c.ulnow, c.file, c.file_no,
                                              c.file_count));
        ASSERT_EQ(listener.calls.size(), 1u);
        EXPECT_EQ(listener.calls[0], c.expected);
        if (c.last_done >= 0) {
            EXPECT_EQ(relay.last_done, c.last_done);
        }
    }
}

TEST(ProgressRelay, StartAndDoneBecomeStepAndState)
{
    RecordingListener listener;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&listener);
    relay.OnTransferStart();
    relay.OnTransferDone();
    // With kind 1, the start arrives as step 1 and the end as state 1.
    EXPECT_EQ(listener.calls, (std::vector<Call>{{"step", {1}, ""}, {"state", {1}, ""}}));
}

TEST(ProgressRelay, WithoutListenerStillCountsAndConsultsTheTask)
{
    FakeTask task;
    CProgressRelay relay(false, false, 1);
    relay.SetTask(&task);
    relay.OnTransferStart();
    relay.OnTransferDone();
    // Without a listener, last_done still takes ulnow (42) and the task is asked once.
    EXPECT_FALSE(relay.OnTransferProgress(0, 0, 100, 42, "f", 1, 1));
    EXPECT_EQ(relay.last_done, 42);
    EXPECT_EQ(task.asked, 1);
}

TEST(ProgressRelay, StoppedTaskStopsTheTransfer)
{
    RecordingListener listener;
    FakeTask task;
    task.keep_going = false;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&listener);
    relay.SetTask(&task);
    // A task that stops makes the call return true, yet the progress is still reported first.
    EXPECT_TRUE(relay.OnTransferProgress(0, 0, 100, 50, "f", 1, 1));
    EXPECT_EQ(listener.calls.size(), 1u);  // the progress is still reported
}

TEST(ProgressRelay, EndedTaskIsForgottenButANewerOneStays)
{
    FakeTask first, second;
    CProgressRelay relay(false, false, 1);
    relay.SetTask(&first);
    // ClearTask forgets the task only while it is the current one, so clearing an older task keeps
    // a newer one.
    relay.ClearTask(&first);
    EXPECT_EQ(relay.GetTask(), nullptr);
    EXPECT_FALSE(relay.OnTransferProgress(0, 0, 10, 5, "f", 1, 1));
    EXPECT_EQ(first.asked, 0);

    relay.SetTask(&first);
    relay.SetTask(&second);
    relay.ClearTask(&first);  // the older task ends after the newer one was posted
    EXPECT_EQ(relay.GetTask(), &second);
}

TEST(ProgressRelay, ListenerChangesReachTheNewWindow)
{
    RecordingListener a, b;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&a);
    relay.OnTransferStart();
    // The listener is looked up at each call, so calls after the switch go to b.
    relay.SetListener(&b);
    relay.OnTransferDone();
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 1u);
}

TEST(ProgressRelay, CountsOutsideTheIntegerRangeAreBounded)
{
    struct Case {
        double value;
        int32_t expected;
    };
    // Counts truncate toward zero. Negative values and NaN become 0, and anything above
    // 2147483647, infinity included, becomes 2147483647.
    const Case cases[] = {{0, 0},
                          {-5, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {12.99, 12},
                          {2147483647.0, 2147483647},
                          {1e12, 2147483647},
                          {std::numeric_limits<double>::infinity(), 2147483647}};
    for (const Case& c : cases)
        EXPECT_EQ(TransferCount(c.value), c.expected) << c.value;

    RecordingListener listener;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&listener);
    // Adding 4e9 to 2147483000 would overflow an int, so the overall done figure is capped at
    // 2147483647.
    relay.done_base = 2147483000;
    relay.OnTransferProgress(0, 0, 5e9, 4e9, "big", 1, 1);
    EXPECT_EQ(listener.calls.at(0).numbers[2], 2147483647);  // overall saturates, no wrap-around
}

} // namespace
