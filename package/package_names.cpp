#include "package/package_names.h"

#include "package/archive.h"

bool is_safe_name(const std::string& name)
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

bool is_safe_relative_path(const std::string& path)
{
    if (path.empty())
        return false;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!is_safe_name(part))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string quoted_name(const std::string& name)
{
    const size_t kMax = 200;
    std::string shown = printable_name(name.substr(0, kMax));
    if (name.size() > kMax)
        shown += "...";
    return "\"" + shown + "\"";
}
