// The package's per-language copies of its text files (licence, readme, intro), carried in the
// locale-files section and extracted beside the driver into "locale-files/<language>/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class locale_files {
public:
    locale_files() = default;

    // Extracts the section [offset, offset + length) of the installation executable (a tar
    // archive, plain or gzip-compressed) below folder and records the languages (the folder
    // entries "locale-files/<language>/") in archive order.
    // Only entries below "locale-files/" whose every name component is safe are written; the
    // others are skipped and logged. A file that cannot be written (or not whole) is logged,
    // removed and skipped, and extraction goes on with the next entry; a damaged section ends
    // the extraction at the damage (logged). False only when the section cannot be opened or
    // another tar archive is open: the caller loads the package only after a true result, so a
    // single bad copy of a text must not cost the whole package.
    bool extract(const std::string& installer_path, int64_t offset, int64_t length, const std::string& folder);

    void set_language(const std::string& lang) { language = lang; }

    // The extracted file for the language: base + language, then its two-letter prefix, then
    // every recorded language with that prefix. False before extraction or for unsafe names.
    bool find_file(const std::string& file, const std::string& lang, std::string& path) const;
    // The content of the file for the language, else for the current language.
    bool load_text(const std::string& lang, const std::string& file, std::string& text) const;

    std::string base;                    // folder + "locale-files/", empty until extract
    std::string language;                // the package's default language
    std::vector<std::string> languages;  // language folders found, in archive order
};
