// Transfers on a kept connection never wait out a library time-out with nothing to wait on:
// 200 files into one folder over one control connection of a real C FTP server (proftpd) show no
// pause of half a second between two commands, and the commands on the wire stay those of a
// kept connection (one login, one folder change, one transfer type, one STOR per file). The
// same holds for whole upload passes of the upload engine, over one connection and over five.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/memory_source.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/upload_fixture.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

constexpr int kFiles = 200;
constexpr double kLongestPause = 0.5;

std::string FileBytes(int i)
{
    return std::string(size_t(1024 + (i * 37) % 7000), char('a' + i % 26));
}

struct StallCase {
    const char* name;
    bool active;
    bool put_data;  // PutData from memory instead of PutFile from a source
};

class KeptConnectionPauses : public testing::TestWithParam<StallCase> {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        SetFTPActiveMode(GetParam().active);
        std::filesystem::create_directories(server.HomePath("site/files"));
    }
    void TearDown() override { SetFTPActiveMode(false); }

    ProftpdServer server;
    CTransferSession session;
};

TEST_P(KeptConnectionPauses, TwoHundredFilesInOneFolderWithoutAPause)
{
    ASSERT_TRUE(session.CreateHandle());
    const std::string base = server.Url("/site/files/");
    for (int i = 0; i < kFiles; ++i) {
        const std::string url = base + "f" + std::to_string(i) + ".php";
        const std::string bytes = FileBytes(i);
        int rc;
        if (GetParam().put_data) {
            rc = session.PutData(url.c_str(), bytes.data(), int(bytes.size()), true, true);
        } else {
            // With a progress listener, as the upload engine's threads transfer: the library
            // then polls where it would otherwise go on.
            MemorySource source(bytes, 1024);
            RecordingTransferListener progress;
            rc = session.PutFile(url.c_str(), &source, &progress, int(bytes.size()), true);
        }
        ASSERT_EQ(rc, 0) << "file " << i << ": " << session.GetErrorText();
    }
    ASSERT_TRUE(session.DestroyHandle());

    const std::vector<ProftpdCommand> commands = server.Commands();
    const CommandGap gap = LongestCommandGap(commands);
    EXPECT_LT(gap.seconds, kLongestPause) << "between \"" << gap.before << "\" and \"" << gap.after << "\"";

    EXPECT_EQ(server.SessionCount(), 1);
    EXPECT_EQ(server.CountCommands("USER"), 1);
    EXPECT_EQ(server.CountCommands("CWD"), 1);
    EXPECT_EQ(server.CountCommands("TYPE"), 1);
    EXPECT_EQ(server.CountCommands("STOR"), kFiles);
    EXPECT_EQ(server.CountCommands(GetParam().active ? "EPRT" : "EPSV"), kFiles);
    for (int i : {0, 1, kFiles / 2, kFiles - 1})
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("site/files/f" + std::to_string(i) + ".php")), FileBytes(i));
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptConnectionPauses,
                         testing::Values(StallCase{"PassiveFromSource", false, false},
                                         StallCase{"PassiveFromMemory", false, true},
                                         StallCase{"ActiveFromSource", true, false}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

class UploadPassPauses : public testing::TestWithParam<int> {};

TEST_P(UploadPassPauses, TwoHundredFilesInOneFolderWithoutAPause)
{
    const int connections = GetParam();
    GlobalTransferInit();
    ProftpdServer server;
    TempDir dir;
    std::vector<CTarMember> members = {TarFolder("pkg/"), TarFolder("pkg/files/")};
    for (int i = 0; i < kFiles; ++i)
        members.push_back(TarFile("pkg/files/f" + std::to_string(i) + ".php", FileBytes(i)));
    const ArchiveSectionFile section =
        WriteArchiveInstaller(dir, "setup.bin", GzipCompress(UstarArchive(members)));

    CInstallTargetSettings target;
    target.remote = true;
    target.ftp_host = "127.0.0.1";
    target.ftp_port = server.Port();
    target.ftp_user = "user";
    target.ftp_password = "secret";
    CServerCaps caps;
    ResetServerCaps(caps);
    CInstallerLog log;
    RecordingListener listener;
    CProgressRelay relay(false, false, 1);
    CFTPUploadManager manager(false, false, caps, &relay, &listener, &log, "site");
    tgz_archive first, second;
    ASSERT_TRUE(first.OpenSection(section.path, section.offset, section.length));
    ASSERT_TRUE(manager.QueueArchive(target, first));
    first.Close();
    ASSERT_TRUE(second.OpenSection(section.path, section.offset, section.length));
    manager.SetStream(&second);
    relay.overall_total = manager.GetTotalBytes();
    bool ok = false;
    RunBounded("upload pass", [&] { ok = manager.Run(connections, target, kJournalFTP, false); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(listener.Lines().empty());

    // A connection whose thread ran out of work waits for the last transfers of the others
    // before it closes: the pause before its QUIT is no stall.
    std::vector<ProftpdCommand> commands = server.Commands();
    commands.erase(std::remove_if(commands.begin(), commands.end(),
                                  [](const ProftpdCommand& c) { return c.line == "QUIT"; }),
                   commands.end());
    const CommandGap gap = LongestCommandGap(commands);
    EXPECT_LT(gap.seconds, kLongestPause) << "between \"" << gap.before << "\" and \"" << gap.after << "\"";
    EXPECT_EQ(server.SessionCount(), connections);
    EXPECT_EQ(server.CountCommands("STOR"), kFiles);
    EXPECT_EQ(server.CountCommands("MKD"), 2);
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(ReadFileOrEmpty(server.HomePath("site/files/f" + std::to_string(i) + ".php")), FileBytes(i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Connections, UploadPassPauses, testing::Values(1, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_connections";
                         });

// The work-around runs only on the library versions that have the fault.
TEST(LibraryWakeup, NeededBeforeTheFixedVersion)
{
    struct Row {
        unsigned version;
        bool needed;
    } rows[] = {
        {0x075801, true},   // 7.88.1, Debian 12
        {0x080300, true},   // 8.3.0
        {0x0803ff, true},
        {0x080400, false},  // 8.4.0 has the fix
        {0x080401, false},
        {0x090000, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NeedsTransferWakeup(row.version), row.needed) << std::hex << row.version;
}

} // namespace
