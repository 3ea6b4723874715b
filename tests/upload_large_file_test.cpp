// One large file in an upload pass: its reads grow with the speed of the transfer, and a pause, a
// stop and the progress reports still come between them at any speed. Every wait is bounded.
// ctest-labels: tsan
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/upload_fixture.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- read sizes, by a clock of the test's own ----

struct PaceCase {
    const char* name;
    double bytes_per_second;  // how fast the transfer takes what it is handed
    int measured_kib;         // the speed the window measured (0: not yet)
    size_t asked;             // what libcurl asks for each read
    size_t lowest_final;      // the size reached at the end lies in [lowest_final, highest_final]
    size_t highest_final;
};

class ReadPacing : public testing::TestWithParam<PaceCase> {};

TEST_P(ReadPacing, EachReadHoldsNoMoreThanTheLinkSendsInAMoment)
{
    const PaceCase& c = GetParam();
    const size_t floor = static_cast<size_t>(UploadChunkSize(c.measured_kib));
    const Clock::time_point start{};
    CReadPacer pacer(start);
    double t = 0;
    size_t size = 0;
    int reads = 0;
    while (t < 2.0) {
        size = pacer.NextSize(c.asked, c.measured_kib,
                              start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
        ASSERT_GE(size, std::min(floor, c.asked));
        ASSERT_LE(size, c.asked);
        pacer.Took(size);
        const double read_time = static_cast<double>(size) / c.bytes_per_second;
        // Past the first tenth of a second, no read but one of the smallest takes more than a
        // tenth of a second of the link's time.
        if (t > 0.1 && size > floor) {
            EXPECT_LE(read_time, 0.1) << "read " << reads << " of " << size << " bytes at " << t << " s";
        }
        t += read_time + 2e-6;
        ++reads;
    }
    EXPECT_GE(size, c.lowest_final);
    EXPECT_LE(size, c.highest_final);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ReadPacing,
    testing::Values(PaceCase{"LoopbackGrowsToWhatLibcurlAsks", 1e9, 0, 512 * 1024, 512 * 1024, 512 * 1024},
                    PaceCase{"LoopbackWithDefaultBuffer", 1e9, 0, 64 * 1024, 64 * 1024, 64 * 1024},
                    PaceCase{"TenMegabytesASecondTakesTwentyMilliseconds", 10e6, 0, 512 * 1024, 150000, 250000},
                    PaceCase{"SlowLinkNotYetMeasuredStaysAtOneKiB", 12 * 1024, 0, 512 * 1024, 1024, 1024},
                    PaceCase{"LinkMeasuredSlowStaysAtOneKiBWhateverTheReadsShow", 1e9, 12, 512 * 1024, 1024, 1024},
                    PaceCase{"LinkMeasuredAtTwentyKiBReadsFourKiB", 20 * 1024, 20, 512 * 1024, 4096, 4096},
                    PaceCase{"LinkMeasuredFastStillBoundByTime", 100 * 1024, 100, 512 * 1024, 8192, 8192}),
    [](const testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

TEST(ReadPacing, AfterAPauseTheReadsStartSmallAgain)
{
    const Clock::time_point start{};
    CReadPacer pacer(start);
    Clock::time_point now = start;
    size_t size = 0;
    for (int i = 0; i < 20000; ++i) {
        size = pacer.NextSize(512 * 1024, 0, now);
        pacer.Took(size);
        now += std::chrono::microseconds(100);
    }
    EXPECT_EQ(size, 512u * 1024);
    now += std::chrono::seconds(2);  // paused at the gate
    EXPECT_EQ(pacer.NextSize(512 * 1024, 0, now), 1024u);
    // The speed measured meanwhile sets the smallest read.
    pacer.Took(1024);
    now += std::chrono::seconds(1);
    EXPECT_EQ(pacer.NextSize(512 * 1024, 30, now), 8192u);
}

// ---- a large file against the test server ----

// Records every progress report of the pass (time and bytes sent of the file) and holds the
// reporting FTP thread inside the first report at or beyond each hold's byte count until the test
// releases it (bounded).
class ProgressLog : public CTransferListener {
public:
    struct Report {
        Clock::time_point time;
        double sent;
    };
    struct Hold {
        double at = 0;  // set before the pass; 0: no hold
        Signal reached;
        Signal released;
    };
    bool OnTransferProgress(double, double, double, double ulnow, const wxString&, int, int) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            reports.push_back({Clock::now(), ulnow});
        }
        const int k = next_hold.load();
        if (k < 2 && holds[k].at > 0 && ulnow >= holds[k].at) {
            next_hold = k + 1;
            holds[k].reached.Set();
            holds[k].released.Wait();
        }
        return false;
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> lock(m);
        return reports;
    }

    Hold holds[2];
    std::atomic<int> next_hold{0};
    std::mutex m;
    std::vector<Report> reports;
};

constexpr size_t kLarge = 24 * 1024 * 1024;

// A package of one large file, site/big.bin on the server.
void LargePackage(UploadFixture& f, const std::string& data)
{
    f.section = WriteArchiveInstaller(f.dir, "setup.bin",
                                      GzipCompress(UstarArchive({TarFolder("pkg/"), TarFile("pkg/big.bin", data)}), 1));
}

long long ServerSize(UploadFixture& f)
{
    std::error_code ec;
    const auto size = fs::file_size(f.server.HomePath("site/big.bin"), ec);
    return ec ? -1 : static_cast<long long>(size);
}

TEST(LargeFile, FullSpeedReadsAreLargeAndAPauseAndAStopStillHoldBetweenThem)
{
    UploadFixture f;
    const std::string data = Bytes(kLarge, 7);
    LargePackage(f, data);
    ProgressLog progress;
    auto manager =
        std::make_unique<CFTPUploadManager>(false, false, f.caps, &progress, &f.listener, &f.log, wxString("site"));
    progress.holds[0].at = 4.0 * 1024 * 1024;
    progress.holds[1].at = 12.0 * 1024 * 1024;
    ASSERT_TRUE(f.Prepare(*manager));
    std::atomic<bool> result{true};
    Signal returned;
    std::thread pass([&] {
        result = manager->Run(1, f.target, kJournalFTP, false);
        returned.Set();
    });
    // Whatever fails below, the pass is let go, stopped and joined.
    struct Finally {
        std::function<void()> fn;
        ~Finally() { fn(); }
    } finally{[&] {
        progress.holds[0].released.Set();
        progress.holds[1].released.Set();
        manager->Abort();
        if (pass.joinable())
            pass.join();
    }};

    // Pause in the middle of the file: from then on nothing more is read, sent or reported.
    ASSERT_TRUE(progress.holds[0].reached.Wait());
    RunBounded("pause", [&] { manager->ClosePauseGate(); });
    const size_t reports_at_pause = progress.Reports().size();
    progress.holds[0].released.Set();
    // What left before the gate closed reaches the server, however long the server takes to
    // write it: its size stays put for 0.3 s (within the bound; a pass that is not paused keeps
    // it moving to the end of the file, which the checks below see).
    long long held = ServerSize(f);
    const auto settle_bound = Clock::now() + std::chrono::duration<double>(kWaitSeconds);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long size_now = ServerSize(f);
        if (size_now == held || Clock::now() > settle_bound)
            break;
        held = size_now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(progress.Reports().size(), reports_at_pause);
    EXPECT_EQ(ServerSize(f), held);
    EXPECT_LT(held, static_cast<long long>(kLarge));
    EXPECT_FALSE(returned.IsSet());

    // Resumed, it goes on; stopped further on, the pass returns at once and nothing is flagged done.
    RunBounded("resume", [&] { manager->OpenPauseGate(); });
    ASSERT_TRUE(progress.holds[1].reached.Wait());
    const Clock::time_point stop_asked = Clock::now();
    std::thread stop([&] { manager->Abort(); });
    // The stop is under way (finishing) before the FTP thread leaves its report.
    for (int i = 0; i < 500 && !manager->IsFinishing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    progress.holds[1].released.Set();
    stop.join();
    const double stop_seconds = std::chrono::duration<double>(Clock::now() - stop_asked).count();
    ASSERT_TRUE(returned.Wait());
    pass.join();
    f.reader.reset();
    // A stop takes effect within a tenth of a second; the bound here leaves room for a loaded
    // machine, so what it checks is that the stop does not wait for the rest of the file.
    EXPECT_LT(stop_seconds, 2.0);
    EXPECT_FALSE(result);
    EXPECT_EQ(f.MessageCount(240), 0);
    EXPECT_FALSE(f.log.IsDone(kJournalFTP, wxString("site/big.bin")));
    EXPECT_LT(ServerSize(f), static_cast<long long>(kLarge));

    // At full speed the file went in larger reads than the 1 KiB of a slow link: libcurl sends
    // at most one read between two reports. (What the server takes at a time can keep the steps
    // below the read size, so the bound is a few reads of 1 KiB.)
    const std::vector<ProgressLog::Report> reports = progress.Reports();
    double largest_step = 0;
    for (size_t i = 1; i < reports.size(); ++i)
        largest_step = std::max(largest_step, reports[i].sent - reports[i - 1].sent);
    EXPECT_GE(largest_step, 4.0 * 1024);

    // A second pass of the same run uploads the whole file.
    ASSERT_TRUE(f.Upload(1));
    EXPECT_TRUE(ReadFileOrEmpty(f.server.HomePath("site/big.bin")) == data);
}

TEST(LargeFile, ProgressIsReportedWhileTheServerIsSilent)
{
    UploadFixture f;
    LargePackage(f, Bytes(256 * 1024, 3));
    // The server takes 1.5 s before it answers STOR; nothing moves meanwhile.
    f.server.SetRules({FtpRule::Delay("STOR", 1.5)});
    ProgressLog progress;
    auto manager =
        std::make_unique<CFTPUploadManager>(false, false, f.caps, &progress, &f.listener, &f.log, wxString("site"));
    ASSERT_TRUE(f.Prepare(*manager));
    bool ok = false;
    RunBounded("upload pass", [&] { ok = manager->Run(1, f.target, kJournalFTP, false); });
    EXPECT_TRUE(ok);
    const std::vector<ProgressLog::Report> reports = progress.Reports();
    ASSERT_GE(reports.size(), 2u);
    double longest_gap = 0;
    for (size_t i = 1; i < reports.size(); ++i)
        longest_gap =
            std::max(longest_gap, std::chrono::duration<double>(reports[i].time - reports[i - 1].time).count());
    // A report (and with it a pass of the pause gate and a check for a stop) at least every tenth
    // of a second; the bound leaves room for a loaded machine, and it still fails for the second
    // that libcurl's own wait would last.
    EXPECT_LT(longest_gap, 0.5);
    EXPECT_GE(reports.size(), 8u);
}

}  // namespace
