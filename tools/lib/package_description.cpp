/*
 * Turns the text of a package settings file into a CPackageDescription. ParsePackageDescription
 * reads it line by line, skipping blank lines and "#" lines, splits each line at its first "=" and
 * dispatches on the key. Plain texts go through a table of pointers into the result, package_id
 * and the flags are checked and converted, and the repeatable keys append to lists.
 * ReadPackageDescription loads the file and passes its folder along, so Resolve can later turn the
 * relative paths into full ones.
 */
#include "tools/lib/package_description.h"

#include <sstream>

#include "package/files.h"
#include "package/package_config.h"

namespace {
std::string Trim(const std::string& s)
{
    // Blanks, tabs and carriage returns all count as space, so lines from a file with CRLF endings
    // lose their trailing "\r".
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits "A B" at its first run of blanks: first word and the rest.
std::pair<std::string, std::string> SplitWord(const std::string& s)
{
    size_t sp = s.find_first_of(" \t");
    if (sp == std::string::npos)
        return {s, ""};
    // The rest is trimmed, so "1  yes  a b.png" gives "1" and "yes  a b.png"; only the first word
    // ends at a blank, and the later words may hold blanks.
    return {s.substr(0, sp), Trim(s.substr(sp))};
}

bool ParseFlag(const std::string& v, bool& out)
{
    // The value is compared in its to_lower form; anything other than the four true words and the
    // four false words returns false and leaves out untouched.
    std::string l = to_lower(v);
    if (l == "yes" || l == "true" || l == "1" || l == "on") {
        out = true;
        return true;
    }
    if (l == "no" || l == "false" || l == "0" || l == "off") {
        out = false;
        return true;
    }
    return false;
}
}  // namespace

std::string CPackageDescription::Resolve(const std::string& path) const
{
    // Empty paths, absolute paths and descriptions without a folder pass through unchanged;
    // otherwise folder "pkg" and path "app" give "pkg/app".
    if (path.empty() || path[0] == '/' || folder.empty())
        return path;
    return folder + "/" + path;
}

const std::map<std::string, int32_t>& PackageFlagItems()
{
    using namespace package_item;
    // Built once, on the first call; its keys are also the only names ParsePackageDescription
    // accepts as flags.
    static const std::map<std::string, int32_t> kItems = {
        {"encoded_files", encoded_files},
        {"all_binary", all_binary},
        {"upload_as_archive", upload_as_archive},
        {"post_install_interactive", post_install_interactive},
        {"enable_perms_warning", enable_perms_warning},
        {"use_server_perms", use_server_perms},
        {"run_script_after_save", run_script_after_save},
        {"relay_loaders_via_client", relay_loaders_via_client},
        {"folder_name_changeable", folder_name_changeable},
        {"local_install_allowed", local_install_allowed},
        {"hide_image_captions", hide_image_captions},
        {"chmod_in_one_pass", chmod_in_one_pass},
        {"intro_is_external", intro_is_external},
    };
    return kItems;
}

bool ParsePackageDescription(const std::string& text, const std::string& folder, CPackageDescription& d,
                             std::string& error)
{
    // Resetting first keeps values from an earlier parse into the same object from surviving.
    d = CPackageDescription();
    d.folder = folder;
    // Pointers into d let each text key be stored with one lookup; a repeated key overwrites the
    // earlier value.
    std::map<std::string, std::string*> texts = {
        {"name", &d.name},
        {"product_version", &d.product_version},
        {"vantrel_version", &d.vantrel_version},
        {"launch_page", &d.launch_page},
        {"help_url", &d.help_url},
        {"folder_name", &d.folder_name},
        {"manufacturer_email", &d.manufacturer_email},
        {"post_install_script", &d.post_install_script},
        {"default_language", &d.default_language},
        {"application", &d.application},
        {"archive", &d.archive},
        {"license", &d.license},
        {"readme", &d.readme},
        {"intro", &d.intro},
        {"intro_url", &d.intro_url},
        {"helper_script", &d.helper_script},
        {"encoded_test_script", &d.encoded_test_script},
        {"config_script", &d.config_script},
        {"untar_helper", &d.untar_helper},
        {"locale_files", &d.locale_files},
    };
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        // Only the first "=" splits the line, so a value may itself contain "=".
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            error = "line " + std::to_string(number) + ": expected key = value";
            return false;
        }
        std::string key = Trim(t.substr(0, eq)), value = Trim(t.substr(eq + 1));
        auto bad = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + key + ": " + why;
            return false;
        };
        if (auto it = texts.find(key); it != texts.end()) {
            *it->second = value;
        } else if (key == "package_id") {
            try {
                size_t used = 0;
                // stol throws on empty input and on values outside the range of long, and the used
                // check catches trailing text such as "12x"; both cases report "not a number".
                long v = std::stol(value, &used);
                if (used != value.size())
                    return bad("not a number");
                d.package_id = static_cast<int32_t>(v);
            } catch (...) {
                return bad("not a number");
            }
        } else if (PackageFlagItems().count(key)) {
            bool v;
            if (!ParseFlag(value, v))
                return bad("expected yes or no");
            // A repeated flag keeps its last value; flags that are not given stay absent from the
            // map.
            d.flags[key] = v;
        } else if (key == "image") {
            // "2 no logo.png" gives id 2, flag false and file "logo.png"; the file is the trimmed
            // rest, so it may contain blanks.
            auto [id, rest] = SplitWord(value);
            auto [flag, file] = SplitWord(rest);
            CPackageDescription::CImage img;
            if (id != "1" && id != "2")
                return bad("image id must be 1 or 2");
            if (!ParseFlag(flag, img.flag) || file.empty())
                return bad("expected ID FLAG FILE");
            img.id = id == "1" ? 1 : 2;
            img.file = file;
            d.images.push_back(img);
        } else if (key == "catalog" || key == "manual_permission" || key == "plugin") {
            auto [first, second] = SplitWord(value);
            if (first.empty() || second.empty())
                return bad("expected two values");
            // catalog and plugin pick their lists by name; any other key reaching this branch is
            // manual_permission.
            auto& list = key == "catalog" ? d.catalogs : key == "plugin" ? d.plugin_files : d.manual_permissions;
            list.emplace_back(first, second);
        } else if (key == "config_file") {
            auto [path, perms] = SplitWord(value);
            if (path.empty())
                return bad("expected PATH [PERMS]");
            // The permissions are optional and stay empty when only a path is given.
            d.config_files.push_back({path, perms});
        } else {
            return bad("unknown key");
        }
    }
    // Checked after all lines, so the last archive key wins; an absent key keeps the default
    // "tar.gz", and this error carries no line number.
    if (d.archive != "tar.gz" && d.archive != "zip") {
        error = "archive must be tar.gz or zip";
        return false;
    }
    return true;
}

bool ReadPackageDescription(const std::string& settings_path, CPackageDescription& out, std::string& error)
{
    std::string text;
    if (!ReadFileBytes(settings_path, text)) {
        error = "cannot read " + settings_path;
        return false;
    }
    // Relative paths in the settings are resolved against this folder later.
    std::string folder = dir_name(settings_path);
    return ParsePackageDescription(text, folder, out, error);
}
