// ctest-labels: tsan
// Several threads, each with its own session and kept handle, as the upload engine runs them.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "transfer/transfer_session.h"

namespace {

// Four threads, each with its own session and kept handle, make a folder, upload 20 files into it
// and list it. The final session count equal to the thread count shows one connection per kept
// handle.
TEST(TransferThreads, EachThreadKeepsItsOwnConnection)
{
    GlobalTransferInit(); // before any other thread exists
    FtpServer server;
    const int threads = 4;
    const int files = 20;
    // Each thread writes only its own element, so no lock is needed. -1 marks a handle that could
    // not be made; otherwise the element counts failed operations. The main thread reads it only
    // after join.
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value so each worker keeps its own index; the server and failures are
        // shared by reference.
        workers.emplace_back([&, t] {
            CTransferSession session;
            if (!session.CreateHandle()) {
                failures[t] = -1;
                return;
            }
            const std::string folder = "t" + std::to_string(t);
            if (session.FTPMkDir(server.Url("/").c_str(), folder.c_str(), true) != 0)
                ++failures[t];
            RecordingTransferListener listener;
            for (int i = 0; i < files; ++i) {
                const std::string body = folder + " file " + std::to_string(i);
                MemorySource source(body);
                session.progress_index = i;
                std::string url = server.Url("/" + folder + "/f" + std::to_string(i) + ".txt");
                if (session.PutFile(url.c_str(), &source, &listener, int(body.size()), true) != 0)
                    ++failures[t];
            }
            std::string listing;
            if (session.FTPList(server.Url("/" + folder + "/").c_str(), listing, 10, true) != 0)
                ++failures[t];
            session.DestroyHandle();
        });
    }
    for (std::thread& w : workers)
        w.join();
    // Each file's body names its thread and index, so a file written by the wrong thread or under
    // the wrong name fails the comparison.
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(ReadFileOrEmpty(server.HomePath("t" + std::to_string(t) + "/f" + std::to_string(i) + ".txt")),
                      "t" + std::to_string(t) + " file " + std::to_string(i));
        }
    }
    EXPECT_EQ(server.SessionCount(), threads);
}

// The process-wide switches change while other threads' operations read them.
TEST(TransferThreads, SwitchesChangeWhileOperationsRun)
{
    GlobalTransferInit();
    // The writer flips both switches 200 times while the reader runs operations that read them.
    // With the tsan label, any unsynchronised access between the two threads is reported.
    std::thread writer([] {
        for (int i = 0; i < 200; ++i) {
            SetFTPActiveMode(i % 2 == 0);
            QuoteChmodPath = i % 2 != 0;
        }
    });
    std::thread reader([] {
        CTransferSession session;
        session.connect_timeout = 5;
        std::string out;
        for (int i = 0; i < 50; ++i) {
            // Port 1 refuses at once and the results are ignored: only the reads of the switches
            // matter.
            session.GetURL("ftp://127.0.0.1:1/x", out, false);       // refused at once
            session.FTPSetPermission("ftp://127.0.0.1:1/", "a\nb", "644", false); // refused before sending
        }
    });
    writer.join();
    reader.join();
    // Restores passive mode and path quoting, so later tests start from those settings.
    SetFTPActiveMode(false);
    QuoteChmodPath = true;
    EXPECT_FALSE(FTPActiveMode);
}

} // namespace
