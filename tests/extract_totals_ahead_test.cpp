// The local extraction does not wait for the progress totals: a side reader counts them on a
// thread of its own while the files are written, and what depends on the totals (the progress
// reports, the journal) is kept back and replayed once they are there. Whenever the totals arrive
// (at once, part-way, only after the last entry), the reports, the messages, the journal and the
// files on disk must be those of an extraction that counted first; here the moment is forced by
// holding the count back, and each run is compared with one that counts first.
// ctest-labels: tsan
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/jobs.h"
#include "engine/task_jobs.h"
#include "package/archive.h"
#include "support/job_fixture.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// The count's gate: a wait for it ends at the latest after half a second, since the extraction
// waits for the totals itself where it must (a file that is there, a failure).
constexpr double kGateSeconds = 0.5;

// Passes another reader through, with its failures.
class PassThrough : public archive {
public:
    explicit PassThrough(archive& inner) : inner(inner) {}
    bool SkipEntryData(const archive_entry& entry) override {
        const bool ok = inner.SkipEntryData(entry);
        if (inner.Failed()) Fail(inner.Error());
        return ok;
    }
    bool OpenSection(const std::string& path, int64_t offset, int64_t length) override {
        StartWalk();
        return inner.OpenSection(path, offset, length);
    }
    bool Close() override { return inner.Close(); }
    bool Next(archive_entry& entry) override {
        KeepStreamFailure();
        WatchStream(nullptr);
        const bool more = inner.Next(entry);
        if (more) WatchStream(inner.GetEntryStream());
        if (inner.Failed()) Fail(inner.Error());
        return more;
    }
    archive_stream* GetEntryStream() override { return inner.GetEntryStream(); }

protected:
    archive& inner;
};

// The count's reader: it starts only once the gate opens.
class HeldSide : public PassThrough {
public:
    HeldSide(std::unique_ptr<archive> own, Signal& gate) : PassThrough(*own), own(std::move(own)), gate(gate) {}
    bool Next(archive_entry& entry) override {
        if (!waited) gate.Wait(kGateSeconds);
        waited = true;
        return PassThrough::Next(entry);
    }

private:
    std::unique_ptr<archive> own;
    Signal& gate;
    bool waited = false;
};

// How a run gets its totals: counted first (no side reader), or counted beside the extraction
// with the count held until the extraction has read release_at entries (INT_MAX: until its last).
struct Timing {
    const char* name;
    int release_at;  // -1: counted first
};
const Timing kTimings[] = {{"counted first", -1}, {"at once", 0}, {"after 2 entries", 2}, {"after the last", INT_MAX}};

// The task's reader, passed through; it opens the count's gate at the given entry, at its end, or
// when it is closed.
class TimedReader : public PassThrough {
public:
    TimedReader(archive& inner, int release_at, std::function<void(int)> on_entry)
        : PassThrough(inner), release_at(release_at), on_entry(std::move(on_entry)) {}
    ~TimedReader() override { gate.Set(); }
    bool Next(archive_entry& entry) override {
        if (entries == release_at) gate.Set();
        const bool more = PassThrough::Next(entry);
        if (!more) gate.Set();
        if (more && on_entry) on_entry(entries);
        ++entries;
        return more;
    }
    bool Close() override {
        gate.Set();
        return PassThrough::Close();
    }
    std::unique_ptr<archive> NewSideReader() const override {
        if (release_at < 0) return nullptr;
        std::unique_ptr<archive> side = inner.NewSideReader();
        if (!side) return nullptr;
        return std::make_unique<HeldSide>(std::move(side), gate);
    }

private:
    const int release_at;
    std::function<void(int)> on_entry;
    mutable Signal gate;
    int entries = 0;
};

// The driver's jobs, with the extraction's reader timed.
class TimedJobs : public CTaskJobs {
public:
    TimedJobs(int release_at, std::function<void(int)> on_entry)
        : jobs(NewDefaultTaskJobs()), release_at(release_at), on_entry(std::move(on_entry)) {}
    bool UploadPackage(InstallerWorkerThread& task) override { return jobs->UploadPackage(task); }
    bool ExtractPackage(InstallerWorkerThread& task, archive& reader) override {
        TimedReader timed(reader, release_at, on_entry);
        return ExtractPackageJob(task, timed);
    }
    void CheckNetwork(InstallerWorkerThread& task) override { jobs->CheckNetwork(task); }
    bool Rollback(InstallerWorkerThread& task) override { return jobs->Rollback(task); }
    bool InstallLoader(InstallerWorkerThread& task) override { return jobs->InstallLoader(task); }
    void Tidy(InstallerWorkerThread& task) override { jobs->Tidy(task); }
    bool TestHTTP(InstallerWorkerThread& task, int& result_code, int& http_status) override {
        return jobs->TestHTTP(task, result_code, http_status);
    }
    bool ProbeServer(InstallerWorkerThread& task) override { return jobs->ProbeServer(task); }
    bool RetrieveConfigFiles(InstallerWorkerThread& task) override { return jobs->RetrieveConfigFiles(task); }
    bool SaveConfigFiles(InstallerWorkerThread& task) override { return jobs->SaveConfigFiles(task); }
    bool RunPostInstallScript(InstallerWorkerThread& task, wxString& reply) override {
        return jobs->RunPostInstallScript(task, reply);
    }

private:
    std::shared_ptr<CTaskJobs> jobs;
    const int release_at;
    std::function<void(int)> on_entry;
};

// Everything a run leaves that a user, the wizard or a later roll-back could see.
struct Outcome {
    std::vector<std::string> lines;    // reports, messages, states, in order
    std::vector<std::string> journal;  // "type done size path", in order
    std::vector<std::string> log;      // the log's lines without their times
    std::map<std::string, TreeItem> tree;
    int total = 0;
    bool ok = false;
};

CTarMember Member(const std::string& name, const std::string& data) {
    CTarMember m;
    m.name = name;
    m.data = data;
    return m;
}

std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xff);
    return s;
}

class ExtractTotalsAhead : public JobFixture {
protected:
    // The application of most cases: nested folders, files of one, several and no pieces.
    std::vector<CTarMember> App() {
        CTarMember top = Member("sample-notes/", "");
        top.type = '5';
        top.mode = 0755;
        return {top,
                Member("sample-notes/index.php", "<?php echo 'hello';\n"),
                Member("sample-notes/lib/util.php", "<?php function f() {}\n"),
                Member("sample-notes/lib/deep/empty.txt", ""),
                Member("sample-notes/images/logo.bin", Pattern(20000, 1)),
                Member("sample-notes/big.bin", Pattern(100000, 2)),
                Member("sample-notes/z/last.php", "<?php // last\n")};
    }

    Outcome Run(const std::string& archive_bytes, int release_at, const std::function<void()>& before,
                const std::string& stop_at_file, const std::function<void(int)>& on_entry = nullptr) {
        fs::remove_all(dir.File("www"));
        fs::create_directories(dir.File("www"));
        if (before) before();
        UseArchiveBytes(archive_bytes);
        // Every run keeps a file aside under the same name.
        installer->SetWorkFolderName("qvt-work-dir-1");
        StoppingListener recording;
        recording.file = stop_at_file;
        recording.stop = [this] { installer->StopTask(); };
        installer->SetListener(&recording);
        installer->SetJobs(std::make_shared<TimedJobs>(release_at, on_entry));
        installer->StartLocalInstall();
        EXPECT_TRUE(WaitForTasks());
        Outcome out;
        for (const std::string& line : recording.Lines()) {
            out.lines.push_back(line);
            if (line == "state 2 ''") out.ok = true;
        }
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalLocal, entries);
        for (const CJournalEntry& e : entries)
            out.journal.push_back(std::to_string(e.item_type) + " " + (e.done ? "done" : "open") + " " +
                                  std::to_string(e.size) + " " + e.path.utf8_string());
        std::string text;
        installer->GetLog().ReadAll(text);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.rfind("[", 0) == 0 && line.find("] ") != std::string::npos) line = line.substr(line.find("] ") + 2);
            out.log.push_back(line);
            at = end + 1;
        }
        out.tree = ReadTree(dir.File("www"));
        out.total = installer->GetPassTotalBytes();
        EndTestInstaller(installer);
        return out;
    }
};

TEST_F(ExtractTotalsAhead, EveryMomentOfTheTotalsGivesTheResultsOfCountingFirst) {
    const std::string app = GzipCompress(UstarArchive(App(), true));
    std::vector<CTarMember> with_link = App();
    CTarMember link = Member("sample-notes/lib/link.php", "");
    link.type = '2';
    link.link_name = "util.php";
    with_link.insert(with_link.begin() + 3, link);
    std::vector<CTarMember> duplicated = App();
    duplicated.push_back(Member("sample-notes/index.php", "<?php echo 'second copy';\n"));
    CTarMember cut = Member("sample-notes/cut.php", std::string(3000, 'x'));
    cut.claimed_size = 9000;
    std::vector<CTarMember> damaged = App();
    damaged.push_back(cut);
    struct Case {
        const char* name;
        std::string archive;
        std::function<void()> before;  // what the folder holds before the run
        std::string stop_at_file;      // the report at which the listener stops the task
        bool ok;
    } cases[] = {
        {"plain", app, nullptr, "", true},
        {"stop at a report of the largest file", app, nullptr, "big.bin", false},
        // No check point follows the last report: the extraction ends well.
        {"stop at the report of the last file", app, nullptr, "last.php", true},
        {"a folder where a file goes",
         app,
         [&] { fs::create_directories(dir.File("www/sample-notes/images/logo.bin")); },
         "",
         false},
        {"a file there before is moved aside",
         app,
         [&] {
             fs::create_directories(dir.File("www/sample-notes/lib"));
             WriteFileOrDie(dir.File("www/sample-notes/lib/util.php"), "the user's old text");
         },
         "",
         true},
        {"a link is passed over", GzipCompress(UstarArchive(with_link, true)), nullptr, "", true},
        {"a second copy of a file is skipped", GzipCompress(UstarArchive(duplicated, true)), nullptr, "", true},
        {"an archive cut after its files", GzipCompress(UstarArchive(damaged, false)), nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome first = Run(c.archive, -1, c.before, c.stop_at_file);
        EXPECT_EQ(first.ok, c.ok);
        ASSERT_FALSE(first.tree.empty() && c.ok);
        for (const Timing& t : kTimings) {
            if (t.release_at < 0) continue;
            SCOPED_TRACE(t.name);
            const Outcome ahead = Run(c.archive, t.release_at, c.before, c.stop_at_file);
            EXPECT_EQ(ahead.lines, first.lines);
            EXPECT_EQ(ahead.journal, first.journal);
            EXPECT_EQ(ahead.log, first.log);
            EXPECT_EQ(ahead.tree, first.tree);
            EXPECT_EQ(ahead.total, first.total);
            EXPECT_EQ(ahead.ok, first.ok);
        }
    }
}

// What the cases above compare is itself right: the reports carry the archive's totals, a stop
// keeps the piece after the report, the damaged archive writes nothing.
TEST_F(ExtractTotalsAhead, TheReferenceRunsAreRight) {
    const std::string app = GzipCompress(UstarArchive(App(), true));
    const Outcome plain = Run(app, INT_MAX, nullptr, "");
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.total, 20 + 22 + 20000 + 100000 + 14);
    int reports = 0;
    for (const std::string& line : plain.lines)
        if (line.rfind("progress 2 ", 0) == 0) {
            ++reports;
            // overall total and file count
            EXPECT_NE(line.find(" " + std::to_string(plain.total) + " "), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.rfind(' ')), " 7") << line;
        }
    EXPECT_EQ(reports, 1 + 1 + 3 + 13 + 1);
    EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/big.bin")), Pattern(100000, 2));

    const Outcome stopped = Run(app, INT_MAX, nullptr, "big.bin");
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.tree.at("sample-notes/big.bin").data.size(), 16384u);
    EXPECT_EQ(stopped.tree.count("sample-notes/z/"), 0u);
    ASSERT_FALSE(stopped.journal.empty());
    EXPECT_EQ(stopped.journal.back(), "1 open 100000 " + dir.File("www/sample-notes/big.bin"));

    CTarMember cut = Member("sample-notes/cut.php", std::string(3000, 'x'));
    cut.claimed_size = 9000;
    std::vector<CTarMember> damaged = App();
    damaged.push_back(cut);
    const Outcome broken = Run(GzipCompress(UstarArchive(damaged, false)), INT_MAX, nullptr, "");
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.tree.empty());
    EXPECT_TRUE(broken.journal.empty());
    ASSERT_EQ(broken.lines.size(), 2u);  // the step, the message
    EXPECT_EQ(broken.lines[1].rfind("message 2 'Unable to read the package archive.\n", 0), 0u) << broken.lines[1];
}

// A stop before the totals are there ends the extraction at once and takes back what it wrote:
// nothing on disk, nothing journaled, no report and no message, as a stop during a first reading.
TEST_F(ExtractTotalsAhead, AStopBeforeTheTotalsTakesBackEverything) {
    const std::string app = GzipCompress(UstarArchive(App(), true));
    for (int stop_at : {0, 3, 6}) {
        SCOPED_TRACE(stop_at);
        const auto started = std::chrono::steady_clock::now();
        const Outcome out = Run(app, INT_MAX, nullptr, "", [&](int entry) {
            if (entry == stop_at) installer->StopTask();
        });
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450))
            << "the count was not let go at the stop";
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.tree.empty());
        EXPECT_TRUE(out.journal.empty());
        for (const std::string& line : out.lines) {
            EXPECT_NE(line.rfind("progress", 0), 0u) << line;
            EXPECT_NE(line.rfind("message", 0), 0u) << line;
        }
    }
}

}  // namespace
