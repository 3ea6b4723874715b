// A session's abort flag: an operation that finds it set sends nothing, and one in flight (a
// listing the server is slow to answer, a folder command, a login) ends within about a second,
// with libcurl's "aborted by callback" result, leaving the session usable once the flag is clear.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "transfer/transfer_session.h"

namespace {

const int kAborted = 42;

class SessionAbort : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        std::filesystem::create_directories(server.HomePath("slow"));
        session.abort_flag = &abort;
        ASSERT_TRUE(session.CreateHandle());
    }
    // Runs the operation while another thread sets the flag after a moment; returns the seconds
    // the operation took.
    template <class Operation> double AbortedAfterAMoment(Operation operation, int& result)
    {
        std::thread stopper([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            abort = true;
        });
        const auto start = std::chrono::steady_clock::now();
        result = operation();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stopper.join();
        return seconds;
    }

    FtpServer server;
    std::atomic<bool> abort{false};
    CTransferSession session;
};

TEST_F(SessionAbort, SetFlagSendsNothing)
{
    abort = true;
    std::string listing;
    EXPECT_EQ(kAborted, session.FTPList(server.Url("/").c_str(), listing, 30, true));
    EXPECT_EQ(kAborted, session.FTPMkDir(server.Url("/").c_str(), "x", true));
    EXPECT_EQ(kAborted, session.FTPChDir(server.Url("/").c_str(), "slow", true));
    EXPECT_EQ(0, server.SessionCount());
}

TEST_F(SessionAbort, OperationsInFlightEndPromptly)
{
    server.SetRules({FtpRule::Delay("LIST", 20), FtpRule::Delay("MKD", 20), FtpRule::Delay("USER", 20).Skip(1)});
    struct Case {
        const char* what;
        std::function<int()> operation;
    } cases[] = {
        {"listing", [&] { std::string out; return session.FTPList(server.Url("/slow/").c_str(), out, 30, true); }},
        {"folder command", [&] { return session.FTPMkDir(server.Url("/").c_str(), "new", true); }},
        {"login", [&] { session.CreateHandle(); std::string out; return session.FTPList(server.Url("/").c_str(), out, 30, true); }},
    };
    for (const Case& c : cases) {
        abort = false;
        int result = 0;
        const double seconds = AbortedAfterAMoment(c.operation, result);
        EXPECT_EQ(kAborted, result) << c.what;
        EXPECT_LT(seconds, 2.5) << c.what;
    }
    // Usable again once the flag is clear.
    abort = false;
    server.SetRules({});
    session.CreateHandle();
    std::string listing;
    EXPECT_EQ(0, session.FTPList(server.Url("/").c_str(), listing, 30, true));
}

TEST_F(SessionAbort, NoFlagNoChange)
{
    session.abort_flag = nullptr;
    std::string listing;
    EXPECT_EQ(0, session.FTPList(server.Url("/").c_str(), listing, 30, true));
    EXPECT_NE(std::string::npos, listing.find("slow"));
}

} // namespace
