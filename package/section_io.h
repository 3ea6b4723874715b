// Reading one window [offset, offset + length) of a file, for the archive readers: a raw window
// with window-relative positions (under zziplib), a reader that inflates gzip or passes plain
// bytes through (under libtar), and a table of int handles for libraries whose I/O hooks take
// an int where these objects must go.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <string>
#include <sys/types.h>
#include <zlib.h>

// Bytes [offset, offset + length) of an open file, read by position: nothing before offset or
// at or after offset + length is ever read, whatever is asked. Positions are window-relative.
class CFileWindow {
public:
    // Takes the descriptor (closed when destroyed). A negative length or offset gives an empty
    // window.
    CFileWindow(int fd, int64_t start, int64_t size);
    ~CFileWindow();
    CFileWindow(const CFileWindow&) = delete;
    CFileWindow& operator=(const CFileWindow&) = delete;

    // Reads from the current position, at most up to the window's end; -1 with errno on an I/O
    // error, 0 at the end.
    ssize_t Read(void* buffer, size_t capacity);
    // Moves the position (SEEK_SET from the window's start, SEEK_END from its end, SEEK_CUR);
    // returns the new window-relative position, or -1 with errno EINVAL before the start.
    int64_t Seek(int64_t offset, int whence);
    int64_t Position() const { return pos; }
    int64_t Size() const { return length; }

private:
    int fd;
    int64_t offset;
    int64_t length;
    int64_t pos = 0;
};

// The bytes of a window as the tar reader sees them: when the window begins with the gzip magic
// (1F 8B) they are inflated, one gzip member after another (bytes after the last member that do
// not start another member are ignored); otherwise they pass through unchanged.
// A read fills the whole request unless the data ends or fails; -1 (errno EIO) reports corrupt
// or cut compressed data or an I/O error, and error() tells which. Every member's data is checked
// against the CRC-32 and the length in its trailer ("incorrect data check", "incorrect length
// check"); the failure comes where the member ends, after its last bytes were handed out. Failures
// are final.
class CSectionSource {
public:
    explicit CSectionSource(std::unique_ptr<CFileWindow> window);
    ~CSectionSource();
    CSectionSource(const CSectionSource&) = delete;
    CSectionSource& operator=(const CSectionSource&) = delete;

    // A null buffer passes over up to length bytes without copying them (as many as a read would
    // have given).
    ssize_t Read(void* buffer, size_t length);
    bool Compressed() const { return mode == kModeGzip; }
    // Inflates in read, on the caller's thread, rather than ahead on a thread of its own: for a
    // reader that does nothing with the bytes while they are inflated. Only before the first
    // read (later it changes nothing).
    void InflateOnCallersThread()
    {
        if (mode == kModeUnknown)
            inflate_inline = true;
    }
    const std::string& Error() const { return error; }

private:
    ssize_t Fail(const std::string& reason);
    bool FillInput();
    ssize_t ReadGzip(unsigned char* out, size_t length);
    void InflateWorker();
    void InflateAhead(std::vector<unsigned char>& piece);
    void StartMember();
    void KeepConsumed(const unsigned char* bytes, size_t count);
    bool MemberChecksOut();

    enum { kModeUnknown, kModePlain, kModeGzip, kModeDone, kModeFailed } mode = kModeUnknown;
    std::unique_ptr<CFileWindow> window;
    z_stream zs;
    bool zs_ready = false;
    // Reads of the package file, of this many bytes (few calls for a large member).
    static constexpr size_t kInputSize = 131072;
    unsigned char in[kInputSize];

    // zlib checks the gzip header (and its header CRC when there is one); the data's CRC-32 and
    // length are checked here, with a CRC several times faster than zlib's own, since that check
    // is most of the cost of inflating a large stored member.
    gz_header header;
    bool header_checks = true;   // zlib still checks everything: the header is not through yet
    uint32_t member_crc = 0;     // of the current member's data so far
    uint32_t member_length = 0;  // of the current member's data so far, modulo 2^32
    unsigned char tail[8] = {};  // the last 8 bytes inflate consumed: the trailer at the end
    size_t tail_fill = 0;

    // Compressed data is inflated ahead, in pieces of kPieceSize, by a thread of the reader's own
    // (the tar reader asks for 512 bytes at a time, and inflating so little per call costs several
    // times the work; inflating on another core while the caller writes or sends the files costs
    // the caller nothing). At most kPiecesAhead pieces wait; once they are all there, the worker
    // sleeps until half of them are handed out, and a reader that finds none waits for half of them,
    // so that the reader and the worker do not wake each other for every piece. What stopped the inflating, the end of the data (ended) or a
    // failure (pending_error), is seen by read only once every piece before it has been handed
    // out: a failure is reported where the data fails, as before.
    static constexpr size_t kPieceSize = 262144;
    static constexpr size_t kPiecesAhead = 6;
    bool inflate_inline = false;  // no worker: read inflates each piece itself
    std::thread worker;
    std::mutex ahead_lock;
    std::condition_variable piece_ready;           // the reader waits: pieces came, or the worker stopped
    std::condition_variable room_ahead;            // the worker waits: half the pieces ahead were taken
    std::deque<std::vector<unsigned char>> ready;  // inflated, not handed out yet, in order
    std::vector<std::vector<unsigned char>> spare; // handed-out pieces for reuse
    bool worker_done = false;                      // ended or pending_error is set
    bool stop = false;
    std::vector<unsigned char> current;            // the piece read is handing out
    size_t current_pos = 0;
    bool ended = false;
    std::string pending_error;
    std::string error;
};

// A process-wide table of objects behind int handles (never -1), for I/O hooks that pass an int.
class CIoHandleObject {
public:
    virtual ~CIoHandleObject() = default;
};
int IoHandleAdd(std::shared_ptr<CIoHandleObject> object);
std::shared_ptr<CIoHandleObject> IoHandleGet(int handle);
// Removes the handle; false when it is not in the table.
bool IoHandleRemove(int handle);

// Removes the handle, as a library's close hook: 0, or -1 with errno EBADF when it is unknown.
int IoHandleClose(int handle);

// Opens the regular file at path read-only, never blocking (OpenRegular in files.h); -1 with
// errno when that fails.
int OpenForReading(const char* path);

// One kind of archive reader (tar or zip): at most one archive of the kind is open in the
// process, and its window is what the kind's I/O hooks open.
class CArchiveKind {
public:
    // Takes the kind for an archive over [offset, offset + length); false when one is open.
    bool Claim(int64_t start, int64_t size)
    {
        bool expected = false;
        if (!open.compare_exchange_strong(expected, true))
            return false;
        offset = start;
        length = size;
        return true;
    }
    void Release() { open = false; }

    // The open hook: read access only (else -1 with errno EINVAL); the claimed window of path
    // behind a new handle, as a Section made from the CFileWindow.
    template <class Section>
    int OpenHandle(const char* path, int flags) const
    {
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EINVAL;
            return -1;
        }
        int fd = OpenForReading(path);
        if (fd < 0)
            return -1;
        return IoHandleAdd(std::make_shared<Section>(std::make_unique<CFileWindow>(fd, offset, length)));
    }

private:
    std::atomic<bool> open{false};
    int64_t offset = 0;
    int64_t length = 0;
};
