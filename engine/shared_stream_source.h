// The data source of one file upload in an FTP upload pass: the file's bytes come from the package
// archive's one compressed stream, which the FTP threads of the pass share and read in turn.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <wx/string.h>

#include "package/archive.h"
#include "transfer/transfer_session.h"

class CFTPThread;
class CFTPUploadManager;

// Files of this size and more pass START only when their last bytes are being read.
constexpr int kLargeUploadFile = 16384;
// libcurl's upload buffer for a large file: the largest read at full speed.
constexpr int kLargeUploadBuffer = 512 * 1024;

// Bytes per read of the shared stream for a measured speed in KiB/s (0 = not measured): the
// smallest read of a large file (see CReadPacer).
int UploadChunkSize(int kib_per_s);

// The size of each read of a large file's data, bounded by time rather than bytes. Pause, stop and
// progress are checked between libcurl's reads, so a read must not hold more than the link sends in
// a moment; at full speed, though, reads as large as libcurl asks are what keeps up with it.
//
// Each read may take what the transfer sent in about kPaceReadTime at the rate it took the reads
// of the last window (at least kPacePeriod long). The size grows at most kPaceGrowth times a
// window, so a burst into the socket's buffer at the start does not pass for a fast link; it falls
// with the rate, and back to the floor when a read comes more than five read times after the one
// before (the transfer was paused or held up). It never goes below UploadChunkSize of the speed
// measured now (which may change during the file) nor above what libcurl asks; on a link measured
// at 12 KiB/s or less every read stays at that floor, 1 KiB. The caller's thread only.
class CReadPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPaceReadTime{20};
    static constexpr std::chrono::milliseconds kPacePeriod{10};
    static constexpr int kPaceGrowth = 8;

    explicit CReadPacer(Clock::time_point start) : window_start(start), last_read(start) {}

    // Bytes for the next read; asked is what libcurl asks for, kib_per_s the measured speed.
    size_t NextSize(size_t asked, int kib_per_s, Clock::time_point now);
    // The read gave that many bytes.
    void Took(size_t bytes) { window_bytes += bytes; }

private:
    Clock::time_point window_start;
    Clock::time_point last_read;
    size_t window_bytes = 0;
    size_t size = 0;  // 0 until the first read: the floor
};

// Reads the file's bytes from the archive stream that the threads of the pass share. The first
// read waits for the thread's READ token; once the file's data is read, READ goes on to the next
// thread while the transfer may still be finishing. A large file passes START to the next thread
// when fewer than 16384 of its bytes remain, a small one before its first read (by its thread).
//
// A small file is read whole at its turn (Prefetch), before anything is done about it on the
// server (moving a file from before the run aside, the wait for the package's end) and before its
// transfer starts: READ then goes on as soon as the bytes are in memory, so the next thread's read
// never waits for this thread's commands, its data connection or a slow server, and a transfer
// that stalls holds no token.
// libcurl then takes the bytes from memory in pieces of the size it asks for.
class CSharedStreamSource : public CUploadSource {
public:
    // Each read of a large file is sized by a CReadPacer on the speed measured at that moment.
    CSharedStreamSource(CFTPUploadManager* manager, CFTPThread* thread, int size, const wxString& path,
                        int journal_index, bool wake_early, bool counts);

    int BytesConsumed() override { return consumed; }

    size_t Read(void* buffer, size_t item_size, size_t count) override;

    // For a file smaller than kLargeUploadFile that counts: waits for READ, reads the file's
    // bytes into memory and passes READ on; the transfer then reads from memory. Its bytes join
    // the pass's progress later (CFTPThread::HoldCount, from SetJournalIndex). False when the
    // pass is finishing or the stream failed (StreamError says so).
    bool Prefetch();
    // The file's journal entry (-1: none), once it is made; before the transfer. A prefetched
    // file's bytes are held for the progress from then on.
    void SetJournalIndex(int index_in_journal);

    // After a successful transfer: makes sure that the file's turn at the stream is over (a
    // transfer that never asked for data still moves the stream past the entry) and that the
    // tokens have gone on, and that a prefetched file's bytes are counted. False when the pass is
    // finishing or the stream failed.
    bool Complete();

    const wxString& StreamError() const { return stream_error; }

private:
    bool Position();
    void Finish();
    // Before the read that hands the transfer the file's last bytes: waits for the first reading
    // beside the pass (CFTPUploadManager::ReadAhead); false when the transfer is to be aborted.
    bool HoldEnd();

    CFTPUploadManager* manager;
    CFTPThread* thread;
    int index;
    int size;
    wxString path;
    int journal_index;
    bool wake_early;
    bool counts;
    CReadPacer pacer;
    archive_stream* stream = nullptr;
    bool started = false;
    bool positioned = false;
    bool woke_next = false;
    bool finished = false;
    bool prefetched = false;
    bool held = false;  // HoldEnd has let the end through
    std::string bytes;  // a prefetched file's data
    size_t handed = 0;  // of bytes, given to the transfer
    int consumed = 0;
    wxString stream_error;
};
