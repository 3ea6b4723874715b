// The retry policy against a real server: which results end at once, which are tried three
// times, the second and third time on fresh connections, and which uploads cannot be repeated.
#include <set>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

namespace {

// Collects the session id of every recorded command whose line starts with prefix (rfind at
// position 0 is a starts-with test, so "STOR" also matches "STOR a.txt"). The set counts each
// connection once: three tries on three connections give 3, and three tries on one connection give
// 1.
std::set<int> SessionsThatSent(const FtpServer& server, const std::string& prefix)
{
    std::set<int> sessions;
    for (const FtpCommand& c : server.Commands()) {
        if (c.line.rfind(prefix, 0) == 0)
            sessions.insert(c.session);
    }
    return sessions;
}

// Each test gets its own server and session. GlobalTransferInit runs in SetUp, after both members
// are built but before the test body uses the session.
class Retry : public testing::Test {
protected:
    void SetUp() override { GlobalTransferInit(); }
    FtpServer server;
    CTransferSession session;
};

// The first refusals of an upload: a refusal that may pass is tried three times, the second and
// third time on fresh connections, and stops as soon as a try passes; a refusal that cannot pass,
// or an upload without retry, ends after one try.
TEST(UploadRetry, FirstRefusalsOfAnUpload)
{
    GlobalTransferInit();
    // Picks the upload entry point: PutData with its retry flag on or off, or PutFile from a
    // MemorySource.
    enum class Call { PutDataRetrying, PutDataOnce, PutFile };
    struct Case {
        const char* name;
        FtpRule rule;
        Call call;
        bool kept_handle;  // the session keeps one handle across its operations
        int result;
        int stor_count;
        int response;      // the last reply code; 0: not checked
        int connections;   // sessions that sent STOR, and USER commands; 0: not checked
        const char* stored;  // what the server holds afterwards; nullptr: not checked
    } cases[] = {
        {"452 is tried three times on fresh connections", FtpRule::Reply("STOR", 452, "Insufficient storage."),
         Call::PutDataRetrying, true, 25, 3, 452, 3, nullptr},
        {"550 ends after one try", FtpRule::Reply("STOR", 550, "Permission denied."), Call::PutDataRetrying, false,
         25, 1, 0, 0, nullptr},
        {"553 ends after one try", FtpRule::Reply("STOR", 553, "Bad name."), Call::PutFile, false, 25, 1, 0, 0,
         nullptr},
        {"a passing failure recovers on the third try", FtpRule::Reply("STOR", 452, "Try later.").Times(2),
         Call::PutDataRetrying, false, 0, 3, 0, 0, "abc"},
        {"without retry one try only", FtpRule::Reply("STOR", 452, "Try later.").Times(1), Call::PutDataOnce, false,
         25, 1, 0, 0, nullptr},
    };
    // In the first case the handle is kept, yet 452 still brings three STORs from three sessions
    // with three logins, so each retry reconnects. Times(2) lets the first two STORs fail and the
    // third pass, which gives 0 and "abc" stored. Times(1) without retry stops after the single
    // failing STOR.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server and session per case keeps command counts at zero at the start and
        // carries no connection from one case into the next.
        FtpServer server;
        server.SetRules({c.rule});
        CTransferSession session;
        if (c.kept_handle) {
            ASSERT_TRUE(session.CreateHandle());
        }
        const std::string url = server.Url("/a.txt");
        MemorySource source("abc");
        // No case expects -1, so a switch branch that did not run would show up as a failed check.
        int result = -1;
        switch (c.call) {
        case Call::PutDataRetrying: result = session.PutData(url.c_str(), "abc", 3, true, c.kept_handle); break;
        case Call::PutDataOnce: result = session.PutData(url.c_str(), "abc", 3, false, c.kept_handle); break;
        case Call::PutFile: result = session.PutFile(url.c_str(), &source, nullptr, 3, c.kept_handle); break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(server.CountCommands("STOR"), c.stor_count);
        // A zero or nullptr field skips its check.
        if (c.response) {
            EXPECT_EQ(session.GetResponseCode(), c.response);
        }
        if (c.connections) {
            EXPECT_EQ(SessionsThatSent(server, "STOR").size(), size_t(c.connections));
            // One USER per STOR session shows that every try logged in anew.
            EXPECT_EQ(server.CountCommands("USER"), c.connections);
        }
        if (c.stored) {
            EXPECT_EQ(ReadFileOrEmpty(server.HomePath("a.txt")), c.stored);
        }
        // Only the cases that created a handle destroy it.
        if (c.kept_handle)
            session.DestroyHandle();
    }
}

// The source hands out 4096-byte chunks and the server fails the STOR after 1000 bytes, once.
// Bytes already taken from a source cannot be handed out again, so there is exactly one STOR even
// though retry was asked for.
TEST_F(Retry, UploadThatHandedOutBytesIsNotRepeated)
{
    server.SetRules({FtpRule::DiskFull("STOR", 1000).Times(1)});
    std::string body(200000, 'x');
    MemorySource source(body, 4096);
    int r = session.PutFile(server.Url("/big.bin").c_str(), &source, nullptr, int(body.size()), false);
    EXPECT_NE(r, 0);
    EXPECT_FALSE(IsFinalResult(r, session.GetResponseCode())) << r; // only the used-up source stops it
    EXPECT_GT(source.BytesConsumed(), 0);
    EXPECT_EQ(server.CountCommands("STOR"), 1);
}

// PutData holds every byte in memory, so after the same disk-full failure it can start over. The
// second STOR succeeds and the server holds all 200000 bytes.
TEST_F(Retry, MemoryUploadStartsOverAfterDiskFull)
{
    server.SetRules({FtpRule::DiskFull("STOR", 1000).Times(1)});
    std::string body(200000, 'y');
    EXPECT_EQ(session.PutData(server.Url("/big.bin").c_str(), body.data(), int(body.size()), true, false), 0);
    EXPECT_EQ(server.CountCommands("STOR"), 2);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("big.bin")), body);
}

// The first two RETRs are dropped and the third succeeds. out holds the body once, with nothing
// left from the dropped tries.
TEST_F(Retry, DroppedFetchIsRetried)
{
    WriteFileOrDie(server.HomePath("f.txt"), "the body");
    server.SetRules({FtpRule::Drop("RETR").Times(2)});
    std::string out;
    EXPECT_EQ(session.GetURL(server.Url("/f.txt").c_str(), out, true), 0);
    EXPECT_EQ(out, "the body");
    EXPECT_EQ(server.CountCommands("RETR"), 3);
}

TEST_F(Retry, MkdOfExistingFolderEndsAfterOneTry)
{
    ASSERT_EQ(session.FTPMkDir(server.Url("/").c_str(), "d", false), 0);
    // The second MKD of the existing folder is not retried: one MKD per call, two in all.
    EXPECT_EQ(session.FTPMkDir(server.Url("/").c_str(), "d", false), 21);
    EXPECT_EQ(server.CountCommands("MKD d/"), 2);
}

// A refused login is final: a single PASS, reply 530 and result 67.
TEST_F(Retry, RefusedLoginIsFinal)
{
    std::string out;
    EXPECT_EQ(session.GetURL(server.Url("/x", "user", "wrong").c_str(), out, true), 67);
    EXPECT_EQ(session.GetResponseCode(), 530);
    EXPECT_EQ(server.CountCommands("PASS"), 1);
    EXPECT_EQ(TransferErrorText(67), "FTP password incorrect.");
}

// The server allows one connection per address, and holder occupies it with a kept handle. The
// second session's tries get 421 and the fetch ends with 28. holder stays open until after the
// checks.
TEST(RetryLimit, TooManyConnectionsIsRetriedAndTimesOut)
{
    GlobalTransferInit();
    FtpServer::Options options;
    options.max_cons_per_ip = 1;
    FtpServer server(options);
    CTransferSession holder;
    ASSERT_TRUE(holder.CreateHandle());
    ASSERT_EQ(holder.FTPChDir(server.Url("/").c_str(), "", true), 0); // holds the only connection

    CTransferSession session;
    std::string out;
    EXPECT_EQ(session.GetURL(server.Url("/").c_str(), out, true), 28);
    EXPECT_EQ(session.GetResponseCode(), 421);
    EXPECT_EQ(TransferErrorText(28), "Connection timed out.");
    holder.DestroyHandle();
}

// flaky-count reads 3, so there were three requests. out and GetResponse hold only the last body,
// not bytes from the failed tries.
TEST(RetryHttp, FetchThatFailsTwiceKeepsOnlyTheThirdBody)
{
    GlobalTransferInit();
    PhpServer web(TransferRouterOptions());
    CTransferSession session;
    std::string out;
    EXPECT_EQ(session.GetURL(web.Url("/flaky?fails=2&body=third").c_str(), out, true), 0);
    EXPECT_EQ(out, "third");
    EXPECT_EQ(session.GetResponse(), "third");
    EXPECT_EQ(ReadFileOrEmpty(web.DumpFile("flaky-count")), "3");
}

// With retry off the fetch fails after one request with 18, and out is left as it was.
TEST(RetryHttp, CutBodyWithoutRetryFails)
{
    GlobalTransferInit();
    PhpServer web(TransferRouterOptions());
    CTransferSession session;
    std::string out = "untouched";
    EXPECT_EQ(session.GetURL(web.Url("/flaky?fails=1").c_str(), out, false), 18);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(ReadFileOrEmpty(web.DumpFile("flaky-count")), "1");
}

} // namespace
