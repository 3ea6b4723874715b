/*
 * Reads a package's settings from an item store opened at unpack_path and turns them into fields,
 * files on disk and a language choice. load drives the order: images, texts, licence, readme and
 * intro files, scripts, counts and flags, then plug-ins written into a Plugins folder beside the
 * driver, message catalogs under locale/<language>/LC_MESSAGES, the default language handed to
 * locale_files, and the permission and config-file lists. Display texts are decoded through
 * TextOf, while file and path names keep their bytes through PathOf. Only a failure to make the
 * Plugins folder makes load return false; other failures are logged and skipped.
 */
#include "package/package_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "package/files.h"
#include "package/item_store.h"
#include "package/locale_files.h"
#include "package/package_log.h"
#include "package/package_names.h"
#include "package/plugin_loader.h"
#include "package/text_encoding.h"

// The primary download host's default (engine/vendor_hosts.cpp); the error report itself goes
// through the vendor hosts in use.
const char* const kMailerUrl = "http://downloads-1.vendor.invalid/mailer.php";

namespace {
// A store text up to its first zero byte, as UTF-8 (see text_encoding.h).
std::string TextOf(const item_value& value)
{
    // Example: stored bytes "Setup\0junk" give "Setup", which is then converted to UTF-8.
    std::string text = as_text(value);
    std::string::size_type zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return StoreTextToUtf8(text);
}

// A store text that names a file, a folder or an address path, up to its first zero byte, as its
// exact bytes: archive entry names are bytes too, and a path must name the same file on every
// road (decoding is for display only).
std::string PathOf(const item_value& value)
{
    std::string text = as_text(value);
    std::string::size_type zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

bool FlagOf(const item_value& value)
{
    // Any nonzero integer counts as set.
    return as_int(value) != 0;
}

// The folder the package library writes into, with a trailing "/". A driver path that was never
// set gives the current folder rather than the root.
std::string driver_folder()
{
    // With an empty program path the folders made below become "./Plugins" and "./locale".
    if (program_path().empty())
        return "./";
    return program_folder() + "/";
}

// Creates a folder; an existing folder is fine, an existing file of that name is not.
bool MakeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    // errno is saved at once because the stat call below may overwrite it.
    int err = errno;
    struct stat st;
    // EEXIST alone is not enough, since a plain file of that name also gives it; that case is
    // reported as ENOTDIR instead.
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    PackageLog("Cannot create the folder " + path + ": " + std::strerror(err == EEXIST ? ENOTDIR : err));
    return false;
}

// Writes bytes to a new file; a file that could not be written whole is removed again.
bool WriteNewFile(const std::string& path, const std::string& bytes)
{
    FILE* f = FopenRegular(path, "wb");
    if (!f) {
        PackageLog("Cannot create the file " + path + ": " + std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // fwrite may write less than asked, so the loop resumes from done; a zero return ends it,
        // and the shortfall marks the write as failed.
        size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, f);
        if (n == 0)
            break;
        done += n;
    }
    bool ok = done == bytes.size();
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        PackageLog("Cannot write the file " + path + ": " + std::strerror(errno));
        // Removing the partial file keeps a cut copy from being taken for the full one.
        std::remove(path.c_str());
    }
    return ok;
}
}  // namespace

package_image& package_config::get_image(int32_t id)
{
    auto it = images.find(id);
    if (it != images.end())
        return it->second;
    // Unknown ids all get one shared static image, whose flag is reset to false on every call.
    static package_image empty;
    empty.flag = false;
    return empty;
}

bool package_config::load_image(item_store& store, int32_t id)
{
    const item& element = store.get_item(package_item::images).get_item(id);
    // An element with no children counts as absent and leaves no entry in images, so get_image
    // later returns the shared empty image.
    if (element.ChildCount() == 0)
        return false;
    blob_ref ref = as_blob(element.get_value(1));
    // A negative size rejects the element; size 0 stores an image with its flag but no bytes.
    if (ref.SignedSize() < 0)
        return false;
    package_image image;
    image.flag = FlagOf(element.get_value(2));
    if (ref.SignedSize() > 0) {
        std::optional<std::string> bytes = store.read_blob(ref);
        if (bytes) {
            image.bytes = std::move(*bytes);
        } else {
            // Unreadable image data: the wizard keeps its built-in image.
            PackageLog("The package's image " + std::to_string(id) + " cannot be read.");
            image.flag = false;
        }
    }
    // The image is stored even when its data was unreadable, so the id exists with flag false.
    images[id] = std::move(image);
    return true;
}

void package_config::load_images(item_store& store)
{
    // Only ids 1 and 2 are loaded; the results are ignored, so a missing image just leaves that id
    // unset.
    load_image(store, 1);
    load_image(store, 2);
}

void package_config::load_file_pair(item_store& store, const item& name_item, const item& content_item,
                                    package_file& out)
{
    blob_ref ref = as_blob(content_item.value);
    // An unreadable blob is logged and leaves out.content as it was, but the name is still set
    // below.
    if (ref.SignedSize() > 0) {
        std::optional<std::string> bytes = store.read_blob(ref);
        if (bytes)
            out.content = std::move(*bytes);
        else
            PackageLog("The content of the package file " + QuotedName(TextOf(name_item.value)) + " cannot be read.");
    }
    out.name = PathOf(name_item.value);
}

void package_config::load_file_node(item_store& store, const item& node, package_file& out)
{
    // In a file node, child 2 holds the name and child 1 the content, the reverse of
    // load_file_pair's argument order.
    load_file_pair(store, node.get_item(2), node.get_item(1), out);
}

bool package_config::install_plugin(item_store& store, const std::string& plugins_folder, const item& element)
{
    const std::string folder_name = PathOf(element.get_value(1));
    // A rejected folder name skips the whole plug-in with all its files.
    if (!IsSafeName(folder_name)) {
        PackageLog("Plug-in skipped: unsafe folder name " + QuotedName(folder_name) + ".");
        return false;
    }
    const std::string folder = plugins_folder + "/" + folder_name;
    if (!MakeFolder(folder))
        return false;
    // ok turns false on any skipped or unwritten file, but the loop goes on, so the plug-in's
    // other files are still written.
    bool ok = true;
    const item& files = element.get_item(2);
    for (size_t i = 0; i < files.ChildCount(); ++i) {
        const item& file = files.get_item(static_cast<int32_t>(i));
        const std::string name = PathOf(file.get_value(0));
        if (!IsSafeName(name)) {
            PackageLog("Plug-in file skipped: unsafe name " + QuotedName(name) + " in " + folder_name + ".");
            ok = false;
            continue;
        }
        const std::string path = folder + "/" + name;
        std::string bytes;
        // The file's bytes sit in its own value and its name in child 0; a size of 0 or less
        // writes an empty file.
        blob_ref ref = as_blob(file.value);
        if (ref.SignedSize() > 0) {
            std::optional<std::string> data = store.read_blob(ref);
            if (!data) {
                PackageLog("Plug-in file skipped: the content of " + path + " cannot be read.");
                ok = false;
                continue;
            }
            bytes = std::move(*data);
        }
        if (!WriteNewFile(path, bytes)) {
            ok = false;
            continue;
        }
        // A file is loaded as a library only if IsPluginLibraryName accepts it, and only after it
        // is written. A failed load is logged but does not clear ok.
        if (IsPluginLibraryName(name)) {
            std::string error;
            if (!LoadPluginLibrary(path, error))
                PackageLog("Plug-in " + path + " did not load: " + error);
        }
    }
    return ok;
}

bool package_config::install_plugins(item_store& store)
{
    // Plug-ins go into a Plugins folder inside the folder driver_folder gives.
    const std::string plugins = driver_folder() + "Plugins";
    if (!MakeFolder(plugins))
        return false;
    const item& list = store.get_item(package_item::kPlugins);
    // Each plug-in's own result is ignored; only the Plugins folder decides the return value.
    for (size_t i = 0; i < list.ChildCount(); ++i)
        install_plugin(store, plugins, list.get_item(static_cast<int32_t>(i)));
    return true;
}

void package_config::write_catalogs(item_store& store)
{
    const std::string locale = driver_folder() + "locale";
    // The result is ignored. If locale cannot be made, each per-language MakeFolder below fails
    // and skips its catalog.
    MakeFolder(locale);
    const item& list = store.get_item(package_item::kCatalogs);
    for (size_t i = 0; i < list.ChildCount(); ++i) {
        const item& element = list.get_item(static_cast<int32_t>(i));
        blob_ref ref = as_blob(element.get_value(1));
        // Elements without catalog data are skipped before their language is read, so they are
        // never recorded.
        if (ref.SignedSize() <= 0)
            continue;
        const std::string language = TextOf(element.get_value(2));
        if (!IsSafeName(language)) {
            PackageLog("Message catalog skipped: unsafe language name " + QuotedName(language) + ".");
            continue;
        }
        // The language is recorded before its folders and file are made, so catalog_languages can
        // list a language whose catalog was not written.
        catalog_languages.push_back(language);
        const std::string folder = locale + "/" + language + "/LC_MESSAGES";
        if (!MakeFolder(locale + "/" + language) || !MakeFolder(folder))
            continue;
        std::optional<std::string> bytes = store.read_blob(ref);
        if (!bytes) {
            PackageLog("Message catalog for " + language + " cannot be read.");
            continue;
        }
        // Each catalog becomes driver.mo in its language's LC_MESSAGES folder; WriteNewFile logs
        // and removes a failed write.
        WriteNewFile(folder + "/driver.mo", *bytes);
    }
}

void package_config::load_manual_permissions(item_store& store)
{
    const item& paths = store.get_item(package_item::kManualPermissionPaths);
    const item& perms = store.get_item(package_item::kManualPermissionTexts);
    for (size_t i = 0; i < paths.ChildCount(); ++i) {
        auto id = static_cast<int32_t>(i);
        // Paths and permission texts are paired by index, and only the paths list sets the count.
        manual_permissions.emplace_back(PathOf(paths.get_value(id)), TextOf(perms.get_value(id)));
    }
}

void package_config::load_config_file_lists(item_store& store)
{
    const item& paths = store.get_item(package_item::config_files);
    for (size_t i = 0; i < paths.ChildCount(); ++i)
        config_files.emplace_back(PathOf(paths.get_value(static_cast<int32_t>(i))), std::string());
    const item& digests = store.get_item(package_item::config_file_digests);
    for (size_t i = 0; i < digests.ChildCount(); ++i)
        config_file_digests.push_back(TextOf(digests.get_value(static_cast<int32_t>(i))));
    const item& perms = store.get_item(package_item::config_file_perms);
    for (size_t i = 0; i < perms.ChildCount(); ++i)
        config_file_perms.push_back(TextOf(perms.get_value(static_cast<int32_t>(i))));
}

bool package_config::load(locale_files& locales)
{
    using namespace package_item;
    item_store store;
    store.open(unpack_path);

    load_images(store);
    package_name = TextOf(store.get_value(package_item::package_name));
    product_version = TextOf(store.get_value(package_item::product_version));
    vantrel_version = TextOf(store.get_value(package_item::vantrel_version));
    launch_page = PathOf(store.get_value(package_item::launch_page));
    help_url = TextOf(store.get_value(package_item::help_url));
    arch_pack_folder_name = PathOf(store.get_value(package_item::arch_pack_folder_name));
    load_file_pair(store, store.get_item(kLicenseName), store.get_item(kLicenseContent), license_file);
    load_file_pair(store, store.get_item(kReadmeName), store.get_item(kReadmeContent), readme_file);
    load_file_pair(store, store.get_item(kIntroName), store.get_item(kIntroContent), intro_file);
    if (intro_file.name.find("http://") == std::string::npos)
        intro_is_external = FlagOf(store.get_value(package_item::intro_is_external));
    else
        intro_is_external = true;
    load_file_node(store, store.get_item(package_item::helper_script), helper_script);
    load_file_node(store, store.get_item(package_item::encoded_test_script), encoded_test_script);
    load_file_node(store, store.get_item(package_item::config_script), config_script);
    load_file_node(store, store.get_item(package_item::untar_helper), untar_helper);
    // These numbers are read straight as integers, with no zero-byte trimming or decoding.
    package_id = as_int(store.get_value(package_item::package_id));
    item_count = as_int(store.get_value(package_item::item_count));
    total_bytes = as_int(store.get_value(package_item::total_bytes));
    encoded_files = FlagOf(store.get_value(package_item::encoded_files));
    all_binary = FlagOf(store.get_value(package_item::all_binary));
    upload_as_archive = FlagOf(store.get_value(package_item::upload_as_archive));
    post_install_interactive = FlagOf(store.get_value(package_item::post_install_interactive));
    enable_perms_warning = FlagOf(store.get_value(package_item::enable_perms_warning));
    use_server_perms = FlagOf(store.get_value(package_item::use_server_perms));
    run_script_after_save = FlagOf(store.get_value(package_item::run_script_after_save));
    relay_loaders_via_client = FlagOf(store.get_value(package_item::relay_loaders_via_client));
    folder_name_changeable = FlagOf(store.get_value(package_item::folder_name_changeable));
    local_install_allowed = FlagOf(store.get_value(package_item::local_install_allowed));
    hide_image_captions = FlagOf(store.get_value(package_item::hide_image_captions));
    // The mailer address is the fixed kMailerUrl, not a value from the store.
    mailer_url = kMailerUrl;
    manufacturer_email = TextOf(store.get_value(package_item::manufacturer_email));
    post_install_script = PathOf(store.get_value(package_item::post_install_script));

    // A "Plugins" folder that cannot be made is reported by the result, but the catalogs, the
    // language and the lists after it are read all the same.
    const bool plugins_ok = install_plugins(store);

    // Each list is cleared right before it is refilled, so a second load does not append to
    // entries from the earlier package.
    catalog_languages.clear();
    write_catalogs(store);
    default_language = TextOf(store.get_value(package_item::default_language));
    // load_text in locale_files falls back to this language when the asked one has no file.
    locales.set_language(default_language);
    manual_permissions.clear();
    load_manual_permissions(store);
    chmod_in_one_pass = FlagOf(store.get_value(package_item::chmod_in_one_pass));
    config_files.clear();
    config_file_digests.clear();
    config_file_perms.clear();
    load_config_file_lists(store);
    // The store is closed only after every read, including the blob reads made while writing
    // plug-ins and catalogs.
    store.close();
    return plugins_ok;
}
