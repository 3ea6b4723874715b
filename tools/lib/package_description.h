// The description from which the package builder makes an installation executable: a text file
// of package settings beside a folder of application files.
//
// Settings file: one "key = value" per line; blank lines and lines starting with "#" are ignored;
// file paths are relative to the settings file's folder. Keys:
//   name, product_version, vantrel_version, launch_page, help_url, folder_name (the archive's
//   top folder and the default package folder name), manufacturer_email, post_install_script
//   (path below the package folder), default_language                              texts
//   package_id                                                                     number
//   application (folder of application files), archive (tar.gz or zip)
//   license, readme, intro (files; stored under their base name), intro_url (an address
//   that replaces the intro file's name)
//   helper_script, encoded_test_script, config_script, untar_helper (files)
//   encoded_files, all_binary, upload_as_archive, post_install_interactive, enable_perms_warning,
//   use_server_perms, run_script_after_save, relay_loaders_via_client, folder_name_changeable,
//   local_install_allowed, hide_image_captions, chmod_in_one_pass, intro_is_external
//                                                          flags: yes/no, true/false, 1/0
//   image = ID FLAG FILE          (ID 1 or 2; may repeat)
//   catalog = LANGUAGE FILE       (a .po source or a compiled .mo; may repeat)
//   locale_files = FOLDER         (holds LANGUAGE/FILE copies of the package's text files)
//   config_file = PATH [PERMS]    (below the application folder; its MD5 is recorded; may repeat)
//   manual_permission = PATH PERMS                                                  (may repeat)
//   plugin = FOLDER FILE          (one file of plug-in FOLDER; may repeat)
// A flag that is not given is left out of the store, except local_install_allowed, which
// defaults to yes (the driver reads a missing one as no).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct CPackageDescription {
    std::string folder;  // the settings file's folder; relative paths start here

    std::string name, product_version, vantrel_version, launch_page, help_url, folder_name, manufacturer_email,
        post_install_script, default_language;
    int32_t package_id = 0;
    std::string application;       // folder of application files
    std::string archive = "tar.gz";  // "tar.gz" or "zip"
    std::string license, readme, intro, intro_url;
    std::string helper_script, encoded_test_script, config_script, untar_helper;
    std::map<std::string, bool> flags;  // flag key -> value, for the keys given

    struct CImage {
        int32_t id = 0;
        bool flag = false;
        std::string file;
    };
    std::vector<CImage> images;
    std::vector<std::pair<std::string, std::string>> catalogs;  // (language, file)
    std::string locale_files;
    struct CConfigFile {
        std::string path, perms;
    };
    std::vector<CConfigFile> config_files;
    std::vector<std::pair<std::string, std::string>> manual_permissions;  // (path, perms)
    std::vector<std::pair<std::string, std::string>> plugin_files;        // (folder, file)

    // A path of the description made absolute (relative to folder).
    std::string Resolve(const std::string& path) const;
};

// The flag keys of the settings file, with the store item each one writes.
const std::map<std::string, int32_t>& PackageFlagItems();

bool ParsePackageDescription(const std::string& text, const std::string& folder, CPackageDescription& out,
                               std::string& error);
bool ReadPackageDescription(const std::string& settings_path, CPackageDescription& out, std::string& error);
