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
class file_window {
public:
    // Takes the descriptor (closed when destroyed). A negative length or offset gives an empty
    // window.
    file_window(int fd, int64_t offset, int64_t length);
    ~file_window();
    file_window(const file_window&) = delete;
    file_window& operator=(const file_window&) = delete;

    // Reads from the current position, at most up to the window's end; -1 with errno on an I/O
    // error, 0 at the end.
    ssize_t read(void* buffer, size_t length);
    // Moves the position (SEEK_SET from the window's start, SEEK_END from its end, SEEK_CUR);
    // returns the new window-relative position, or -1 with errno EINVAL before the start.
    int64_t seek(int64_t offset, int whence);
    int64_t position() const { return pos_; }
    int64_t size() const { return length_; }

private:
    int fd_;
    int64_t offset_;
    int64_t length_;
    int64_t pos_ = 0;
};

// The bytes of a window as the tar reader sees them: when the window begins with the gzip magic
// (1F 8B) they are inflated, one gzip member after another (bytes after the last member that do
// not start another member are ignored); otherwise they pass through unchanged.
// A read fills the whole request unless the data ends or fails; -1 (errno EIO) reports corrupt
// or cut compressed data or an I/O error, and error() tells which. Failures are final.
class section_source {
public:
    explicit section_source(std::unique_ptr<file_window> window);
    ~section_source();
    section_source(const section_source&) = delete;
    section_source& operator=(const section_source&) = delete;

    ssize_t read(void* buffer, size_t length);
    bool compressed() const { return mode_ == mode_gzip; }
    const std::string& error() const { return error_; }

private:
    ssize_t fail(const std::string& reason);
    bool fill_input();
    ssize_t read_gzip(unsigned char* out, size_t length);
    void inflate_ahead();

    enum { mode_unknown, mode_plain, mode_gzip, mode_done, mode_failed } mode_ = mode_unknown;
    std::unique_ptr<file_window> window_;
    z_stream zs_;
    bool zs_ready_ = false;
    unsigned char in_[16384];
    void inflate_worker();

    // Compressed data is inflated ahead, in pieces of 64 KiB, by a thread of the reader's own
    // (the tar reader asks for 512 bytes at a time, and inflating so little per call costs
    // several times the work; inflating on another core while the caller writes the files costs
    // the caller nothing). At most kPiecesAhead pieces wait. What stopped the inflating, the end
    // of the data (ended_) or a failure (pending_error_), is seen by read only once every piece
    // before it has been handed out: a failure is reported where the data fails, as before.
    static constexpr size_t kPieceSize = 65536;
    static constexpr size_t kPiecesAhead = 4;
    unsigned char out_[kPieceSize]; // the worker's piece in the making
    size_t out_end_ = 0;
    std::thread worker_;
    std::mutex ahead_lock_;
    std::condition_variable ahead_changed_;
    std::deque<std::vector<unsigned char>> ready_; // inflated, not handed out yet, in order
    std::vector<std::vector<unsigned char>> spare_; // handed-out pieces for reuse
    bool worker_done_ = false;                      // ended_ or pending_error_ is set
    bool stop_ = false;
    std::vector<unsigned char> current_;            // the piece read is handing out
    size_t current_pos_ = 0;
    bool ended_ = false;
    std::string pending_error_;
    std::string error_;
};

// A process-wide table of objects behind int handles (never -1), for I/O hooks that pass an int.
class io_handle_object {
public:
    virtual ~io_handle_object() = default;
};
int io_handle_add(std::shared_ptr<io_handle_object> object);
std::shared_ptr<io_handle_object> io_handle_get(int handle);
// Removes the handle; false when it is not in the table.
bool io_handle_remove(int handle);

// Removes the handle, as a library's close hook: 0, or -1 with errno EBADF when it is unknown.
int io_handle_close(int handle);

// Opens the regular file at path read-only, never blocking (open_regular in files.h); -1 with
// errno when that fails.
int open_for_reading(const char* path);

// One kind of archive reader (tar or zip): at most one archive of the kind is open in the
// process, and its window is what the kind's I/O hooks open.
class archive_kind {
public:
    // Takes the kind for an archive over [offset, offset + length); false when one is open.
    bool claim(int64_t offset, int64_t length)
    {
        bool expected = false;
        if (!open_.compare_exchange_strong(expected, true))
            return false;
        offset_ = offset;
        length_ = length;
        return true;
    }
    void release() { open_ = false; }

    // The open hook: read access only (else -1 with errno EINVAL); the claimed window of path
    // behind a new handle, as a Section made from the file_window.
    template <class Section>
    int open_handle(const char* path, int flags) const
    {
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EINVAL;
            return -1;
        }
        int fd = open_for_reading(path);
        if (fd < 0)
            return -1;
        return io_handle_add(std::make_shared<Section>(std::make_unique<file_window>(fd, offset_, length_)));
    }

private:
    std::atomic<bool> open_{false};
    int64_t offset_ = 0;
    int64_t length_ = 0;
};
