// The installer context's parts that read the package: construction steps, the log header,
// the localized texts and the intro file.
#include <cstdio>
#include <ctime>

#include <wx/intl.h>

#include "engine/installer.h"
#include "package/files.h"
#include "engine/error_report.h"
#include "engine/shell_open.h"
#include "transfer/text_bytes.h"
#include "package/locale_files.h"
#include "package/option_registry.h"
#include "package/package_config.h"
#include "package/package_names.h"
#include "package/package_trailer.h"

// Reads the package in a fixed order: the configuration section, then the locale texts, then the
// config loads from those texts, and the target fields and archive format are derived from the
// loaded values. The log header comes last so that it shows what was loaded. Nothing happens
// without both a config and a trailer.
void CInstaller::LoadPackage(const wxString& stub_major, const wxString& stub_minor) {
    if (!config || !trailer) return;
    const std::string installer_path = BytesOf(installation_file_path);
    std::string unpack_error;
    if (!unpack_config_section(config->unpack_path, installer_path, trailer->config_offset, trailer->config_length,
                               &unpack_error)) {
        // The package then loads as its defaults and its archive reads as empty.
        Log("Unable to unpack the configuration section: " + TextFromBytes(unpack_error) + "\n");
        trailer->reset();
    }
    // A failed locale extraction stops here, so the config is not loaded, the package folder name
    // and web server flag keep their earlier values, and no log header is written.
    if (!locales->extract(installer_path, trailer->locale_offset, trailer->locale_length, BytesOf(driver_folder)))
        return;
    config->load(*locales);
    target.package_folder_name = TextFromBytes(config->arch_pack_folder_name);
    // Must follow config->load, since it reads the post-install script, the launch page and the
    // encoded-files flag from the loaded config.
    target.http_enabled = NeedsWebServer();
    DetectArchiveFormat();
    WriteLogHeader(stub_major, stub_minor);
}

void CInstaller::WriteLogHeader(const wxString& stub_major, const wxString& stub_minor) {
    // Dereferences config without a check; LoadPackage calls this only after its own check that
    // config is set.
    const package_config& c = *config;
    Log("Package name:\t\t" + TextFromBytes(c.package_name) + "\n");
    Log("Vantrel version:\t" + TextFromBytes(c.vantrel_version) + "\n");
    // The driver version is a fixed text here, not a value read from the package.
    Log(wxString("Driver version:\t\t") + "3.0" + "." + "0" + " (SSL support disabled)" + "\n");
    Log("Stub version:\t\t" + stub_major + "." + stub_minor + "\n");
    Log("Product version:\t" + TextFromBytes(c.product_version) + "\n");
    Log("Arch pack folder name:\t" + TextFromBytes(c.arch_pack_folder_name) + "\n");
    Log("Package info:\t\t" + wxString::Format("%i items, %i bytes", c.item_count, c.total_bytes) + "\n");
    Log("Encoded files:\t\t" + YesNo(c.encoded_files) + "\n");
    Log("All binary:\t\t" + YesNo(c.all_binary) + "\n");
    Log("Upload as archive:\t" + YesNo(c.upload_as_archive) + "\n");
    Log("Enable perms warning:\t" + YesNo(c.enable_perms_warning) + "\n");
    Log("Use server perms:\t" + YesNo(c.use_server_perms) + "\n");
    Log("ID:\t\t\t" + wxString::Format("%i", static_cast<int>(c.package_id)) + "\n");
    Log("\n\n");
}

bool CInstaller::NeedsWebServer() const {
    if (!config) return false;
    // True when any one of three things needs the web server: a post-install script, a launch
    // page, or encoded files. False when no config is loaded.
    return !config->post_install_script.empty() || !config->launch_page.empty() || config->encoded_files;
}

wxString CInstaller::GetSetupCaption() const { return SetupCaptionOf(this); }

// Static so that it also works with a null installer; with no installer or no config, only the
// translated suffix is returned.
wxString CInstaller::SetupCaptionOf(const CInstaller* installer) {
    const package_config* package = installer ? installer->config : nullptr;
    return (package ? TextFromBytes(package->package_name) : wxString()) + _(" Setup");
}

option_registry& CInstaller::GetOptions() { return *options; }

InstallMode CInstaller::GetInstallMode() const {
    option* mode = options->get_option(kInstallModeOption);
    // When the registry holds no install-mode option, a fresh install is assumed.
    return mode ? static_cast<InstallMode>(mode->get_int(kIntOptionKey)) : kInstallFresh;
}

// Prefers the canonical name of the system language, such as "en_US". It falls back to the
// package's default language when the system language is unknown or default or has no name, and to
// an empty text when there is no config.
wxString CInstaller::GetLocaleName() const {
    const int language = wxLocale::GetSystemLanguage();
    if (language != wxLANGUAGE_UNKNOWN && language != wxLANGUAGE_DEFAULT) {
        const wxString name = wxLocale::GetLanguageCanonicalName(language);
        if (!name.empty()) return name;
    }
    return config ? TextFromBytes(config->default_language) : wxString();
}

std::string CInstaller::GetLocalizedBytes(const package_file& file) const {
    // A file without a name gives no bytes. Otherwise the locale data's text stored under that
    // name for the current locale wins, and the package's own content is used only when none is
    // found.
    if (file.name.empty()) return std::string();
    std::string text;
    if (locales->load_text(BytesOf(GetLocaleName()), file.name, text)) return text;
    return file.content;
}

wxString CInstaller::GetLocalizedText(const package_file& file) const {
    return TextFromBytes(GetLocalizedBytes(file));
}

wxString CInstaller::GetLicenseText() const { return config ? GetLocalizedText(config->license_file) : wxString(); }
wxString CInstaller::GetReadmeText() const { return config ? GetLocalizedText(config->readme_file) : wxString(); }
wxString CInstaller::GetIntroFileText() const { return config ? GetLocalizedText(config->intro_file) : wxString(); }

// Uses the default opener; the overload takes any opener, so another one can be passed in.
bool CInstaller::ShowIntroFile() { return ShowIntroFile(DefaultShellOpener()); }

bool CInstaller::ShowIntroFile(CShellOpener& opener) {
    if (!config || config->intro_file.name.empty()) return false;
    const std::string& name = config->intro_file.name;
    if (name.find("http://") != std::string::npos) {
        opener.Open(TextFromBytes(name));
        return true;
    }
    // The name comes from the package: it must stay a plain file name beside the driver.
    if (!IsSafeName(name)) {
        Log("Intro file name refused: " + TextFromBytes(QuotedName(name)) + "\n");
        return false;
    }
    // The localized text is written under the driver folder with the package's name, and only that
    // written path is opened.
    const std::string bytes = GetLocalizedBytes(config->intro_file);
    const std::string path = BytesOf(driver_folder) + name;
    FILE* out = FopenRegular(path, "wb");
    if (!out) return false;
    // True only when every byte went out. An empty text gives 0 == 0, so an empty file is still
    // written and opened.
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The file is closed even after a short write so the handle is released, and a failed close
    // also counts as failure.
    const bool closed = fclose(out) == 0;
    if (!written || !closed) return false;
    opener.Open(TextFromBytes(path));
    return true;
}

bool CInstaller::RunScriptAfterSave() const { return config && config->run_script_after_save; }
wxString CInstaller::HelperScriptName() const {
    return config ? TextFromBytes(config->helper_script.name) : wxString();
}
wxString CInstaller::ConfigScriptName() const {
    return config ? TextFromBytes(config->config_script.name) : wxString();
}

wxString CInstaller::GetHelpURL(int page) const {
    // The package's help fields stay empty without a config; the target and locale fields are
    // always filled in before the free GetHelpURL builds the address for the page.
    CHelpContext context;
    if (config) {
        context.help_url = TextFromBytes(config->help_url);
        context.vantrel_version = TextFromBytes(config->vantrel_version);
        context.intro_file = TextFromBytes(config->intro_file.name);
        context.license_file = TextFromBytes(config->license_file.name);
    }
    context.remote = target.remote;
    context.locale_name = GetLocaleName();
    context.ftp_host = target.ftp_host;
    context.ftp_dir = target.ftp_dir;
    return ::GetHelpURL(page, context);
}

bool CInstaller::SendErrorReport(const wxString& url, const wxString& text, const CContactDetails& contact) {
    CErrorReportContent content;
    // A log that cannot be read is cleared and sent empty rather than partly read.
    if (!log.ReadAll(content.log)) content.log.clear();
    if (config) {
        content.package_name = TextFromBytes(config->package_name);
        content.manufacturer_email = TextFromBytes(config->manufacturer_email);
    }
    return ::SendErrorReport(BytesOf(url), text, contact, content);
}
