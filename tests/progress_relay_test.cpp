// The progress relays: how transfer counts reach the registered window's listener.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/progress_relay.h"

namespace {

struct Call {
    std::string what;
    std::vector<int> numbers;
    wxString text;
    bool operator==(const Call& o) const { return what == o.what && numbers == o.numbers && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.what << "(";
    for (int n : c.numbers)
        os << n << ",";
    return os << c.text.utf8_string() << ")";
}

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

TEST(ProgressRelay, UploadRelayReportsFileAndOverallCounts)
{
    RecordingListener listener;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&listener);
    relay.done_base = 1000;
    relay.moved_base = 400;
    relay.overall_total = 5000;

    EXPECT_FALSE(relay.OnTransferProgress(9999, 77, 300.9, 120.7, "a/b.php", 3, 10));
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], (Call{"progress", {1, 120, 1120, 300, 5000, 520, 3, 10}, "a/b.php"}));
    EXPECT_EQ(relay.last_done, 120);
}

TEST(ProgressRelay, DownloadRelayReportsTheWholeTransferOnly)
{
    RecordingListener listener;
    CProgressRelay relay(true, true, 5);
    relay.SetListener(&listener);
    relay.done_base = 10;
    relay.moved_base = 999;
    relay.overall_total = 2000;

    relay.OnTransferProgress(1500, 700, 50, 40, "loader.so", 1, 2);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], (Call{"progress", {5, 0, 710, 0, 2000, 710, 1, 2}, "loader.so"}));
    EXPECT_EQ(relay.last_done, 700);
}

TEST(ProgressRelay, DownloadModeSwitchesTheCounts)
{
    RecordingListener listener;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&listener);
    relay.SetDownloadMode(true);
    relay.OnTransferProgress(80, 30, 60, 20, "f", 1, 1);
    EXPECT_EQ(listener.calls.at(0).numbers, (std::vector<int>{1, 30, 30, 80, 0, 30, 1, 1}));
}

TEST(ProgressRelay, StartAndDoneBecomeStepAndState)
{
    RecordingListener listener;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&listener);
    relay.OnTransferStart();
    relay.OnTransferDone();
    EXPECT_EQ(listener.calls, (std::vector<Call>{{"step", {1}, ""}, {"state", {1}, ""}}));
}

TEST(ProgressRelay, WithoutListenerStillCountsAndConsultsTheTask)
{
    FakeTask task;
    CProgressRelay relay(false, false, 1);
    relay.SetTask(&task);
    relay.OnTransferStart();
    relay.OnTransferDone();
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
    EXPECT_TRUE(relay.OnTransferProgress(0, 0, 100, 50, "f", 1, 1));
    EXPECT_EQ(listener.calls.size(), 1u);  // the progress is still reported
}

TEST(ProgressRelay, EndedTaskIsForgottenButANewerOneStays)
{
    FakeTask first, second;
    CProgressRelay relay(false, false, 1);
    relay.SetTask(&first);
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
    relay.done_base = 2147483000;
    relay.OnTransferProgress(0, 0, 5e9, 4e9, "big", 1, 1);
    EXPECT_EQ(listener.calls.at(0).numbers[2], 2147483647);  // overall saturates, no wrap-around
}

} // namespace
