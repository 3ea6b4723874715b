/*
 * Looks up and reads the text files that extract wrote below base. find_file tries the asked
 * language, then its two-letter prefix, then each recorded language with that prefix. load_text
 * falls back to the default language given through set_language.
 */
#include "package/locale_files.h"

#include "package/files.h"
#include "package/package_log.h"
#include "package/package_names.h"

bool locale_files::find_file(const std::string& file, const std::string& lang, std::string& path) const
{
    // Nothing was extracted: never look for the files relative to the current folder.
    if (base.empty())
        return false;
    if (!IsSafeRelativePath(file) || !IsSafeName(lang))
        return false;
    std::string candidate = base + lang + "/" + file;
    if (file_exists(candidate)) {
        path = candidate;
        return true;
    }
    // The prefix and the recorded languages are checked as well: "..x" has the prefix "..".
    const std::string prefix = lang.substr(0, 2);
    candidate = base + prefix + "/" + file;
    if (IsSafeName(prefix) && file_exists(candidate)) {
        path = candidate;
        return true;
    }
    for (const std::string& recorded : languages) {
        if (recorded.substr(0, 2) != prefix || !IsSafeName(recorded))
            continue;
        candidate = base + recorded + "/" + file;
        if (file_exists(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

bool locale_files::load_text(const std::string& lang, const std::string& file, std::string& text) const
{
    std::string path;
    if (!lang.empty() && find_file(file, lang, path))
        return read_whole_file(path, text);
    // An empty lang, or one with no file, falls back to the default language; with no default set,
    // the text is not found.
    if (language.empty())
        return false;
    if (find_file(file, language, path) && read_whole_file(path, text))
        return true;
    return false;
}
