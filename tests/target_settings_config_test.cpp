// Saving and loading a target's settings in the user's settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <wx/fileconf.h>
#include <wx/log.h>

#include "engine/config_file.h"
#include "engine/target_settings.h"
#include "tests/support/config_home.h"
#include "tests/support/test_util.h"

namespace {

const char kApp[] = "Package Vantrel\\42\\Demo Shop";

CInstallTargetSettings Target()
{
    CInstallTargetSettings t;
    t.remote = true;
    t.http_enabled = true;
    t.ftp_host = "ftp.example.org";
    t.ftp_user = "joe";
    t.ftp_password = "ftp-secret-1";
    t.ftp_dir = "public_html\\odd = dir";
    t.ftp_port = 2121;
    t.http_url = "http://www.example.org/";
    t.http_user = "webuser";
    t.http_password = "http-secret-2";
    t.local_dir = "/srv/www";
    t.package_folder_name = "shop";
    t.work_path = "shop/work";
    t.helper_script_name = "helper.php";
    t.config_script_name = "config.php";
    return t;
}

TEST(TargetSettingsConfig, FileLivesUnderTheConfigFolder)
{
    {
        ConfigHome home(true);
        EXPECT_EQ(CConfigFile::FilePath(kApp),
                  wxString(home.Dir().File("xdg/Quorbix/Package Vantrel/42/Demo Shop.ini")));
    }
    {
        ConfigHome home(false);
        EXPECT_EQ(CConfigFile::FilePath(kApp),
                  wxString(home.Dir().File(".config/Quorbix/Package Vantrel/42/Demo Shop.ini")));
        // A package name cannot lead out of the vendor's folder.
        EXPECT_EQ(CConfigFile::FilePath("Package Vantrel\\..\\a/../b"),
                  wxString(home.Dir().File(".config/Quorbix/Package Vantrel/_../a_.._b.ini")));
    }
}

TEST(TargetSettingsConfig, SaveWritesTheFileAndLoadReadsItBack)
{
    ConfigHome home(true);
    const CInstallTargetSettings saved = Target();
    const wxString group = "/" + saved.GetTargetId();
    wxString path;
    {
        CConfigFile file(kApp);
        path = file.GetPath();
        file.Config().SetPath(group);
        EXPECT_TRUE(saved.Save(file.Config()));
        EXPECT_TRUE(file.Flush());
    }
    const std::string text = ReadFileOrEmpty(path.utf8_string());
    ASSERT_FALSE(text.empty()) << "nothing written to " << path;
    EXPECT_NE(text.find("[" + saved.GetTargetId().utf8_string() + "]"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("webuser"), std::string::npos) << text;
    EXPECT_EQ(text.find("helper.php"), std::string::npos) << text;
    struct stat info;
    ASSERT_EQ(stat(path.utf8_string().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);

    CInstallTargetSettings loaded;
    loaded.ftp_password = "typed again";
    loaded.http_user = "kept";
    {
        CConfigFile file(kApp);
        file.Config().SetPath(group);
        EXPECT_TRUE(loaded.Load(file.Config()));
    }
    EXPECT_TRUE(loaded.remote);
    EXPECT_TRUE(loaded.http_enabled);
    EXPECT_EQ(loaded.ftp_host, saved.ftp_host);
    EXPECT_EQ(loaded.ftp_user, saved.ftp_user);
    EXPECT_EQ(loaded.ftp_dir, saved.ftp_dir);
    EXPECT_EQ(loaded.ftp_port, 2121);
    EXPECT_EQ(loaded.http_url, saved.http_url);
    EXPECT_EQ(loaded.local_dir, saved.local_dir);
    EXPECT_EQ(loaded.package_folder_name, saved.package_folder_name);
    EXPECT_EQ(loaded.ftp_password, "typed again");
    EXPECT_EQ(loaded.http_user, "kept");
    EXPECT_EQ(loaded.GetTargetId(), saved.GetTargetId());
}

TEST(TargetSettingsConfig, KeysAndEdgeCases)
{
    ConfigHome home(true);
    CConfigFile file(kApp);
    wxFileConfig& config = file.Config();

    // Missing keys read as their defaults; "Remote" is not "remote".
    config.SetPath("/A");
    config.Write("install_type", "Remote");
    CInstallTargetSettings t = Target();
    t.Load(config);
    EXPECT_FALSE(t.remote);
    EXPECT_EQ(t.ftp_port, 21);
    EXPECT_FALSE(t.http_enabled);
    EXPECT_EQ(t.ftp_host, "");

    // A stored port that is no port at all reads as the default.
    for (const char* port : {"70000", "-1", "abc", ""}) {
        config.Write("ftp_port", wxString(port));
        CInstallTargetSettings p = Target();
        p.Load(config);
        EXPECT_EQ(p.ftp_port, 21) << port;
    }
    config.Write("ftp_port", 8021L);
    CInstallTargetSettings p = Target();
    p.Load(config);
    EXPECT_EQ(p.ftp_port, 8021);
    config.DeleteEntry("ftp_port");

    // Saving writes the port it loaded; a disabled web address is stored empty.
    CInstallTargetSettings u = Target();
    u.Load(config);
    u.http_url = "http://www.example.org/";
    u.http_enabled = false;
    config.SetPath("/B");
    EXPECT_TRUE(u.Save(config));
    EXPECT_EQ(config.Read("ftp_port", 0L), 21);
    EXPECT_EQ(config.Read("http_url", "unset"), "");
    EXPECT_EQ(config.Read("install_type", ""), "local");
    CInstallTargetSettings v;
    v.Load(config);
    EXPECT_FALSE(v.http_enabled);

    // A web address typed with a login is stored without it.
    CInstallTargetSettings w = Target();
    w.http_url = "http://admin:hunter2@www.example.org/shop/";
    config.SetPath("/C");
    w.Save(config);
    EXPECT_EQ(config.Read("http_url", ""), "http://www.example.org/shop/");
    EXPECT_EQ(config.Read("install_type", ""), "remote");
    // The whole typed text is the address: a blank or a quote in the password changes nothing.
    for (const char* typed : {"http://admin:hunter 2@www.example.org/shop/", "http://admin:\"hunter2\"@www.example.org/shop/"}) {
        w.http_url = typed;
        w.Save(config);
        EXPECT_EQ(config.Read("http_url", ""), "http://www.example.org/shop/") << typed;
    }

    // Saving the same target twice keeps one group with the later values.
    config.SetPath("/D");
    Target().Save(config);
    CInstallTargetSettings x = Target();
    x.ftp_port = 990;
    x.Save(config);
    EXPECT_EQ(config.Read("ftp_port", 0L), 990);
    config.SetPath("/");
    EXPECT_EQ(config.GetNumberOfGroups(), 4u);
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ(ReadFileOrEmpty(file.GetPath().utf8_string()).find("hunter2"), std::string::npos);
}

TEST(TargetSettingsConfig, FlushReportsAFileThatCannotBeWritten)
{
    ConfigHome home(true);
    // The vendor folder is a file: the settings cannot be written.
    WriteFileOrDie(home.Dir().File("xdg"), "");
    CConfigFile file(kApp);
    file.Config().SetPath("/G");
    Target().Save(file.Config());
    wxLogNull quiet;
    EXPECT_FALSE(file.Flush());
}

TEST(TargetSettingsConfig, UnreadableRecordsAreNeverReplaced)
{
    ConfigHome home(true);
    const std::string path = CConfigFile::FilePath(kApp).utf8_string();
    // Something that exists at the file's place but cannot be read as a file.
    ASSERT_EQ(RunProcess({"/bin/mkdir", "-p", path + "/inner"}, 10).exit_code, 0);
    {
        CConfigFile file(kApp);
        EXPECT_FALSE(file.IsLoaded());
        file.Config().SetPath("/H");
        Target().Save(file.Config());
        EXPECT_FALSE(file.Flush());
    }
    struct stat info;
    ASSERT_EQ(stat((path + "/inner").c_str(), &info), 0);
}

TEST(TargetSettingsConfig, UnchangedRecordsAreNotRewritten)
{
    ConfigHome home(true);
    {
        CConfigFile file(kApp);
        file.Config().SetPath("/K");
        Target().Save(file.Config());
    }
    const std::string path = CConfigFile::FilePath(kApp).utf8_string();
    const std::string before = ReadFileOrEmpty(path);
    ASSERT_FALSE(before.empty());
    WriteFileOrDie(path, before + "; a comment of the user\n");
    {
        CConfigFile file(kApp);
        CInstallTargetSettings t;
        file.Config().SetPath("/K");
        t.Load(file.Config());
        EXPECT_TRUE(file.Flush());
    }
    EXPECT_EQ(ReadFileOrEmpty(path), before + "; a comment of the user\n");
}

TEST(TargetSettingsConfig, FlushOfNothingIsNoFailure)
{
    ConfigHome home(true);
    CConfigFile file(kApp);
    EXPECT_TRUE(file.Flush());
}

} // namespace
