// Active mode with several threads, each uploading on its own kept handle with a progress
// listener, as the upload engine runs them. The test server must keep every session's data and
// control connections served while other sessions open and close active data connections; a lost
// connection shows as a reply that never comes, then a fresh connection or result 28.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "transfer/transfer_session.h"

namespace {

class ActiveThreads : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit(); // before any other thread exists
        SetFTPActiveMode(true);
    }
    void TearDown() override { SetFTPActiveMode(false); }
};

TEST_F(ActiveThreads, EveryUploadGoesThroughOnItsOwnConnection)
{
    FtpServer server;
    const int threads = 5;
    const int files = 40;
    std::vector<std::vector<int>> results(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            CTransferSession session;
            // A lost reply ends the operation after 5 s instead of 20, so a fault fails quickly.
            session.response_timeout = 5;
            session.connect_timeout = 5;
            if (!session.CreateHandle()) {
                results[t].push_back(-1);
                return;
            }
            RecordingTransferListener listener;
            for (int i = 0; i < files; ++i) {
                const std::string body(1024 + 97 * i, char('a' + t));
                MemorySource source(body);
                session.progress_index = i;
                const std::string url = server.Url("/t" + std::to_string(t) + "_" + std::to_string(i) + ".bin");
                results[t].push_back(session.PutFile(url.c_str(), &source, &listener, int(body.size()), true));
            }
            session.DestroyHandle();
        });
    }
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(results[t].size(), size_t(files)) << "thread " << t;
        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(results[t][i], 0) << "thread " << t << " file " << i;
            EXPECT_EQ(ReadFileOrEmpty(server.HomePath("t" + std::to_string(t) + "_" + std::to_string(i) + ".bin")),
                      std::string(1024 + 97 * i, char('a' + t)))
                << "thread " << t << " file " << i;
        }
    }
    // A stalled operation is tried again on a fresh connection: one connection per thread means
    // no operation stalled.
    EXPECT_EQ(server.SessionCount(), threads);
    EXPECT_EQ(server.CountCommands("EPRT"), threads * files);
}

} // namespace
