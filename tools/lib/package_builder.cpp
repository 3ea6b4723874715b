/*
 * Builds a package installer from a package description. The application folder becomes sorted
 * entries that are packed as zip, tar or tar.gz; an optional locale folder becomes a tar.gz; the
 * description's items are written to a configuration item store in a temporary file. BuildPackage
 * reads that store back, zlib-compresses it and passes all sections to BuildInstaller.
 * CStoreWriter keeps only the first error met, so WritePackageStore can add every item without
 * checking each step and tests once at the end.
 */
#include "tools/lib/package_builder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

#include "package/files.h"
#include "package/item_store.h"
#include "package/entry_names.h"
#include "package/md5.h"
#include "package/package_names.h"
#include "package/package_config.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/mo_catalog.h"
#include "tools/lib/ustar_writer.h"
#include "tools/lib/zip_writer.h"

namespace fs = std::filesystem;

namespace {
std::string BaseName(const std::string& path)
{
    // Only '/' counts as a separator; a path without one is returned whole, and a path ending in
    // '/' gives an empty string.
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t PermBits(const fs::path& p, uint32_t fallback)
{
    struct stat st;
    // stat follows symbolic links; if it fails, the caller's default mode is used.
    if (stat(p.c_str(), &st) != 0)
        return fallback;
    // Keeps only the read, write and execute bits of owner, group and others.
    return st.st_mode & 0777;
}

// Entries of every folder and file below root, named prefix + relative path, in name order.
bool CollectTree(const fs::path& root, const std::string& prefix, std::vector<CPackageEntry>& entries,
                  std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        error = "not a folder: " + root.string();
        return false;
    }
    std::vector<fs::path> paths;
    // Listing stops at the first error, and all paths are gathered before any file is read.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        paths.push_back(it->path());
    if (ec) {
        error = "cannot read " + root.string() + ": " + ec.message();
        return false;
    }
    std::vector<CPackageEntry> found;
    for (const fs::path& p : paths) {
        CPackageEntry e;
        // generic_string uses '/' separators, so entry names look the same on every platform.
        std::string rel = fs::relative(p, root, ec).generic_string();
        if (ec) {
            error = "cannot name " + p.string();
            return false;
        }
        if (fs::is_directory(p, ec)) {
            // Folder entries get a trailing '/' and no data.
            e.name = prefix + rel + "/";
            e.mode = PermBits(p, 0755);
        } else if (fs::is_regular_file(p, ec)) {
            e.name = prefix + rel;
            e.mode = PermBits(p, 0644);
            if (!ReadFileBytes(p.string(), e.data)) {
                error = "cannot read " + p.string();
                return false;
            }
        } else {
            // Anything else, such as a broken symbolic link, fails the whole collection.
            error = "neither a file nor a folder: " + p.string();
            return false;
        }
        std::string why;
        // Every name is checked here, before anything is packed.
        if (!IsSafeEntryName(e.name, &why)) {
            error = "the driver would refuse the entry " + QuotedName(e.name) + ": " + why;
            return false;
        }
        found.push_back(std::move(e));
    }
    // Sorting by full name puts "a.txt" before "a/" because '.' sorts below '/'; only the new
    // entries are sorted, so entries already in the vector stay first.
    std::sort(found.begin(), found.end(),
              [](const CPackageEntry& a, const CPackageEntry& b) { return a.name < b.name; });
    entries.insert(entries.end(), found.begin(), found.end());
    return true;
}

// Writes the configuration store's items one by one; the first failure stops it.
class CStoreWriter {
public:
    // Holds references, so the description and the store must outlive the writer.
    CStoreWriter(const CPackageDescription& d, item_store& store) : d(d), store(store) {}

    bool Ok() const { return error.empty(); }
    const std::string& Error() const { return error; }

    // Once an error is recorded, nothing more is read and empty bytes are returned; later items
    // are still built but carry no content.
    std::string Read(const std::string& path)
    {
        std::string bytes;
        if (Ok() && !ReadFileBytes(d.Resolve(path), bytes))
            error = "cannot read " + d.Resolve(path);
        return bytes;
    }

    // Blobs are zlib-encoded unless told otherwise; after an error a default blob_ref is returned.
    blob_ref Blob(const std::string& bytes, int32_t encoding = blob_ref::kZlib)
    {
        blob_ref ref;
        if (Ok() && !store.WriteBlob(bytes, encoding, ref))
            error = "cannot write a blob of the store";
        return ref;
    }

    // Text and Number add items even after an error, since only Read and Blob check Ok.
    void Text(int32_t id, const std::string& value) { store.add_item(item(id, item_value::OfText(value))); }
    void Number(int32_t id, int32_t value) { store.add_item(item(id, item_value::OfInt32(value))); }

    // A name item and a content item (licence, readme, intro).
    void FilePair(int32_t name_id, int32_t content_id, const std::string& path, const std::string& name_override)
    {
        // Writes nothing when neither a path nor a name is given; a name alone, as intro_url
        // supplies, gives a name item with no content item.
        if (path.empty() && name_override.empty())
            return;
        Text(name_id, name_override.empty() ? BaseName(path) : name_override);
        if (!path.empty())
            store.add_item(item(content_id, item_value::OfBlob(Blob(Read(path)))));
    }

    // A file node: child 1 the content, child 2 the name.
    void FileNode(int32_t id, const std::string& path)
    {
        if (path.empty())
            return;
        item node(id);
        node.add_child(item(1, item_value::OfBlob(Blob(Read(path)))));
        node.add_child(item(2, item_value::OfText(BaseName(path))));
        store.add_item(node);
    }

    void TextList(int32_t id, const std::vector<std::string>& values)
    {
        item list(id);
        for (size_t i = 0; i < values.size(); ++i)
            list.add_child(item(static_cast<int32_t>(i), item_value::OfText(values[i])));
        store.add_item(list);
    }

    // Later failures never replace the first recorded reason.
    void Fail(const std::string& why)
    {
        if (Ok())
            error = why;
    }

private:
    const CPackageDescription& d;
    item_store& store;
    std::string error;
};
}  // namespace

bool CollectApplication(const std::string& app_folder, const std::string& top_folder,
                         std::vector<CPackageEntry>& entries, int32_t& file_count, int32_t& total_bytes,
                         std::string& error)
{
    entries.clear();
    // The top folder entry goes first; the sorted application entries follow it, each named below
    // it.
    entries.push_back({top_folder + "/", 0755, ""});
    if (!CollectTree(app_folder, top_folder + "/", entries, error))
        return false;
    // Only files are counted; the byte total is summed in 64 bits so it can be tested against the
    // 32-bit limit before narrowing.
    int64_t count = 0, bytes = 0;
    for (const CPackageEntry& e : entries)
        if (!e.IsFolder()) {
            ++count;
            bytes += static_cast<int64_t>(e.data.size());
        }
    if (bytes > std::numeric_limits<int32_t>::max()) {
        error = "the application is larger than 2 GiB";
        return false;
    }
    file_count = static_cast<int32_t>(count);
    total_bytes = static_cast<int32_t>(bytes);
    return true;
}

bool WritePackageStore(const CPackageDescription& d, int32_t item_count, int32_t total_bytes,
                         const std::string& store_path, std::string& error)
{
    using namespace package_item;
    // Names the driver would skip are refused here, so that no package loses them unnoticed.
    for (const auto& [folder, file] : d.plugin_files)
        if (!IsSafeName(folder) || !IsSafeName(BaseName(file))) {
            error = "unsafe plug-in folder or file name: " + QuotedName(folder) + " " + QuotedName(file);
            return false;
        }
    for (const auto& [language, file] : d.catalogs)
        if (!IsSafeName(language)) {
            error = "unsafe catalog language: " + QuotedName(language);
            return false;
        }
    // If the store cannot be created, the function returns before any item is written.
    item_store store(nullptr, item_store::kCreateMode);
    if (!store.Create(store_path)) {
        error = "cannot create " + store_path;
        return false;
    }
    CStoreWriter w(d, store);

    for (const CPackageDescription::CImage& img : d.images) {
        item element(img.id);
        // Image data is stored without compression (kStored); child 2 records the flag as 1 or 0.
        element.add_child(item(1, item_value::OfBlob(w.Blob(w.Read(img.file), blob_ref::kStored))));
        element.add_child(item(2, item_value::OfInt32(img.flag ? 1 : 0)));
        store.FindItem(images)->add_child(element);
    }
    w.Text(package_name, d.name);
    w.Text(product_version, d.product_version);
    w.Text(vantrel_version, d.vantrel_version);
    w.Text(launch_page, d.launch_page);
    w.Text(help_url, d.help_url);
    w.Text(arch_pack_folder_name, d.folder_name);
    w.FilePair(kLicenseName, kLicenseContent, d.license, "");
    w.FilePair(kReadmeName, kReadmeContent, d.readme, "");
    w.FilePair(kIntroName, kIntroContent, d.intro, d.intro_url);
    w.FileNode(helper_script, d.helper_script);
    w.FileNode(encoded_test_script, d.encoded_test_script);
    w.FileNode(config_script, d.config_script);
    w.FileNode(untar_helper, d.untar_helper);
    w.Number(package_id, d.package_id);
    w.Number(package_item::item_count, item_count);
    w.Number(package_item::total_bytes, total_bytes);
    // A copy is used so local_install_allowed defaults to true; emplace does not overwrite a value
    // the description already sets.
    std::map<std::string, bool> flags = d.flags;
    flags.emplace("local_install_allowed", true);
    for (const auto& [key, value] : flags)
        store.add_item(item(PackageFlagItems().at(key), item_value::OfInt8(value ? 1 : 0)));
    w.Text(manufacturer_email, d.manufacturer_email);
    w.Text(post_install_script, d.post_install_script);

    // Plug-ins: one element per folder, in the order the folders first appear.
    item plugin_list(kPlugins);
    // Plug-in files are grouped by folder in order of first appearance: (a, x), (b, y), (a, z)
    // give element 0 for a with files x and z numbered 0 and 1, and element 1 for b.
    std::vector<std::string> folders;
    for (const auto& [folder, file] : d.plugin_files)
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    for (size_t i = 0; i < folders.size(); ++i) {
        item element(static_cast<int32_t>(i));
        element.add_child(item(1, item_value::OfText(folders[i])));
        item files(2);
        int32_t j = 0;
        for (const auto& [folder, file] : d.plugin_files) {
            if (folder != folders[i])
                continue;
            // Each file item holds the content blob, with child 0 holding its base name.
            item f(j++, item_value::OfBlob(w.Blob(w.Read(file))));
            f.add_child(item(0, item_value::OfText(BaseName(file))));
            files.add_child(f);
        }
        element.add_child(files);
        plugin_list.add_child(element);
    }
    store.add_item(plugin_list);

    item catalog_list(kCatalogs);
    for (size_t i = 0; i < d.catalogs.size(); ++i) {
        const auto& [language, file] = d.catalogs[i];
        std::string bytes = w.Read(file);
        // Files ending in ".po" are compiled to .mo bytes; all others are stored as read. After a
        // parse failure WriteMo still runs on the partial map, but the whole store is discarded at
        // the end.
        if (file.size() > 3 && file.compare(file.size() - 3, 3, ".po") == 0) {
            MessageMap messages;
            std::string why;
            if (!ParsePo(bytes, messages, why))
                w.Fail(d.Resolve(file) + ": " + why);
            bytes = WriteMo(messages);
        }
        item element(static_cast<int32_t>(i));
        element.add_child(item(1, item_value::OfBlob(w.Blob(bytes))));
        element.add_child(item(2, item_value::OfText(language)));
        catalog_list.add_child(element);
    }
    store.add_item(catalog_list);
    w.Text(default_language, d.default_language);

    // Paths and permission texts go into two lists whose matching indexes form each pair.
    std::vector<std::string> perm_paths, perm_texts;
    for (const auto& [path, perms] : d.manual_permissions) {
        perm_paths.push_back(path);
        perm_texts.push_back(perms);
    }
    w.TextList(kManualPermissionPaths, perm_paths);
    w.TextList(kManualPermissionTexts, perm_texts);

    std::vector<std::string> paths, digests, perms;
    for (const CPackageDescription::CConfigFile& c : d.config_files) {
        std::string content;
        std::string full = d.Resolve(d.application) + "/" + c.path;
        // Digests are taken of the files inside the application folder; if one is missing, the
        // error is recorded and an empty string is hashed in its place.
        if (!ReadFileBytes(full, content))
            w.Fail("configuration file not in the application: " + full);
        paths.push_back(c.path);
        digests.push_back(Md5Hex(content.data(), content.size()));
        perms.push_back(c.perms);
    }
    w.TextList(config_files, paths);
    w.TextList(config_file_digests, digests);
    w.TextList(config_file_perms, perms);

    // On any recorded error the store is still finished and then deleted, so no partial store file
    // is left.
    if (!w.Ok()) {
        error = w.Error();
        store.Finish();
        std::remove(store_path.c_str());
        return false;
    }
    if (!store.Finish()) {
        error = "cannot write the store " + store_path;
        return false;
    }
    return true;
}

bool WritePackageArchive(const std::vector<CPackageEntry>& entries, const std::string& format,
                           std::string& bytes, std::string& error)
{
    if (format == "zip") {
        std::vector<CZipMember> members;
        for (const CPackageEntry& e : entries) {
            CZipMember m = e.IsFolder() ? ZipFolder(e.name) : ZipFile(e.name, e.data);
            // The mode joins the type bits (040000 for a folder, 0100000 for a regular file) with
            // the permission bits; a 0644 file gets 0100644.
            m.unix_mode = (e.IsFolder() ? 040000u : 0100000u) | (e.mode & 0777);
            members.push_back(std::move(m));
        }
        bytes = ZipArchiveBytes(members);
        return true;
    }
    if (format != "tar" && format != "tar.gz") {
        error = "unknown archive format " + format;
        return false;
    }
    CUstarWriter tar;
    for (const CPackageEntry& e : entries) {
        if (e.IsFolder())
            tar.AddFolder(e.name, e.mode & 0777);
        else
            tar.AddFile(e.name, e.data, e.mode & 0777);
    }
    // For tar.gz the finished tar stream is gzip-compressed as a whole.
    bytes = format == "tar" ? tar.Finish() : GzipCompress(tar.Finish());
    return true;
}

bool MakeLocaleSection(const CPackageDescription& d, std::string& bytes, std::string& error)
{
    bytes.clear();
    // Without locale files the locale section stays empty.
    if (d.locale_files.empty())
        return true;
    std::vector<CPackageEntry> entries;
    // The locale tree sits below a fixed "locale-files/" folder whatever its source folder is
    // called.
    entries.push_back({"locale-files/", 0755, ""});
    if (!CollectTree(d.Resolve(d.locale_files), "locale-files/", entries, error))
        return false;
    return WritePackageArchive(entries, "tar.gz", bytes, error);
}

bool BuildPackage(const CPackageDescription& d, const std::string& out_path, const std::string& stub,
                   std::string& error)
{
    // The top folder is the description's folder_name or, if that is empty, the base name of the
    // application path.
    std::string top = d.folder_name.empty() ? BaseName(d.Resolve(d.application)) : d.folder_name;
    if (d.application.empty()) {
        error = "the description names no application folder";
        return false;
    }
    std::vector<CPackageEntry> entries;
    int32_t count = 0, total = 0;
    if (!CollectApplication(d.Resolve(d.application), top, entries, count, total, error))
        return false;
    CInstallerParts parts;
    parts.stub = stub;
    if (!WritePackageArchive(entries, d.archive, parts.archive, error))
        return false;
    if (!MakeLocaleSection(d, parts.locale, error))
        return false;
    // The store is staged next to the output and removed after it is read back, whether or not
    // that read succeeds.
    const std::string store_path = out_path + ".store.tmp";
    if (!WritePackageStore(d, count, total, store_path, error))
        return false;
    std::string store_bytes;
    bool read_ok = ReadFileBytes(store_path, store_bytes);
    std::remove(store_path.c_str());
    if (!read_ok) {
        error = "cannot read back " + store_path;
        return false;
    }
    // The store is compressed at the default level 9 before it becomes the configuration section.
    parts.config_section = ZlibCompress(store_bytes);
    if (!WriteBytes(out_path, BuildInstaller(parts))) {
        error = "cannot write " + out_path;
        return false;
    }
    return true;
}
