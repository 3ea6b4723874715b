// The package builder: from a package description (package_description.h) it makes a complete
// installation executable: the configuration store with every item the driver reads, the
// application archive (tar.gz or zip) below the package's top folder, and the locale-files
// section (a gzip-compressed ustar archive below "locale-files/").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/package_description.h"

// One entry of an archive the builder writes.
struct CPackageEntry {
    std::string name;  // folders end with "/"
    uint32_t mode = 0644;
    std::string data;  // empty for folders
    bool IsFolder() const { return !name.empty() && name.back() == '/'; }
};

// The application's entries below top_folder ("top/", then folders and files in name order),
// with the number of files and their total size.
bool CollectApplication(const std::string& app_folder, const std::string& top_folder,
                         std::vector<CPackageEntry>& entries, int32_t& file_count, int32_t& total_bytes,
                         std::string& error);

// Writes the configuration store of the description to store_path.
bool WritePackageStore(const CPackageDescription& d, int32_t item_count, int32_t total_bytes,
                         const std::string& store_path, std::string& error);

// Bytes of a tar.gz ("tar.gz"), plain ustar ("tar") or zip ("zip") archive of the entries.
bool WritePackageArchive(const std::vector<CPackageEntry>& entries, const std::string& format,
                           std::string& bytes, std::string& error);

// The locale-files section of the description's locale folder (empty when it names none).
bool MakeLocaleSection(const CPackageDescription& d, std::string& bytes, std::string& error);

// The whole installation executable, written to out_path. The stub bytes go before the sections.
bool BuildPackage(const CPackageDescription& d, const std::string& out_path, const std::string& stub,
                   std::string& error);
