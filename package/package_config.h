// The package's description and options, loaded once from the configuration store. Loading also
// writes the package's plug-ins (into "Plugins") and message catalogs (into
// "locale/<language>/LC_MESSAGES/driver.mo") beside the driver and loads the plug-ins.
//
// Texts read from the store are UTF-8: kept when valid, else read as Windows-1252 and converted
// (package/text_encoding.h). Texts that name files, folders or address paths (the archive's
// folder name, file and script names, configuration-file and permission paths, the launch page,
// plug-in names) keep their exact bytes instead, like the archive's entry names, so that a path
// names the same file everywhere; StoreTextToUtf8 decodes one for display. File contents are
// bytes as packaged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class item;
class item_store;
class locale_files;

struct package_file {
    std::string name;     // a file name, a path or an address: exact bytes
    std::string content;  // the default-language text or data, zero bytes included
};

struct package_image {
    bool flag = false;  // true: the wizard shows bytes (PNG) in place of its built-in image
    std::string bytes;
};

// Ids of the configuration store's items.
namespace package_item {
enum : int32_t {
    images = 1280,
    package_name = 1000,
    kLicenseContent = 1002,
    helper_script = 1004,
    encoded_test_script = 1005,
    config_script = 1009,
    encoded_files = 1011,
    all_binary = 1012,
    untar_helper = 1013,
    kReadmeContent = 1015,
    post_install_script = 1016,
    product_version = 1018,
    vantrel_version = 1019,
    post_install_interactive = 1023,
    launch_page = 1024,
    manufacturer_email = 1026,
    config_files = 1031,
    config_file_digests = 1032,
    package_id = 1033,
    config_file_perms = 1034,
    enable_perms_warning = 1051,
    kManualPermissionPaths = 1052,
    kManualPermissionTexts = 1053,
    total_bytes = 1054,
    item_count = 1055,
    upload_as_archive = 1056,
    use_server_perms = 1057,
    chmod_in_one_pass = 1060,
    kCatalogs = 1061,
    kIntroContent = 1062,
    kIntroName = 1063,
    intro_is_external = 1064,
    folder_name_changeable = 1065,
    hide_image_captions = 1066,
    kPlugins = 1067,
    default_language = 1070,
    kReadmeName = 1080,
    kLicenseName = 1081,
    local_install_allowed = 1090,
    run_script_after_save = 1091,
    help_url = 1092,
    arch_pack_folder_name = 1093,
    relay_loaders_via_client = 1094,
};
}

// The address of the vendor's error-report script.
extern const char* const kMailerUrl;

class package_config {
public:
    package_config() = default;

    // Reads every item of the store at unpack_path. False when the "Plugins" folder could not be
    // created; the catalogs, the default language and the lists are read all the same.
    bool load(locale_files& locales);

    std::string get_package_name() const { return package_name; }
    std::string get_product_version() const { return product_version; }
    std::string get_vantrel_version() const { return vantrel_version; }
    std::string get_arch_pack_folder_name() const { return arch_pack_folder_name; }
    std::string get_launch_page() const { return launch_page; }
    std::string get_post_install_script() const { return post_install_script; }
    std::string get_default_language() const { return default_language; }
    std::string get_unpack_path() const { return unpack_path; }

    // The image for id, or a shared empty entry whose flag is false.
    package_image& get_image(int32_t id);

    // Steps of load.
    void load_images(item_store& store);
    bool load_image(item_store& store, int32_t id);
    void load_file_pair(item_store& store, const item& name_item, const item& content_item, package_file& out);
    void load_file_node(item_store& store, const item& node, package_file& out);
    bool install_plugins(item_store& store);
    bool install_plugin(item_store& store, const std::string& plugins_folder, const item& element);
    void write_catalogs(item_store& store);
    void load_manual_permissions(item_store& store);
    void load_config_file_lists(item_store& store);

    std::string unpack_path;
    std::string package_name;
    std::string product_version;
    std::string vantrel_version;
    std::string launch_page;
    std::string help_url;
    std::string arch_pack_folder_name;
    package_file license_file, readme_file, intro_file;
    bool intro_is_external = false;
    bool run_script_after_save = false;
    package_file helper_script, encoded_test_script, config_script, untar_helper;
    int32_t package_id = 0, item_count = 0, total_bytes = 0;
    bool encoded_files = false, all_binary = false, upload_as_archive = false, post_install_interactive = false,
         enable_perms_warning = false, use_server_perms = false, folder_name_changeable = false;
    bool local_install_allowed = true;
    bool hide_image_captions = false, relay_loaders_via_client = false;
    std::string mailer_url, manufacturer_email, post_install_script;
    std::vector<std::pair<std::string, std::string>> config_files;  // (path, fetched text)
    std::vector<std::string> config_file_perms;
    std::vector<std::string> config_file_digests;  // lower-case hexadecimal MD5 of the packaged content
    std::string default_language;
    std::vector<std::string> catalog_languages;
    bool chmod_in_one_pass = false;
    std::vector<std::pair<std::string, std::string>> manual_permissions;  // (path, permission text)
    std::map<int32_t, package_image> images;
};
