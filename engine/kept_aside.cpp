#include "engine/kept_aside.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "engine/installer.h"
#include "engine/script_secret.h"
#include "transfer/ftp_list_parser.h"
#include "transfer/text_bytes.h"

namespace {

const char kKeptMark[] = ".kept-";

}  // namespace

std::string FoldedName(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

wxString KeptAsideStamp(const CInstaller& installer)
{
    const wxString name = installer.GetWorkFolderName();
    if (IsWorkFolderName(name))
        return name;
    return NewWorkFolderName(static_cast<long long>(std::time(nullptr)));
}

namespace {

// path split into its folder (with its "/") and its name.
void SplitPath(const wxString& path, wxString& folder, wxString& name)
{
    const int slash = path.Find('/', true);
    folder = slash == wxNOT_FOUND ? wxString() : path.Left(slash + 1);
    name = slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

}  // namespace

wxString KeptAsideName(const wxString& path, const wxString& stamp)
{
    wxString folder, name;
    SplitPath(path, folder, name);
    // The extension: from the last "." on, when that is not the name's first character and
    // something follows it.
    const int dot = name.Find('.', true);
    const bool has_extension = dot != wxNOT_FOUND && dot > 0 && static_cast<size_t>(dot) + 1 < name.length();
    const wxString stem = has_extension ? name.Left(dot) : name;
    const wxString extension = has_extension ? name.Mid(dot) : wxString();
    return folder + (name.StartsWith(".") ? "" : ".") + stem + kKeptMark + stamp + extension;
}

wxString LegacyKeptAsideName(const wxString& path, const wxString& stamp)
{
    wxString folder, name;
    SplitPath(path, folder, name);
    return folder + "." + name + kKeptMark + stamp;
}

bool IsKeptAsideNameOf(const wxString& path, const wxString& aside, const wxString& stamp)
{
    if (path.empty() || path.EndsWith("/") || !IsWorkFolderName(stamp))
        return false;
    return aside == KeptAsideName(path, stamp) || aside == LegacyKeptAsideName(path, stamp);
}

bool IsKeptAsideName(const wxString& name)
{
    if (!name.StartsWith("."))
        return false;
    // The last mark counts: a kept file's own name may hold the mark too.
    const int mark = name.rfind(kKeptMark) == wxString::npos ? wxNOT_FOUND : static_cast<int>(name.rfind(kKeptMark));
    if (mark == wxNOT_FOUND || mark < 2)
        return false;
    const wxString stamp = name.Mid(static_cast<size_t>(mark) + std::strlen(kKeptMark));
    // The stamp (a work folder's name), then nothing (the older form) or the file's extension:
    // one "." and at least one character without a further ".".
    const size_t stamp_length = WorkFolderNameLength(stamp);
    if (stamp_length == 0)
        return false;
    if (stamp_length == stamp.length())
        return true;
    const wxString extension = stamp.Mid(stamp_length);
    return extension.length() >= 2 && extension[0] == '.' && extension.find('.', 1) == wxString::npos;
}

bool ListedFileNames(const std::string& reply, std::set<std::string>& names)
{
    bool complete = true;
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            end = reply.size();
        std::string line = reply.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            continue;
        // The block count of a UNIX listing.
        if (line.compare(0, 6, "total ") == 0)
            continue;
        FTPListLine parsed;
        if (line.size() > size_t(INT_MAX) || !ParseFTPListLine(parsed, line.data(), int(line.size()))) {
            complete = false;
            continue;
        }
        if (parsed.type_char == 'd' || (parsed.type_char == 0 && parsed.may_change_into && !parsed.may_retrieve))
            continue;  // a folder
        std::string name(parsed.name, size_t(parsed.name_length));
        if (name.empty() || name == "." || name == "..")
            continue;
        if (IsKeptAsideName(TextFromBytes(name)))
            continue;
        names.insert(FoldedName(name));
    }
    return complete;
}
