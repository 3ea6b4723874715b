#include "engine/kept_aside.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "engine/installer.h"
#include "engine/text_bytes.h"
#include "transfer/ftp_list_parser.h"

namespace {

const char kKeptMark[] = ".kept-";
const char kStampPrefix[] = "qvt-work-dir-";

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
    if (name.StartsWith(kStampPrefix))
        return name;
    return wxString::Format("%s%lld", kStampPrefix, static_cast<long long>(std::time(nullptr)));
}

wxString KeptAsideName(const wxString& path, const wxString& stamp)
{
    const int slash = path.Find('/', true);
    const wxString folder = slash == wxNOT_FOUND ? wxString() : path.Left(slash + 1);
    const wxString name = slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
    return folder + "." + name + kKeptMark + stamp;
}

bool IsKeptAsideName(const wxString& name)
{
    if (!name.StartsWith("."))
        return false;
    const int mark = name.Find(kKeptMark);
    if (mark == wxNOT_FOUND || mark < 2)
        return false;
    // The last mark counts: a kept file's own name may hold the mark too.
    wxString stamp = name.Mid(static_cast<size_t>(mark) + std::strlen(kKeptMark));
    for (int next = stamp.Find(kKeptMark); next != wxNOT_FOUND; next = stamp.Find(kKeptMark))
        stamp = stamp.Mid(static_cast<size_t>(next) + std::strlen(kKeptMark));
    if (!stamp.StartsWith(kStampPrefix))
        return false;
    const wxString digits = stamp.Mid(std::strlen(kStampPrefix));
    if (digits.empty())
        return false;
    for (wxUniChar c : digits)
        if (c < '0' || c > '9')
            return false;
    return true;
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
