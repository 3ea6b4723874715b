#include "package/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

std::string& program_path()
{
    static std::string path;
    return path;
}

std::string program_folder()
{
    return dir_name(program_path());
}

bool is_relative_path(const std::string& path)
{
    if (path.empty())
        return true;
    if (path[0] == '/')
        return false;
    if (path.size() >= 2 && path[1] == ':')
        return false;
    return true;
}

std::string dir_name(const std::string& path)
{
    if (path.empty())
        return "";
    std::string p = is_relative_path(path) ? "./" + path : path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos)
        return "";
    return p.substr(0, slash);
}

bool make_path(const std::string& path, const std::string& base)
{
    std::string p = path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    std::string::size_type pos = base.size() + 1;
    while (pos < p.size()) {
        std::string::size_type slash = p.find('/', pos);
        if (slash == std::string::npos)
            break;
        std::string folder = p.substr(0, slash + 1);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        pos = slash + 1;
    }
    return true;
}

namespace {

// Reads the file into out in chunks of 8192 bytes, each cut at its first zero byte when
// cut_at_zero. -1 when it cannot be opened (out unchanged), 0 when a read failed, 1 when whole.
int ReadChunks(const std::string& path, std::string& out, bool cut_at_zero)
{
    FILE* f = FopenRegular(path, "rb");
    if (!f)
        return -1;
    out.clear();
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        const void* zero = cut_at_zero ? std::memchr(chunk, 0, n) : nullptr;
        out.append(chunk, zero ? static_cast<const char*>(zero) - chunk : n);
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok ? 1 : 0;
}

} // namespace

bool read_whole_file(const std::string& path, std::string& out)
{
    return ReadChunks(path, out, true) >= 0; // a read error ends the text quietly
}

bool ReadFileBytes(const std::string& path, std::string& out)
{
    return ReadChunks(path, out, false) == 1;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool file_exists(const std::string& path)
{
    // A folder, a FIFO or a device is no file (and opening a FIFO could wait for ever).
    int fd = OpenRegular(path, O_RDONLY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string to_lower(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int32_t count_char(const std::string& text, char c)
{
    int32_t n = 0;
    for (char ch : text)
        if (ch == c)
            ++n;
    return n;
}

void mode_to_octal_text(uint32_t mode, char out[12])
{
    std::snprintf(out, 12, "%o", static_cast<unsigned>(mode & 0777));
}

const char* const kNotRegularFile = "not a regular file";

int OpenRegular(const std::string& path, int flags, int mode)
{
    const bool truncate = (flags & O_TRUNC) != 0;
    int fd;
    do
        fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0) {
        // A FIFO without a reader refuses a non-blocking writer with ENXIO.
        if (errno == ENXIO && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            errno = EINVAL;
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // An empty file is left alone: truncating it changes nothing, and on ext4 a truncation to
    // zero makes the close wait for the file's data to be written out (the file system's guard
    // for files replaced in place), which costs a new file several times its own writing.
    if ((truncate && st.st_size != 0 && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FILE* FopenRegular(const std::string& path, const char* mode)
{
    int flags = O_RDONLY;
    const char* stdio_mode = "rb";
    if (mode[0] == 'w') {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        stdio_mode = "wb";
    } else if (mode[0] == 'a') {
        flags = O_WRONLY | O_CREAT | O_APPEND;
        stdio_mode = "ab";
    }
    if (std::strchr(mode, '+')) {
        flags = (flags & ~O_ACCMODE) | O_RDWR;
        stdio_mode = mode[0] == 'w' ? "w+b" : mode[0] == 'a' ? "a+b" : "r+b";
    }
    int fd = OpenRegular(path, flags);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, stdio_mode);
    if (!f) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return f;
}

std::string OpenErrorText(int error)
{
    return error == EINVAL ? kNotRegularFile : std::strerror(error);
}
