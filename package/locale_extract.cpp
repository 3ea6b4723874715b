// Extraction of the locale-files section (kept apart from the lookups, which need no archive).
#include "package/locale_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "package/files.h"
#include "package/package_log.h"
#include "package/package_names.h"
#include "package/tgz_archive.h"

namespace {
// sizeof kPrefix - 1 is the prefix length without the closing zero byte, which is 13 for
// "locale-files/".
const char kPrefix[] = "locale-files/";

// Copies the entry's stream into a new file; a file that cannot be written whole is removed, so
// that a cut copy never stands in for the packaged text.
bool CopyEntry(archive_stream* stream, const archive_entry& entry, const std::string& path)
{
    FILE* f = FopenRegular(path, "wb");
    if (!f) {
        PackageLog("Locale file not written: cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    char buffer[8192];
    int64_t copied = 0;
    bool ok = true;
    while (stream) {
        size_t n = stream->read(buffer, sizeof buffer);
        if (n == 0)
            break;
        if (std::fwrite(buffer, 1, n, f) != n) {
            ok = false;
            break;
        }
        copied += static_cast<int64_t>(n);
    }
    // fclose flushes buffered output, so a failed write can first show up here.
    if (std::fclose(f) != 0)
        ok = false;
    // The copy counts only when every chunk was written, the file closed cleanly, the byte total
    // equals the entry's recorded size and the stream reports no failure. A null stream skips the
    // loop and fails here too.
    if (!ok || copied != entry.size || !stream || stream->Failed()) {
        PackageLog("Locale file not written whole: " + path);
        std::remove(path.c_str());
        return false;
    }
    return true;
}
}  // namespace

bool locale_files::extract(const std::string& installer_path, int64_t offset, int64_t length,
                           const std::string& folder)
{
    tgz_archive archive;
    if (!archive.OpenSection(installer_path, offset, length))
        return false;
    // Joins folder and prefix with one slash: "out" and "out/" both give "out/". An empty folder
    // stays empty, so base becomes the relative "locale-files/".
    const std::string root = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    base = root + kPrefix;
    mkdir(base.c_str(), 0755);

    archive_entry entry;
    while (archive.Next(entry)) {
        const std::string name = entry.name;
        if (!IsFileOrFolder(entry)) {
            PackageLog("Locale entry skipped: " + QuotedName(name) + " is a link or special entry.");
            continue;
        }
        const bool is_folder = (!name.empty() && name.back() == '/') || entry.mode_text[0] == 'd';
        std::string rest;
        // Example: "locale-files/de/readme.txt" leaves rest "de/readme.txt", while "locale-files"
        // without its slash matches the second test with an empty rest.
        if (name.compare(0, sizeof kPrefix - 1, kPrefix) == 0)
            rest = name.substr(sizeof kPrefix - 1);
        else if (name + "/" == kPrefix)
            rest = "";
        else {
            PackageLog("Locale entry skipped: " + QuotedName(name) + " is not below locale-files/.");
            continue;
        }
        if (!rest.empty() && rest.back() == '/')
            rest.pop_back();
        if (rest.empty())
            continue;  // the folder locale-files/ itself
        if (!IsSafeRelativePath(rest)) {
            PackageLog("Locale entry skipped: unsafe name " + QuotedName(name) + ".");
            continue;
        }
        const std::string target = base + rest + (is_folder ? "/" : "");
        if (!make_path(target, root)) {
            PackageLog("Locale entry skipped: cannot create the folders of " + target + ": " + std::strerror(errno));
            continue;
        }
        if (is_folder) {
            // Only top-level folders count as languages: "de/" is recorded and "de/img/" is not. A
            // language that appears only through file entries is never recorded.
            if (rest.find('/') == std::string::npos)
                languages.push_back(rest);
            continue;
        }
        // The result is not needed: a failed copy is already logged and removed, and the next
        // entry follows.
        CopyEntry(archive.GetEntryStream(), entry, target);
    }
    // A damaged section ends the Next loop early, yet the call still returns true, so the entries
    // written before the damage stay in use.
    if (archive.Failed())
        PackageLog("Locale files section damaged, extraction stopped: " + archive.Error());
    archive.Close();
    return true;
}
