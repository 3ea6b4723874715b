// The loopback test servers themselves: they start on a free port, serve, and are gone, with
// every process they started, once stopped.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/php_server.h"
#include "tests/support/server_process.h"
#include "transfer/transfer_session.h"

namespace {

bool Accepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

bool GroupGone(int pgid)
{
    return kill(-pgid, 0) != 0 && errno == ESRCH;
}

TEST(TestServers, FtpServerStopsByProcessId)
{
    FtpServer server;
    const int port = server.port();
    const int pid = server.pid();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(Accepts(port));
    server.Stop();
    EXPECT_EQ(server.pid(), -1);
    EXPECT_FALSE(Accepts(port));
    EXPECT_TRUE(GroupGone(pid));
    server.Stop(); // twice is harmless
}

TEST(TestServers, TwoFtpServersGetTheirOwnPortsAndHomes)
{
    FtpServer a, b;
    EXPECT_NE(a.port(), b.port());
    EXPECT_NE(a.home(), b.home());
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
    const int pgid = web.pid();
    const int port = web.port();
    web.Stop();
    EXPECT_FALSE(Accepts(port));
    EXPECT_TRUE(GroupGone(pgid));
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
