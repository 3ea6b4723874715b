// A package whose damage or refused name lies at its end, uploaded by the upload job: the first
// reading of the package runs beside the upload (here held back until the upload is well under
// way), so the upload has begun (folders made, a file from before moved aside, data sent) when the
// damage is found. It must then fail with the damage message and leave the server as it was: no
// file or folder of the package, and the file that was there before back with its bytes. On the
// test FTP server and on proftpd.
// ctest-labels: tsan
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/jobs.h"
#include "engine/task_jobs.h"
#include "package/tgz_archive.h"
#include "support/job_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/tar_members.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// Passes another reader through, with its failures.
class PassThrough : public archive {
public:
    explicit PassThrough(archive& inner) : inner(inner) {}
    bool SkipEntryData(const archive_entry& entry) override
    {
        const bool ok = inner.SkipEntryData(entry);
        if (inner.Failed())
            Fail(inner.Error());
        return ok;
    }
    bool OpenSection(const std::string& path, int64_t offset, int64_t length) override
    {
        StartWalk();
        return inner.OpenSection(path, offset, length);
    }
    bool Close() override { return inner.Close(); }
    bool Next(archive_entry& entry) override
    {
        KeepStreamFailure();
        WatchStream(nullptr);
        const bool more = inner.Next(entry);
        if (more)
            WatchStream(inner.GetEntryStream());
        if (inner.Failed())
            Fail(inner.Error());
        return more;
    }
    archive_stream* GetEntryStream() override { return inner.GetEntryStream(); }
    void ReadOnCallersThread() override { inner.ReadOnCallersThread(); }

protected:
    archive& inner;
};

// The entries that the first reading reads before it waits for the gate: the folders, the file
// from before and the large file (see UploadAndCheck).
constexpr int kEntriesBeforeTheGate = 4;

// The first reading's reader: after the first entries it goes on only once the gate opens (at
// the latest after a bound).
class HeldSide : public PassThrough {
public:
    HeldSide(std::unique_ptr<archive> own, Signal& gate) : PassThrough(*own), own(std::move(own)), gate(gate) {}
    bool Next(archive_entry& entry) override
    {
        if (entries++ == kEntriesBeforeTheGate)
            gate.Wait(kWaitSeconds);
        return PassThrough::Next(entry);
    }

private:
    std::unique_ptr<archive> own;
    Signal& gate;
    int entries = 0;
};

// The upload job's reader, whose side reader (the first reading) waits for the gate.
class HeldReader : public PassThrough {
public:
    HeldReader(archive& inner, Signal& gate) : PassThrough(inner), gate(gate) {}
    std::unique_ptr<archive> NewSideReader() const override
    {
        std::unique_ptr<archive> side = inner.NewSideReader();
        if (!side)
            return nullptr;
        return std::make_unique<HeldSide>(std::move(side), gate);
    }

private:
    Signal& gate;
};

// The driver's jobs, with the upload's first reading held at the gate.
class HeldJobs : public CTaskJobs {
public:
    explicit HeldJobs(Signal& gate) : jobs(NewDefaultTaskJobs()), gate(gate) {}
    bool UploadPackage(InstallerWorkerThread& task) override
    {
        tgz_archive tgz;
        HeldReader held(tgz, gate);
        return UploadPackageJob(task, held);
    }
    bool ExtractPackage(InstallerWorkerThread& task, archive& reader) override
    {
        return jobs->ExtractPackage(task, reader);
    }
    void CheckNetwork(InstallerWorkerThread& task) override { jobs->CheckNetwork(task); }
    bool Rollback(InstallerWorkerThread& task) override { return jobs->Rollback(task); }
    bool InstallLoader(InstallerWorkerThread& task) override { return jobs->InstallLoader(task); }
    void Tidy(InstallerWorkerThread& task) override { jobs->Tidy(task); }
    bool TestHTTP(InstallerWorkerThread& task, int& result_code, int& http_status) override
    {
        return jobs->TestHTTP(task, result_code, http_status);
    }
    bool ProbeServer(InstallerWorkerThread& task) override { return jobs->ProbeServer(task); }
    bool RetrieveConfigFiles(InstallerWorkerThread& task) override { return jobs->RetrieveConfigFiles(task); }
    bool SaveConfigFiles(InstallerWorkerThread& task) override { return jobs->SaveConfigFiles(task); }
    bool RunPostInstallScript(InstallerWorkerThread& task, wxString& reply) override
    {
        return jobs->RunPostInstallScript(task, reply);
    }

private:
    std::shared_ptr<CTaskJobs> jobs;
    Signal& gate;
};

// Every file and folder below root: a folder as "/", a file as its size and a digest of its bytes.
std::map<std::string, std::string> ReadTree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[rel] = "/";
            continue;
        }
        const std::string bytes = ReadFileOrEmpty(entry.path().string());
        tree[rel] = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>()(bytes));
    }
    return tree;
}

// Bytes that deflate cannot shrink much.
std::string Noise(size_t size)
{
    std::string out(size, '\0');
    unsigned x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 16);
    }
    return out;
}

struct DamageCase {
    const char* name;
    // Makes the archive section from the tar of the package's members.
    std::function<std::string(const std::string& tar)> section;
    bool refused_name;  // the members end with a name that would leave the package folder
};

const DamageCase kDamages[] = {
    {"wrong_crc",
     [](const std::string& tar) {
         std::string gz = GzipCompress(tar, 1);
         gz[gz.size() - 8] = char(gz[gz.size() - 8] ^ 0x5A);  // the trailer's CRC-32
         return gz;
     },
     false},
    {"truncated_after_the_large_file",
     [](const std::string& tar) {
         std::string gz = GzipCompress(tar, 1);
         gz.resize(gz.size() - 200);
         return gz;
     },
     false},
    {"refused_name_at_the_end", [](const std::string& tar) { return GzipCompress(tar, 1); }, true},
};

class DamagedUpload : public JobFixture {
public:
    // The package's members: the file from before (lib/a.php) and the large file come first.
    static std::vector<CTarMember> Members(bool refused_name)
    {
        std::vector<CTarMember> members = {TarFolder("pkg/"), TarFolder("pkg/lib/"),
                                           TarFile("pkg/lib/a.php", "<?php // new a"),
                                           TarFile("pkg/big.bin", Noise(4 << 20))};
        for (int i = 0; i < 20; ++i)
            members.push_back(TarFile("pkg/lib/f" + std::to_string(i) + ".php", std::string(3000, char('a' + i))));
        if (refused_name)
            members.push_back(TarFile("pkg/../../evil.php", "x"));
        return members;
    }

    // Puts the file from before on the server whose home is home and starts the upload of the
    // archive section with its first reading held; returns when the large file's data is
    // arriving, having checked that the upload went on without the package's end being known.
    void StartHeld(const std::string& section, int port, const std::string& home, Signal& gate)
    {
        fs::create_directories(home + "/sample-notes/lib");
        WriteFileOrDie(home + "/sample-notes/lib/a.php", "the user's a");
        ASSERT_NO_FATAL_FAILURE(UseArchiveBytes(section));
        UseFtpServer(port);
        installer->SetJobs(std::make_shared<HeldJobs>(gate));

        Mark();
        installer->StartUpload();
        // The upload goes on before the package is known good: the file from before is moved
        // aside and the large file's data arrives, but its transfer does not end, and no
        // progress is reported.
        const std::string big = home + "/sample-notes/big.bin";
        auto size_of_big = [&] {
            std::error_code error;
            const auto size = fs::file_size(big, error);
            return error ? 0 : size;
        };
        // The two go on side by side: the large file's turn at the package does not wait for the
        // move aside of the file before it.
        const std::string kept = home + "/sample-notes/lib/.a.kept-qvt-work-dir-5.php";
        const auto bound = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
        while ((size_of_big() < (1u << 20) || ReadFileOrEmpty(kept).empty()) &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(size_of_big(), 1u << 20);
        EXPECT_EQ(ReadFileOrEmpty(kept), "the user's a");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LT(size_of_big(), 4u << 20);
        EXPECT_TRUE(LinesStartingWith("progress").empty());
    }

    // Runs the upload of the damaged package against a server whose home is home and checks what
    // it leaves there.
    void UploadAndCheck(const DamageCase& c, int port, const std::string& home, const std::function<int()>& stors)
    {
        fs::create_directories(home + "/sample-notes/lib");
        WriteFileOrDie(home + "/sample-notes/lib/a.php", "the user's a");
        const auto before = ReadTree(home);
        Signal gate;
        ASSERT_NO_FATAL_FAILURE(StartHeld(c.section(UstarArchive(Members(c.refused_name))), port, home, gate));
        gate.Set();
        ASSERT_TRUE(WaitForTasks());

        EXPECT_TRUE(LinesStartingWith("state 1").empty());
        EXPECT_EQ(LinesStartingWith("message 0 'The package archive is damaged or holds a file name that cannot be "
                                    "installed:\n")
                      .size(),
                  1u)
            << LogText();
        EXPECT_EQ(LinesStartingWith("message").size(), 1u) << LogText();
        EXPECT_GE(stors(), 1);
        EXPECT_EQ(ReadTree(home), before) << LogText();
    }
};

// The same held start with a good package: once the reading has reached its end, every file
// goes up whole, and the progress reports carry the package's totals.
TEST_F(DamagedUpload, AGoodPackageGoesUpWholeOnceItsReadingEnds)
{
    FtpServer server;
    const std::vector<CTarMember> members = Members(false);
    Signal gate;
    ASSERT_NO_FATAL_FAILURE(StartHeld(GzipCompress(UstarArchive(members), 1), server.Port(), server.Home(), gate));
    gate.Set();
    ASSERT_TRUE(WaitForTasks());
    EXPECT_EQ(LinesStartingWith("state 1 ''").size(), 1u) << LogText();
    EXPECT_TRUE(LinesStartingWith("message").empty()) << LogText();
    long long total = 0;
    int files = 0;
    for (const CTarMember& m : members) {
        if (m.type == '5')
            continue;
        total += static_cast<long long>(m.data.size());
        ++files;
        const std::string path = server.HomePath("sample-notes/" + m.name.substr(4));
        EXPECT_TRUE(ReadFileOrEmpty(path) == m.data) << path;
    }
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/.a.kept-qvt-work-dir-5.php")), "the user's a");
    const std::vector<std::string> reports = LinesStartingWith("progress 1 ");
    ASSERT_FALSE(reports.empty());
    for (const std::string& line : reports) {
        std::istringstream fields(line.substr(std::string("progress 1 ").size()));
        long long file_done = 0, overall_done = 0, file_total = 0, overall_total = 0;
        fields >> file_done >> overall_done >> file_total >> overall_total;
        EXPECT_EQ(overall_total, total) << line;
        EXPECT_LE(overall_done, total) << line;
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(files)) << line;
    }
}

TEST_F(DamagedUpload, OnTheTestServerNothingOfThePackageRemains)
{
    for (const DamageCase& c : kDamages) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        UploadAndCheck(c, server.Port(), server.Home(), [&] { return server.CountCommands("STOR"); });
        installer.reset();
    }
}

TEST_F(DamagedUpload, OnProftpdNothingOfThePackageRemains)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    for (const DamageCase& c : kDamages) {
        SCOPED_TRACE(c.name);
        ProftpdServer server;
        UploadAndCheck(c, server.Port(), server.Home(), [&] { return server.CountCommands("STOR"); });
        installer.reset();
    }
}

}  // namespace
