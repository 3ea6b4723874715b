/*
 * Checks archive entry names before they are used as paths, and turns backslashes into slashes.
 * IsSafeEntryName refuses names that are empty, too long, hold control characters or backslashes,
 * are absolute or drive-prefixed, or hold ".." or empty segments, and gives the reason through
 * why.
 */
#include "package/entry_names.h"

#include "package/archive.h"

namespace {

bool Refuse(std::string* why, const char* reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

bool IsSafeEntryName(const std::string& name, std::string* why)
{
    if (name.empty())
        return Refuse(why, "empty name");
    if (name.size() > kMaxEntryNameLength)
        return Refuse(why, "name too long");
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return Refuse(why, "control character in name");
        if (c == '\\')
            return Refuse(why, "backslash in name");
    }
    if (name[0] == '/')
        return Refuse(why, "absolute name");
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return Refuse(why, "drive prefix in name");
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string segment = name.substr(start, end - start);
        if (segment == "..")
            return Refuse(why, "\"..\" in name");
        // An empty segment is allowed only at the end, so "dir/" passes as a folder while "a//b"
        // is refused.
        if (segment.empty() && end != name.size())
            return Refuse(why, "empty segment in name");
        if (end == name.size())
            break;
        start = end + 1;
    }
    return true;
}

std::string EntryNameWithSlashes(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}
