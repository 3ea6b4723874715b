#include "engine/local_copies.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "engine/text_bytes.h"
#include "package/files.h"

namespace {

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

}  // namespace

wxString LocalCopyFolder(const wxString& stamp)
{
    wxString temp = wxFileName::GetTempDir();
    if (temp.empty())
        temp = "/tmp";
    return temp + "/qvt-copies-" + stamp + wxString::Format("-%ld", static_cast<long>(getpid()));
}

bool SaveLocalCopy(const wxString& folder, const std::string& bytes, wxString& path, wxString& error)
{
    const std::string folder_bytes = BytesOf(folder);
    if (!MakeCopyFolder(folder_bytes, error))
        return false;
    std::string pattern = folder_bytes + "/copy-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + wxString(std::strerror(errno));
        return false;
    }
    bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        error = "cannot write " + TextFromBytes(name.data()) + ": " + wxString(std::strerror(saved ? saved : errno));
        unlink(name.data());
        return false;
    }
    path = TextFromBytes(name.data());
    return true;
}

bool ReadLocalCopy(const wxString& path, std::string& bytes)
{
    return ReadFileBytes(BytesOf(path), bytes);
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
