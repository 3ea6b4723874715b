/*
 * Reads a section of the package file in layers: CFileWindow reads by position inside a fixed byte
 * range, CSectionSource detects gzip on its first read and then copies bytes through or inflates
 * gzip members, and a mutex-guarded table lets int-based library hooks reach these objects. In
 * gzip mode a worker thread fills a queue of inflated pieces that read drains, and handed-out
 * vectors go back to the worker for reuse. ahead_lock guards the queue and the flags shared by the
 * two threads; the destructor stops and joins the worker before ending the zlib stream.
 */
#include "package/section_io.h"

#include "package/crc32.h"
#include "package/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

CFileWindow::CFileWindow(int fd, int64_t start, int64_t size)
    : fd(fd), offset(start), length(size)
{
    // Both reset to zero, so Read returns 0 at once; the descriptor is still owned and closed.
    if (offset < 0 || length < 0) {
        offset = 0;
        length = 0;
    }
}

CFileWindow::~CFileWindow()
{
    if (fd >= 0)
        ::close(fd);
}

ssize_t CFileWindow::Read(void* buffer, size_t capacity)
{
    if (pos >= length || capacity == 0)
        return 0;
    // pos < length here, so the cut is positive. Example: length 100, pos 90, capacity 512 reads
    // at most 10.
    uint64_t left = static_cast<uint64_t>(length - pos);
    size_t want = capacity < left ? capacity : static_cast<size_t>(left);
    for (;;) {
        // pread takes an explicit offset, so the descriptor's own file position is neither used
        // nor moved.
        ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(offset + pos));
        // Retried only when a signal interrupts; a short read is returned as is and pos moves by
        // what came.
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            pos += got;
        return got;
    }
}

int64_t CFileWindow::Seek(int64_t distance, int whence)
{
    int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = pos; break;
    case SEEK_END: base = length; break;
    default: errno = EINVAL; return -1;
    }
    // Refuses a position before the start and a sum that would overflow; a position past the end
    // is allowed and Read then returns 0.
    if ((distance < 0 && base + distance < 0) || (distance > 0 && distance > INT64_MAX - base)) {
        errno = EINVAL;
        return -1;
    }
    pos = base + distance;
    return pos;
}

CSectionSource::CSectionSource(std::unique_ptr<CFileWindow> window) : window(std::move(window))
{
    // zs must hold null allocators and no input before inflateInit2 runs in the first Read.
    std::memset(&zs, 0, sizeof zs);
    std::memset(&header, 0, sizeof header);
}

CSectionSource::~CSectionSource()
{
    {
        // stop is set under the lock so a worker waiting on room_ahead cannot miss it; the join
        // comes before inflateEnd because the worker uses zs.
        std::lock_guard<std::mutex> lock(ahead_lock);
        stop = true;
    }
    room_ahead.notify_all();
    if (worker.joinable())
        worker.join();
    if (zs_ready)
        inflateEnd(&zs);
}

ssize_t CSectionSource::Fail(const std::string& reason)
{
    // Every later Read sees kModeFailed and returns -1 at once; error keeps the first reason.
    mode = kModeFailed;
    error = reason;
    errno = EIO;
    return -1;
}

// Moves the unused input to the front of the buffer and tops it up from the window.
// False on an I/O error.
bool CSectionSource::FillInput()
{
    // The unconsumed bytes are moved to the front, then the loop reads until the buffer is full or
    // the window ends.
    if (zs.avail_in > 0 && zs.next_in != in)
        std::memmove(in, zs.next_in, zs.avail_in);
    zs.next_in = in;
    while (zs.avail_in < sizeof in) {
        ssize_t got = window->Read(in + zs.avail_in, sizeof in - zs.avail_in);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        zs.avail_in += static_cast<uInt>(got);
    }
    return true;
}

ssize_t CSectionSource::Read(void* buffer, size_t length)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (mode == kModeFailed) {
        errno = EIO;
        return -1;
    }
    if (mode == kModeUnknown) {
        // 16 + MAX_WBITS makes zlib expect a gzip wrapper. The stream is set up even for plain
        // data, whose first bytes then sit in in behind zs.next_in.
        if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
            return Fail("cannot start the decompressor");
        zs_ready = true;
        if (!FillInput())
            return Fail(std::string("cannot read the archive: ") + std::strerror(errno));
        // A window shorter than two bytes is taken as plain.
        mode = (zs.avail_in >= 2 && in[0] == 0x1f && in[1] == 0x8b) ? kModeGzip : kModePlain;
        if (mode == kModeGzip)
            StartMember();
    }
    if (length == 0 || mode == kModeDone)
        return 0;
    if (mode == kModeGzip)
        return ReadGzip(out, length);

    // Plain bytes: first what the detection read, then the window.
    size_t done = 0;
    while (done < length) {
        // The bytes read for detection are handed out first, through the same next_in and
        // avail_in.
        if (zs.avail_in > 0) {
            size_t n = length - done < zs.avail_in ? length - done : zs.avail_in;
            if (out)
                std::memcpy(out + done, zs.next_in, n);
            zs.next_in += n;
            zs.avail_in -= static_cast<uInt>(n);
            done += n;
            continue;
        }
        // A null buffer seeks the window instead of reading, bounded by what is left, so it passes
        // over the bytes a read would have given.
        if (!out) {
            const int64_t left = window->Size() - window->Position();
            const size_t n = left < static_cast<int64_t>(length - done) ? static_cast<size_t>(left) : length - done;
            if (n > 0)
                window->Seek(static_cast<int64_t>(n), SEEK_CUR);
            done += n;
            break;
        }
        ssize_t got = window->Read(out + done, length - done);
        if (got < 0)
            return Fail(std::string("cannot read the archive: ") + std::strerror(errno));
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t CSectionSource::ReadGzip(unsigned char* out, size_t length)
{
    // The worker starts on the first gzip read unless inline inflation was asked for; worker_done
    // keeps it from restarting once it has stopped.
    if (!inflate_inline && !worker.joinable() && !worker_done) {
        try {
            worker = std::thread(&CSectionSource::InflateWorker, this);
        } catch (const std::exception&) {
            return Fail("cannot start the decompressor");
        }
    }
    size_t done = 0;
    while (done < length) {
        if (current_pos < current.size()) {
            size_t n = length - done < current.size() - current_pos ? length - done : current.size() - current_pos;
            if (out)
                std::memcpy(out + done, current.data() + current_pos, n);
            current_pos += n;
            done += n;
            continue;
        }
        if (inflate_inline) {
            current_pos = 0;
            // The end or a failure is acted on only once current is used up, so every byte
            // inflated before a failure is handed out first.
            if (ended || !pending_error.empty()) {
                current.clear();
                if (!pending_error.empty())
                    return Fail(pending_error);
                mode = kModeDone;
                break;
            }
            InflateAhead(current);
            continue;
        }
        bool more = false;
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(ahead_lock);
            // The used piece goes to spare so the worker can reuse its allocation.
            if (!current.empty())
                spare.push_back(std::move(current));
            current.clear();
            current_pos = 0;
            // Caught up with the worker: wait for a few pieces rather than be woken for each.
            if (ready.empty())
                piece_ready.wait(lock, [&] { return ready.size() >= kPiecesAhead / 2 || worker_done; });
            if (!ready.empty()) {
                current = std::move(ready.front());
                ready.pop_front();
                more = true;
                // With kPiecesAhead 6, a reader that finds none waits for 3, and taking the piece
                // that leaves exactly 3 wakes the worker, whose wait is for at most 3.
                wake = ready.size() == kPiecesAhead / 2;
            }
        }
        if (wake)
            room_ahead.notify_one();
        if (more)
            continue;
        // Every piece is handed out and the worker has stopped (its fields are settled).
        if (!pending_error.empty())
            return Fail(pending_error);
        mode = kModeDone;
        break;
    }
    return static_cast<ssize_t>(done);
}

// The worker: inflates piece after piece until the data ends, fails, or the reader goes.
void CSectionSource::InflateWorker()
{
    for (;;) {
        std::vector<unsigned char> piece;
        {
            std::unique_lock<std::mutex> lock(ahead_lock);
            // The worker sleeps only once kPiecesAhead pieces wait, and resumes when half were
            // taken or the reader is going away.
            if (ready.size() >= kPiecesAhead)
                room_ahead.wait(lock, [&] { return ready.size() <= kPiecesAhead / 2 || stop; });
            if (stop)
                return;
            if (!spare.empty()) {
                piece = std::move(spare.back());
                spare.pop_back();
            }
        }
        InflateAhead(piece);
        // ended and pending_error are written only on this thread, inside InflateAhead, so they
        // are read here without the lock.
        const bool last = ended || !pending_error.empty();
        bool wake = last;
        {
            std::lock_guard<std::mutex> lock(ahead_lock);
            if (!piece.empty())
                ready.push_back(std::move(piece));
            // Set under the lock together with the last piece, so the reader never sees
            // worker_done before that piece is queued.
            worker_done = last;
            wake = wake || ready.size() == kPiecesAhead / 2;
        }
        if (wake)
            piece_ready.notify_one();
        if (last)
            return;
    }
}

// A gzip member begins: zlib checks its header; its data is checked here.
void CSectionSource::StartMember()
{
    std::memset(&header, 0, sizeof header);
    // zlib fills header and sets its done field to 1 once the header is through;
    // inflateValidate(1) turns zlib's own checks on until then.
    inflateGetHeader(&zs, &header);
    inflateValidate(&zs, 1);
    header_checks = true;
    member_crc = 0;
    member_length = 0;
    tail_fill = 0;
}

void CSectionSource::KeepConsumed(const unsigned char* bytes, size_t count)
{
    // tail keeps the last 8 consumed bytes across calls. Example: 3 new bytes shift the old ones
    // left by 3 and go at the end; 20 new bytes replace tail with their last 8.
    if (count >= sizeof tail) {
        std::memcpy(tail, bytes + count - sizeof tail, sizeof tail);
    } else if (count > 0) {
        std::memmove(tail, tail + count, sizeof tail - count);
        std::memcpy(tail + sizeof tail - count, bytes, count);
    }
    tail_fill = tail_fill + count < sizeof tail ? tail_fill + count : sizeof tail;
}

// At a member's end: its trailer (CRC-32, then the length modulo 2^32, little-endian) against its
// data; pending_error says what does not match.
bool CSectionSource::MemberChecksOut()
{
    auto le32 = [this](size_t at) {
        return static_cast<uint32_t>(tail[at]) | static_cast<uint32_t>(tail[at + 1]) << 8 |
               static_cast<uint32_t>(tail[at + 2]) << 16 | static_cast<uint32_t>(tail[at + 3]) << 24;
    };
    // Bytes 0 to 3 of tail are the CRC-32 and bytes 4 to 7 the length; fewer than 8 consumed bytes
    // count as a data-check failure.
    if (tail_fill < sizeof tail || le32(0) != member_crc) {
        pending_error = "corrupt compressed data: incorrect data check";
        return false;
    }
    if (le32(4) != member_length) {
        pending_error = "corrupt compressed data: incorrect length check";
        return false;
    }
    return true;
}

// Inflates into piece (which ends up holding what was inflated) until it is full, the data ends or
// something fails (the worker's thread).
void CSectionSource::InflateAhead(std::vector<unsigned char>& piece)
{
    // Grown to kPieceSize for inflate to write into, then cut back by done to the bytes made on
    // every exit.
    piece.resize(kPieceSize);
    size_t end = 0;
    auto done = [&] { piece.resize(end); };
    while (end < piece.size()) {
        if (zs.avail_in == 0 && !FillInput()) {
            pending_error = std::string("cannot read the archive: ") + std::strerror(errno);
            return done();
        }
        // An empty refill without an error means the window ended inside a member.
        if (zs.avail_in == 0) {
            pending_error = "compressed data cut short";
            return done();
        }
        const unsigned char* in_before = zs.next_in;
        zs.next_out = piece.data() + end;
        zs.avail_out = static_cast<uInt>(piece.size() - end);
        int r = inflate(&zs, Z_NO_FLUSH);
        const size_t made = piece.size() - end - zs.avail_out;
        KeepConsumed(in_before, static_cast<size_t>(zs.next_in - in_before));
        // made is what this inflate call wrote; the CRC and length advance over exactly those
        // bytes.
        member_crc = Crc32Update(member_crc, piece.data() + end, made);
        member_length += static_cast<uint32_t>(made);
        end += made;
        if (header_checks && header.done == 1) {
            // The header is through: zlib no longer needs to check the data, which is done here.
            inflateValidate(&zs, 0);
            header_checks = false;
        }
        if (r == Z_STREAM_END) {
            if (!MemberChecksOut())
                return done();
            // Another gzip member may follow; anything else ends the data.
            if (zs.avail_in < 2 && !FillInput()) {
                pending_error = std::string("cannot read the archive: ") + std::strerror(errno);
                return done();
            }
            if (zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b) {
                if (inflateReset(&zs) != Z_OK) {
                    pending_error = "cannot restart the decompressor";
                    return done();
                }
                // StartMember asks for the header again and turns zlib's checks back on for the
                // new member.
                StartMember();
                continue;
            }
            ended = true;
            return done();
        }
        // Z_BUF_ERROR with the input used up only means zlib needs more; the next pass refills or
        // reports the cut.
        if (r == Z_BUF_ERROR && zs.avail_in == 0)
            continue; // needs more input
        if (r != Z_OK) {
            pending_error = zs.msg ? std::string("corrupt compressed data: ") + zs.msg
                                     : std::string("corrupt compressed data");
            return done();
        }
    }
}

namespace {

// Guards both the table and g_next_handle.
std::mutex g_handles_lock;
std::map<int, std::shared_ptr<CIoHandleObject>>& Handles()
{
    static std::map<int, std::shared_ptr<CIoHandleObject>> table;
    return table;
}
int g_next_handle = 1;

} // namespace

int IoHandleAdd(std::shared_ptr<CIoHandleObject> object)
{
    std::lock_guard<std::mutex> lock(g_handles_lock);
    auto& table = Handles();
    for (;;) {
        int h = g_next_handle;
        // Handles cycle through 1 to 0x3fffffff, skipping any in use, so none is 0 or negative.
        g_next_handle = g_next_handle >= 0x3fffffff ? 1 : g_next_handle + 1;
        if (table.find(h) == table.end()) {
            table[h] = std::move(object);
            return h;
        }
    }
}

std::shared_ptr<CIoHandleObject> IoHandleGet(int handle)
{
    std::lock_guard<std::mutex> lock(g_handles_lock);
    auto& table = Handles();
    auto it = table.find(handle);
    // The returned copy keeps the object alive for the caller even if the handle is removed
    // meanwhile.
    return it == table.end() ? nullptr : it->second;
}

bool IoHandleRemove(int handle)
{
    // Declared before the guard, so the object is destroyed after the lock is released and its
    // destructor never runs under the table lock.
    std::shared_ptr<CIoHandleObject> keep;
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
