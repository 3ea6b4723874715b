// HTTP requests of the transfer session against PHP's built-in server: binary bodies, uploads,
// and the stall time-out that keeps a silent web server from holding the caller forever.
#include <gtest/gtest.h>

#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

namespace {

class Http : public testing::Test {
protected:
    void SetUp() override { GlobalTransferInit(); }
    PhpServer web{TransferRouterOptions()};
    CTransferSession session;
    std::string out;
};

TEST_F(Http, BinaryBodyKeepsEveryByte)
{
    std::string bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += char((i * 31 + 7) % 256);
    WriteFileOrDie(web.DumpFile("blob.bin"), bytes);
    ASSERT_EQ(session.GetURL(web.Url("/blob.bin").c_str(), out, false), 0);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(session.GetResponseCode(), 200);
}

TEST_F(Http, Utf8BodyIsPassedAsBytes)
{
    const std::string text = "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n";
    WriteFileOrDie(web.DumpFile("text.txt"), text);
    ASSERT_EQ(session.GetURL(web.Url("/text.txt").c_str(), out, true), 0);
    EXPECT_EQ(out, text);
}

TEST_F(Http, MissingPageIsNotATransferError)
{
    // The status is the caller's to judge; the body arrives as it came.
    EXPECT_EQ(session.GetURL(web.Url("/nothere.php").c_str(), out, false), 0);
    EXPECT_EQ(session.GetResponseCode(), 404);
}

TEST_F(Http, PutDataUploadsTheBytes)
{
    const std::string body("a\0b\r\nc", 6);
    EXPECT_EQ(session.PutData(web.Url("/echo").c_str(), body.data(), int(body.size()), false, false), 0);
    EXPECT_EQ(session.GetResponseCode(), 200);
    EXPECT_EQ(ReadFileOrEmpty(web.DumpFile("echo-body")), body);
}

TEST_F(Http, SilentServerEndsAtTheStallTimeOut)
{
    session.stall_timeout = 1;
    EXPECT_EQ(session.GetURL(web.Url("/slow?seconds=20").c_str(), out, false), 28);
    EXPECT_EQ(TransferErrorText(28), "Connection timed out.");
}

TEST_F(Http, SlowServerWithinTheStallTimeOut)
{
    session.stall_timeout = 10;
    EXPECT_EQ(session.GetURL(web.Url("/slow?seconds=0.3&body=late").c_str(), out, false), 0);
    EXPECT_EQ(out, "late");
}

// The run's secret goes in its header, with the fetches and the form post of a session that is
// given it, and with no request of a session that is not (a kept handle forgets it between
// operations); a secret that a header line cannot carry stops the request before it is sent.
TEST_F(Http, TheScriptSecretGoesInItsHeaderOnlyWhenGiven)
{
    const std::string url = web.Url("/secret");
    ASSERT_EQ(session.GetURL(url.c_str(), out, false), 0);
    EXPECT_EQ(out, "none");
    session.script_secret = "00112233445566778899aabbccddeeff";
    ASSERT_EQ(session.GetURL(url.c_str(), out, true), 0);
    EXPECT_EQ(out, "00112233445566778899aabbccddeeff");
    ASSERT_TRUE(session.CreateHandle());
    ASSERT_EQ(session.GetURLWithProgress(url.c_str(), nullptr, out, true), 0);
    EXPECT_EQ(out, "00112233445566778899aabbccddeeff");
    CHttpForm form;
    form.AddField("a", "b", 1);
    ASSERT_EQ(session.PostForm(url.c_str(), form, out), 0);
    EXPECT_EQ(out, "00112233445566778899aabbccddeeff");
    session.script_secret.clear();
    ASSERT_EQ(session.GetURLWithProgress(url.c_str(), nullptr, out, true), 0);
    EXPECT_EQ(out, "none");
    session.DestroyHandle();
    EXPECT_EQ(ReadFileOrEmpty(web.DumpFile("secret-count")), "5");

    for (const char* bad : {"a\r\nX-Other: 1", "a b", "a\tb"}) {
        session.script_secret = bad;
        EXPECT_EQ(session.GetURL(url.c_str(), out, false), kTransferBadName) << bad;
        EXPECT_EQ(session.PostForm(url.c_str(), form, out), kTransferBadName) << bad;
    }
    EXPECT_EQ(ReadFileOrEmpty(web.DumpFile("secret-count")), "5");  // none of them was sent
}

TEST(HttpHosts, UnknownHostUnderLocalhostStillResolves)
{
    // Names under .localhost reach the loopback address without DNS.
    GlobalTransferInit();
    PhpServer web(TransferRouterOptions());
    WriteFileOrDie(web.DumpFile("x.txt"), "x");
    CTransferSession session;
    std::string out;
    std::string url = "http://site.localhost:" + std::to_string(web.Port()) + "/x.txt";
    EXPECT_EQ(session.GetURL(url.c_str(), out, false), 0);
    EXPECT_EQ(out, "x");
}

} // namespace
