// The loopback test servers themselves: they start on a free port, serve, and are gone, with
// every process they started, once stopped.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/php_server.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/server_process.h"
#include "transfer/transfer_session.h"

namespace {

bool GroupGone(int pgid)
{
    return kill(-pgid, 0) != 0 && errno == ESRCH;
}

TEST(TestServers, FtpServerStopsByProcessId)
{
    FtpServer server;
    const int port = server.Port();
    const int pid = server.Pid();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(PortAccepts(port));
    server.Stop();
    EXPECT_EQ(server.Pid(), -1);
    EXPECT_FALSE(PortAccepts(port));
    EXPECT_TRUE(GroupGone(pid));
    server.Stop(); // twice is harmless
}

TEST(TestServers, TwoFtpServersGetTheirOwnPortsAndHomes)
{
    FtpServer a, b;
    EXPECT_NE(a.Port(), b.Port());
    EXPECT_NE(a.Home(), b.Home());
}

// proftpd holds the upload of its held file: the file is there and its upload goes on until the
// server is stopped; back after a restart, the server takes the same file at once.
TEST(TestServers, ProftpdHoldsTheUploadOfItsHeldFileUntilStopped)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    GlobalTransferInit();
    ProftpdServer::Options options;
    options.held_store = "held.txt";
    ProftpdServer server(options);
    const std::string data(64, 'h');
    std::atomic<int> result{-1};
    std::atomic<bool> returned{false};
    std::thread upload([&] {
        CTransferSession client;
        result = client.PutData(server.Url("/held.txt").c_str(), data.data(), int(data.size()), false, false);
        returned = true;
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(server.HomePath("held.txt")) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(server.HomePath("held.txt")));
    EXPECT_FALSE(returned.load());
    server.Stop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(returned.load()) << "the upload did not end with the server";
    upload.join();
    EXPECT_NE(result.load(), 0);

    server.Restart();
    CTransferSession session;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.PutData(server.Url("/held.txt").c_str(), data.data(), int(data.size()), false, false), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("held.txt")), data);
}

TEST(TestServers, PhpServerWithWorkersStopsItsWholeGroup)
{
    GlobalTransferInit();
    PhpServer::Options options = TransferRouterOptions();
    options.workers = 3;
    PhpServer web(options);
    WriteFileOrDie(web.DumpFile("a.txt"), "served");
    CTransferSession session;
    std::string out;
    ASSERT_EQ(session.GetURL(web.Url("/a.txt").c_str(), out, false), 0);
    EXPECT_EQ(out, "served");
    const int pgid = web.Pid();
    const int port = web.Port();
    web.Stop();
    EXPECT_FALSE(PortAccepts(port));
    EXPECT_TRUE(GroupGone(pgid));
}

// A test that dies without stopping its servers (a crash, or the test runner's time-out kill)
// leaves no server behind: each server's watchdog ends the server's whole process group.
TEST(TestServers, ServersEndWithTheProcessThatStartedThem)
{
    TempDir scratch; // the servers' folders, removed here since the child never cleans up
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        setenv("TMPDIR", scratch.Path().c_str(), 1);
        PhpServer::Options options = TransferRouterOptions();
        options.workers = 2;
        auto* ftp = new FtpServer();
        auto* web = new PhpServer(options);
        const int groups[2] = {ftp->Pid(), web->Pid()};
        ssize_t put = write(fds[1], groups, sizeof groups);
        _exit(put == ssize_t(sizeof groups) ? 0 : 1); // no destructor runs: the servers are not stopped
    }
    close(fds[1]);
    int groups[2] = {0, 0};
    const ssize_t got = read(fds[0], groups, sizeof groups);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, ssize_t(sizeof groups));
    ASSERT_GT(groups[0], 0);
    ASSERT_GT(groups[1], 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(GroupGone(groups[0]) && GroupGone(groups[1])) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(GroupGone(groups[0]));
    EXPECT_TRUE(GroupGone(groups[1]));
    for (int group : groups)
        kill(-group, SIGKILL); // whatever the outcome, nothing is left running
}

TEST(TestServers, ReadLineGivesUpAtTheTimeOut)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(ReadLineWithTimeout(fds[0], 0.2), "");
    ASSERT_EQ(write(fds[1], "PORT 1\nrest", 11), 11);
    EXPECT_EQ(ReadLineWithTimeout(fds[0], 1), "PORT 1");
    EXPECT_EQ(ReadLineWithTimeout(fds[0], 0.2), ""); // no line end yet
    close(fds[0]);
    close(fds[1]);
}

TEST(TestServers, MultipartParserRefusesMalformedBodies)
{
    std::vector<FormPart> parts;
    const std::string type = "multipart/form-data; boundary=XX";
    EXPECT_TRUE(ParseMultipart(type, "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XX--\r\n", parts));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].data, "1");
    EXPECT_FALSE(ParseMultipart(type, "", parts));
    EXPECT_FALSE(ParseMultipart(type, "--XX\r\nno end", parts));
    EXPECT_FALSE(ParseMultipart("text/plain", "--XX--", parts));
}

} // namespace
