/*
 * Validates names from the package one component at a time and formats them for log lines;
 * IsSafeRelativePath splits on "/" and applies IsSafeName to each part.
 */
#include "package/package_names.h"

#include "package/archive.h"

bool IsSafeName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool IsSafeRelativePath(const std::string& path)
{
    if (path.empty())
        return false;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type slash = path.find('/', start);
        // An empty part from a leading, trailing or doubled "/" fails IsSafeName, so "a//b" and
        // "/a" are refused.
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsSafeName(part))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string QuotedName(const std::string& name)
{
    const size_t k_max = 200;
    // The cut is made on the raw name, at 200 bytes, before escaping.
    std::string shown = EscapedName(name.substr(0, k_max));
    if (name.size() > k_max)
        shown += "...";
    return "\"" + shown + "\"";
}
