#include "engine/config_file.h"
#include "package/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <vector>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sstream.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

namespace {

wxString ConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return wxString::FromUTF8(xdg);
    const char* home = std::getenv("HOME");
    wxString home_dir = home && home[0] ? wxString::FromUTF8(home) : wxGetHomeDir();
    return home_dir + "/.config";
}

// One component of the file's path: never empty, ".", ".." or holding "/" or a control character.
wxString SafeComponent(const wxString& name)
{
    wxString out;
    for (wxUniChar c : name) {
        if (c == '/' || c.GetValue() < 0x20 || c.GetValue() == 0x7F)
            out += '_';
        else
            out += c;
    }
    if (out.empty() || out == "." || out == "..")
        out = "_" + out;
    return out;
}

// Reads the whole file. Missing is not a failure: the text is then empty.
bool ReadSettings(const std::string& path, std::string& text, bool& exists)
{
    text.clear();
    exists = false;
    int fd = OpenRegular(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT;
    exists = true;
    char block[8192];
    ssize_t got;
    while ((got = ::read(fd, block, sizeof block)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        text.append(block, size_t(got));
    }
    ::close(fd);
    return true;
}

// Writes text to a new file beside path and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& text)
{
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(name.data(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

} // namespace

wxString CConfigFile::FilePath(const wxString& application_name, const wxString& vendor_name)
{
    wxString path = ConfigFolder() + "/" + SafeComponent(vendor_name);
    wxArrayString parts = wxStringTokenize(application_name, "\\", wxTOKEN_RET_EMPTY_ALL);
    for (size_t i = 0; i < parts.size(); ++i) {
        path += "/" + SafeComponent(parts[i]);
        if (i + 1 == parts.size())
            path += ".ini";
    }
    if (parts.empty())
        path += "/_.ini";
    return path;
}

CConfigFile::CConfigFile(const wxString& application_name, const wxString& vendor_name)
    : path(FilePath(application_name, vendor_name))
{
    bool exists = false;
    loaded = ReadSettings(path.utf8_string(), on_disk, exists);
    // The parser stops at a NUL byte: what follows it would be lost by the next write.
    if (on_disk.find('\0') != std::string::npos)
        loaded = false;
    ParseSettings();
    if (!loaded)
        on_disk.clear();
    // What the configuration class would write for the content read, so that an unchanged
    // content is not written again.
    if (loaded && exists) {
        wxStringOutputStream out(nullptr, wxConvUTF8);
        if (config->Save(out, wxConvUTF8))
            on_disk = out.GetString().utf8_string();
    }
}

void CConfigFile::ParseSettings()
{
    // A file that is not UTF-8 (edited by hand in another encoding) is read as Latin-1, so that
    // no record is dropped; the parser would otherwise see an empty file.
    const bool utf8 = on_disk.empty() || !wxString::FromUTF8(on_disk.data(), on_disk.size()).empty();
    // A damaged or hand-edited file is no reason for messages or debug alerts: what cannot be
    // parsed reads as missing.
    static std::mutex assert_handler_lock;
    std::lock_guard<std::mutex> guard(assert_handler_lock);
    wxLogNull quiet;
    const wxAssertHandler_t previous = wxSetAssertHandler(nullptr);
    wxMemoryInputStream in(on_disk.data(), on_disk.size());
    if (utf8)
        config.reset(new wxFileConfig(in, wxConvUTF8));
    else
        config.reset(new wxFileConfig(in, wxConvISO8859_1));
    wxSetAssertHandler(previous);
    // Values are read as they were written: a "$" in a folder name is no variable.
    config->SetExpandEnvVars(false);
}

CConfigFile::~CConfigFile()
{
    Flush();
}

bool CConfigFile::Flush()
{
    const std::string path_bytes = path.utf8_string();
    wxStringOutputStream out(nullptr, wxConvUTF8);
    if (!config->Save(out, wxConvUTF8))
        return false;
    const std::string text = out.GetString().utf8_string();

    struct stat info;
    const bool file_there = ::stat(path_bytes.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (text == on_disk && (file_there || text.empty()))
        return true;  // nothing changed, or nothing to keep
    if (!loaded)
        return false;  // never replace records that could not be read
    // The folders hold FTP hosts and user names: readable by the user only.
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
    if (!ReplaceFile(path_bytes, text))
        return false;
    on_disk = text;
    return ::stat(path_bytes.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
