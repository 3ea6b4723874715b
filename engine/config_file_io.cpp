/*
 * Helpers for the installer's configuration files and scripts. They normalise path text, read a
 * local file up to its first NUL byte, and replace a local file through a fresh file beside it
 * that is then renamed over it. The replaced file keeps its old permission bits, and a symbolic
 * link is followed to its target. They also build the web addresses of the post-install scripts.
 * CFetchLimit tells a transfer to stop when its task stops or its size passes a limit.
 */
#include "engine/config_file_io.h"
#include "package/files.h"
#include "transfer/url_text.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer/transfer_session.h"

// Backslashes become slashes: "sub\app.ini" gives "sub/app.ini".
std::string ConfigFileName(const std::string& path) {
    std::string name = path;
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::string ConfigRelativePath(const std::string& package_folder, const std::string& name) {
    return package_folder.empty() ? name : package_folder + "/" + name;
}

// An empty folder stays empty; "/tmp" gives "/tmp/", and "/tmp/" stays as it is.
std::string LocalFolderPrefix(const std::string& local_dir) {
    std::string prefix = ConfigFileName(local_dir);
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    return prefix;
}

// Control bytes become "?"; bytes from 0x80 up are kept, so UTF-8 names stay readable.
std::string PrintableName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

std::string UpToFirstZero(const std::string& bytes) {
    const size_t zero = bytes.find('\0');
    return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

// "755" and "0644" pass; "75", "0855" and "12345" do not.
bool IsPermissionText(const std::string& mode) {
    if (mode.size() != 3 && mode.size() != 4) return false;
    for (char c : mode)
        if (c < '0' || c > '7') return false;
    return true;
}

bool ReadLocalConfigFile(const std::string& path, std::string& out) {
    out.clear();
    FILE* file = FopenRegular(path, "rb");
    if (!file) return false;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        // Bytes after the first NUL are neither read nor kept, and this still counts as success.
        const void* zero = std::memchr(buffer, 0, n);
        if (zero) {
            out.append(buffer, static_cast<const char*>(zero) - buffer);
            break;
        }
        out.append(buffer, n);
        // A short read means end of file or an error; ferror tells the two apart, and on an error
        // out is cleared.
        if (n < sizeof buffer) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    if (!ok) out.clear();
    return ok;
}

namespace {

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

// "/etc/app.conf" with tag "12-3" gives "/etc/.app.saving-12-3.conf". ".profile" has no extension,
// since its only dot comes first, and gives ".profile.saving-12-3" without a second leading dot.
std::string SavingName(const std::string& path, const std::string& tag) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The extension: from the last "." on, when that is not the name's first character and
    // something follows it.
    const size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    return folder + (name.compare(0, 1, ".") == 0 ? "" : ".") + stem + ".saving-" + tag + extension;
}

LocalWriteResult ReplaceLocalFile(const std::string& path, const std::string& data, std::string& error) {
    error.clear();
    std::string target = path;
    struct stat link_info;
    // For a symbolic link, the file it resolves to is replaced and the link is kept.
    if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) {
            error = SystemText(errno);
            return LocalWriteResult::OpenFailed;
        }
        target = resolved;
        std::free(resolved);
    }

    bool keep_mode = false;
    mode_t mode = 0;
    struct stat old_info;
    if (::stat(target.c_str(), &old_info) == 0) {
        // An existing target that is not a regular file is refused with the error text for EISDIR.
        if (!S_ISREG(old_info.st_mode)) {
            error = SystemText(EISDIR);
            return LocalWriteResult::OpenFailed;
        }
        keep_mode = true;
        mode = old_info.st_mode & 07777;
    }

    // A new name beside the target, made with O_EXCL; the system applies the umask to a new file.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    // Up to 20 names are tried; only a name that already exists leads to another try. The process
    // id and the counter keep names apart across processes and calls.
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        temporary = SavingName(target, std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = SystemText(errno);
        return LocalWriteResult::OpenFailed;
    }
    // The old mode is set before the data is written, and fsync runs before the rename, so the
    // renamed file is complete.
    bool ok = (!keep_mode || ::fchmod(fd, mode) == 0) && WriteAll(fd, data) && ::fsync(fd) == 0;
    // errno is saved before close and unlink can change it.
    int saved_errno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    // The temporary file sits in the target's folder, so the rename replaces the target in one
    // step.
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = SystemText(saved_errno);
        return LocalWriteResult::WriteFailed;
    }
    return LocalWriteResult::Written;
}

namespace {

// Letters, digits and "-._" stay; every other byte becomes "%XX".
std::string EncodeQueryText(const std::string& text) { return PercentEncode(text, "-._"); }

}  // namespace

// Builds web address, encoded folder with "/", encoded script, and "?locale=" with the encoded
// locale. A line break or a failed encoding returns false and leaves out empty.
bool PostInstallScriptAddress(const std::string& web_address, const std::string& package_folder,
                              const std::string& script, const std::string& locale, std::string& out) {
    out.clear();
    std::string folder, path;
    if (HasLineBreak(web_address) || HasLineBreak(locale) || !EncodeURLPath(package_folder, folder) ||
        !EncodeURLPath(script, path))
        return false;
    out = web_address;
    if (!folder.empty()) out += folder + "/";
    out += path;
    // Only letters, digits and "-._" stay in the locale: "pt BR" becomes "pt%20BR".
    if (!locale.empty()) out += "?locale=" + EncodeQueryText(locale);
    return true;
}

wxString InteractiveScriptAddress(const wxString& http_url, const wxString& package_folder, const wxString& script,
                                  const wxString& locale) {
    // A login typed into the web address stays out of it: the browser asks for it.
    wxString address = RemoveURLLogin(http_url);
    // Only the folder is encoded here; script and locale are appended as given.
    if (!package_folder.empty()) address += EncodeURLPathText(package_folder) + "/";
    address += script;
    if (!locale.empty()) address += "?locale=" + locale;
    return address;
}

bool CFetchLimit::OnTransferProgress(double dltotal, double dlnow, double, double, const wxString&, int, int) {
    // A stopped task is checked before the limit; each case returns true and sets its own flag.
    if (task && !task->KeepGoing()) {
        stopped = true;
        return true;
    }
    // Either the count so far or the announced total can exceed the limit: with a limit of 1000,
    // an announced 5000 sets exceeded at once.
    if (dlnow > double(limit) || dltotal > double(limit)) {
        exceeded = true;
        return true;
    }
    return false;
}
