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
std::string text_of(const item_value& value)
{
    std::string text = as_text(value);
    std::string::size_type zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return store_text_to_utf8(text);
}

// A store text that names a file, a folder or an address path, up to its first zero byte, as its
// exact bytes: archive entry names are bytes too, and a path must name the same file on every
// road (decoding is for display only).
std::string path_of(const item_value& value)
{
    std::string text = as_text(value);
    std::string::size_type zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

bool flag_of(const item_value& value)
{
    return as_int(value) != 0;
}

// The folder the package library writes into, with a trailing "/". A driver path that was never
// set gives the current folder rather than the root.
std::string driver_folder()
{
    if (program_path().empty())
        return "./";
    return program_folder() + "/";
}

// Creates a folder; an existing folder is fine, an existing file of that name is not.
bool make_folder(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    int err = errno;
    struct stat st;
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    package_log("Cannot create the folder " + path + ": " + std::strerror(err == EEXIST ? ENOTDIR : err));
    return false;
}

// Writes bytes to a new file; a file that could not be written whole is removed again.
bool write_new_file(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen_regular(path, "wb");
    if (!f) {
        package_log("Cannot create the file " + path + ": " + std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, f);
        if (n == 0)
            break;
        done += n;
    }
    bool ok = done == bytes.size();
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        package_log("Cannot write the file " + path + ": " + std::strerror(errno));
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
    static package_image empty;
    empty.flag = false;
    return empty;
}

bool package_config::load_image(item_store& store, int32_t id)
{
    const item& element = store.get_item(package_item::images).get_item(id);
    if (element.child_count() == 0)
        return false;
    blob_ref ref = as_blob(element.get_value(1));
    if (ref.signed_size() < 0)
        return false;
    package_image image;
    image.flag = flag_of(element.get_value(2));
    if (ref.signed_size() > 0) {
        std::optional<std::string> bytes = store.read_blob(ref);
        if (bytes) {
            image.bytes = std::move(*bytes);
        } else {
            // Unreadable image data: the wizard keeps its built-in image.
            package_log("The package's image " + std::to_string(id) + " cannot be read.");
            image.flag = false;
        }
    }
    images[id] = std::move(image);
    return true;
}

void package_config::load_images(item_store& store)
{
    load_image(store, 1);
    load_image(store, 2);
}

void package_config::load_file_pair(item_store& store, const item& name_item, const item& content_item,
                                    package_file& out)
{
    blob_ref ref = as_blob(content_item.value);
    if (ref.signed_size() > 0) {
        std::optional<std::string> bytes = store.read_blob(ref);
        if (bytes)
            out.content = std::move(*bytes);
        else
            package_log("The content of the package file " + quoted_name(text_of(name_item.value)) +
                        " cannot be read.");
    }
    out.name = path_of(name_item.value);
}

void package_config::load_file_node(item_store& store, const item& node, package_file& out)
{
    load_file_pair(store, node.get_item(2), node.get_item(1), out);
}

bool package_config::install_plugin(item_store& store, const std::string& plugins_folder, const item& element)
{
    const std::string folder_name = path_of(element.get_value(1));
    if (!is_safe_name(folder_name)) {
        package_log("Plug-in skipped: unsafe folder name " + quoted_name(folder_name) + ".");
        return false;
    }
    const std::string folder = plugins_folder + "/" + folder_name;
    if (!make_folder(folder))
        return false;
    bool ok = true;
    const item& files = element.get_item(2);
    for (size_t i = 0; i < files.child_count(); ++i) {
        const item& file = files.get_item(static_cast<int32_t>(i));
        const std::string name = path_of(file.get_value(0));
        if (!is_safe_name(name)) {
            package_log("Plug-in file skipped: unsafe name " + quoted_name(name) + " in " + folder_name + ".");
            ok = false;
            continue;
        }
        const std::string path = folder + "/" + name;
        std::string bytes;
        blob_ref ref = as_blob(file.value);
        if (ref.signed_size() > 0) {
            std::optional<std::string> data = store.read_blob(ref);
            if (!data) {
                package_log("Plug-in file skipped: the content of " + path + " cannot be read.");
                ok = false;
                continue;
            }
            bytes = std::move(*data);
        }
        if (!write_new_file(path, bytes)) {
            ok = false;
            continue;
        }
        if (is_plugin_library_name(name)) {
            std::string error;
            if (!load_plugin_library(path, error))
                package_log("Plug-in " + path + " did not load: " + error);
        }
    }
    return ok;
}

bool package_config::install_plugins(item_store& store)
{
    const std::string plugins = driver_folder() + "Plugins";
    if (!make_folder(plugins))
        return false;
    const item& list = store.get_item(package_item::plugins);
    for (size_t i = 0; i < list.child_count(); ++i)
        install_plugin(store, plugins, list.get_item(static_cast<int32_t>(i)));
    return true;
}

void package_config::write_catalogs(item_store& store)
{
    const std::string locale = driver_folder() + "locale";
    make_folder(locale);
    const item& list = store.get_item(package_item::catalogs);
    for (size_t i = 0; i < list.child_count(); ++i) {
        const item& element = list.get_item(static_cast<int32_t>(i));
        blob_ref ref = as_blob(element.get_value(1));
        if (ref.signed_size() <= 0)
            continue;
        const std::string language = text_of(element.get_value(2));
        if (!is_safe_name(language)) {
            package_log("Message catalog skipped: unsafe language name " + quoted_name(language) + ".");
            continue;
        }
        catalog_languages.push_back(language);
        const std::string folder = locale + "/" + language + "/LC_MESSAGES";
        if (!make_folder(locale + "/" + language) || !make_folder(folder))
            continue;
        std::optional<std::string> bytes = store.read_blob(ref);
        if (!bytes) {
            package_log("Message catalog for " + language + " cannot be read.");
            continue;
        }
        write_new_file(folder + "/driver.mo", *bytes);
    }
}

void package_config::load_manual_permissions(item_store& store)
{
    const item& paths = store.get_item(package_item::manual_permission_paths);
    const item& perms = store.get_item(package_item::manual_permission_texts);
    for (size_t i = 0; i < paths.child_count(); ++i) {
        auto id = static_cast<int32_t>(i);
        manual_permissions.emplace_back(path_of(paths.get_value(id)), text_of(perms.get_value(id)));
    }
}

void package_config::load_config_file_lists(item_store& store)
{
    const item& paths = store.get_item(package_item::config_files);
    for (size_t i = 0; i < paths.child_count(); ++i)
        config_files.emplace_back(path_of(paths.get_value(static_cast<int32_t>(i))), std::string());
    const item& digests = store.get_item(package_item::config_file_digests);
    for (size_t i = 0; i < digests.child_count(); ++i)
        config_file_digests.push_back(text_of(digests.get_value(static_cast<int32_t>(i))));
    const item& perms = store.get_item(package_item::config_file_perms);
    for (size_t i = 0; i < perms.child_count(); ++i)
        config_file_perms.push_back(text_of(perms.get_value(static_cast<int32_t>(i))));
}

bool package_config::load(locale_files& locales)
{
    using namespace package_item;
    item_store store;
    store.open(unpack_path);

    load_images(store);
    package_name = text_of(store.get_value(package_item::package_name));
    product_version = text_of(store.get_value(package_item::product_version));
    vantrel_version = text_of(store.get_value(package_item::vantrel_version));
    launch_page = path_of(store.get_value(package_item::launch_page));
    help_url = text_of(store.get_value(package_item::help_url));
    arch_pack_folder_name = path_of(store.get_value(package_item::arch_pack_folder_name));
    load_file_pair(store, store.get_item(license_name), store.get_item(license_content), license_file);
    load_file_pair(store, store.get_item(readme_name), store.get_item(readme_content), readme_file);
    load_file_pair(store, store.get_item(intro_name), store.get_item(intro_content), intro_file);
    if (intro_file.name.find("http://") == std::string::npos)
        intro_is_external = flag_of(store.get_value(package_item::intro_is_external));
    else
        intro_is_external = true;
    load_file_node(store, store.get_item(package_item::helper_script), helper_script);
    load_file_node(store, store.get_item(package_item::encoded_test_script), encoded_test_script);
    load_file_node(store, store.get_item(package_item::config_script), config_script);
    load_file_node(store, store.get_item(package_item::untar_helper), untar_helper);
    package_id = as_int(store.get_value(package_item::package_id));
    item_count = as_int(store.get_value(package_item::item_count));
    total_bytes = as_int(store.get_value(package_item::total_bytes));
    encoded_files = flag_of(store.get_value(package_item::encoded_files));
    all_binary = flag_of(store.get_value(package_item::all_binary));
    upload_as_archive = flag_of(store.get_value(package_item::upload_as_archive));
    post_install_interactive = flag_of(store.get_value(package_item::post_install_interactive));
    enable_perms_warning = flag_of(store.get_value(package_item::enable_perms_warning));
    use_server_perms = flag_of(store.get_value(package_item::use_server_perms));
    run_script_after_save = flag_of(store.get_value(package_item::run_script_after_save));
    relay_loaders_via_client = flag_of(store.get_value(package_item::relay_loaders_via_client));
    folder_name_changeable = flag_of(store.get_value(package_item::folder_name_changeable));
    local_install_allowed = flag_of(store.get_value(package_item::local_install_allowed));
    hide_image_captions = flag_of(store.get_value(package_item::hide_image_captions));
    mailer_url = kMailerUrl;
    manufacturer_email = text_of(store.get_value(package_item::manufacturer_email));
    post_install_script = path_of(store.get_value(package_item::post_install_script));

    // A "Plugins" folder that cannot be made is reported by the result, but the catalogs, the
    // language and the lists after it are read all the same.
    const bool plugins_ok = install_plugins(store);

    catalog_languages.clear();
    write_catalogs(store);
    default_language = text_of(store.get_value(package_item::default_language));
    locales.set_language(default_language);
    manual_permissions.clear();
    load_manual_permissions(store);
    chmod_in_one_pass = flag_of(store.get_value(package_item::chmod_in_one_pass));
    config_files.clear();
    config_file_digests.clear();
    config_file_perms.clear();
    load_config_file_lists(store);
    store.close();
    return plugins_ok;
}
