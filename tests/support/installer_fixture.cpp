#include "tests/support/installer_fixture.h"

#include <gtest/gtest.h>

#include "engine/script_secret.h"
#include "tests/support/scripted_tasks.h"
#include "tools/lib/package_builder.h"

std::string TestPackageDescription(const std::string& product_version)
{
    return "name = Sample Notes\n"
           "product_version = " +
           product_version +
           "\n"
           "vantrel_version = 3.0 build 7\n"
           "package_id = 1001\n"
           "folder_name = sample-notes\n"
           "application = app\n"
           "archive = tar.gz\n"
           "helper_script = helper.php\n"
           "config_script = config.php\n";
}

void ReadSamplePackageDescription(CPackageDescription& d)
{
    std::string error;
    ASSERT_TRUE(ReadPackageDescription(SourcePath("res/sample-package/package.txt"), d, error)) << error;
}

void BuildTestPackage(const CPackageDescription& d, const std::string& out, std::unique_ptr<package_trailer>& trailer)
{
    std::string error;
    ASSERT_TRUE(BuildPackage(d, out, "STUB", error)) << error;
    trailer = std::make_unique<package_trailer>(out);
    ASSERT_TRUE(trailer->read());
}

void BuildTestPackage(const std::string& text, const std::string& src, const std::string& out,
                      std::unique_ptr<package_trailer>& trailer)
{
    CPackageDescription d;
    std::string error;
    ASSERT_TRUE(ParsePackageDescription(text, src, d, error)) << error;
    BuildTestPackage(d, out, trailer);
}

std::unique_ptr<CInstaller> NewTestInstaller(package_config* config, package_trailer* trailer,
                                             const std::string& driver_path, const wxString& installation_file,
                                             const wxString& stub_minor)
{
    return std::make_unique<CInstaller>(config, trailer, wxString(driver_path), installation_file, "1", stub_minor,
                                        wxString());
}

std::unique_ptr<CInstaller> NewTestInstaller(package_config* config, package_trailer* trailer, const TempDir& dir,
                                             const wxString& installation_file, const wxString& stub_minor)
{
    return NewTestInstaller(config, trailer, dir.File("bin/driver"), installation_file, stub_minor);
}

void EndTestInstaller(std::unique_ptr<CInstaller>& installer)
{
    if (installer)
        RunBounded("~CInstaller", [&] { installer.reset(); });
}

void PlaceScriptSecret(const CInstaller& installer, const std::string& work_folder)
{
    WriteFileOrDie(work_folder + "/" + kScriptSecretFileName, ScriptSecretFileText(installer.GetScriptSecret()));
}
