/*
 * Makes, checks, moves and deletes copy files on this computer. A writer streams a download into a
 * new file made by mkostemp in a folder that only the user may enter. A reader streams such a file
 * back to curl as an upload source. Free functions recognise copy names, move copies between
 * folders and delete strays. A path is checked against the copy-name form, or against its owner
 * and mode, before it is read, moved or removed. The writer's name field marks the file it may
 * still delete; Finish clears it once the copy is kept, so Discard and the destructor unlink only
 * unfinished copies.
 */
#include "engine/local_copies.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "engine/script_secret.h"
#include "package/files.h"
#include "transfer/text_bytes.h"

namespace {

const char kCopyPrefix[] = "copy-";
const size_t kCopyNameLength = 11;  // "copy-" and the six characters mkostemp fills in

// Creates folder with mode 0700, or accepts an existing one only when it is a directory owned by
// the calling user; on false, error holds the reason. An existing folder with any group or other
// bit set is narrowed to 0700 through the same descriptor that was checked.
bool MakeCopyFolder(const std::string& folder, wxString& error)
{
    if (mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST) {
        error = "cannot create " + TextFromBytes(folder) + ": " + wxString(std::strerror(errno));
        return false;
    }
    // Opened without following a link, so that the folder checked is the folder changed.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    // fd < 0 also covers a symbolic link, which O_NOFOLLOW refuses, and anything that is not a
    // directory, which O_DIRECTORY refuses.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        if (fd >= 0)
            close(fd);
        error = TextFromBytes(folder) + " is not a folder of this user";
        return false;
    }
    // The copies are the user's files: nobody else may list or enter their folder.
    if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        error = "cannot make " + TextFromBytes(folder) + " the user's alone: " + wxString(std::strerror(errno));
        close(fd);
        return false;
    }
    close(fd);
    return true;
}

// The file-name part and the folder part of a path.
bool SplitCopyPath(const wxString& copy, wxString& folder, wxString& name)
{
    // The path is split at its last slash; a path with no slash, or whose last slash is its first
    // character, is refused, so folder is never empty.
    const int slash = copy.Find('/', true);
    if (slash == wxNOT_FOUND || slash == 0)
        return false;
    folder = copy.Left(slash);
    name = copy.Mid(slash + 1);
    return true;
}

bool IsPlain(wxUniChar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether text is an owner text ("<process id>.<16 hex digits>").
bool IsOwnerText(const wxString& text)
{
    const int dot = text.Find('.');
    // At least one digit must come before the dot and exactly 16 characters after it: for
    // "123.0123456789abcdef" the dot is at 3 and the length is 20, which is 3 + 17.
    if (dot < 1 || text.length() != size_t(dot) + 17)
        return false;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (i == size_t(dot))
            continue;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // Only decimal digits are allowed before the dot, and only lower-case hex after it, so
        // upper-case hex is refused.
        if (i < size_t(dot) ? !(c >= '0' && c <= '9') : !hex)
            return false;
    }
    return true;
}

// A copy's name: "copy-" and six plain characters (drivers before this one), or "copy-", an
// owner text, "-" and six plain characters. owner receives the owner ("" for the older form).
bool IsCopyName(const wxString& name, wxString* owner = nullptr)
{
    if (!name.StartsWith(kCopyPrefix) || name.length() < kCopyNameLength)
        return false;
    for (size_t i = name.length() - 6; i < name.length(); ++i)
        if (!IsPlain(name[i]))
            return false;
    wxString who;
    // A longer name must have "-" seven characters from its end, with an owner text between the
    // prefix and that dash: in "copy-1.<16 hex>-abcdef", who runs from index 5 for length minus 12
    // characters.
    if (name.length() != kCopyNameLength) {
        const size_t prefix = std::strlen(kCopyPrefix);
        if (name[name.length() - 7] != '-')
            return false;
        who = name.Mid(prefix, name.length() - 7 - prefix);
        if (!IsOwnerText(who))
            return false;
    }
    if (owner)
        *owner = who;
    return true;
}

}  // namespace

// For "/a/kept.txt" this gives "/a/kept.copies"; a name without ".txt" just gains ".copies".
wxString LocalCopyFolderFor(const wxString& record_path)
{
    wxString base = record_path;
    if (base.EndsWith(".txt"))
        base.RemoveLast(4);
    return base + ".copies";
}

// A path is accepted only when its last part is a copy name and its folder is exactly folder, or
// the prefix followed by one or more digits. Deeper paths fail: the split is at the last slash,
// and the digit check rejects any further slash.
bool IsLocalCopyPath(const wxString& copy, const wxString& folder, const wxString& stamp)
{
    wxString where, name;
    if (!SplitCopyPath(copy, where, name) || !IsCopyName(name))
        return false;
    if (where == folder)
        return true;
    // The temporary folder of an older driver's run: "qvt-copies-<stamp>-<digits>".
    wxString temp = wxFileName::GetTempDir();
    if (temp.empty())
        temp = "/tmp";
    const wxString prefix = temp + "/qvt-copies-" + stamp + "-";
    // The stamp must itself be a work folder's name, and at least one digit must follow the
    // prefix.
    if (!IsWorkFolderName(stamp) || !where.StartsWith(prefix) || where.length() == prefix.length())
        return false;
    for (size_t i = prefix.length(); i < where.length(); ++i)
        if (where[i] < '0' || where[i] > '9')
            return false;
    return true;
}

CLocalCopyWriter::~CLocalCopyWriter()
{
    Discard();
}

// Stores the reason and returns false, so callers can return its result directly.
bool CLocalCopyWriter::Failed(const wxString& what, int error_no)
{
    error = what + ": " + wxString(std::strerror(error_no));
    return false;
}

// Discards any earlier unfinished copy first, so a writer can be opened again. An owner that is
// not an owner text is left out of the pattern, which gives the short form that IsCopyName still
// accepts.
bool CLocalCopyWriter::Open(const wxString& folder, const wxString& owner)
{
    Discard();
    const std::string folder_bytes = BytesOf(folder);
    if (!MakeCopyFolder(folder_bytes, error))
        return false;
    std::string pattern =
        folder_bytes + "/" + kCopyPrefix + (IsOwnerText(owner) ? BytesOf(owner) + "-" : "") + "XXXXXX";
    // mkostemp rewrites the XXXXXX in place, so it needs a writable buffer that ends in a null
    // character.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return Failed("cannot create a file in " + folder, errno);
    // name keeps the bytes for unlink; path holds the same path as text, for messages and Path().
    name = buffer.data();
    path = TextFromBytes(name);
    size = 0;
    return true;
}

// Loops until every byte is written, because write may take fewer than length; EINTR retries the
// call. size grows with each piece written, so after a failure it counts the bytes already in the
// file.
bool CLocalCopyWriter::Write(const char* data, size_t length)
{
    if (fd < 0)
        return false;
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed("cannot write " + path, errno);
        }
        data += n;
        length -= size_t(n);
        size += n;
    }
    return true;
}

// Truncates and rewinds, so a download that starts over replaces the bytes already written instead
// of following them.
bool CLocalCopyWriter::Restart()
{
    if (fd < 0)
        return false;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return Failed("cannot write " + path, errno);
    size = 0;
    return true;
}

// errno is saved after each call because close would overwrite fsync's error; when both fail, the
// sync error is reported. Either failure unlinks the file.
bool CLocalCopyWriter::Finish()
{
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    fd = -1;
    if (!synced || !closed) {
        Failed("cannot write " + path, synced ? close_error : sync_error);
        ::unlink(name.c_str());
        name.clear();
        return false;
    }
    name.clear();  // kept: no longer this writer's to delete
    return true;
}

// Calling it again does nothing: fd is -1 and name is empty after the first call, and also after a
// successful Finish.
void CLocalCopyWriter::Discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!name.empty()) {
        ::unlink(name.c_str());
        name.clear();
    }
}

CLocalCopyReader::~CLocalCopyReader()
{
    if (fd >= 0)
        ::close(fd);
}

// O_NONBLOCK keeps the open from waiting on a FIFO at that path. fstat then refuses anything but a
// regular file owned by this user, with EPERM as the error number.
bool CLocalCopyReader::Open(const wxString& copy)
{
    if (fd >= 0)
        ::close(fd);
    consumed = 0;
    read_failed = false;
    fd = ::open(BytesOf(copy).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_no = errno;
        error = copy + ": " + wxString(std::strerror(error_no));
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        error_no = EPERM;
        error = copy + " is not a file of this user";
        ::close(fd);
        fd = -1;
        return false;
    }
    // Size comes from the opened descriptor, so it describes the same file that the reads come
    // from.
    size = info.st_size;
    return true;
}

int CLocalCopyReader::BytesConsumed()
{
    return consumed > INT_MAX ? INT_MAX : int(consumed);
}

// Returns the count read (0 at end of file) or CURL_READFUNC_ABORT. After one failed read it keeps
// returning abort without reading again.
size_t CLocalCopyReader::Read(void* buffer, size_t item_size, size_t count)
{
    if (fd < 0 || read_failed)
        return CURL_READFUNC_ABORT;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, item_size * count);
        if (n >= 0) {
            consumed += n;
            return size_t(n);
        }
        if (errno != EINTR) {
            read_failed = true;
            error_no = errno;
            return CURL_READFUNC_ABORT;
        }
    }
}

// All names are collected and the directory is closed before any unlink. An entry is skipped when
// it is not a copy name, when named holds its full path, or when its owner equals own_owner. Short
// names have an empty owner, so the owner test never skips them.
std::vector<wxString> DeleteStrayCopies(const wxString& folder, const std::set<wxString>& named,
                                        const wxString& own_owner)
{
    std::vector<wxString> deleted;
    const std::string folder_bytes = BytesOf(folder);
    DIR* dir = opendir(folder_bytes.c_str());
    if (!dir)
        return deleted;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        wxString owner;
        const wxString text = TextFromBytes(name);
        const wxString path = folder + "/" + text;
        if (!IsCopyName(text, &owner) || named.count(path) || (!owner.empty() && owner == own_owner))
            continue;
        // Only a regular file of this user's, never through a link.
        struct stat info;
        const std::string bytes = folder_bytes + "/" + name;
        if (lstat(bytes.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid())
            continue;
        if (unlink(bytes.c_str()) == 0)
            deleted.push_back(path);
    }
    rmdir(folder_bytes.c_str());  // the folder goes when nothing is left in it
    return deleted;
}

// Only the destination is checked as a copy path; from is used as given.
bool MoveLocalCopy(const wxString& from, const wxString& to, wxString& error)
{
    wxString where, name;
    if (!SplitCopyPath(to, where, name) || !IsCopyName(name)) {
        error = to + " is not a copy's path";
        return false;
    }
    const std::string from_bytes = BytesOf(from);
    const std::string to_bytes = BytesOf(to);
    struct stat info;
    // Covers a move repeated after an earlier success: from is gone and to exists, so nothing is
    // touched.
    if (lstat(from_bytes.c_str(), &info) != 0 && errno == ENOENT && lstat(to_bytes.c_str(), &info) == 0)
        return true;  // moved before
    if (!MakeCopyFolder(BytesOf(where), error))
        return false;
    // RENAME_NOREPLACE fails with EEXIST instead of replacing an existing to, and that reaches the
    // error at the end.
    if (renameat2(AT_FDCWD, from_bytes.c_str(), AT_FDCWD, to_bytes.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == ENOENT) {
        error = from + " is gone";
        return false;
    }
    // When link succeeds but unlink fails, both names remain and false is returned with unlink's
    // errno.
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without that kind of rename: a link, which never replaces.
        if (link(from_bytes.c_str(), to_bytes.c_str()) == 0 && unlink(from_bytes.c_str()) == 0)
            return true;
    }
    error = "cannot move " + from + " to " + to + ": " + wxString(std::strerror(errno));
    return false;
}

// The folder's rmdir fails while other entries remain; its result is ignored, so a folder that
// stays does not make the call false.
bool DeleteLocalCopy(const wxString& path)
{
    const std::string bytes = BytesOf(path);
    if (unlink(bytes.c_str()) != 0 && errno != ENOENT)
        return false;
    const size_t slash = bytes.rfind('/');
    if (slash != std::string::npos && slash > 0)
        rmdir(bytes.substr(0, slash).c_str());  // the folder goes with its last copy
    return true;
}
