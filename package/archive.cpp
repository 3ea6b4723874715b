/*
 * Keeps the first failure of an archive and of its current stream, and turns entry names and modes
 * into printable or "ls -l" text. KeepStreamFailure copies a stream's failure into the archive
 * before the stream is forgotten.
 */
#include "package/archive.h"

#include <sys/stat.h>

void archive_stream::Fail(const std::string& reason)
{
    // An empty reason still records "failed", since Failed() only tests for a non-empty text.
    if (error.empty())
        error = reason.empty() ? "failed" : reason;
}

void archive::Fail(const std::string& reason)
{
    if (error.empty())
        error = reason.empty() ? "failed" : reason;
}

void archive::KeepStreamFailure()
{
    // Without this copy, a replaced stream's failure would be lost and Failed() would turn false
    // again.
    if (watched && watched->Failed())
        Fail(watched->Error());
    watched = nullptr;
}

std::string EscapedName(const std::string& name)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        // A tab (0x09) becomes \x09 and a backslash becomes \x5c, so every backslash in the output
        // starts an escape.
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool IsFileOrFolder(const archive_entry& entry)
{
    const char type = entry.mode_text[0];
    return type == '\0' || type == '-' || type == 'd';
}

void ModeToModeText(uint32_t mode, char out[12])
{
    char type;
    switch (mode & S_IFMT) {
    case S_IFDIR: type = 'd'; break;
    case S_IFCHR: type = 'c'; break;
    case S_IFBLK: type = 'b'; break;
    case S_IFREG: type = '-'; break;
    case S_IFLNK: type = 'l'; break;
    case S_IFSOCK: type = 's'; break;
    case S_IFIFO: type = 'p'; break;
    default: type = '?'; break;
    }
    out[0] = type;
    out[1] = (mode & S_IRUSR) ? 'r' : '-';
    out[2] = (mode & S_IWUSR) ? 'w' : '-';
    // Set-user-id shows as s over an execute bit and S without one: S_IFREG with 04755 gives
    // "-rwsr-xr-x ".
    if (mode & S_ISUID)
        out[3] = (mode & S_IXUSR) ? 's' : 'S';
    else
        out[3] = (mode & S_IXUSR) ? 'x' : '-';
    out[4] = (mode & S_IRGRP) ? 'r' : '-';
    out[5] = (mode & S_IWGRP) ? 'w' : '-';
    if (mode & S_ISGID)
        out[6] = (mode & S_IXGRP) ? 's' : 'S';
    else
        out[6] = (mode & S_IXGRP) ? 'x' : '-';
    out[7] = (mode & S_IROTH) ? 'r' : '-';
    out[8] = (mode & S_IWOTH) ? 'w' : '-';
    if (mode & S_ISVTX)
        out[9] = (mode & S_IXOTH) ? 't' : 'T';
    else
        out[9] = (mode & S_IXOTH) ? 'x' : '-';
    out[10] = ' ';
    out[11] = '\0';
}
