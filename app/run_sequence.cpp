#include "app/run_sequence.h"

#include <memory>

#include <wx/intl.h>
#include <wx/log.h>

#include "engine/installer.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "wizard/wizard.h"

std::string DriverCatalogPrefix(const std::string& program_folder)
{
    return program_folder + "locale";
}

bool AddDriverCatalog(const std::string& program_folder)
{
    wxLocale::AddCatalogLookupPathPrefix(TextFromBytes(DriverCatalogPrefix(program_folder)));
    wxLocale* current = wxGetLocale();
    return current && current->AddCatalog("driver");
}

bool SetUpLocale(wxLocale*& locale, const package_config& package, const std::string& program_folder)
{
    // A language whose C-library locale is not installed still gets its catalogs; the library's
    // complaint about the C locale is not for the user.
    wxLogNull quiet;

    delete locale;
    locale = new wxLocale;
    // The GTK build always converts from the catalogs' own charset: there is no encoding flag.
    locale->Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    // Found, or not needed: the program's own texts are in the system's language (English).
    if (AddDriverCatalog(program_folder))
        return true;

    const wxString language = TextFromBytes(package.get_default_language());
    if (language.empty())
        return true;
    const wxLanguageInfo* info = wxLocale::FindLanguageInfo(language);
    if (!info)
        return true;
    delete locale;
    locale = new wxLocale;
    // The C library takes a locale name such as "fr_FR.UTF-8", not the language's description.
    wxString c_locale = info->GetLocaleName();
    if (c_locale.empty())
        c_locale = info->CanonicalName + ".UTF-8";
    locale->Init(language, language, c_locale, true);
    AddDriverCatalog(program_folder);
    return true;
}

namespace {

// What the run builds, torn down in the order the objects depend on, on every path (an exception
// that leaves the wizard included): the wizard first (its destructor stops the tasks and reaches
// into the installer context), then the context (which ends what tasks are left), then the
// transfer library the tasks used, then the package the context reads.
struct CRunObjects {
    std::unique_ptr<package_config> package;
    std::unique_ptr<CInstaller> installer;
    bool transfer_started = false;
    MyWizard* wizard = nullptr;

    CRunObjects() = default;
    CRunObjects(const CRunObjects&) = delete;
    CRunObjects& operator=(const CRunObjects&) = delete;
    ~CRunObjects()
    {
        delete wizard;
        installer.reset();
        if (transfer_started)
            GlobalTransferCleanup();
        package.reset();
    }
};

} // namespace

void RunSequence(wxLocale*& locale, package_trailer& trailer, const std::string& driver_path,
                 const std::string& installer_path, const std::string& stub_major, const std::string& stub_minor,
                 const std::string& settings_file, const std::string& program_folder,
                 const std::function<void()>& release_stub)
{
    CRunObjects run;
    run.package = std::make_unique<package_config>();
    run.installer = std::make_unique<CInstaller>(run.package.get(), &trailer, TextFromBytes(driver_path),
                                                 TextFromBytes(installer_path), TextFromBytes(stub_major),
                                                 TextFromBytes(stub_minor), TextFromBytes(settings_file));
    GlobalTransferInit();
    run.transfer_started = true;
    SetUpLocale(locale, *run.package, program_folder);

    bool run_configurator = false;
    run.wizard = new MyWizard(nullptr, run.installer.get(), run.package.get(), TextFromBytes(driver_path),
                              TextFromBytes(installer_path), &run_configurator, locale, kWizardId, wxDefaultPosition);
    release_stub();
    run.wizard->Run();
    run.installer->Log("Wizard exited.\n");

    if (run_configurator)
        RunConfigurationTool(*run.installer, *run.package, locale);
}
