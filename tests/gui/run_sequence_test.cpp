// The run sequence: the real driver on a real installation executable through the test stub, the
// order of wizard, stub release and run inside one process, and the locale set-up with the
// sample package's French catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/toplevel.h>

#include "app/run_sequence.h"
#include "app/startup.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/test_util.h"
#include "tools/lib/mo_catalog.h"
#include "tools/lib/package_builder.h"
#include "wizard/wizard.h"

WX_TEST_APP();

namespace {

// The sample package's installation executable, with its default language replaced when given.
void BuildSample(const std::string& out, const char* default_language = nullptr)
{
    CPackageDescription d;
    ASSERT_NO_FATAL_FAILURE(ReadSamplePackageDescription(d));
    if (default_language)
        d.default_language = default_language;
    std::string error;
    ASSERT_TRUE(BuildPackage(d, out, "STUB", error)) << error;
}

// The one log file in folder.
std::string ReadRunLog(const std::string& folder)
{
    std::string text;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("QuorbixInstallerLog_", 0) == 0) {
            text = ReadFileOrEmpty(entry.path().string());
            ++count;
        }
    }
    EXPECT_EQ(1, count) << "log files in " << folder;
    return text;
}

struct DriverRun {
    std::string output;   // the stub's report
    std::string dialogs;  // the dialog log
    std::string log;      // the run's log
};

// Starts the driver through the stub from dir/bin (a link to the built driver), so that what it
// writes beside itself and its log stay inside dir.
DriverRun RunDriverOnSample(const TempDir& dir, const std::string& installer,
                            const std::map<std::string, std::string>& extra_env = {})
{
    std::filesystem::create_directories(dir.File("bin"));
    std::filesystem::create_symlink(BuildPath("driver"), dir.File("bin/driver"));
    const std::string sem = "run_sequence_test_" + std::to_string(getpid());
    std::map<std::string, std::string> env = {{"DRIVER_DIALOG_LOG", dir.File("dialogs.log")}};
    env.insert(extra_env.begin(), extra_env.end());
    ProcessResult r = RunProcess({BuildPath("tools/test_stub"), "--sem", sem, "--timeout", "60",
                                  dir.File("bin/driver"), installer, "1", "0"},
                                 90, env);
    EXPECT_FALSE(r.timed_out);
    return {r.output, ReadFileOrEmpty(dir.File("dialogs.log")), ReadRunLog(dir.Path())};
}

const char kWizardButtons[] = "\\nbuttons: Help [< Back] Next > Cancel";

} // namespace

TEST(RunSequence, DriverRunsTheWizardOnTheSampleAndEnds)
{
    TempDir dir;
    BuildSample(dir.File("sample-installer.bin"));
    DriverRun run = RunDriverOnSample(dir, dir.File("sample-installer.bin"), {{"LC_ALL", "C"}});
    EXPECT_NE(std::string::npos, run.output.find("released: yes")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("releases: 1")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("exit: 255")) << run.output;

    // The wizard is the one dialog: it opened on the intro page, ended unattended.
    EXPECT_EQ(0u, run.dialogs.find("Installation - Sample Notes\tWelcome to the Sample Notes\\nInstallation Wizard.\\n"))
        << run.dialogs;
    EXPECT_NE(std::string::npos, run.dialogs.find(kWizardButtons)) << run.dialogs;
    EXPECT_EQ(1, std::count(run.dialogs.begin(), run.dialogs.end(), '\n')) << run.dialogs;

    // The log: the header from the package, then the wizard's end as the last line.
    EXPECT_NE(std::string::npos, run.log.find("] Package name:\t\tSample Notes\n")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("] Stub version:\t\t1.0\n")) << run.log;
    const std::string tail = "] Wizard exited.\n";
    ASSERT_GE(run.log.size(), tail.size());
    EXPECT_EQ(tail, run.log.substr(run.log.size() - tail.size())) << run.log;

    // Start-up's files beside the driver stay when the run ends.
    EXPECT_TRUE(std::filesystem::exists(dir.File("bin/locale/fr/LC_MESSAGES/driver.mo")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("bin/quorbix_installer_packager_unpack_tmp")));
}

// The system's language decides first; without a catalog for it, the package's default language
// does, when the library knows it; otherwise the program's own (English) texts stay. The intro page's
// first line is the translated welcome line with the package name.
TEST(RunSequence, DriverTextsFollowTheCatalogChosenByTheLocaleSetUp)
{
    const char* const k_welcome = "Welcome to the Sample Notes\\nInstallation Wizard.";
    const char* const k_french_welcome = "Bienvenue dans l'assistant\\nd'installation de Sample Notes.";
    struct Case {
        const char* name;
        const char* lc_all;
        const char* default_language;
        const char* heading;
    } cases[] = {
        {"German system, French default", "de_DE.UTF-8", "fr", k_french_welcome},
        {"German system, no default", "de_DE.UTF-8", "", k_welcome},
        {"German system, unknown default", "de_DE.UTF-8", "xx-nobody", k_welcome},
        {"French system, sample's English default", "fr_FR.UTF-8", nullptr, k_french_welcome},
        // The program's own texts are English: an English system needs no catalog.
        {"C system, French default", "C", "fr", k_welcome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        BuildSample(dir.File("setup.bin"), c.default_language);
        DriverRun run = RunDriverOnSample(dir, dir.File("setup.bin"), {{"LC_ALL", c.lc_all}});
        EXPECT_NE(std::string::npos, run.output.find("exit: 255")) << run.output;
        EXPECT_EQ(0u, run.dialogs.find(std::string("Installation - Sample Notes\t") + c.heading + "\\n"))
            << run.dialogs;
        EXPECT_NE(std::string::npos, run.log.find("] Wizard exited.\n"));
    }
}

namespace {

MyWizard* FindWizard()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* wizard = dynamic_cast<MyWizard*>(window))
            return wizard;
    return nullptr;
}

// Keeps the process's locale state of one test to itself.
class LocaleScope {
public:
    explicit LocaleScope(const char* lc_all)
    {
        const char* old = std::getenv("LC_ALL");
        had = old != nullptr;
        if (had)
            saved = old;
        setenv("LC_ALL", lc_all, 1);
    }
    ~LocaleScope()
    {
        delete locale;
        if (had)
            setenv("LC_ALL", saved.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    wxLocale* locale = nullptr;

private:
    bool had = false;
    std::string saved;
};

// The sample package's French catalog, compiled, at folder/locale/fr/LC_MESSAGES/driver.mo.
void WriteFrenchCatalog(const std::string& folder)
{
    MessageMap messages;
    std::string error;
    ASSERT_TRUE(ParsePo(ReadFileOrEmpty(SourcePath("res/sample-package/catalogs/fr.po")), messages, error))
        << error;
    std::filesystem::create_directories(folder + "locale/fr/LC_MESSAGES");
    WriteFileOrDie(folder + "locale/fr/LC_MESSAGES/driver.mo", WriteMo(messages));
}

} // namespace

// Inside one process: the wizard exists before the stub is released, the release comes once and
// before the wizard runs, and the wizard is gone when the run is over.
TEST(RunSequence, StubIsReleasedOnceAfterTheWizardIsBuiltAndBeforeItRuns)
{
    TempDir dir;
    BuildSample(dir.File("setup.bin"));
    std::filesystem::create_directories(dir.File("bin"));
    const std::string saved_program_path = program_path();
    program_path() = dir.File("bin/driver");
    package_trailer trailer(dir.File("setup.bin"));
    ASSERT_TRUE(trailer.read());

    LocaleScope scope("C");
    int releases = 0;
    bool wizard_built_at_release = false, wizard_shown_at_release = true;
    int releases_when_run = -1;
    // The wizard is answered as cancelled, noting what held when it was about to show.
    auto hook = std::make_unique<AnswerHook>([&](wxDialog& dialog) {
        auto* wizard = dynamic_cast<MyWizard*>(&dialog);
        if (!wizard)
            return int(wxID_NONE);
        releases_when_run = releases;
        EXPECT_EQ(scope.locale, wizard->GetLocale());
        return int(wxID_CANCEL);
    });
    RunSequence(scope.locale, trailer, dir.File("bin/driver"), dir.File("setup.bin"), "1", "0", "",
                StartupProgramFolder(dir.File("bin/driver")), [&] {
                    ++releases;
                    MyWizard* wizard = FindWizard();
                    wizard_built_at_release = wizard != nullptr;
                    wizard_shown_at_release = wizard && wizard->IsShown();
                });
    hook.reset();
    program_path() = saved_program_path;

    EXPECT_EQ(1, releases);
    EXPECT_TRUE(wizard_built_at_release);
    EXPECT_FALSE(wizard_shown_at_release);
    EXPECT_EQ(1, releases_when_run);
    EXPECT_EQ(nullptr, FindWizard()) << "the wizard is destroyed at the end of the run";
    EXPECT_NE(nullptr, scope.locale) << "the application's locale is set";
    const std::string log = ReadRunLog(dir.Path());
    EXPECT_NE(std::string::npos, log.find("] Wizard exited.\n")) << log;
}

// An exception that leaves the wizard's run tears the run down in order: the wizard goes before
// the installer context and the package it reaches into, so that nothing is left for the
// toolkit's clean-up to delete later (its destructor would use the freed context).
TEST(RunSequence, AnExceptionFromTheWizardTearsDownInOrder)
{
    TempDir dir;
    BuildSample(dir.File("setup.bin"));
    std::filesystem::create_directories(dir.File("bin"));
    const std::string saved_program_path = program_path();
    program_path() = dir.File("bin/driver");
    package_trailer trailer(dir.File("setup.bin"));
    ASSERT_TRUE(trailer.read());

    LocaleScope scope("C");
    auto hook = std::make_unique<AnswerHook>([&](wxDialog& dialog) -> int {
        if (!dynamic_cast<MyWizard*>(&dialog))
            return int(wxID_NONE);
        throw std::runtime_error("fault inside the wizard");
    });
    bool thrown = false;
    try {
        RunSequence(scope.locale, trailer, dir.File("bin/driver"), dir.File("setup.bin"), "1", "0", "",
                    StartupProgramFolder(dir.File("bin/driver")), [] {});
    } catch (const std::runtime_error& error) {
        thrown = std::string(error.what()) == "fault inside the wizard";
    }
    hook.reset();
    program_path() = saved_program_path;

    EXPECT_TRUE(thrown) << "the exception reaches the caller";
    EXPECT_EQ(nullptr, FindWizard()) << "the wizard is destroyed on the way out";
    const std::string log = ReadRunLog(dir.Path());
    EXPECT_EQ(std::string::npos, log.find("] Wizard exited.\n")) << log;
}

// The catalog lookup prefix is the folder "locale" of start-up's program folder: of the current
// folder for a bare name, of the root folder for a path whose only separator comes first.
TEST(RunSequence, CatalogPrefixFollowsTheProgramFolder)
{
    EXPECT_EQ("./locale", DriverCatalogPrefix(StartupProgramFolder("driver")));
    EXPECT_EQ("/locale", DriverCatalogPrefix(StartupProgramFolder("/driver")));
    EXPECT_EQ("/opt/q/bin/locale", DriverCatalogPrefix(StartupProgramFolder("/opt/q/bin/driver")));

    // A bare name finds the catalog below the current folder.
    TempDir dir;
    WriteFrenchCatalog(dir.Path() + "/");
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    {
        LocaleScope scope("de_DE.UTF-8");
        package_config package;
        package.default_language = "fr";
        EXPECT_TRUE(SetUpLocale(scope.locale, package, StartupProgramFolder("driver")));
        EXPECT_EQ(" - Installation", wxGetTranslation(" Setup"));
    }
    ASSERT_EQ(0, chdir(cwd));
}

TEST(RunSequence, LocaleSetUpChoosesTheSystemLanguageThenThePackageDefault)
{
    struct Case {
        const char* name;
        const char* lc_all;
        const char* default_language;
        const char* setup;
    } cases[] = {
        {"French system", "fr_FR.UTF-8", "", " - Installation"},
        {"French system, German default", "fr_FR.UTF-8", "de", " - Installation"},
        {"German system, French default", "de_DE.UTF-8", "fr", " - Installation"},
        {"German system, no default", "de_DE.UTF-8", "", " Setup"},
        {"German system, unknown default", "de_DE.UTF-8", "xx-nobody", " Setup"},
        {"German system, default without a catalog", "de_DE.UTF-8", "it", " Setup"},
        {"C system, French default", "C", "fr", " Setup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.Path() + "/";
        WriteFrenchCatalog(folder);
        LocaleScope scope(c.lc_all);
        package_config package;
        package.default_language = c.default_language;
        EXPECT_TRUE(SetUpLocale(scope.locale, package, folder));
        ASSERT_NE(nullptr, scope.locale);
        EXPECT_EQ(scope.locale, wxGetLocale());
        EXPECT_EQ(c.setup, wxGetTranslation(" Setup"));
    }
}
