#include "package/section_io.h"

#include "package/crc32.h"
#include "package/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

file_window::file_window(int fd, int64_t offset, int64_t length)
    : fd_(fd), offset_(offset), length_(length)
{
    if (offset_ < 0 || length_ < 0) {
        offset_ = 0;
        length_ = 0;
    }
}

file_window::~file_window()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ssize_t file_window::read(void* buffer, size_t length)
{
    if (pos_ >= length_ || length == 0)
        return 0;
    uint64_t left = static_cast<uint64_t>(length_ - pos_);
    size_t want = length < left ? length : static_cast<size_t>(left);
    for (;;) {
        ssize_t got = ::pread(fd_, buffer, want, static_cast<off_t>(offset_ + pos_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            pos_ += got;
        return got;
    }
}

int64_t file_window::Seek(int64_t offset, int whence)
{
    int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = pos_; break;
    case SEEK_END: base = length_; break;
    default: errno = EINVAL; return -1;
    }
    if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base)) {
        errno = EINVAL;
        return -1;
    }
    pos_ = base + offset;
    return pos_;
}

section_source::section_source(std::unique_ptr<file_window> window) : window_(std::move(window))
{
    std::memset(&zs_, 0, sizeof zs_);
    std::memset(&header_, 0, sizeof header_);
}

section_source::~section_source()
{
    {
        std::lock_guard<std::mutex> lock(ahead_lock_);
        stop_ = true;
    }
    room_ahead_.notify_all();
    if (worker_.joinable())
        worker_.join();
    if (zs_ready_)
        inflateEnd(&zs_);
}

ssize_t section_source::Fail(const std::string& reason)
{
    mode_ = mode_failed;
    error_ = reason;
    errno = EIO;
    return -1;
}

// Moves the unused input to the front of the buffer and tops it up from the window.
// False on an I/O error.
bool section_source::FillInput()
{
    if (zs_.avail_in > 0 && zs_.next_in != in_)
        std::memmove(in_, zs_.next_in, zs_.avail_in);
    zs_.next_in = in_;
    while (zs_.avail_in < sizeof in_) {
        ssize_t got = window_->read(in_ + zs_.avail_in, sizeof in_ - zs_.avail_in);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        zs_.avail_in += static_cast<uInt>(got);
    }
    return true;
}

ssize_t section_source::read(void* buffer, size_t length)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (mode_ == mode_failed) {
        errno = EIO;
        return -1;
    }
    if (mode_ == mode_unknown) {
        if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK)
            return Fail("cannot start the decompressor");
        zs_ready_ = true;
        if (!FillInput())
            return Fail(std::string("cannot read the archive: ") + std::strerror(errno));
        mode_ = (zs_.avail_in >= 2 && in_[0] == 0x1f && in_[1] == 0x8b) ? mode_gzip : mode_plain;
        if (mode_ == mode_gzip)
            StartMember();
    }
    if (length == 0 || mode_ == mode_done)
        return 0;
    if (mode_ == mode_gzip)
        return ReadGzip(out, length);

    // Plain bytes: first what the detection read, then the window.
    size_t done = 0;
    while (done < length) {
        if (zs_.avail_in > 0) {
            size_t n = length - done < zs_.avail_in ? length - done : zs_.avail_in;
            if (out)
                std::memcpy(out + done, zs_.next_in, n);
            zs_.next_in += n;
            zs_.avail_in -= static_cast<uInt>(n);
            done += n;
            continue;
        }
        if (!out) {
            const int64_t left = window_->size() - window_->Position();
            const size_t n = left < static_cast<int64_t>(length - done) ? static_cast<size_t>(left) : length - done;
            if (n > 0)
                window_->Seek(static_cast<int64_t>(n), SEEK_CUR);
            done += n;
            break;
        }
        ssize_t got = window_->read(out + done, length - done);
        if (got < 0)
            return Fail(std::string("cannot read the archive: ") + std::strerror(errno));
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t section_source::ReadGzip(unsigned char* out, size_t length)
{
    if (!inline_ && !worker_.joinable() && !worker_done_) {
        try {
            worker_ = std::thread(&section_source::InflateWorker, this);
        } catch (const std::exception&) {
            return Fail("cannot start the decompressor");
        }
    }
    size_t done = 0;
    while (done < length) {
        if (current_pos_ < current_.size()) {
            size_t n = length - done < current_.size() - current_pos_ ? length - done : current_.size() - current_pos_;
            if (out)
                std::memcpy(out + done, current_.data() + current_pos_, n);
            current_pos_ += n;
            done += n;
            continue;
        }
        if (inline_) {
            current_pos_ = 0;
            if (ended_ || !pending_error_.empty()) {
                current_.clear();
                if (!pending_error_.empty())
                    return Fail(pending_error_);
                mode_ = mode_done;
                break;
            }
            InflateAhead(current_);
            continue;
        }
        bool more = false;
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(ahead_lock_);
            if (!current_.empty())
                spare_.push_back(std::move(current_));
            current_.clear();
            current_pos_ = 0;
            // Caught up with the worker: wait for a few pieces rather than be woken for each.
            if (ready_.empty())
                piece_ready_.wait(lock, [&] { return ready_.size() >= kPiecesAhead / 2 || worker_done_; });
            if (!ready_.empty()) {
                current_ = std::move(ready_.front());
                ready_.pop_front();
                more = true;
                wake = ready_.size() == kPiecesAhead / 2;
            }
        }
        if (wake)
            room_ahead_.notify_one();
        if (more)
            continue;
        // Every piece is handed out and the worker has stopped (its fields are settled).
        if (!pending_error_.empty())
            return Fail(pending_error_);
        mode_ = mode_done;
        break;
    }
    return static_cast<ssize_t>(done);
}

// The worker: inflates piece after piece until the data ends, fails, or the reader goes.
void section_source::InflateWorker()
{
    for (;;) {
        std::vector<unsigned char> piece;
        {
            std::unique_lock<std::mutex> lock(ahead_lock_);
            if (ready_.size() >= kPiecesAhead)
                room_ahead_.wait(lock, [&] { return ready_.size() <= kPiecesAhead / 2 || stop_; });
            if (stop_)
                return;
            if (!spare_.empty()) {
                piece = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        InflateAhead(piece);
        const bool last = ended_ || !pending_error_.empty();
        bool wake = last;
        {
            std::lock_guard<std::mutex> lock(ahead_lock_);
            if (!piece.empty())
                ready_.push_back(std::move(piece));
            worker_done_ = last;
            wake = wake || ready_.size() == kPiecesAhead / 2;
        }
        if (wake)
            piece_ready_.notify_one();
        if (last)
            return;
    }
}

// A gzip member begins: zlib checks its header; its data is checked here.
void section_source::StartMember()
{
    std::memset(&header_, 0, sizeof header_);
    inflateGetHeader(&zs_, &header_);
    inflateValidate(&zs_, 1);
    header_checks_ = true;
    member_crc_ = 0;
    member_length_ = 0;
    tail_fill_ = 0;
}

void section_source::KeepConsumed(const unsigned char* bytes, size_t count)
{
    if (count >= sizeof tail_) {
        std::memcpy(tail_, bytes + count - sizeof tail_, sizeof tail_);
    } else if (count > 0) {
        std::memmove(tail_, tail_ + count, sizeof tail_ - count);
        std::memcpy(tail_ + sizeof tail_ - count, bytes, count);
    }
    tail_fill_ = tail_fill_ + count < sizeof tail_ ? tail_fill_ + count : sizeof tail_;
}

// At a member's end: its trailer (CRC-32, then the length modulo 2^32, little-endian) against its
// data; pending_error_ says what does not match.
bool section_source::MemberChecksOut()
{
    auto le32 = [this](size_t at) {
        return static_cast<uint32_t>(tail_[at]) | static_cast<uint32_t>(tail_[at + 1]) << 8 |
               static_cast<uint32_t>(tail_[at + 2]) << 16 | static_cast<uint32_t>(tail_[at + 3]) << 24;
    };
    if (tail_fill_ < sizeof tail_ || le32(0) != member_crc_) {
        pending_error_ = "corrupt compressed data: incorrect data check";
        return false;
    }
    if (le32(4) != member_length_) {
        pending_error_ = "corrupt compressed data: incorrect length check";
        return false;
    }
    return true;
}

// Inflates into piece (which ends up holding what was inflated) until it is full, the data ends or
// something fails (the worker's thread).
void section_source::InflateAhead(std::vector<unsigned char>& piece)
{
    piece.resize(kPieceSize);
    size_t end = 0;
    auto done = [&] { piece.resize(end); };
    while (end < piece.size()) {
        if (zs_.avail_in == 0 && !FillInput()) {
            pending_error_ = std::string("cannot read the archive: ") + std::strerror(errno);
            return done();
        }
        if (zs_.avail_in == 0) {
            pending_error_ = "compressed data cut short";
            return done();
        }
        const unsigned char* in_before = zs_.next_in;
        zs_.next_out = piece.data() + end;
        zs_.avail_out = static_cast<uInt>(piece.size() - end);
        int r = inflate(&zs_, Z_NO_FLUSH);
        const size_t made = piece.size() - end - zs_.avail_out;
        KeepConsumed(in_before, static_cast<size_t>(zs_.next_in - in_before));
        member_crc_ = Crc32Update(member_crc_, piece.data() + end, made);
        member_length_ += static_cast<uint32_t>(made);
        end += made;
        if (header_checks_ && header_.done == 1) {
            // The header is through: zlib no longer needs to check the data, which is done here.
            inflateValidate(&zs_, 0);
            header_checks_ = false;
        }
        if (r == Z_STREAM_END) {
            if (!MemberChecksOut())
                return done();
            // Another gzip member may follow; anything else ends the data.
            if (zs_.avail_in < 2 && !FillInput()) {
                pending_error_ = std::string("cannot read the archive: ") + std::strerror(errno);
                return done();
            }
            if (zs_.avail_in >= 2 && zs_.next_in[0] == 0x1f && zs_.next_in[1] == 0x8b) {
                if (inflateReset(&zs_) != Z_OK) {
                    pending_error_ = "cannot restart the decompressor";
                    return done();
                }
                StartMember();
                continue;
            }
            ended_ = true;
            return done();
        }
        if (r == Z_BUF_ERROR && zs_.avail_in == 0)
            continue; // needs more input
        if (r != Z_OK) {
            pending_error_ = zs_.msg ? std::string("corrupt compressed data: ") + zs_.msg
                                     : std::string("corrupt compressed data");
            return done();
        }
    }
}

namespace {

std::mutex g_handles_lock;
std::map<int, std::shared_ptr<io_handle_object>>& Handles()
{
    static std::map<int, std::shared_ptr<io_handle_object>> table;
    return table;
}
int g_next_handle = 1;

} // namespace

int IoHandleAdd(std::shared_ptr<io_handle_object> object)
{
    std::lock_guard<std::mutex> lock(g_handles_lock);
    auto& table = Handles();
    for (;;) {
        int h = g_next_handle;
        g_next_handle = g_next_handle >= 0x3fffffff ? 1 : g_next_handle + 1;
        if (table.find(h) == table.end()) {
            table[h] = std::move(object);
            return h;
        }
    }
}

std::shared_ptr<io_handle_object> IoHandleGet(int handle)
{
    std::lock_guard<std::mutex> lock(g_handles_lock);
    auto& table = Handles();
    auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second;
}

bool IoHandleRemove(int handle)
{
    std::shared_ptr<io_handle_object> keep;
    std::lock_guard<std::mutex> lock(g_handles_lock);
    auto& table = Handles();
    auto it = table.find(handle);
    if (it == table.end())
        return false;
    keep = std::move(it->second);
    table.erase(it);
    return true;
}

int IoHandleClose(int handle)
{
    if (!IoHandleRemove(handle)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int OpenForReading(const char* path)
{
    // A FIFO or a device at the path is refused rather than waited on.
    return OpenRegular(path, O_RDONLY);
}
