// The installer context built from a real installation executable: the package is unpacked and
// loaded, the log header written, and the package's texts and intro file served.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>

#include <gtest/gtest.h>
#include <wx/intl.h>

#include "engine/error_report.h"
#include "engine/installer.h"
#include "engine/shell_open.h"
#include "package/files.h"
#include "package/option_registry.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "support/installer_fixture.h"
#include "support/recording_opener.h"
#include "support/scripted_tasks.h"
#include "support/test_util.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"

namespace {

namespace fs = std::filesystem;

const std::string kDescription = TestPackageDescription() + "license = license.txt\n"
                                                            "readme = readme.txt\n"
                                                            "intro = intro.txt\n"
                                                            "encoded_files = yes\n"
                                                            "upload_as_archive = yes\n"
                                                            "use_server_perms = yes\n"
                                                            "run_script_after_save = yes\n"
                                                            "default_language = en\n"
                                                            "locale_files = locale-files\n";

const char* const kHeader =
    "Package name:\t\tSample Notes\n"
    "Vantrel version:\t3.0 build 7\n"
    "Driver version:\t\t3.0.0 (SSL support disabled)\n"
    "Stub version:\t\t1.2\n"
    "Product version:\t1.0.0\n"
    "Arch pack folder name:\tsample-notes\n"
    "Package info:\t\t2 items, 18 bytes\n"
    "Encoded files:\t\tyes\n"
    "All binary:\t\tno\n"
    "Upload as archive:\tyes\n"
    "Enable perms warning:\tno\n"
    "Use server perms:\tyes\n"
    "ID:\t\t\t1001\n"
    "\n\n";

class InstallerPackage : public ::testing::Test {
protected:
    void SetUp() override {
        saved_program_path = program_path();
        const std::string src = dir.File("src");
        fs::create_directories(src + "/app/lib");
        fs::create_directories(src + "/locale-files/fr");
        fs::create_directories(dir.File("bin"));
        WriteFileOrDie(src + "/app/index.php", "<?php echo 1;");  // 13 bytes
        WriteFileOrDie(src + "/app/lib/a.php", "<?php");          // 5 bytes
        WriteFileOrDie(src + "/license.txt", "License text");
        WriteFileOrDie(src + "/readme.txt", "Readme text");
        WriteFileOrDie(src + "/intro.txt", "Intro text");
        WriteFileOrDie(src + "/helper.php", "<?php echo 'pong';");
        WriteFileOrDie(src + "/config.php", "<?php");
        WriteFileOrDie(src + "/locale-files/fr/readme.txt", "Lisez-moi");
        program_path() = dir.File("bin/driver");
    }
    void TearDown() override {
        installer.reset();
        program_path() = saved_program_path;
    }
    // Builds the installation executable from the description plus extra lines.
    void Build(const std::string& extra = "") {
        BuildTestPackage(kDescription + extra, dir.File("src"), dir.File("setup.bin"), trailer);
    }
    void Construct() {
        installer = NewTestInstaller(&config, trailer.get(), dir, wxString(dir.File("setup.bin")), "2");
    }
    // The log without the time stamps.
    std::string LogWithoutStamps() {
        const std::string text = ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string());
        return std::regex_replace(text, std::regex(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] )"), "");
    }

    TempDir dir;
    package_config config;
    std::unique_ptr<package_trailer> trailer;
    std::unique_ptr<CInstaller> installer;
    std::string saved_program_path;
};

TEST_F(InstallerPackage, WritesTheLogHeader) {
    Build();
    Construct();
    const std::string raw = ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string());
    EXPECT_EQ(raw.rfind("[", 0), 0u) << raw;               // lines carry the time
    EXPECT_EQ(raw.substr(raw.size() - 3), "\n\n\n") << raw;  // the blank lines do not
    EXPECT_EQ(LogWithoutStamps(), kHeader);
}

TEST_F(InstallerPackage, TakesItsSettingsFromThePackage) {
    struct Case {
        std::string extra;
        bool http_enabled;
        int format;
    } cases[] = {
        {"", true, 1},                                             // encoded files need the web server
        {"encoded_files = no\narchive = zip\n", false, 2},
        {"encoded_files = no\nlaunch_page = index.php\n", true, 1},
        {"encoded_files = no\npost_install_script = lib/a.php\n", true, 1},
    };
    for (const Case& c : cases) {
        Build(c.extra);
        config = package_config();
        Construct();
        EXPECT_EQ(installer->GetPackageFolderName(), "sample-notes");
        EXPECT_EQ(installer->IsHTTPEnabled(), c.http_enabled) << c.extra;
        EXPECT_EQ(installer->NeedsWebServer(), c.http_enabled) << c.extra;
        EXPECT_EQ(installer->GetArchiveFormat(), c.format) << c.extra;
        EXPECT_EQ(installer->GetSetupCaption(), "Sample Notes Setup");
        EXPECT_TRUE(installer->RunScriptAfterSave());
        const CInstallTargetSettings snapshot(*installer);
        EXPECT_EQ(snapshot.helper_script_name, "helper.php");
        EXPECT_EQ(snapshot.config_script_name, "config.php");
        installer.reset();
    }
}

TEST_F(InstallerPackage, WithoutLocaleFilesNothingIsLoaded) {
    Build();
    // The installation executable cannot be read: neither the store nor the locale files.
    installer = NewTestInstaller(&config, trailer.get(), dir, wxString(dir.File("missing.bin")), "2");
    // Only the reason is logged: no header without a package.
    EXPECT_EQ(LogWithoutStamps(), "Unable to unpack the configuration section: cannot open the installation "
                                  "executable " + dir.File("missing.bin") + "\n");
    EXPECT_TRUE(installer->IsHTTPEnabled());
    EXPECT_EQ(installer->GetArchiveFormat(), 0);
    EXPECT_EQ(installer->GetPackageFolderName(), "");
    EXPECT_EQ(installer->GetSetupCaption(), " Setup");
    // A window without an installer context takes the same caption from the same place.
    EXPECT_EQ(CInstaller::SetupCaptionOf(nullptr), " Setup");
}

TEST_F(InstallerPackage, AnUnreadableStoreEmptiesTheArchiveSection) {
    Build();
    trailer->config_length = 3;  // a cut zlib stream
    Construct();
    EXPECT_EQ(trailer->archive_offset, 0);
    EXPECT_EQ(trailer->archive_length, 0);
    EXPECT_EQ(installer->GetArchiveFormat(), 0);
    // The locale files were there: the header is written with what there is, after the reason.
    const std::string log = LogWithoutStamps();
    EXPECT_EQ(log.find("Unable to unpack the configuration section: the configuration section is cut short\n"), 0u)
        << log;
    EXPECT_NE(log.find("Package name:\t\t\n"), std::string::npos);
}

TEST_F(InstallerPackage, ServesTextsInThePackagesLanguageWhenTheSystemsIsUnknown) {
    const char* saved = std::getenv("LC_ALL");
    const std::string saved_value = saved ? saved : "";
    setenv("LC_ALL", "xx_XX.UTF-8", 1);  // a language nobody knows
    const bool unknown = wxLocale::GetSystemLanguage() == wxLANGUAGE_UNKNOWN;
    struct Case {
        const char* language;
        const char* readme;
    } cases[] = {{"fr", "Lisez-moi"}, {"en", "Readme text"}};
    for (const Case& c : cases) {
        if (!unknown) break;
        Build(std::string("default_language = ") + c.language + "\n");
        config = package_config();
        Construct();
        EXPECT_EQ(installer->GetLocaleName(), c.language);
        EXPECT_EQ(installer->GetReadmeText(), c.readme);
        EXPECT_EQ(installer->GetLicenseText(), "License text");  // no copy in any language
        EXPECT_EQ(installer->GetIntroFileText(), "Intro text");
        EXPECT_EQ(installer->GetLocalizedText(package_file()), "");
        installer.reset();
    }
    if (saved)
        setenv("LC_ALL", saved_value.c_str(), 1);
    else
        unsetenv("LC_ALL");
    if (!unknown) GTEST_SKIP() << "the system language is known here";
}

TEST_F(InstallerPackage, ShowsTheIntroFile) {
    Build();
    Construct();
    RecordingOpener opener;
    EXPECT_TRUE(installer->ShowIntroFile(opener));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].utf8_string(), dir.File("bin/intro.txt"));
    EXPECT_EQ(ReadFileOrEmpty(dir.File("bin/intro.txt")), "Intro text");

    config.intro_file.name = "http://www.example.test/intro.html";
    EXPECT_TRUE(installer->ShowIntroFile(opener));
    EXPECT_EQ(opener.opened.back(), "http://www.example.test/intro.html");

    // A name from the package never leaves the driver's folder.
    config.intro_file.name = "../escaped.txt";
    EXPECT_FALSE(installer->ShowIntroFile(opener));
    EXPECT_FALSE(fs::exists(dir.File("escaped.txt")));
    EXPECT_EQ(opener.opened.size(), 2u);

    config.intro_file.name = "";
    EXPECT_FALSE(installer->ShowIntroFile(opener));
}

TEST_F(InstallerPackage, InstallModeAndHelpAddress) {
    Build();
    Construct();
    EXPECT_EQ(installer->GetInstallMode(), 0);
    installer->GetOptions().get_option(1)->set_int(1, 3);
    EXPECT_EQ(installer->GetInstallMode(), 3);
    const wxString help = installer->GetHelpURL(6);
    EXPECT_NE(help.Find("?page=ftp&version=3.0&type=remote"), wxNOT_FOUND) << help;
}

}  // namespace

#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

TEST_F(InstallerPackage, ErrorReportCarriesTheLogAndThePackage) {
    GlobalTransferInit();
    Build("manufacturer_email = maker@example.invalid\n");
    Construct();
    installer->Log("Loader Transfer Error : refused\n");
    PhpServer web{ReportRouterOptions()};
    CContactDetails contact;
    contact.name = "Zoe";
    ASSERT_TRUE(installer->SendErrorReport(web.Url("/mailer.php"), "The loader failed.", contact));
    const std::string type = ReadFileOrEmpty(web.DumpFile("request-0.type"));
    const std::string body = ReadFileOrEmpty(web.DumpFile("request-0.body"));
    std::vector<FormPart> parts;
    ASSERT_TRUE(ParseMultipart(type, body, parts));
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[0].data, "Zoe");
    EXPECT_EQ(parts[3].data, "The loader failed.");
    EXPECT_EQ(parts[4].data, ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string()));
    EXPECT_NE(parts[4].data.find("Loader Transfer Error : refused"), std::string::npos);
    EXPECT_EQ(parts[5].data, "Sample Notes");
    EXPECT_EQ(parts[7].data, "maker@example.invalid");
}

}  // namespace
