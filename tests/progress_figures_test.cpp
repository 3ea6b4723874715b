// The figures that the installation passes report for the actions page, on real packages: the
// upload to a real FTP server with its permission pass, the local extraction and the local
// roll-back. Whatever the package's shape and the number of connections, a pass never reports
// more done than its total ("2KB of 1KB"), a file never more than its size, and never more bytes
// moved than done.
// ctest-labels: tsan
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/ftp_server.h"
#include "support/job_fixture.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// One recorded progress line ("progress kind fd od ft ot moved file no count").
struct Figures {
    int kind = 0, file_done = 0, overall_done = 0, file_total = 0, overall_total = 0, moved = 0;
};

Figures Parse(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    Figures f;
    in >> word >> f.kind >> f.file_done >> f.overall_done >> f.file_total >> f.overall_total >> f.moved;
    return f;
}

struct Shape {
    const char* name;
    std::vector<std::pair<std::string, int>> files;  // path below the application folder, size
};

const Shape kShapes[] = {
    {"one small file", {{"index.php", 1500}}},
    {"small files", {{"index.php", 700}, {"lib/a.php", 3000}, {"lib/b.php", 9000}, {"lib/c/d.php", 5000},
                     {"lib/c/e.php", 1200}, {"img/f.bin", 15000}, {"img/g.bin", 400}}},
    {"small and large files", {{"a.php", 16383}, {"b.php", 16384}, {"big/c.bin", 40000}, {"big/empty.txt", 0},
                               {"d.php", 2500}, {"big/e.bin", 17000}}},
    {"large files only", {{"x/one.bin", 20000}, {"x/two.bin", 50000}}},
};

class ProgressFigures : public JobFixture {
protected:
    void MakeApp(const Shape& shape)
    {
        fs::remove_all(dir.File("src/app"));
        fs::create_directories(dir.File("src/app"));
        total = 0;
        int n = 0;
        for (const auto& [rel, size] : shape.files) {
            std::string data(static_cast<size_t>(size), ' ');
            for (int i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<char>('a' + (i * 7 + n) % 26);
            AppFile(rel, data);
            total += size;
            ++n;
        }
    }

    // Checks every progress line of the kind recorded since the last Mark; returns how many.
    int Check(int kind)
    {
        int count = 0;
        for (const std::string& line : LinesStartingWith("progress " + std::to_string(kind) + " ")) {
            const Figures f = Parse(line);
            ++count;
            EXPECT_GE(f.overall_done, 0) << line;
            EXPECT_LE(f.overall_done, f.overall_total) << line;
            EXPECT_LE(f.file_done, f.file_total) << line;
            if (kind == 1 || kind == 2) {
                EXPECT_EQ(f.overall_total, total) << line;
                EXPECT_LE(f.moved, f.overall_done) << line;
            }
        }
        return count;
    }

    FtpServer server;
    int total = 0;
};

TEST_F(ProgressFigures, NoPassReportsMoreDoneThanItsTotal)
{
    QuoteChmodPath = false;  // the test server refuses a quoted path
    ServerFileMode = "644";
    ServerFolderMode = "755";
    int road = 0;
    for (const Shape& shape : kShapes) {
        for (const char* format : {"tar.gz", "zip"}) {
            MakeApp(shape);
            BuildPackage(format);
            for (int connections : {1, 3}) {
                SCOPED_TRACE(std::string(shape.name) + ", " + format + ", " + std::to_string(connections) +
                             " connection(s)");
                // The upload and its permission pass, each road into a folder of its own.
                const std::string folder = "road" + std::to_string(++road);
                fs::create_directories(server.HomePath(folder));
                Construct(dir.File("setup.bin"), &config);  // a run of its own
                installer->SetRemote(true);
                installer->SetFTPAccount("127.0.0.1", wxString::FromUTF8(folder), "user", "secret");
                installer->SetFTPPort(server.Port());
                installer->SetConnectionCount(connections);
                CServerCaps caps = installer->GetServerCaps();
                caps.chmod_works = true;
                caps.overwrite_ok = true;
                installer->SetServerCaps(caps);
                Mark();
                installer->StartUpload();
                ASSERT_TRUE(WaitForTasks());
                ASSERT_EQ(LinesStartingWith("state 1 ").size(), 1u) << "the upload did not finish";
                EXPECT_GT(Check(1), 0);
                Check(160);
            }

            // The local extraction, whose last report is the whole package, then its roll-back.
            SCOPED_TRACE(std::string(shape.name) + ", " + format + ", local");
            Construct(dir.File("setup.bin"), &config);
            fs::remove_all(dir.File("www"));
            fs::create_directories(dir.File("www"));
            Mark();
            ASSERT_TRUE(Extract());
            ASSERT_GT(Check(2), 0);
            const Figures last = Parse(LinesStartingWith("progress 2 ").back());
            EXPECT_EQ(last.overall_done, total);
            Mark();
            EXPECT_EQ(Rollback(), "rollback-done 1");
            Check(4);
        }
    }
    QuoteChmodPath = true;
}

}  // namespace
