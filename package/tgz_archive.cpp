#include "package/tgz_archive.h"

#include "package/entry_names.h"
#include "package/files.h"
#include "package/section_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libtar.h>
#include <sys/stat.h>

namespace {

// Process-wide: at most one tar archive open, and the window of that one.
CArchiveKind g_tar_kind;

// The largest GNU long-name or long-link record passed to libtar. libtar allocates what the
// record's header claims before reading it, so a hostile size must never reach it; a name of
// up to 1023 characters needs 1024 bytes.
constexpr unsigned kMaxLongRecord = 64 * 1024;

// Watches the blocks that libtar's th_read takes, in the order it takes them: zero blocks, then
// a header; after a long-link ('K') header its data and another header; after a long-name ('L')
// header its data and the final header. It keeps the long name (libtar's copy need not be
// zero-terminated) and refuses a long record whose claimed size is too large before libtar
// allocates it.
struct CHeaderWatch {
    int stage = 0;            // 0: first header, 1: header after a long link, 2: final header
    int next_stage = 0;       // stage after the current long record's data
    uint64_t data_blocks = 0; // data blocks of the current long record still to come
    char capturing = 0;       // type of that record
    uint64_t capture_left = 0;
    std::string long_name;
    bool has_long_name = false;
    int zero_run = 0; // zero blocks in a row before the current point
    std::string refusal;

    void Reset() { *this = CHeaderWatch(); }

    // False when the block must not reach libtar.
    bool See(const unsigned char* block)
    {
        if (data_blocks > 0) {
            if (capturing == 'L') {
                size_t n = capture_left < 512 ? static_cast<size_t>(capture_left) : 512;
                long_name.append(reinterpret_cast<const char*>(block), n);
                capture_left -= n;
            }
            if (--data_blocks == 0)
                stage = next_stage;
            return true;
        }
        if (block[0] == 0) { // libtar skips a block whose name starts with a zero byte
            ++zero_run;
            return true;
        }
        zero_run = 0;
        const char type = static_cast<char>(block[156]);
        const bool is_long = (stage == 0 && (type == GNU_LONGLINK_TYPE || type == GNU_LONGNAME_TYPE)) ||
                             (stage == 1 && type == GNU_LONGNAME_TYPE);
        if (!is_long) {
            stage = 3;
            return true;
        }
        // Read the size exactly as libtar will (its own octal helper over the rest of the block).
        char rest[512 - 124 + 1];
        std::memcpy(rest, block + 124, 512 - 124);
        rest[512 - 124] = '\0';
        unsigned size = static_cast<unsigned>(oct_to_int(rest));
        if (size > kMaxLongRecord) {
            refusal = "long name record too large";
            return false;
        }
        capturing = type;
        capture_left = size;
        if (type == GNU_LONGNAME_TYPE) {
            long_name.clear();
            has_long_name = true;
        }
        next_stage = type == GNU_LONGLINK_TYPE ? 1 : 2;
        data_blocks = (size + 511) / 512;
        if (data_blocks == 0)
            stage = next_stage;
        return true;
    }
};

// What stands behind libtar's int handle.
struct CTarSection : CIoHandleObject {
    explicit CTarSection(std::unique_ptr<CFileWindow> window) : source(std::move(window)) {}
    CSectionSource source;
    CHeaderWatch watch;
    bool watching = false;
    int64_t delivered = 0;   // bytes handed to libtar
    bool came_short = false; // a read ended before its request was filled
};

std::shared_ptr<CTarSection> SectionOf(int handle)
{
    return std::static_pointer_cast<CTarSection>(IoHandleGet(handle));
}

int TarOpenHook(const char* path, int flags, ...)
{
    return g_tar_kind.OpenHandle<CTarSection>(path, flags);
}

ssize_t TarReadHook(int handle, void* buffer, size_t length)
{
    std::shared_ptr<CTarSection> section = SectionOf(handle);
    if (!section) {
        errno = EBADF;
        return -1;
    }
    ssize_t got = section->source.Read(buffer, length);
    if (got > 0)
        section->delivered += got;
    if (got >= 0 && static_cast<size_t>(got) < length)
        section->came_short = true;
    if (got == 512 && buffer && section->watching && !section->watch.See(static_cast<unsigned char*>(buffer))) {
        errno = EINVAL;
        return -1;
    }
    return got;
}

ssize_t TarWriteHook(int, const void*, size_t)
{
    errno = EBADF;
    return -1;
}

tartype_t g_windowed_tar_type = {
    reinterpret_cast<openfunc_t>(TarOpenHook), IoHandleClose, TarReadHook, TarWriteHook};

TAR* AsTar(void* tar)
{
    return static_cast<TAR*>(tar);
}

// A numeric header field: octal digits (leading blanks or zero bytes, ending at a blank or zero
// byte or the field's end), or GNU base-256 when the first byte has its top bit set.
bool ParseTarNumber(const char* field, size_t length, uint64_t& value)
{
    value = 0;
    const unsigned char* f = reinterpret_cast<const unsigned char*>(field);
    if (f[0] & 0x80) {
        if (f[0] & 0x40)
            return false; // negative
        value = f[0] & 0x3f;
        for (size_t i = 1; i < length; ++i) {
            if (value > (UINT64_MAX >> 8))
                return false;
            value = (value << 8) | f[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < length && (f[i] == ' ' || f[i] == 0))
        ++i;
    for (; i < length && f[i] >= '0' && f[i] <= '7'; ++i) {
        if (value > (UINT64_MAX >> 3))
            return false;
        value = (value << 3) | (f[i] - '0');
    }
    for (; i < length; ++i)
        if (f[i] != ' ' && f[i] != 0)
            return false;
    return true;
}

std::string FieldText(const char* field, size_t length)
{
    return std::string(field, strnlen(field, length));
}

// The type flags of plain files and folders: '0' and the old formats' zero byte and '7'
// (contiguous file) are files, '5' is a folder (so is a zero byte with a name ending in "/").
bool IsFileOrFolderType(char typeflag)
{
    return typeflag == REGTYPE || typeflag == AREGTYPE || typeflag == CONTTYPE || typeflag == DIRTYPE;
}

// The file-type bits of any other entry: symbolic links, devices and FIFOs get theirs; hard links,
// extended headers that libtar does not know (pax, sparse, volume labels) and unknown types get
// none, which shows as "?".
uint32_t SpecialTypeBits(char typeflag)
{
    switch (typeflag) {
    case SYMTYPE: return S_IFLNK;
    case CHRTYPE: return S_IFCHR;
    case BLKTYPE: return S_IFBLK;
    case FIFOTYPE: return S_IFIFO;
    default: return 0;
    }
}

} // namespace

tgz_entry_stream::tgz_entry_stream(void* tar, const archive_entry& entry)
    : tar(tar), entry(entry), remaining_bytes(entry.size > 0 ? entry.size : 0)
{
}

size_t tgz_entry_stream::read(void* buffer, size_t length)
{
    return buffer ? Take(static_cast<unsigned char*>(buffer), length) : 0;
}

void tgz_entry_stream::PassOver()
{
    while (remaining_bytes > 0 && Take(nullptr, static_cast<size_t>(remaining_bytes)) > 0) {
    }
}

size_t tgz_entry_stream::Take(unsigned char* out, size_t length)
{
    size_t done = 0;
    if (Failed())
        return 0;
    if (!tar) {
        if (remaining_bytes > 0 && length > 0)
            Fail("entry data read after the archive was closed");
        return 0;
    }
    TAR* t = AsTar(tar);
    auto cut_short = [&] {
        std::shared_ptr<CTarSection> section = SectionOf(static_cast<int>(t->fd));
        std::string why = section && !section->source.Error().empty() ? section->source.Error() : "archive cut short";
        Fail(why + " in the data of \"" + EscapedName(entry.name) + "\"");
    };
    while (done < length && remaining_bytes > 0) {
        if (pos == 512) {
            // Whole blocks that the caller wants go straight into its buffer, in one read; only a
            // block that is partly wanted, or partly data, goes through the block buffer.
            const uint64_t whole =
                std::min<uint64_t>(length - done, static_cast<uint64_t>(remaining_bytes)) / 512 * 512;
            if (whole > 0) {
                const ssize_t got = t->type->readfunc(t->fd, out ? out + done : nullptr, static_cast<size_t>(whole));
                // As block by block: the whole blocks that came are delivered, a part of one is not.
                const size_t blocks = got > 0 ? static_cast<size_t>(got) / 512 * 512 : 0;
                done += blocks;
                remaining_bytes -= static_cast<int64_t>(blocks);
                if (blocks != whole) {
                    cut_short();
                    return done;
                }
                continue;
            }
            if (tar_block_read(t, block) != 512) {
                cut_short();
                return done;
            }
            pos = 0;
        }
        size_t n = length - done;
        if (n > 512 - pos)
            n = 512 - pos;
        if (static_cast<int64_t>(n) > remaining_bytes)
            n = static_cast<size_t>(remaining_bytes);
        if (out)
            std::memcpy(out + done, block + pos, n);
        pos += n;
        done += n;
        remaining_bytes -= static_cast<int64_t>(n);
    }
    return done;
}

tgz_archive::tgz_archive() = default;

tgz_archive::~tgz_archive()
{
    Close();
}

std::unique_ptr<archive> tgz_archive::NewSideReader() const
{
    std::unique_ptr<tgz_archive> side = std::make_unique<tgz_archive>();
    side->side_reader = true;
    return side;
}

bool tgz_archive::OpenSection(const std::string& path, int64_t offset, int64_t length)
{
    if (side_reader ? tar != nullptr : !g_tar_kind.Claim(offset, length))
        return false;
    StartWalk();
    stream.reset();
    ended = false;
    auto release = [this] {
        if (!side_reader)
            g_tar_kind.Release();
    };
    // The file is opened here and handed to libtar as an open handle of the windowed type:
    // libtar's own open leaks its tables when the open callback fails.
    int handle = -1;
    if (!side_reader) {
        handle = TarOpenHook(path.c_str(), O_RDONLY, 0644);
    } else {
        int fd = OpenForReading(path.c_str());
        if (fd >= 0)
            handle = IoHandleAdd(std::make_shared<CTarSection>(std::make_unique<CFileWindow>(fd, offset, length)));
    }
    TAR* t = nullptr;
    if (handle == -1) {
        release();
        return false;
    }
    if (tar_fdopen(&t, handle, path.c_str(), &g_windowed_tar_type, O_RDONLY, 0644, 0) != 0) {
        IoHandleClose(handle);
        release();
        return false;
    }
    tar = t;
    return true;
}

void tgz_archive::ReadOnCallersThread()
{
    if (!tar)
        return;
    if (std::shared_ptr<CTarSection> section = SectionOf(static_cast<int>(AsTar(tar)->fd)))
        section->source.InflateOnCallersThread();
}

bool tgz_archive::Close()
{
    if (stream)
        stream->Detach();
    if (tar) {
        TAR* t = AsTar(tar);
        // Long-name buffers of the last header are libtar's to free, but not every version does.
        std::free(t->th_buf.gnu_longname);
        t->th_buf.gnu_longname = nullptr;
        std::free(t->th_buf.gnu_longlink);
        t->th_buf.gnu_longlink = nullptr;
        tar_close(t);
        tar = nullptr;
        if (!side_reader)
            g_tar_kind.Release();
    }
    return true;
}

void tgz_archive::EndWithFailure(const std::string& reason)
{
    Fail(reason);
    ended = true;
}

bool tgz_archive::Next(archive_entry& entry)
{
    if (!tar) {
        Fail("archive not open");
        return false;
    }
    if (ended || Failed())
        return false;
    // Pass over what the caller left of the current entry, so that libtar reads the next header.
    if (stream) {
        stream->PassOver();
        KeepStreamFailure();
        stream.reset();
        if (Failed()) {
            ended = true;
            return false;
        }
    }

    TAR* t = AsTar(tar);
    std::shared_ptr<CTarSection> section = SectionOf(static_cast<int>(t->fd));
    if (!section) {
        EndWithFailure("archive handle lost");
        return false;
    }
    section->watch.Reset();
    section->watching = true;
    int r = th_read(t);
    section->watching = false;
    const CHeaderWatch& watch = section->watch;
    if (r == 1) {
        ended = true;
        // After the end marker, the rest of the section is read too, so that compressed data
        // that is cut or corrupt after the last entry (its trailer, its check value) is noticed.
        if (watch.zero_run >= 2 && section->source.Error().empty()) {
            while (section->source.Read(nullptr, 1 << 20) > 0) {
            }
        }
        if (!section->source.Error().empty())
            Fail(section->source.Error());
        else if (watch.zero_run < 2 && section->delivered > 0)
            Fail("archive cut short (no end marker)");
        // else: the end marker, or a section without any bytes (an empty archive)
        return false;
    }
    if (r != 0) {
        if (!section->source.Error().empty())
            EndWithFailure(section->source.Error());
        else if (!watch.refusal.empty())
            EndWithFailure(watch.refusal);
        else if (section->came_short)
            EndWithFailure("archive cut short");
        else
            EndWithFailure("damaged header");
        return false;
    }

    const tar_header& h = t->th_buf;
    if (h.typeflag == GNU_LONGNAME_TYPE || h.typeflag == GNU_LONGLINK_TYPE) {
        EndWithFailure("damaged long name record");
        return false;
    }
    std::string name;
    if (watch.has_long_name)
        name = watch.long_name.substr(0, strnlen(watch.long_name.c_str(), watch.long_name.size()));
    else if (h.prefix[0])
        name = FieldText(h.prefix, sizeof h.prefix) + "/" + FieldText(h.name, sizeof h.name);
    else
        name = FieldText(h.name, sizeof h.name);
    name = EntryNameWithSlashes(std::move(name));
    if (name.size() > kMaxEntryNameLength) {
        EndWithFailure("entry name longer than 1023 characters: \"" + EscapedName(name.substr(0, 60)) +
                         "...\"");
        return false;
    }
    std::string why;
    if (!IsSafeEntryName(name, &why)) {
        EndWithFailure("unsafe entry name \"" + EscapedName(name) + "\" (" + why + ")");
        return false;
    }
    uint64_t size = 0;
    if (!ParseTarNumber(h.size, sizeof h.size, size)) {
        EndWithFailure("damaged size of \"" + EscapedName(name) + "\"");
        return false;
    }
    if (size > INT32_MAX) {
        EndWithFailure("entry \"" + EscapedName(name) + "\" claims " + std::to_string(size) +
                         " bytes (2 GiB or more)");
        return false;
    }
    uint64_t mode = 0;
    if (!ParseTarNumber(h.mode, sizeof h.mode, mode)) {
        EndWithFailure("damaged mode of \"" + EscapedName(name) + "\"");
        return false;
    }
    uint32_t m = static_cast<uint32_t>(mode) & (S_IFMT | 07777);
    if (!IsFileOrFolderType(h.typeflag)) {
        // A link or special entry keeps its own type whatever the mode field says, so that it
        // never reads as a file: its data (none, or a link's target) is not a file's content.
        m = (m & 07777) | SpecialTypeBits(h.typeflag);
    } else if (!(m & S_IFMT)) {
        if (h.typeflag == DIRTYPE || (h.typeflag == AREGTYPE && name.back() == '/'))
            m |= S_IFDIR;
        else
            m |= S_IFREG;
    }

    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, name.data(), name.size());
    ModeToModeText(m, entry.mode_text);
    mode_to_octal_text(m, entry.perm_text);
    entry.size = static_cast<int32_t>(size);
    stream = std::make_unique<tgz_entry_stream>(tar, entry);
    WatchStream(stream.get());
    return true;
}

archive_stream* tgz_archive::GetEntryStream()
{
    return tar ? stream.get() : nullptr;
}

bool tgz_archive::SkipEntryData(const archive_entry&)
{
    if (!stream || !tar)
        return false;
    stream->PassOver();
    return stream->remaining() == 0 && !stream->Failed();
}
