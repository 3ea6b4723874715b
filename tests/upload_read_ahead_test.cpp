// The first reading of a package beside an upload pass (ReadAhead) and the FTP threads that wait
// for it: every transfer's end waits until the reading has seen the package whole, and each file
// of the package is queued as the reading passes it. The wait for the end must not be woken by
// every entry the reading queues: with five threads at the end of their transfers, that cost the
// reading a lock hand-off and five wake-ups per entry, and the reading of a large package took
// several times as long as it does alone. A thread that waits for an item is woken for one.
// ctest-labels: tsan
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/upload_fixture.h"

WX_BASE_TEST_ENVIRONMENT();

// Runs the first reading as the pass's reading thread does, and takes items as its FTP threads do.
class CUploadQueueAccess {
public:
    // What Run does before it starts the reading's thread.
    static void BeginReading(CFTPUploadManager& manager)
    {
        std::lock_guard<std::mutex> lock(manager.queue_lock);
        manager.first_reading = CFTPUploadManager::kReadingRunning;
    }
    static void ReadAheadEntries(CFTPUploadManager& manager) { manager.ReadAheadEntries(); }
    static bool TakeNextItem(CFTPUploadManager& manager, CUploadItem& item, int& number)
    {
        return manager.TakeNextItem(item, number);
    }
};

namespace {

// Waits at its first Next until the gate opens (at the latest after a bound).
class GatedReader : public archive {
public:
    GatedReader(std::unique_ptr<archive> inner, Signal& gate) : inner(std::move(inner)), gate(gate) {}
    bool SkipEntryData(const archive_entry& entry) override { return inner->SkipEntryData(entry); }
    bool OpenSection(const std::string& path, int64_t offset, int64_t length) override
    {
        return inner->OpenSection(path, offset, length);
    }
    bool Close() override { return inner->Close(); }
    bool Next(archive_entry& entry) override
    {
        if (!passed_gate) {
            gate.Wait();
            passed_gate = true;
        }
        const bool more = inner->Next(entry);
        if (!more && inner->Failed())
            Fail(inner->Error());
        return more;
    }
    archive_stream* GetEntryStream() override { return inner->GetEntryStream(); }
    void ReadOnCallersThread() override { inner->ReadOnCallersThread(); }

private:
    std::unique_ptr<archive> inner;
    Signal& gate;
    bool passed_gate = false;
};

// The voluntary context switches of the calling thread so far (each wait that blocked).
long WaitsOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

constexpr int kFiles = 20000;
constexpr int kWaiters = 5;
// A waiter blocks once, and may be woken spuriously or find the lock taken a few times; one that
// is woken for each entry blocks thousands of times.
constexpr long kFewWaits = 50;

std::vector<CTarMember> ManySmallFiles()
{
    std::vector<CTarMember> members = {TarFolder("pkg/")};
    for (int i = 0; i < kFiles; ++i)
        members.push_back(TarFile("pkg/f" + std::to_string(i) + ".txt", std::string(1 + i % 7, 'x')));
    return members;
}

// The first reading of a package of many files, held at its start until the waiters are there;
// wait(manager) is what each of them does. Returns how often each waiter blocked.
std::vector<long> WaitBesideTheReading(const std::function<void(CFTPUploadManager&)>& wait)
{
    UploadFixture f;
    f.SetMembers(ManySmallFiles());
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    Signal gate;
    auto side = std::make_unique<GatedReader>(f.NewReader(), gate);
    EXPECT_TRUE(side->OpenSection(f.section.path, f.section.offset, f.section.length));
    EXPECT_TRUE(manager->ReadAhead(f.target, std::move(side)));
    CUploadQueueAccess::BeginReading(*manager);

    std::thread reading([&] { CUploadQueueAccess::ReadAheadEntries(*manager); });
    std::atomic<int> arrived{0};
    std::vector<long> waits(kWaiters, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            const long before = WaitsOfThisThread();
            ++arrived;
            wait(*manager);
            waits[static_cast<size_t>(i)] = WaitsOfThisThread() - before;
        });
    }
    RunBounded("waiters arrive", [&] {
        while (arrived < kWaiters)
            std::this_thread::yield();
    });
    gate.Set();
    reading.join();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_TRUE(manager->WaitFirstReading());
    EXPECT_EQ(manager->GetFileCount(), kFiles);
    return waits;
}

TEST(ReadAhead, TheEndOfTheReadingWakesItsWaitersOnce)
{
    const std::vector<long> waits =
        WaitBesideTheReading([](CFTPUploadManager& m) { EXPECT_TRUE(m.WaitFirstReading()); });
    for (long n : waits)
        EXPECT_LT(n, kFewWaits);
}

TEST(ReadAhead, ThreadsThatTakeItemsWhileItReadsGetEachItemOnce)
{
    // The reading queues its entries a batch at a time, and at once for a thread that waits: the
    // waiters, taking items as the FTP threads do, get every item exactly once before the end.
    std::mutex lock;
    std::vector<wxString> paths;
    WaitBesideTheReading([&](CFTPUploadManager& m) {
        CUploadItem item;
        int number = 0;
        while (CUploadQueueAccess::TakeNextItem(m, item, number)) {
            std::lock_guard<std::mutex> guard(lock);
            paths.push_back(item.path);
        }
    });
    ASSERT_EQ(paths.size(), static_cast<size_t>(kFiles + 1));  // the files and the package folder
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace
