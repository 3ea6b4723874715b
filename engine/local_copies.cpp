#include "engine/local_copies.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <curl/curl.h>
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

bool MakeCopyFolder(const std::string& folder, wxString& error)
{
    if (mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST) {
        error = "cannot create " + TextFromBytes(folder) + ": " + wxString(std::strerror(errno));
        return false;
    }
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        error = TextFromBytes(folder) + " is not a folder of this user";
        return false;
    }
    return true;
}

// The file-name part and the folder part of a path.
bool SplitCopyPath(const wxString& copy, wxString& folder, wxString& name)
{
    const int slash = copy.Find('/', true);
    if (slash == wxNOT_FOUND || slash == 0)
        return false;
    folder = copy.Left(slash);
    name = copy.Mid(slash + 1);
    return true;
}

bool IsCopyName(const wxString& name)
{
    if (name.length() != kCopyNameLength || !name.StartsWith(kCopyPrefix))
        return false;
    for (size_t i = std::strlen(kCopyPrefix); i < name.length(); ++i) {
        const wxUniChar c = name[i];
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain)
            return false;
    }
    return true;
}

}  // namespace

wxString LocalCopyFolderFor(const wxString& record_path)
{
    wxString base = record_path;
    if (base.EndsWith(".txt"))
        base.RemoveLast(4);
    return base + ".copies";
}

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

bool CLocalCopyWriter::Failed(const wxString& what, int error_no)
{
    error = what + ": " + wxString(std::strerror(error_no));
    return false;
}

bool CLocalCopyWriter::Open(const wxString& folder)
{
    Discard();
    const std::string folder_bytes = BytesOf(folder);
    if (!MakeCopyFolder(folder_bytes, error))
        return false;
    std::string pattern = folder_bytes + "/" + kCopyPrefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return Failed("cannot create a file in " + folder, errno);
    name = buffer.data();
    path = TextFromBytes(name);
    size = 0;
    return true;
}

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

bool CLocalCopyWriter::Restart()
{
    if (fd < 0)
        return false;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return Failed("cannot write " + path, errno);
    size = 0;
    return true;
}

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
    size = info.st_size;
    return true;
}

int CLocalCopyReader::BytesConsumed()
{
    return consumed > INT_MAX ? INT_MAX : int(consumed);
}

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
