// A search for the put-back's next fault: drawn scenarios of runs killed for real at drawn points,
// over the local target and the test FTP server with drawn refusals and lost replies, each checked
// against what must hold after the last start (tests/support/put_back_scenario.h). The suite runs
// a fixed list of seeds; PUT_BACK_SEARCH_SECONDS=n runs new seeds for about n seconds (from
// PUT_BACK_SEARCH_FIRST_SEED, else from the clock), as the test command's search step does.
// A failing seed prints its scenario, so that it can join the fixed list.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/put_back_scenario.h"
#include "tests/support/scripted_tasks.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// Seeds that find a fault of the put-back when it is put back on purpose (each checked so, each
// passes as the put-back is), then a spread of others:
// - the steps of one name carried out oldest first: 20798;
// - a run's "finished" mark dropped while lines of the run stay: 20141;
// - twin names ("a.php", ".a.php") given one kept name: 20051, 20075, 20276;
// - a file at the name taken for the run's own without proof in bytes: 20570, 20600, 20668;
// - a rename whose reply was lost taken for "nothing at that name": 20190, 20480;
// - a put-back killed while it wrote a copy back, taken for the user's file: 20295;
// - an earlier run's file that a start could not put back (and said so) put back by a later
//   start over an installation that finished in between: 10036, 10085, 10355, 10702, 20067,
//   20416, 20793, 30009, 30213, 30590.
const std::vector<uint64_t> kFixedSeeds = {
    20798, 20141, 20051, 20075, 20276, 20570, 20600, 20668, 20190, 20480, 20295, 10036, 10085, 10355,
    10702, 20067, 20416, 20793, 30009, 30213, 30590, 1,     2,     3,     4,     5,     6,     7,
    8,     9,     10,    11,    12,    13,    14,    15,    16,    17,    18,    19,    20,    21,
    22,    23,    24,    25,    26,    27,    28,    29,    30,    31,    32,    33,    34,    35,
    36,    37,    38,    39,    40,    41,    42,    43,    44,    45,    46,    47,    48,    49,
    50,    51,    52,    53,    54,    55,    56,    57,    58,    59,    60};

// Scenarios run side by side: each has its own servers, folders and records.
constexpr int kSideBySide = 3;

struct SearchResult {
    int ran = 0;
    std::map<std::string, int> fates;  // how the runs ended: "killed after phase checked", ...
    std::vector<std::string> failures;
};

// Runs the seeds that next() hands out (false: no more) on kSideBySide threads.
SearchResult Search(const std::function<bool(uint64_t&)>& next)
{
    SearchResult result;
    std::mutex lock;
    std::vector<std::thread> workers;
    for (int i = 0; i < kSideBySide; ++i)
        workers.emplace_back([&] {
            for (;;) {
                uint64_t seed = 0;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (!next(seed))
                        return;
                }
                const PutBackScenario scenario = DrawPutBackScenario(seed);
                std::vector<std::string> notes;
                const std::vector<std::string> faults = RunPutBackScenario(scenario, &notes);
                std::lock_guard<std::mutex> guard(lock);
                ++result.ran;
                for (const std::string& note : notes) {
                    const size_t at = note.find(" killed after phase ");
                    if (at != std::string::npos)
                        ++result.fates[note.substr(at + 1)];
                    else if (note.find(" ended, last phase ") != std::string::npos)
                        ++result.fates["not killed"];
                }
                if (faults.empty())
                    continue;
                std::string text = scenario.Describe();
                for (const std::string& fault : faults)
                    text += "  FAULT: " + fault + "\n";
                result.failures.push_back(text);
                std::fprintf(stderr, "%s", text.c_str());
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    return result;
}

void PrintSummary(const SearchResult& result)
{
    std::printf("put-back search: %d scenarios ran, %zu failed; runs:", result.ran, result.failures.size());
    for (const auto& [fate, count] : result.fates)
        std::printf(" %d %s;", count, fate.c_str());
    std::printf("\n");
}

TEST(PutBackSearch, FixedSeedsHold)
{
    size_t at = 0;
    const SearchResult result = Search([&](uint64_t& seed) {
        if (at == kFixedSeeds.size())
            return false;
        seed = kFixedSeeds[at++];
        return true;
    });
    PrintSummary(result);
    EXPECT_EQ(result.ran, int(kFixedSeeds.size()));
    for (const std::string& failure : result.failures)
        ADD_FAILURE() << failure;
}

// PUT_BACK_SEARCH_SEEDS=a,b,c runs those seeds and prints each scenario, failing or not.
TEST(PutBackSearch, ChosenSeeds)
{
    const char* list = std::getenv("PUT_BACK_SEARCH_SEEDS");
    if (!list)
        GTEST_SKIP() << "set PUT_BACK_SEARCH_SEEDS to run chosen seeds";
    std::vector<uint64_t> seeds;
    for (const char* at = list; *at;) {
        char* end = nullptr;
        seeds.push_back(std::strtoull(at, &end, 10));
        at = *end ? end + 1 : end;
    }
    for (uint64_t seed : seeds) {
        const PutBackScenario scenario = DrawPutBackScenario(seed);
        std::vector<std::string> notes;
        const std::vector<std::string> faults = RunPutBackScenario(scenario, &notes);
        std::printf("%s", scenario.Describe().c_str());
        for (const std::string& note : notes)
            std::printf("  note: %s\n", note.c_str());
        for (const std::string& fault : faults)
            ADD_FAILURE() << "seed " << seed << ": " << fault;
    }
}

TEST(PutBackSearch, NewSeedsForABoundedTime)
{
    const char* seconds_text = std::getenv("PUT_BACK_SEARCH_SECONDS");
    if (!seconds_text || std::atof(seconds_text) <= 0)
        GTEST_SKIP() << "set PUT_BACK_SEARCH_SECONDS to search";
    const char* first_text = std::getenv("PUT_BACK_SEARCH_FIRST_SEED");
    uint64_t next_seed = first_text ? std::strtoull(first_text, nullptr, 10)
                                    : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    std::printf("put-back search: seeds from %llu\n", static_cast<unsigned long long>(next_seed));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(seconds_text));
    const SearchResult result = Search([&](uint64_t& seed) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        seed = next_seed++;
        return true;
    });
    PrintSummary(result);
    for (const std::string& failure : result.failures)
        ADD_FAILURE() << failure;
}

}  // namespace
