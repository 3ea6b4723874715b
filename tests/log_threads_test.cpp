// ctest-labels: tsan
// The log, the journal and the progress relays shared by several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/installer_log.h"
#include "engine/progress_relay.h"
#include "tests/support/test_util.h"

namespace {

const int kThreads = 8;
const int kLines = 400;

// Eight writers share one log while a reader reads it, then every line is checked for shape, count
// and uniqueness.
TEST(LogThreads, ConcurrentWritersKeepEveryLineWhole)
{
    TempDir dir;
    CInstallerLog log;
    ASSERT_TRUE(log.Open(dir.File("QuorbixInstallerLog_1.txt")));
    const CInstallTargetSettings target;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                // Each thread rotates over a journal entry, a credential-bearing WriteString and a
                // plain WriteLine, so all three writers race together.
                if (i % 3 == 0) {
                    int index = log.AddJournalEntry(1, 1, wxString("file-" + id), target, i);
                    log.SetDone(index);
                    EXPECT_TRUE(log.IsDone(1, wxString("file-" + id)));
                } else if (i % 3 == 1) {
                    log.WriteString(wxString("thread " + id + " ftp://u:p@h/x " + std::string(100, 'w') + "\n"));
                } else {
                    log.WriteLine("thread " + id + " " + std::string(300, 's') + "\n");
                }
            }
        });
    }
    // Readers meanwhile see whole lines only.
    std::thread reader([&] {
        for (int k = 0; k < 20; ++k) {
            std::string all;
            EXPECT_TRUE(log.ReadAll(all));
            EXPECT_TRUE(all.empty() || all.back() == '\n');
            // Called only to race the journal lookup against the writers; its result is not
            // checked.
            log.HasOtherTargetEntries(1, target);
        }
    });
    for (std::thread& th : threads)
        th.join();
    reader.join();

    std::string all;
    ASSERT_TRUE(log.ReadAll(all));
    std::istringstream lines(all);
    std::string line;
    std::set<std::string> seen;
    // Each line must be one whole timestamped record; the ftp user and password must have been
    // replaced by ***.
    const std::regex shape(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] (file-(\d+-\d+)|thread (\d+-\d+) (ftp://\*\*\*@h/x w{100}|s{300})))");
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 200);
        // Keys get an f or t prefix, so journal ids and text-line ids are tracked apart; a lost or
        // doubled line shows in the set size.
        seen.insert(m[2].matched ? "f" + m[2].str() : "t" + m[3].str());
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
    // i % 3 == 0 holds for 0, 3, ..., 399: 134 = (400 + 2) / 3 entries per thread.
    EXPECT_EQ(log.GetJournalSize(), size_t(kThreads * ((kLines + 2) / 3)));
    EXPECT_EQ(all.find(":p@"), std::string::npos);
}

// Counters are atomic because the relay calls the listener from several transfer threads.
class CountingListener : public CInstallerListener {
public:
    void OnStep(int) override { ++steps; }
    void OnProgress(int, int, int, int, int, int, const wxString&, int, int) override { ++progress; }
    void OnState(int, const wxString&) override { ++states; }
    void OnMessage(int, const wxString&, bool, bool, int) override {}
    std::atomic<int> steps{0}, progress{0}, states{0};
};

class StoppingTask : public CTaskCheckpoint {
public:
    // Turns false once the GUI thread sets stop, letting later progress calls see a stop request.
    bool KeepGoing() override { return !stop.load(); }
    std::atomic<bool> stop{false};
};

// Four transfer threads report through one relay while another thread keeps swapping the listener
// and finally stops the task.
TEST(LogThreads, RelaySharedByTransferThreadsWhileWindowsRegister)
{
    CountingListener first, second;
    StoppingTask task;
    CProgressRelay relay(false, false, 1);
    relay.SetListener(&first);
    relay.SetTask(&task);
    relay.overall_total = 1000000;
    std::atomic<int> stopped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (relay.OnTransferProgress(0, 0, 100, i % 100, "f", i, 2000))
                    ++stopped;
                // Every 100 calls adds 100: 20 times per thread, 4 × 20 × 100 = 8000 in all.
                if (i % 100 == 99)
                    relay.done_base += 100;
            }
            // Each thread's done call is expected to send exactly one state report, giving the 4
            // states checked below.
            relay.OnTransferDone();
        });
    }
    std::thread gui([&] {
        for (int i = 0; i < 200; ++i) {
            relay.SetListener(i % 2 ? &first : &second);
            relay.SetDownloadMode(false);
        }
        task.stop = true;
    });
    for (std::thread& th : threads)
        th.join();
    gui.join();
    relay.ClearTask(&task);
    // Every progress call reaches whichever listener is set at that moment, even after the stop
    // request.
    EXPECT_EQ(first.progress + second.progress, 4 * 2000);
    EXPECT_EQ(first.states + second.states, 4);
    EXPECT_EQ(relay.done_base, 4 * 20 * 100);
    // ClearTask with the same task must leave the relay without one.
    EXPECT_EQ(relay.GetTask(), nullptr);
    EXPECT_LE(stopped.load(), 4 * 2000);
}

} // namespace
