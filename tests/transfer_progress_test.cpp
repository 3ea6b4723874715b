// Progress reports of downloads and uploads, a listener that stops a transfer, the archive-entry
// upload source with its check point, and the follower of a server-to-server transfer.
#include <climits>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "engine/server_transfer_progress.h"
#include "package/byte_stream.h"
#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

namespace {

// Serves a string's bytes in order and records the largest length ever delivered, so a test can
// see how much the reader asks for at a time.
class MemoryByteSource : public byte_source {
public:
    explicit MemoryByteSource(std::string bytes) : bytes(std::move(bytes)) {}
    void read(void* buffer, size_t& length) override
    {
        // The request is cut to the bytes left, so once the end is reached the length becomes 0.
        length = std::min(length, bytes.size() - pos);
        std::memcpy(buffer, bytes.data() + pos, length);
        pos += length;
        largest_ask = std::max(largest_ask, length);
    }
    size_t largest_ask = 0;

private:
    std::string bytes;
    size_t pos = 0;
};

// Says "keep going" a given number of times, then "stop".
class CountingCheckpoint : public CTaskCheckpoint {
public:
    explicit CountingCheckpoint(int allowed) : allowed(allowed) {}
    // calls++ is evaluated first, so every call is counted even when allowed is negative, which
    // means "always keep going". With allowed 3, calls 0 to 2 return true and the fourth and later
    // calls return false.
    bool KeepGoing() override { return calls++ < allowed || allowed < 0; }
    int calls = 0;

private:
    int allowed;
};

// Records each progress report in order; steps, states and messages are ignored.
class RecordingInstaller : public CInstallerListener {
public:
    struct Progress {
        int kind, file_done, overall_done, file_total, overall_total, moved;
        wxString file;
        int file_no, file_count;
    };
    void OnStep(int) override {}
    void OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal, int moved,
                    const wxString& file, int file_no, int file_count) override
    {
        calls.push_back(Progress{kind, fileDone, overallDone, fileTotal, overallTotal, moved, file, file_no, file_count});
    }
    void OnState(int, const wxString&) override {}
    void OnMessage(int, const wxString&, bool, bool, int) override {}
    std::vector<Progress> calls;
};

// Repeats a to z, so a copy that is shifted or cut short does not compare equal.
std::string Bytes(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char('a' + i % 26);
    return s;
}

class Progress : public testing::Test {
protected:
    void SetUp() override { GlobalTransferInit(); }
    FtpServer server;
    CTransferSession session;
};

// The session's progress_text, progress_index and progress_count are passed through unchanged in
// every report.
TEST_F(Progress, PutFileReportsTheWholeFileBeforeAndAfter)
{
    const std::string body = Bytes(300000);
    MemorySource source(body, 16384);
    RecordingTransferListener listener;
    session.progress_text = "site/a.php";
    session.progress_index = 3;
    session.progress_count = 10;
    ASSERT_EQ(session.PutFile(server.Url("/a.php").c_str(), &source, &listener, int(body.size()), false), 0);
    // At least two reports are needed: one before any byte, with ulnow 0, and one at the end, with
    // ulnow equal to the full size.
    ASSERT_GE(listener.calls.size(), 2u);
    const auto& first = listener.calls.front();
    EXPECT_EQ(first.ultotal, double(body.size()));
    EXPECT_EQ(first.ulnow, 0);
    const auto& last = listener.calls.back();
    EXPECT_EQ(last.ultotal, double(body.size()));
    EXPECT_EQ(last.ulnow, double(body.size()));
    for (const auto& call : listener.calls) {
        EXPECT_EQ(call.file, "site/a.php");
        EXPECT_EQ(call.file_no, 3);
        EXPECT_EQ(call.file_count, 10);
    }
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("a.php")), body);
}

TEST_F(Progress, DownloadReportsReceivedBytes)
{
    const std::string body = Bytes(500000);
    WriteFileOrDie(server.HomePath("big.bin"), body);
    RecordingTransferListener listener;
    std::string out;
    ASSERT_EQ(session.GetURLWithProgress(server.Url("/big.bin").c_str(), &listener, out, false), 0);
    EXPECT_EQ(out, body);
    ASSERT_FALSE(listener.calls.empty());
    double most = 0;
    for (const auto& call : listener.calls)
        most = std::max(most, call.dlnow);
    // The largest dlnow reported must equal the body size, so the final byte count is reported.
    EXPECT_EQ(most, double(body.size()));
}

// A listener that stops at once makes the download return 42. out keeps its old text, since
// nothing is assigned on abort, and there is no second login for a retry.
TEST_F(Progress, ListenerThatAsksToStopAbortsWithoutRetry)
{
    WriteFileOrDie(server.HomePath("big.bin"), Bytes(2000000));
    RecordingTransferListener listener;
    listener.stop_after = 0;
    std::string out = "untouched";
    EXPECT_EQ(session.GetURLWithProgress(server.Url("/big.bin").c_str(), &listener, out, false), 42);
    EXPECT_EQ(out, "untouched");
    EXPECT_LE(server.CountCommands("USER"), 1); // it may stop before even logging in
}

TEST_F(Progress, ListenerThatStopsAnUpload)
{
    MemorySource source(Bytes(2000000), 4096);
    RecordingTransferListener listener;
    listener.stop_after = 1; // the call before the transfer does not count
    EXPECT_EQ(session.PutFile(server.Url("/big.bin").c_str(), &source, &listener, 2000000, false), 42);
    // At most one STOR: the stopped upload is not retried.
    EXPECT_LE(server.CountCommands("STOR"), 1);
}

// The entry source asks the stream for at most 1024 bytes per read. 10000 bytes therefore need ten
// reads (9 × 1024 plus 784), and the checkpoint is consulted at least once per read.
TEST_F(Progress, EntrySourceReadsAtMost1024BytesACall)
{
    const std::string body = Bytes(10000);
    MemoryByteSource stream(body);
    CountingCheckpoint task(-1);
    CEntryStreamSource source(stream, &task);
    ASSERT_EQ(session.PutFile(server.Url("/entry.php").c_str(), &source, nullptr, int(body.size()), false), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("entry.php")), body);
    EXPECT_EQ(source.BytesConsumed(), int(body.size()));
    EXPECT_EQ(stream.largest_ask, 1024u);
    EXPECT_GE(task.calls, 10);
}

// The checkpoint allows three reads of 1024 bytes, and the fourth check stops the upload with 3072
// bytes consumed. This holds both with the size known and with -1 for unknown.
TEST_F(Progress, StoppedTaskAbortsTheEntryUpload)
{
    const std::string body = Bytes(100000);
    for (int size : {int(body.size()), -1}) {
        MemoryByteSource stream(body);
        CountingCheckpoint task(3);
        CEntryStreamSource source(stream, &task);
        int r = session.PutFile(server.Url("/stopped.php").c_str(), &source, nullptr, size, false);
        // Never a success: a cut file must not pass for a whole one, even when the size is unknown.
        EXPECT_EQ(r, 42) << "size " << size;
        EXPECT_EQ(source.BytesConsumed(), 3 * 1024);
    }
    // A fresh source and stream are made for each size, and each upload got as far as STOR, so the
    // count is 2.
    EXPECT_EQ(server.CountCommands("STOR"), 2);
}

// With a checkpoint that allows nothing, the first Read returns curl's abort code and consumes no
// bytes.
TEST(EntrySource, StopBeforeTheFirstByte)
{
    MemoryByteSource stream("abc");
    CountingCheckpoint task(0);
    CEntryStreamSource source(stream, &task);
    char buffer[16];
    EXPECT_EQ(source.Read(buffer, 1, sizeof buffer), size_t(CURL_READFUNC_ABORT));
    EXPECT_EQ(source.BytesConsumed(), 0);
}

// An entry of more than 2 GiB: the count of bytes handed out stays positive.
TEST(EntrySource, CountBeyondTwoGigabytesStaysPositive)
{
    class Endless : public byte_source {
    public:
        // The length is left as asked, so every Read is filled in full.
        void read(void*, size_t&) override {} // every byte asked for is delivered
    } stream;
    CEntryStreamSource source(stream, nullptr);
    char buffer[1024];
    // (1 << 21) + 1 reads of 1024 bytes make 2^31 + 1024 bytes, more than INT_MAX (2^31 - 1). The
    // count must stop at INT_MAX instead of wrapping to a negative number.
    for (int i = 0; i < (1 << 21) + 1; ++i)
        ASSERT_EQ(source.Read(buffer, 1, sizeof buffer), sizeof buffer);
    EXPECT_EQ(source.BytesConsumed(), INT_MAX);
}

// reply is the text the follower reads; reports says whether one progress report is expected; done
// and total are the expected numbers.
struct FollowerCase {
    const char* reply;
    bool reports;
    int done;
    int total;
};

class Follower : public testing::TestWithParam<FollowerCase> {};

// The follower ignores the arguments passed to OnTransferProgress and takes its numbers from the
// reply text. It returns false to keep going and reports kind 5, moved equal to done, and file 1
// of 1 under the name set by SetFileText.
TEST_P(Follower, ReadsTheLastMark)
{
    const FollowerCase& c = GetParam();
    RecordingInstaller installer;
    CountingCheckpoint task(-1);
    CServerTransferProgress follower(&installer, &task);
    follower.SetFileText("Loader Package");
    std::string reply = c.reply;
    follower.SetReplyText(&reply);
    EXPECT_FALSE(follower.OnTransferProgress(1, 2, 3, 4, "ignored", 7, 9));
    ASSERT_EQ(installer.calls.size(), c.reports ? 1u : 0u);
    if (c.reports) {
        const auto& p = installer.calls[0];
        EXPECT_EQ(p.kind, 5);
        EXPECT_EQ(p.file_done, 0);
        EXPECT_EQ(p.overall_done, c.done);
        EXPECT_EQ(p.file_total, 0);
        EXPECT_EQ(p.overall_total, c.total);
        EXPECT_EQ(p.moved, c.done);
        EXPECT_EQ(p.file, "Loader Package");
        EXPECT_EQ(p.file_no, 1);
        EXPECT_EQ(p.file_count, 1);
    }
}

// Traces: the last complete mark wins, so "(3/10) (7/10)" gives 7 of 10. An unclosed "(7/1" falls
// back to the earlier 3/10. With no closing parenthesis there is no report. Any closed pair
// reports, with 0 for what cannot be read ("(abc)", "(5/)"). A hexadecimal prefix gives 0 and 0.
// Leading zeros and blanks read as decimal. Values that overflow are held at INT_MAX and INT_MIN.
INSTANTIATE_TEST_SUITE_P(Replies, Follower,
                         testing::Values(FollowerCase{"working (3/10) (7/10)", true, 7, 10},
                                         FollowerCase{"working (3/10) (7/1", true, 3, 10},
                                         FollowerCase{"working (7/10", false, 0, 0},
                                         FollowerCase{"working", false, 0, 0},
                                         FollowerCase{"", false, 0, 0},
                                         FollowerCase{") (", false, 0, 0},
                                         FollowerCase{"(abc)", true, 0, 0},
                                         FollowerCase{"(5/)", true, 5, 0},
                                         FollowerCase{"(-)x)", true, 0, 0},
                                         FollowerCase{"(0x10/ 010)", true, 0, 0},
                                         FollowerCase{"(010/020)", true, 10, 20},
                                         FollowerCase{"(008/ 090)", true, 8, 90},
                                         FollowerCase{"( 12/ 34)", true, 12, 34},
                                         FollowerCase{"(99999999999/-99999999999)", true, 2147483647,
                                                      -2147483647 - 1}),
                         [](const testing::TestParamInfo<FollowerCase>& info) { return "case" + std::to_string(info.index); });

// A checkpoint that refuses at once makes the follower return true, meaning abort, before any
// report is made.
TEST(FollowerStop, StoppedTaskAbortsWithoutReporting)
{
    RecordingInstaller installer;
    CountingCheckpoint task(0);
    CServerTransferProgress follower(&installer, &task);
    std::string reply = "(1/2)";
    follower.SetReplyText(&reply);
    EXPECT_TRUE(follower.OnTransferProgress(0, 0, 0, 0, "", 0, 0));
    EXPECT_TRUE(installer.calls.empty());
}

// The first check passes and the report is made; the check after it fails, so the follower aborts
// with exactly one report.
TEST(FollowerStop, StopDuringTheReportAbortsAfterIt)
{
    RecordingInstaller installer;
    CountingCheckpoint task(1);
    CServerTransferProgress follower(&installer, &task);
    std::string reply = "(1/2)";
    follower.SetReplyText(&reply);
    EXPECT_TRUE(follower.OnTransferProgress(0, 0, 0, 0, "", 0, 0));
    EXPECT_EQ(installer.calls.size(), 1u);
}

TEST(FollowerLive, FollowsAStreamingServer)
{
    GlobalTransferInit();
    PhpServer web(TransferRouterOptions());
    RecordingInstaller installer;
    CountingCheckpoint task(-1);
    CServerTransferProgress follower(&installer, &task);
    CTransferSession session;
    // The follower keeps a pointer to the session's response text and reads it as the body
    // arrives, so reports follow the marks the server has streamed so far.
    follower.SetReplyText(&session.GetResponse());
    std::string out;
    ASSERT_EQ(session.GetURLWithProgress(web.Url("/progress?steps=5").c_str(), &follower, out, false), 0);
    EXPECT_EQ(out, "working (1/5) (2/5) (3/5) (4/5) (5/5) done");
    ASSERT_FALSE(installer.calls.empty());
    EXPECT_EQ(installer.calls.back().overall_done, 5);
    EXPECT_EQ(installer.calls.back().overall_total, 5);
    // Each report's done count may never fall below the previous one, so the reports only move
    // forward.
    for (size_t i = 1; i < installer.calls.size(); ++i)
        EXPECT_GE(installer.calls[i].overall_done, installer.calls[i - 1].overall_done);
}

} // namespace
