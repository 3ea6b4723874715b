// The data source of one file upload in an FTP upload pass: the file's bytes come from the package
// archive's one compressed stream, which the FTP threads of the pass share and read in turn.
#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

#include "package/archive.h"
#include "transfer/transfer_session.h"

class CFTPThread;
class CFTPUploadManager;

// Files of this size and more pass START only when their last bytes are being read.
constexpr int kLargeUploadFile = 16384;

// Bytes per read of the shared stream for a measured speed in KiB/s (0 = not measured).
int UploadChunkSize(int kib_per_s);

// Reads the file's bytes from the archive stream that the threads of the pass share. The first
// read waits for the thread's READ token; once the file's data is read, READ goes on to the next
// thread while the transfer may still be finishing. A large file passes START to the next thread
// when fewer than 16384 of its bytes remain, a small one before its first read (by its thread).
//
// A small file is read whole at its turn before its transfer starts (Prefetch): READ then goes on
// as soon as the bytes are in memory, so the next thread's read never waits for this thread's
// commands, its data connection or a slow server, and a transfer that stalls holds no token.
// libcurl then takes the bytes from memory in pieces of the size it asks for.
class CSharedStreamSource : public CUploadSource {
public:
    CSharedStreamSource(CFTPUploadManager* manager, CFTPThread* thread, int size, const wxString& path,
                        int journal_index, bool wake_early, bool counts, int chunk);

    int BytesConsumed() override { return consumed; }

    size_t Read(void* buffer, size_t item_size, size_t count) override;

    // For a file smaller than kLargeUploadFile that counts: waits for READ, reads the file's
    // bytes into memory and passes READ on; the transfer then reads from memory. Its bytes join
    // the pass's progress later (CFTPThread::HoldCount). False when the pass is finishing or the
    // stream failed (StreamError says so).
    bool Prefetch();

    // After a successful transfer: makes sure that the file's turn at the stream is over (a
    // transfer that never asked for data still moves the stream past the entry) and that the
    // tokens have gone on, and that a prefetched file's bytes are counted. False when the pass is
    // finishing or the stream failed.
    bool Complete();

    const wxString& StreamError() const { return stream_error; }

private:
    bool Position();
    void Finish();

    CFTPUploadManager* manager;
    CFTPThread* thread;
    int index;
    int size;
    wxString path;
    int journal_index;
    bool wake_early;
    bool counts;
    int chunk;
    archive_stream* stream = nullptr;
    bool started = false;
    bool positioned = false;
    bool woke_next = false;
    bool finished = false;
    bool prefetched = false;
    std::string bytes;  // a prefetched file's data
    size_t handed = 0;  // of bytes, given to the transfer
    int consumed = 0;
    wxString stream_error;
};
