#include "package/zip_archive.h"

#include "package/crc32.h"
#include "package/entry_names.h"
#include "package/section_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>
#include <zzip/lib.h>
#include <zzip/plugin.h>
#include <zzip/zzip.h>

namespace {

// Process-wide: at most one zip archive open, and the window of that one.
CArchiveKind g_zip_kind;

struct CZipSection : CIoHandleObject {
    explicit CZipSection(std::unique_ptr<CFileWindow> w) : window(std::move(w)) {}
    std::unique_ptr<CFileWindow> window;
};

std::shared_ptr<CZipSection> SectionOf(int handle)
{
    return std::static_pointer_cast<CZipSection>(IoHandleGet(handle));
}

int ZipOpenHook(zzip_char_t* path, int flags, ...)
{
    return g_zip_kind.OpenHandle<CZipSection>(path, flags);
}

zzip_ssize_t ZipReadHook(int handle, void* buffer, zzip_size_t length)
{
    std::shared_ptr<CZipSection> section = SectionOf(handle);
    if (!section) {
        errno = EBADF;
        return -1;
    }
    return section->window->Read(buffer, length);
}

// Positions are window-relative both ways: zziplib saves a position it got from here and seeks
// back to it later.
zzip_off_t ZipSeekHook(int handle, zzip_off_t offset, int whence)
{
    std::shared_ptr<CZipSection> section = SectionOf(handle);
    if (!section) {
        errno = EBADF;
        return -1;
    }
    return section->window->Seek(offset, whence);
}

zzip_off_t ZipSizeHook(int handle)
{
    std::shared_ptr<CZipSection> section = SectionOf(handle);
    if (!section) {
        errno = EBADF;
        return -1;
    }
    return section->window->Size();
}

zzip_ssize_t ZipWriteHook(int, _zzip_const void*, zzip_size_t)
{
    errno = EBADF;
    return -1;
}

zzip_plugin_io_handlers MakeIo()
{
    zzip_plugin_io_handlers io;
    std::memset(&io, 0, sizeof io);
    io.fd.open = ZipOpenHook;
    io.fd.close = IoHandleClose;
    io.fd.read = ZipReadHook;
    io.fd.seeks = ZipSeekHook;
    io.fd.filesize = ZipSizeHook;
    // Not a system-file table: zziplib would then map the descriptor itself, at file offsets
    // that are not the window's.
    io.fd.sys = 0;
    io.fd.type = 0;
    io.fd.write = ZipWriteHook;
    return io;
}

zzip_plugin_io_handlers g_zip_io = MakeIo();

// The path exactly as given: no extension is tried in front of it (zziplib's default list
// would try "path.zip" first).
zzip_strings_t kGNoExtensions[] = {"", nullptr};

std::string ZzipErrorText(int code)
{
    switch (code) {
    case ZZIP_NO_ERROR: return "";
    case ZZIP_OUTOFMEM: return "out of memory";
    case ZZIP_DIR_OPEN: return "cannot open the file";
    case ZZIP_DIR_STAT:
    case ZZIP_DIR_SEEK:
    case ZZIP_DIR_READ: return "cannot read the archive";
    case ZZIP_DIR_TOO_SHORT: return "archive too short";
    case ZZIP_DIR_EDH_MISSING: return "zip directory not found";
    case ZZIP_DIRSIZE: return "damaged zip directory";
    case ZZIP_ENOENT: return "member not found";
    case ZZIP_UNSUPP_COMPR: return "unsupported compression method";
    case ZZIP_CORRUPTED: return "corrupt data";
    case ZZIP_UNDEF: return "damaged member";
    case ZZIP_DIR_LARGEFILE: return "archive too large";
    default: return "zip error " + std::to_string(code);
    }
}

// Bit 0 of a zip header's general purpose flags: the member's data is encrypted.
bool LocalHeaderSaysEncrypted(CFileWindow& window, uint32_t offset)
{
    unsigned char header[30];
    if (window.Seek(offset, SEEK_SET) != offset)
        return false;
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t n = window.Read(header + got, sizeof header - got);
        if (n <= 0)
            return false; // zziplib reports the damaged header itself
        got += static_cast<size_t>(n);
    }
    if (std::memcmp(header, "PK\x03\x04", 4) != 0)
        return false;
    return (header[6] & 1) != 0;
}

uint32_t ReadLe(const unsigned char* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

bool ReadWhole(CFileWindow& window, int64_t offset, unsigned char* buffer, size_t length)
{
    if (window.Seek(offset, SEEK_SET) != offset)
        return false;
    size_t got = 0;
    while (got < length) {
        ssize_t n = window.Read(buffer + got, length - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The members that the zip directory marks as made on a Unix system with a file type that is
// neither a file nor a folder (a symbolic link, whose data is the link's target, a device or a
// FIFO), by the offset of their local header: the mode from the high half of their external
// attributes. zziplib does not keep these attributes. A directory that cannot be read here gives
// no marks (zziplib reports its own damage).
std::map<uint32_t, uint32_t> SpecialMembers(CFileWindow& window)
{
    std::map<uint32_t, uint32_t> marks;
    const int64_t size = window.Size();
    if (size < 22)
        return marks;
    // The end record: 22 bytes and a comment of at most 65535 bytes, at the end of the window.
    const int64_t tail_length = std::min<int64_t>(size, 22 + 65535);
    std::vector<unsigned char> tail(static_cast<size_t>(tail_length));
    if (!ReadWhole(window, size - tail_length, tail.data(), tail.size()))
        return marks;
    int64_t end_record = -1;
    for (int64_t i = tail_length - 22; i >= 0; --i)
        if (std::memcmp(&tail[static_cast<size_t>(i)], "PK\x05\x06", 4) == 0) {
            end_record = i;
            break;
        }
    if (end_record < 0)
        return marks;
    const unsigned char* end = &tail[static_cast<size_t>(end_record)];
    const uint32_t directory_size = ReadLe(end + 12, 4);
    const uint32_t directory_offset = ReadLe(end + 16, 4);
    if (directory_offset == 0xFFFFFFFFu || int64_t(directory_offset) + directory_size > size)
        return marks;
    std::vector<unsigned char> directory(directory_size);
    if (directory_size == 0 || !ReadWhole(window, directory_offset, directory.data(), directory.size()))
        return marks;
    for (size_t at = 0; at + 46 <= directory.size();) {
        const unsigned char* record = &directory[at];
        if (std::memcmp(record, "PK\x01\x02", 4) != 0)
            break;
        const unsigned host = record[5];
        const uint32_t mode = ReadLe(record + 38, 4) >> 16;
        const uint32_t type = mode & S_IFMT;
        if ((host == 3 || host == 19) && type != 0 && type != S_IFREG && type != S_IFDIR)
            marks[ReadLe(record + 42, 4)] = mode;
        at += 46 + size_t(ReadLe(record + 28, 2)) + ReadLe(record + 30, 2) + ReadLe(record + 32, 2);
    }
    return marks;
}

// Opens the member of one directory record. zziplib opens members only by name, searching the
// directory from its first record each time, which costs a whole search per member and opens the
// first copy of a name used twice. Started at the record itself, the search ends there at once:
// every member is opened from its own record, at the same cost wherever it lies.
ZZIP_FILE* OpenMember(ZZIP_DIR* dir, zzip_dir_hdr* record)
{
    zzip_dir_hdr* const first = dir->hdr0;
    dir->hdr0 = record;
    ZZIP_FILE* file = zzip_file_open(dir, record->d_name, 0);
    dir->hdr0 = first;
    return file;
}

} // namespace

zip_entry_stream::zip_entry_stream(void* file, const archive_entry& entry, uint32_t crc)
    : file(file), entry(entry), expected_crc(crc)
{
}

bool zip_entry_stream::CheckCrc()
{
    if (crc_checked)
        return !Failed();
    crc_checked = true;
    if (crc != expected_crc) {
        char text[64];
        std::snprintf(text, sizeof text, "CRC-32 %08x, the zip directory says %08x", crc, expected_crc);
        Fail("the data of \"" + EscapedName(entry.name) + "\" is damaged (" + text + ")");
        return false;
    }
    return true;
}

zip_entry_stream::~zip_entry_stream()
{
    Detach();
}

void zip_entry_stream::Detach()
{
    if (file) {
        zzip_file_close(static_cast<ZZIP_FILE*>(file));
        file = nullptr;
    }
}

size_t zip_entry_stream::read(void* buffer, size_t length)
{
    if (Failed() || length == 0)
        return 0;
    if (!file) {
        Fail("entry data read after the archive was closed");
        return 0;
    }
    int64_t left = entry.size - delivered;
    if (left <= 0) {
        // zziplib stops at the declared size itself; nothing more belongs to the entry.
        CheckCrc();
        return 0;
    }
    size_t want = length < static_cast<uint64_t>(left) ? length : static_cast<size_t>(left);
    zzip_ssize_t got = zzip_file_read(static_cast<ZZIP_FILE*>(file), buffer, want);
    if (got < 0) {
        Fail("corrupt data in \"" + EscapedName(entry.name) + "\"");
        return 0;
    }
    if (got == 0) {
        Fail("data of \"" + EscapedName(entry.name) + "\" ends after " + std::to_string(delivered) +
             " of " + std::to_string(entry.size) + " bytes");
        return 0;
    }
    if (static_cast<size_t>(got) > want)
        got = static_cast<zzip_ssize_t>(want);
    crc = Crc32Update(crc, buffer, static_cast<size_t>(got));
    delivered += got;
    // The last bytes go out only when the whole data matches its CRC-32.
    if (delivered == entry.size && !CheckCrc())
        return 0;
    return static_cast<size_t>(got);
}

zip_archive::zip_archive() = default;

zip_archive::~zip_archive()
{
    Close();
}

bool zip_archive::OpenSection(const std::string& path, int64_t offset, int64_t length)
{
    if (!g_zip_kind.Claim(offset, length))
        return false;
    StartWalk();
    stream.reset();
    ended = false;
    zzip_error_t code = ZZIP_NO_ERROR;
    ZZIP_DIR* opened = zzip_dir_open_ext_io(path.c_str(), &code, kGNoExtensions, &g_zip_io);
    error_code = code;
    if (!opened) {
        g_zip_kind.Release();
        return false;
    }
    dir = opened;
    int fd = OpenForReading(path.c_str());
    if (fd >= 0)
        headers = std::make_unique<CFileWindow>(fd, offset, length);
    special = headers ? SpecialMembers(*headers) : std::map<uint32_t, uint32_t>();
    return true;
}

bool zip_archive::Close()
{
    KeepStreamFailure();
    if (stream)
        stream->Detach(); // the member goes before the directory it belongs to
    if (dir) {
        zzip_dir_close(static_cast<ZZIP_DIR*>(dir));
        dir = nullptr;
        headers.reset();
        g_zip_kind.Release();
    }
    return true;
}

bool zip_archive::Next(archive_entry& entry)
{
    if (!dir) {
        Fail("archive not open");
        return false;
    }
    if (ended)
        return false;
    KeepStreamFailure();
    stream.reset();

    ZZIP_DIR* handle = static_cast<ZZIP_DIR*>(dir);
    // The directory record that zzip_dir_read is about to hand out: its CRC-32 and local header.
    zzip_dir_hdr* const record = handle->hdr;
    const uint32_t crc = record ? record->d_crc32 : 0;
    const uint32_t local_offset = record ? record->d_off : 0;
    ZZIP_DIRENT d;
    std::memset(&d, 0, sizeof d);
    if (!zzip_dir_read(handle, &d)) {
        ended = true;
        return false;
    }
    const std::string stored_name = d.d_name ? d.d_name : "";
    const std::string name = EntryNameWithSlashes(stored_name);
    if (name.size() > kMaxEntryNameLength) {
        Fail("entry name longer than 1023 characters: \"" + EscapedName(name.substr(0, 60)) + "...\"");
        ended = true;
        return false;
    }
    std::string why;
    if (!IsSafeEntryName(name, &why)) {
        Fail("unsafe entry name \"" + EscapedName(name) + "\" (" + why + ")");
        ended = true;
        return false;
    }
    if (d.st_size < 0) {
        Fail("entry \"" + EscapedName(name) + "\" claims 2 GiB or more");
        ended = true;
        return false;
    }

    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, name.data(), name.size());
    entry.size = d.st_size;
    // A link or special member says so in its type letter (IsFileOrFolder); files and folders
    // keep an empty mode text.
    const auto special_mode = special.find(local_offset);
    if (record && special_mode != special.end())
        ModeToModeText(special_mode->second, entry.mode_text);

    if (headers && LocalHeaderSaysEncrypted(*headers, local_offset)) {
        stream = std::make_unique<zip_entry_stream>(nullptr, entry, crc);
        stream->Fail("\"" + EscapedName(name) + "\" is encrypted; encrypted members cannot be read");
        WatchStream(stream.get());
        return true;
    }
    ZZIP_FILE* file = record ? OpenMember(handle, record) : nullptr;
    stream = std::make_unique<zip_entry_stream>(file, entry, crc);
    if (!file) {
        int code = zzip_error(handle);
        std::string text = ZzipErrorText(code);
        stream->Fail("cannot open \"" + EscapedName(name) + "\"" + (text.empty() ? "" : ": " + text));
    }
    WatchStream(stream.get());
    return true;
}

archive_stream* zip_archive::GetEntryStream()
{
    return dir ? stream.get() : nullptr;
}

bool zip_archive::SkipEntryData(const archive_entry&)
{
    return true;
}
