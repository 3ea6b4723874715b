// An upload over a slow link: the system's send buffer takes the file at once, and its bytes
// reach the server long after the library has handed over the last of them. The bound on a
// server's reply measures the wait for the reply, not the time the data took: an upload whose
// bytes are still moving is not cut short, and a server that takes the whole file and never
// answers still ends the upload after about the reply bound.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "tests/support/scripted_tasks.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

constexpr int kReplyBound = 2;
constexpr long kRate = 100000;        // bytes a second
constexpr size_t kFileSize = 500000;  // five seconds at that rate

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct SlowCase {
    const char* name;
    bool put_data;  // PutData from memory, else PutFile from a source
    bool reuse;     // on a kept connection
};

class SlowLinkUpload : public testing::TestWithParam<SlowCase> {
protected:
    void SetUp() override { GlobalTransferInit(); }
    int Upload(CTransferSession& session, const std::string& url, const std::string& bytes)
    {
        if (GetParam().put_data)
            return session.PutData(url.c_str(), bytes.data(), int(bytes.size()), true, GetParam().reuse);
        MemorySource source(bytes, 16384);
        return session.PutFile(url.c_str(), &source, nullptr, long(bytes.size()), GetParam().reuse);
    }
};

TEST_P(SlowLinkUpload, TakesLongerThanTheReplyBoundAndArrivesWhole)
{
    FtpServer server;
    server.SetRules({FtpRule::Throttle("STOR", kRate)});
    CTransferSession session;
    session.response_timeout = kReplyBound;
    if (GetParam().reuse)
        ASSERT_TRUE(session.CreateHandle());
    std::string bytes(kFileSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 977) & 0xff);
    const auto start = std::chrono::steady_clock::now();
    const int rc = Upload(session, server.Url("/part01.bin"), bytes);
    const double took = SecondsSince(start);
    EXPECT_EQ(rc, 0) << session.GetErrorText() << " after " << took << " s";
    EXPECT_GT(took, 2.0 * kReplyBound);  // the link was slow indeed
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("part01.bin")), bytes);
    EXPECT_EQ(session.GetOperationReply().utf8_string().rfind("226 ", 0), 0u) << session.GetOperationReply();
    // The connection is fit for the next transfer.
    EXPECT_EQ(Upload(session, server.Url("/next.txt"), "next"), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("next.txt")), "next");
    session.DestroyHandle();
}

TEST_P(SlowLinkUpload, AServerThatNeverAnswersAfterTheDataStillEndsIt)
{
    FtpServer server;
    server.SetRules({FtpRule::FreezeAfterBytes("STOR", long(kFileSize))});
    CTransferSession session;
    session.response_timeout = kReplyBound;
    if (GetParam().reuse)
        ASSERT_TRUE(session.CreateHandle());
    const auto start = std::chrono::steady_clock::now();
    const int rc = Upload(session, server.Url("/part01.bin"), std::string(kFileSize, 'x'));
    const double took = SecondsSince(start);
    EXPECT_EQ(rc, 28);
    EXPECT_TRUE(session.ServerWentSilent());
    EXPECT_LT(took, kReplyBound + 3.0);
    session.DestroyHandle();
}

INSTANTIATE_TEST_SUITE_P(Uploads, SlowLinkUpload,
                         testing::Values(SlowCase{"PutFileOnAKeptConnection", false, true},
                                         SlowCase{"PutFileAlone", false, false}, SlowCase{"PutDataAlone", true, false}),
                         [](const testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

}  // namespace
