// The run: the installer context, the transfer library, the locale, the wizard, the stub release,
// the modal wizard, the configuration tool when the wizard asked for it, and the teardown.
#pragma once

#include <functional>
#include <string>

class CInstaller;
class package_config;
class package_trailer;
class wxLocale;

// The rest of the run once start-up's checks have passed. locale is the application's locale
// slot, set here and owned by the application object. Releases the stub through release_stub,
// once, after the wizard has been built and before it runs.
void RunSequence(wxLocale*& locale, package_trailer& trailer, const std::string& driver_path,
                 const std::string& installer_path, const std::string& stub_major, const std::string& stub_minor,
                 const std::string& settings_file, const std::string& program_folder,
                 const std::function<void()>& release_stub);

// Creates the process locale for the system's language and loads the catalog "driver"; when the
// system's language has none, falls back to the package's default language. Stores the locale in
// the slot (deleting a locale it replaces). Always true.
bool SetUpLocale(wxLocale*& locale, const package_config& package, const std::string& program_folder);

// Adds program_folder + "locale" as a catalog lookup prefix and loads the catalog "driver" into
// the current locale; the result of the catalog load.
bool AddDriverCatalog(const std::string& program_folder);
std::string DriverCatalogPrefix(const std::string& program_folder);

// The configuration tool's step after the wizard, when the done page asked for it.
void RunConfigurationTool(CInstaller& installer, package_config& package, wxLocale* locale);
