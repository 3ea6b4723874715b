// Files that were in the target before the run: the extraction and the upload move each one aside
// before writing the package's file there, the roll-back puts it back with its bytes, and the
// tidy-up of a finished installation deletes what was kept aside. Folders that were there stay.
// ctest-labels: tsan
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "engine/local_copies.h"
#include "support/job_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/small_disk.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

TEST(KeptAsideNames, AreHiddenStampedAndRecognised)
{
    // Hidden, stamped, and ending as the file's own name ends, so that a web server treats the
    // kept file as it treated the file (a ".php" file is run, a ".ht" name stays one).
    struct Case {
        const char* path;
        const char* aside;
        const char* second;  // the second choice, when the first is taken
        const char* older;   // the name that drivers before gave it ("" when the same as aside)
        const char* legacy;  // the name that the first drivers gave it
    } cases[] = {
        {"index.php", ".index.kept-qvt-work-dir-7.php", ".index.kept-qvt-work-dir-7~2.php", "",
         ".index.php.kept-qvt-work-dir-7"},
        {"pkg/lib/a b.php", "pkg/lib/.a b.kept-qvt-work-dir-7.php", "pkg/lib/.a b.kept-qvt-work-dir-7~2.php", "",
         "pkg/lib/.a b.php.kept-qvt-work-dir-7"},
        {"/srv/www/pkg/.htaccess", "/srv/www/pkg/.htaccess.kept-qvt-work-dir-7~d",
         "/srv/www/pkg/.htaccess.kept-qvt-work-dir-7~d2", "/srv/www/pkg/.htaccess.kept-qvt-work-dir-7",
         "/srv/www/pkg/..htaccess.kept-qvt-work-dir-7"},
        {"pkg/.user.ini", "pkg/.user.kept-qvt-work-dir-7~d.ini", "pkg/.user.kept-qvt-work-dir-7~d2.ini",
         "pkg/.user.kept-qvt-work-dir-7.ini", "pkg/..user.ini.kept-qvt-work-dir-7"},
        {"README", ".README.kept-qvt-work-dir-7", ".README.kept-qvt-work-dir-7~2", "", ".README.kept-qvt-work-dir-7"},
        {"a.tar.gz", ".a.tar.kept-qvt-work-dir-7.gz", ".a.tar.kept-qvt-work-dir-7~2.gz", "",
         ".a.tar.gz.kept-qvt-work-dir-7"},
        {"odd.", ".odd..kept-qvt-work-dir-7", ".odd..kept-qvt-work-dir-7~2", "", ".odd..kept-qvt-work-dir-7"},
        {"x.kept-foo", ".x.kept-qvt-work-dir-7.kept-foo", ".x.kept-qvt-work-dir-7~2.kept-foo", "",
         ".x.kept-foo.kept-qvt-work-dir-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const wxString path = wxString::FromUTF8(c.path);
        const wxString aside = KeptAsideName(path, "qvt-work-dir-7");
        EXPECT_EQ(aside.utf8_string(), c.aside);
        EXPECT_EQ(KeptAsideName(path, "qvt-work-dir-7", 2).utf8_string(), c.second);
        EXPECT_EQ(LegacyKeptAsideName(path, "qvt-work-dir-7").utf8_string(), c.legacy);
        std::vector<wxString> forms = {aside, wxString::FromUTF8(c.second), wxString::FromUTF8(c.legacy),
                                       KeptAsideName(path, "qvt-work-dir-7", 13)};
        if (*c.older)
            forms.push_back(wxString::FromUTF8(c.older));
        for (const wxString& form : forms) {
            SCOPED_TRACE(form.utf8_string());
            EXPECT_TRUE(IsKeptAsideName(form.AfterLast('/')));
            EXPECT_TRUE(IsKeptAsideNameOf(path, form, "qvt-work-dir-7"));
            EXPECT_FALSE(IsKeptAsideNameOf(path, form, "qvt-work-dir-8"));
            EXPECT_FALSE(IsKeptAsideNameOf(path + "x", form, "qvt-work-dir-7"));
        }
        EXPECT_FALSE(IsKeptAsideName(path.AfterLast('/')));
    }
    for (const char* name :
         {"a.php.kept-qvt-work-dir-7", ".a.php.kept-qvt-work-dir-", ".a.php.kept-other-7",
          ".a.php.kept-qvt-work-dir-7x", ".kept-qvt-work-dir-7", "notes.txt", ".a.kept-qvt-work-dir-7.",
          ".a.kept-qvt-work-dir-7.p.hp", "a.kept-qvt-work-dir-7.php", ".a.kept-qvt-work-dir-7~.php",
          ".a.kept-qvt-work-dir-7~1.php", ".a.kept-qvt-work-dir-7~02.php", ".a.kept-qvt-work-dir-7~x.php"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsKeptAsideName(name));
    }
    // A kept name elsewhere than beside its file is not its kept name.
    EXPECT_FALSE(IsKeptAsideNameOf("pkg/index.php", "other/.index.kept-qvt-work-dir-7.php", "qvt-work-dir-7"));
    EXPECT_FALSE(IsKeptAsideNameOf("pkg/index.php", "pkg/../.index.kept-qvt-work-dir-7.php", "qvt-work-dir-7"));
    // Nor is a twin's: "a.php" and ".a.php" never share one.
    EXPECT_FALSE(IsKeptAsideNameOf("pkg/a.php", "pkg/.a.kept-qvt-work-dir-7~d.php", "qvt-work-dir-7"));
    EXPECT_FALSE(IsKeptAsideNameOf("pkg/a.php", "pkg/.a.kept-qvt-work-dir-7~d2.php", "qvt-work-dir-7"));
    EXPECT_FALSE(IsKeptAsideNameOf("pkg/.a.php", "pkg/.a.kept-qvt-work-dir-7~2.php", "qvt-work-dir-7"));
    EXPECT_FALSE(IsKeptAsideNameOf("pkg/env", "pkg/.env.kept-qvt-work-dir-7~d", "qvt-work-dir-7"));
    EXPECT_TRUE(IsKeptAsideStamp("qvt-work-dir-7"));
    EXPECT_FALSE(IsKeptAsideStamp("qvt-work-dir-7~2"));
    EXPECT_FALSE(IsKeptAsideStamp("qvt-work-dir-"));
}

// No two names of a folder share a kept name, whatever their names: each file's name, its twin
// with a "." before it, and the names that only differ from a kept name by its parts.
TEST(KeptAsideNames, NoTwoNamesOfAFolderShareOne)
{
    const std::vector<std::string> names = {"a.php",
                                            ".a.php",
                                            "env",
                                            ".env",
                                            "a",
                                            ".a",
                                            "a.",
                                            ".a.",
                                            "..a.php",
                                            "a.kept-qvt-work-dir-7.php",
                                            "a.kept-qvt-work-dir-7",
                                            ".htaccess",
                                            "htaccess",
                                            "x.kept-qvt-work-dir-7~d",
                                            "x~d",
                                            ".x",
                                            "x.tar.gz",
                                            "x.tar",
                                            ".x.tar.gz",
                                            "README",
                                            "a.b.c",
                                            ".a.b.c"};
    std::map<std::string, std::string> seen;  // kept name -> its file
    for (const int choice : {1, 2, 3})
        for (const std::string& name : names) {
            const std::string aside = KeptAsideName(wxString::FromUTF8(name), "qvt-work-dir-7", choice).utf8_string();
            const auto [at, fresh] = seen.emplace(aside, name + " (" + std::to_string(choice) + ")");
            EXPECT_TRUE(fresh) << name << " and " << at->second << " share " << aside;
            EXPECT_TRUE(IsKeptAsideNameOf(wxString::FromUTF8(name), wxString::FromUTF8(aside), "qvt-work-dir-7"));
            for (const std::string& other : names) {
                // The form of the drivers before (no tag) still names a twin's file: older
                // records are read as they were written.
                wxString older = KeptAsideName(wxString::FromUTF8(other), "qvt-work-dir-7");
                older.Replace("~d", "");
                if (other != name && older.utf8_string() != aside)
                    EXPECT_FALSE(
                        IsKeptAsideNameOf(wxString::FromUTF8(other), wxString::FromUTF8(aside), "qvt-work-dir-7"))
                        << other << " claims " << name << "'s " << aside;
            }
        }
}

// A kept-aside name found alone (no record says whose it is) gives back the name it was kept for
// and the run's stamp, in every form a run writes, and the legacy form; where the forms leave it
// open, both names; a name that is no kept name gives none.
TEST(KeptAsideNames, AKeptNameFoundAloneGivesItsFileAndStamp)
{
    using Found = std::vector<std::pair<wxString, wxString>>;
    auto has = [](const Found& found, const wxString& name, const wxString& stamp) {
        return std::find(found.begin(), found.end(), std::make_pair(name, stamp)) != found.end();
    };
    for (const char* name : {"a.php", ".a.php", "env", ".env", "a", "x.tar.gz", ".htaccess", "README", "a.b.c"})
        for (const int choice : {1, 2}) {
            const wxString file = wxString::FromUTF8(name);
            const wxString aside = KeptAsideName(file, "qvt-work-dir-7", choice);
            const Found found = KeptAsideOriginals(aside);
            EXPECT_TRUE(has(found, file, "qvt-work-dir-7")) << name << " " << aside;
            EXPECT_LE(found.size(), 2u) << aside;
            EXPECT_TRUE(has(KeptAsideOriginals(LegacyKeptAsideName(file, "qvt-work-dir-7")), file, "qvt-work-dir-7"))
                << name;
        }
    // The form of the drivers in between: ".env.kept-<stamp>" is "env" now, ".env" then.
    const Found open = KeptAsideOriginals(".env.kept-qvt-work-dir-7");
    EXPECT_TRUE(has(open, "env", "qvt-work-dir-7"));
    EXPECT_TRUE(has(open, ".env", "qvt-work-dir-7"));
    for (const char* name : {"a.php", ".a.php", ".a.kept-.php", ".a.kept-qvt-work-dir-.php", ".kept-qvt-work-dir-7",
                             ".a.kept-qvt-work-dir-7~.php", "qvt-work-dir-7"})
        EXPECT_TRUE(KeptAsideOriginals(name).empty()) << name;
}

TEST(KeptAsideNames, AListingGivesTheFilesButNotFoldersOrKeptFiles)
{
    struct Case {
        const char* name;
        const char* reply;
        std::set<std::string> files;
        bool complete;
    } cases[] = {
        {"unix",
         "total 12\r\n"
         "drwxr-xr-x 2 u g 4096 Jan 1 10:00 lib\r\n"
         "-rw-r--r-- 1 u g 5 Jan 1 10:00 index.php\r\n"
         "-rw-r--r-- 1 u g 5 Jan 1 10:00 A b.PHP\r\n"
         "lrwxrwxrwx 1 u g 5 Jan 1 10:00 link.php -> index.php\r\n"
         "-rw-r--r-- 1 u g 5 Jan 1 10:00 .index.php.kept-qvt-work-dir-3\r\n",
         {"index.php", "a b.php", "link.php"},
         true},
        {"ms-dos",
         "01-01-24  10:00AM       <DIR>          lib\r\n01-01-24  10:00AM                    5 index.php\r\n",
         {"index.php"},
         true},
        {"empty", "", {}, true},
        {"unreadable line", "-rw-r--r-- 1 u g 5 Jan 1 10:00 index.php\r\nsomething else\r\n", {"index.php"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> files;
        EXPECT_EQ(ListedFileNames(c.reply, files), c.complete);
        EXPECT_EQ(files, c.files);
    }
}

// What the user had in the installation folder before the run.
const std::map<std::string, std::string> kUserFiles = {
    {"sample-notes/.htaccess", "the user's rules"},
    {"sample-notes/index.php", "the user's index"},
    {"sample-notes/lib/a.php", "the user's a"},
    {"sample-notes/mine.txt", "the user's own file"},
};

class KeptAsideLocal : public JobFixture {
public:
    void SetUp() override
    {
        JobFixture::SetUp();
        GlobalTransferInit();
        AppFile("index.php", "<?php echo 'new';");
        AppFile(".htaccess", "new rules");
        AppFile("lib/a.php", "<?php // new a");
        AppFile("lib/deep/b.txt", "b");
    }
    void PutUserFiles(const std::string& root)
    {
        for (const auto& [rel, data] : kUserFiles) {
            fs::create_directories(fs::path(root + "/" + rel).parent_path());
            WriteFileOrDie(root + "/" + rel, data);
            chmod((root + "/" + rel).c_str(), 0640);
        }
    }
    // The folder of the local copies of the installer's current target (beside its kept record).
    std::string CopyFolder()
    {
        return LocalCopyFolderFor(KeptRecordPath(CInstallTargetSettings(*installer), &config)).utf8_string();
    }
    // Names below root that are kept-aside files.
    static std::vector<std::string> KeptFiles(const std::string& root)
    {
        std::vector<std::string> out;
        for (const auto& [rel, item] : ReadTree(root))
            if (IsKeptAsideName(wxString::FromUTF8(rel).AfterLast('/')))
                out.push_back(rel);
        return out;
    }
};

// A finished extraction rolled back (a Cancel during the later steps), and one stopped at a file
// that was moved aside, then tried again in the same run: the retry takes the part it wrote for
// its own and moves nothing aside twice.
TEST_F(KeptAsideLocal, TheRollBackPutsBackEveryFileThatWasThere)
{
    struct Case {
        const char* format;
        const char* stop_at;  // the file at whose first report the task is stopped, or ""
    } cases[] = {{"tar.gz", ""}, {"zip", ""}, {"tar.gz", "big.php"}, {"zip", "big.php"}};
    // A file of several pieces: a stop after its first one leaves it half written.
    AppFile("lib/big.php", std::string(20000, 'n'));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.stop_at);
        fs::remove_all(dir.File("www"));
        PutUserFiles(dir.File("www"));
        WriteFileOrDie(dir.File("www/sample-notes/lib/big.php"), "the user's big");
        const auto before = ReadTree(dir.File("www"));
        BuildPackage(c.format);
        if (*c.stop_at) {
            StoppingListener stopper;
            stopper.file = c.stop_at;
            stopper.stop = [this] { installer->StopTask(); };
            installer->SetListener(&stopper);
            installer->StartLocalInstall();
            ASSERT_TRUE(WaitForTasks());
            installer->SetListener(&listener);
            ASSERT_TRUE(stopper.stop == nullptr) << "stopped at " << c.stop_at;
            EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/lib/.big.kept-") +
                                      installer->GetWorkFolderName().utf8_string() + ".php"),
                      "the user's big");
            EXPECT_LT(ReadFileOrEmpty(dir.File("www/sample-notes/lib/big.php")).size(), 20000u) << "half written";
        }
        ASSERT_TRUE(Extract()) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/index.php")), "<?php echo 'new';");
        EXPECT_TRUE(ReadFileOrEmpty(dir.File("www/sample-notes/lib/big.php")) == std::string(20000, 'n'));
        EXPECT_EQ(KeptFiles(dir.File("www")).size(), 4u);
        EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
        EXPECT_EQ(ReadTree(dir.File("www")), before);
        EXPECT_TRUE(installer->GetRollbackLeftFiles().empty());
        installer.reset();
    }
}

TEST_F(KeptAsideLocal, TheTidyUpOfAFinishedInstallationDeletesWhatWasKeptAside)
{
    PutUserFiles(dir.File("www"));
    BuildPackage("tar.gz");
    ASSERT_TRUE(Extract()) << LogText();
    ASSERT_EQ(KeptFiles(dir.File("www")).size(), 3u);
    // Before the package is in place a tidy-up keeps them.
    installer->StartTidy();
    ASSERT_TRUE(WaitForTasks());
    EXPECT_EQ(KeptFiles(dir.File("www")).size(), 3u);
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    installer->StartTidy();
    ASSERT_TRUE(WaitForTasks());
    EXPECT_TRUE(KeptFiles(dir.File("www")).empty());
    EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/index.php")), "<?php echo 'new';");
    EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/mine.txt")), "the user's own file");
    EXPECT_TRUE(LinesStartingWith("message").empty()) << LogText();
}

// A full disk in the middle of the extraction: the file that was there before comes back.
TEST_F(KeptAsideLocal, AfterAFullDiskTheRollBackPutsBackWhatWasThere)
{
    SmallDisk small("256k");
    ASSERT_TRUE(small.Mounted()) << small.Error();
    const std::string disk = small.Path();
    PutUserFiles(disk);
    const auto before = ReadTree(disk);
    AppFile("lib/deep/big.bin", std::string(600 * 1024, 'x'));
    BuildPackage("tar.gz");
    installer->SetLocalDir(wxString::FromUTF8(disk));
    EXPECT_FALSE(Extract());
    ASSERT_EQ(LinesStartingWith("message 2").size(), 1u) << LogText();
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_EQ(ReadTree(disk), before);
}

// Twin names ("a.php" and ".a.php", "env" and ".env") are kept apart, and a name that holds a file
// already (here one of the user's that looks like a kept name of this run's) is never renamed
// over: the roll-back gives back every file.
TEST_F(KeptAsideLocal, TwinNamesAndTakenNamesAreKeptApart)
{
    for (const char* name : {"lib/.a.php", "env", ".env"})
        AppFile(name, std::string("the package's ") + name);
    BuildPackage("tar.gz");
    const std::string www = dir.File("www");
    PutUserFiles(www);
    for (const char* name : {"lib/.a.php", "env", ".env"})
        WriteFileOrDie(www + "/sample-notes/" + name, std::string("the user's ") + name);
    const std::string taken =
        www + "/sample-notes/.index.kept-" + installer->GetWorkFolderName().utf8_string() + ".php";
    WriteFileOrDie(taken, "the user's file with a kept-looking name");
    const auto before = ReadTree(www);
    ASSERT_TRUE(Extract()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(taken), "the user's file with a kept-looking name");
    EXPECT_EQ(KeptFiles(www).size(), 7u) << "six kept and the user's own";
    EXPECT_EQ(ReadFileOrEmpty(www + "/sample-notes/env"), "the package's env");
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_EQ(ReadTree(www), before);
    EXPECT_TRUE(installer->GetRollbackLeftFiles().empty());
}

// The same on an FTP server, where the upload moves a file aside with RNFR/RNTO when the server
// renames, and otherwise writes over it and leaves it to the user at the roll-back.
class KeptAsideFTP : public KeptAsideLocal {
public:
    void Prepare(FtpServer& server, const std::string& package_folder, bool rename_ok, int connections)
    {
        BuildPackage("tar.gz");
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
        installer->SetPackageFolderName(wxString::FromUTF8(package_folder));
        installer->SetWorkFolderName("qvt-work-dir-5");
        installer->SetConnectionCount(connections);
        CServerCaps caps = installer->GetServerCaps();
        caps.overwrite_ok = true;
        caps.rename_ok = rename_ok;
        installer->SetServerCaps(caps);
    }
    bool Upload()
    {
        Mark();
        installer->StartUpload();
        EXPECT_TRUE(WaitForTasks());
        return LinesStartingWith("state 1").size() == 1 && LinesStartingWith("message").empty();
    }
};

TEST_F(KeptAsideFTP, TheRollBackPutsBackWhatTheUploadMovedAsideOrNamesWhatItCouldNot)
{
    struct Case {
        const char* name;
        const char* package_folder;  // where the user's files are, below the FTP folder
        bool renames;                // the capability test found that the server renames
        int connections;
        std::vector<FtpRule> rules;
        int renamed;  // files moved aside (the others are copied to this computer)
    } cases[] = {
        {"renames, one connection", "sample-notes", true, 1, {}, 3},
        {"renames, five connections", "sample-notes", true, 5, {}, 3},
        {"renames, into the FTP folder itself", "", true, 3, {}, 3},
        {"no rename", "sample-notes", false, 3, {FtpRule::Reply("RNFR", 502, "Not implemented.")}, 0},
        {"renames refused in one folder",
         "sample-notes",
         true,
         3,
         {FtpRule::Reply("RNFR", 550, "Rename not allowed here.").InPath("lib/")},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer::Options options;
        options.rules = c.rules;
        FtpServer server(options);
        const std::string root =
            std::string(c.package_folder).empty() ? server.Home() : server.HomePath(c.package_folder);
        for (const auto& [rel, data] : kUserFiles) {
            const std::string path = root + "/" + rel.substr(std::string("sample-notes/").size());
            fs::create_directories(fs::path(path).parent_path());
            WriteFileOrDie(path, data);
        }
        // What an earlier run kept aside is no package file: it stays as it is.
        WriteFileOrDie(root + "/.index.php.kept-qvt-work-dir-1", "an earlier run's");
        const auto before = ReadTree(server.Home());
        Prepare(server, c.package_folder, c.renames, c.connections);
        ASSERT_TRUE(Upload()) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(root + "/index.php"), "<?php echo 'new';");
        EXPECT_EQ(ReadFileOrEmpty(root + "/lib/deep/b.txt"), "b");
        // One listing per folder that was there and gets files; none for the new one.
        EXPECT_EQ(server.CountCommands("LIST"), 2) << LogText();
        EXPECT_EQ(server.CountCommands("RNFR "), c.renames ? 3 : 0);
        EXPECT_EQ(KeptFiles(server.Home()).size(), size_t(c.renamed) + 1);
        // What the server would not move aside was downloaded once before it was written over.
        EXPECT_EQ(server.CountCommands("RETR "), 3 - c.renamed);
        EXPECT_EQ(ReadFileOrEmpty(root + "/.index.php.kept-qvt-work-dir-1"), "an earlier run's");

        EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
        EXPECT_EQ(ReadTree(server.Home()), before);
        EXPECT_TRUE(installer->GetRollbackLeftFiles().empty());
        EXPECT_FALSE(fs::exists(CopyFolder()));
        installer.reset();
    }
}

// On an FTP server too: twin names never share a kept name, so that no rename lands on the other's
// kept file (servers rename over a file), and a kept name that the folder's listing shows taken is
// passed over for the next; the roll-back gives back every file. On proftpd, whose listing
// leaves names that begin with "." out, the twins are asked about one by one.
TEST_F(KeptAsideFTP, TwinNamesAndTakenNamesAreKeptApart)
{
    for (const char* name : {"lib/.a.php", "env", ".env"})
        AppFile(name, std::string("the package's ") + name);
    for (const bool on_proftpd : {false, true}) {
        SCOPED_TRACE(on_proftpd ? "proftpd" : "test server");
        std::unique_ptr<FtpServer> test_server;
        std::unique_ptr<ProftpdServer> proftpd;
        std::string home;
        int port = 0;
        if (on_proftpd) {
            ASSERT_TRUE(ProftpdServer::Installed());
            proftpd = std::make_unique<ProftpdServer>();
            home = proftpd->Home();
            port = proftpd->Port();
        } else {
            test_server = std::make_unique<FtpServer>();
            home = test_server->Home();
            port = test_server->Port();
        }
        for (const auto& [rel, data] : kUserFiles) {
            fs::create_directories(fs::path(home + "/" + rel).parent_path());
            WriteFileOrDie(home + "/" + rel, data);
        }
        for (const char* name : {"lib/.a.php", "env", ".env"})
            WriteFileOrDie(home + "/sample-notes/" + name, std::string("the user's ") + name);
        // The listing of the test server shows it; proftpd's leaves it out.
        const std::string taken = home + "/sample-notes/.index.kept-qvt-work-dir-5.php";
        if (!on_proftpd)
            WriteFileOrDie(taken, "the user's file with a kept-looking name");
        const auto before = ReadTree(home);
        if (on_proftpd) {
            BuildPackage("tar.gz");
            installer->SetRemote(true);
            installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
            installer->SetFTPPort(port);
            installer->SetPackageFolderName("sample-notes");
            installer->SetWorkFolderName("qvt-work-dir-5");
            installer->SetConnectionCount(3);
            CServerCaps caps = installer->GetServerCaps();
            caps.overwrite_ok = true;
            caps.rename_ok = true;
            installer->SetServerCaps(caps);
        } else {
            Prepare(*test_server, "sample-notes", true, 3);
        }
        ASSERT_TRUE(Upload()) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(home + "/sample-notes/.env"), "the package's .env");
        EXPECT_EQ(KeptFiles(home).size(), on_proftpd ? 6u : 7u) << "six kept (and the user's own)";
        if (!on_proftpd) {
            EXPECT_EQ(ReadFileOrEmpty(taken), "the user's file with a kept-looking name");
            EXPECT_EQ(ReadFileOrEmpty(home + "/sample-notes/.index.kept-qvt-work-dir-5~2.php"), "the user's index");
        }
        EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
        EXPECT_EQ(ReadTree(home), before);
        EXPECT_TRUE(installer->GetRollbackLeftFiles().empty());
        installer.reset();
    }
}

TEST_F(KeptAsideFTP, ANewPackageFolderCostsNoListingAndTheTidyUpDeletesWhatWasKeptAside)
{
    {
        SCOPED_TRACE("a new package folder");
        FtpServer server;
        Prepare(server, "sample-notes", true, 3);
        installer->AddCreatedFolder("sample-notes", false);  // as the network check leaves it
        ASSERT_TRUE(Upload()) << LogText();
        EXPECT_EQ(server.CountCommands("LIST"), 0);
        EXPECT_EQ(server.CountCommands("RNFR "), 0);
        installer.reset();
    }
    SCOPED_TRACE("a finished installation");
    FtpServer server;
    for (const auto& [rel, data] : kUserFiles) {
        fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
        WriteFileOrDie(server.HomePath(rel), data);
    }
    Prepare(server, "sample-notes", true, 3);
    ASSERT_TRUE(Upload()) << LogText();
    ASSERT_EQ(KeptFiles(server.Home()).size(), 3u);
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    installer->StartTidy();
    ASSERT_TRUE(WaitForTasks());
    EXPECT_TRUE(KeptFiles(server.Home()).empty());
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/mine.txt")), "the user's own file");
    // A roll-back after the tidy-up has nothing left to put back and deletes no file from before.
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/mine.txt")), "the user's own file");
}

// The tidy-up of a finished installation removes the helper script and the work folder before the
// files kept aside, which may be many: a tidy-up cut short leaves none of the run's tools behind.
TEST_F(KeptAsideFTP, TheTidyUpRemovesTheWorkFolderBeforeTheKeptFiles)
{
    FtpServer server;
    for (const auto& [rel, data] : kUserFiles) {
        fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
        WriteFileOrDie(server.HomePath(rel), data);
    }
    fs::create_directories(server.HomePath("sample-notes/qvt-work-dir-5"));
    WriteFileOrDie(server.HomePath("sample-notes/qvt-work-dir-5/qvt-helper.php"), "<?php");
    Prepare(server, "sample-notes", true, 3);
    installer->AddCreatedFolder("sample-notes/qvt-work-dir-5", true);
    installer->AddCreatedFile("sample-notes/qvt-work-dir-5/qvt-helper.php", true);
    ASSERT_TRUE(Upload()) << LogText();
    ASSERT_EQ(KeptFiles(server.Home()).size(), 3u);
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    installer->StartTidy();
    ASSERT_TRUE(WaitForTasks());
    EXPECT_TRUE(KeptFiles(server.Home()).empty());
    EXPECT_FALSE(fs::exists(server.HomePath("sample-notes/qvt-work-dir-5")));
    const std::vector<std::string> lines = server.CommandLines();
    std::vector<std::string> deletions;
    for (const std::string& line : lines)
        if (line.rfind("DELE ", 0) == 0 || line.rfind("RMD ", 0) == 0)
            deletions.push_back(line.find(".kept-") != std::string::npos ? "kept" : line);
    EXPECT_EQ(deletions, (std::vector<std::string>{"DELE sample-notes/qvt-work-dir-5/qvt-helper.php",
                                                   "RMD sample-notes/qvt-work-dir-5/", "kept", "kept", "kept"}));
}

// A disk that fills while a file is written over FTP: the upload fails after that file's
// predecessor was moved aside and part of the new file arrived. The retry of the same run must
// take the part for its own (moving it aside would put it where the user's file is kept), and
// the roll-back then puts back every file that was there.
TEST_F(KeptAsideFTP, AFullDiskAndARetryStillPutBackWhatWasThere)
{
    FtpServer server;
    for (const auto& [rel, data] : kUserFiles) {
        fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
        WriteFileOrDie(server.HomePath(rel), data);
    }
    const auto before = ReadTree(server.Home());
    Prepare(server, "sample-notes", true, 1);
    server.SetRules({FtpRule::DiskFull("STOR", 5).Match("a.php").Times(1)});
    ASSERT_TRUE(UploadUntilMessageThenStop(240));
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/.a.kept-qvt-work-dir-5.php")), "the user's a");
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "<?php");  // the part that arrived
    ASSERT_TRUE(Upload()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "<?php // new a");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/.a.kept-qvt-work-dir-5.php")), "the user's a");
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_EQ(ReadTree(server.Home()), before);
}

// proftpd lists in its own way and renames with its own replies: the same road once there.
TEST_F(KeptAsideFTP, OnProftpdTheRollBackPutsBackWhatWasThere)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    ProftpdServer server;
    for (const auto& [rel, data] : kUserFiles) {
        fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
        WriteFileOrDie(server.HomePath(rel), data);
    }
    const auto before = ReadTree(server.Home());
    BuildPackage("tar.gz");
    UseFtpServer(server.Port());
    ASSERT_TRUE(Upload()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
    EXPECT_EQ(KeptFiles(server.Home()).size(), 3u);
    EXPECT_EQ(server.CountCommands("LIST"), 2);
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_EQ(ReadTree(server.Home()), before);
}

// A host that forbids renames (proftpd with RNFR and RNTO denied): each file in the way is copied
// to this computer before it is written over, or deleted and replaced where the server does not
// let a file be written over. The roll-back uploads every copy back, bytes and odd names intact;
// the tidy-up of a finished installation leaves no copy behind.
TEST_F(KeptAsideFTP, OnProftpdWithoutRenamesTheCopiesPutBackWhatWasThere)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    std::string binary;
    for (int i = 0; i < 256 * 300; ++i)
        binary += static_cast<char>((i * 7 + i / 256) & 0xff);
    // Names with a blank and with a byte that is not UTF-8.
    const std::string latin = std::string("lib/caf") + char(0xe9) + ".php";
    AppFile("lib/a b.bin", "new bytes");
    AppFile(latin, "new latin");
    std::map<std::string, std::string> user_files = kUserFiles;
    user_files["sample-notes/lib/a b.bin"] = binary;
    user_files["sample-notes/" + latin] = std::string("user\r\n\0latin", 13);
    struct Case {
        const char* name;
        bool overwrite;
    } cases[] = {{"the server writes over files", true}, {"the server does not write over files", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProftpdServer::Options options;
        options.deny_renames = true;
        options.allow_overwrite = c.overwrite;
        ProftpdServer server(options);
        for (const auto& [rel, data] : user_files) {
            fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
            WriteFileOrDie(server.HomePath(rel), data);
        }
        const auto before = ReadTree(server.Home());
        const auto run = [&] {
            EndTestInstaller(installer);
            BuildPackage("tar.gz");
            UseFtpServer(server.Port());
            CServerCaps caps = installer->GetServerCaps();
            caps.rename_ok = true;  // as the test found it; the refusal comes per file
            caps.overwrite_ok = c.overwrite;
            installer->SetServerCaps(caps);
            installer->SetTargetClash(true);
            return Upload();
        };
        ASSERT_TRUE(run()) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a b.bin")), "new bytes");
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/" + latin)), "new latin");
        EXPECT_TRUE(KeptFiles(server.Home()).empty());
        EXPECT_EQ(server.CountCommands("RETR "), 5);
        EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
        EXPECT_EQ(ReadTree(server.Home()), before);
        EXPECT_TRUE(installer->GetRollbackLeftFiles().empty());
        EXPECT_FALSE(fs::exists(CopyFolder()));

        SCOPED_TRACE("a finished installation");
        ASSERT_TRUE(run()) << LogText();
        CStepFlags flags = installer->GetStepFlags();
        flags.package_uploaded = true;
        installer->SetStepFlags(flags);
        installer->StartTidy();
        ASSERT_TRUE(WaitForTasks());
        EXPECT_FALSE(fs::exists(CopyFolder()));
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/mine.txt")), "the user's own file");
        installer.reset();
    }
}

// A copy that the server will not take back is named with the place of its copy, which stays with
// the user's bytes, and the roll-back says that it did not put everything back. The name keeps
// what the run wrote there (nothing is deleted before its replacement has arrived), the failure
// is told with the server's own reply to that upload, and the other copies still go back, over
// one connection as over several.
TEST_F(KeptAsideFTP, ACopyThatCannotGoBackStaysAndIsNamed)
{
    for (const int connections : {1, 3}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        FtpServer server;
        for (const auto& [rel, data] : kUserFiles) {
            fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
            WriteFileOrDie(server.HomePath(rel), data);
        }
        Prepare(server, "sample-notes", false, connections);
        ASSERT_TRUE(Upload()) << LogText();
        server.ClearLog();
        // The newest copy goes back first: the refused one is ahead of the others. The copy of the
        // rules is lost on this computer: its failure has no reply of its own.
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalFTP, entries);
        std::string lost_copy;
        for (const CJournalEntry& entry : entries)
            if (entry.item_type == kJournalCopied && entry.path == "sample-notes/.htaccess")
                lost_copy = entry.aside.utf8_string();
        ASSERT_TRUE(fs::remove(lost_copy)) << lost_copy;
        server.SetRules({FtpRule::Reply("STOR", 553, "Not allowed here.").Match("index.php")});
        EXPECT_EQ(Rollback(), "rollback-done 0") << LogText();
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "the user's a");
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.htaccess")), "new rules");
        for (const char* name : {"index.php", ".htaccess", "lib/a.php"})
            EXPECT_FALSE(server.HasCommand(std::string("DELE sample-notes/") + name)) << name;
        const std::string log = LogText();
        const size_t lost_line = log.find("Unable to put back sample-notes/.htaccess from the copy at " + lost_copy);
        ASSERT_NE(lost_line, std::string::npos) << log;
        EXPECT_EQ(log.substr(lost_line, log.find('\n', lost_line) - lost_line).find("FTP response"), std::string::npos)
            << log;
        ASSERT_EQ(installer->GetRollbackLeftFiles().size(), 2u);
        std::vector<wxString> lefts = installer->GetRollbackLeftFiles();
        std::sort(lefts.begin(), lefts.end());
        EXPECT_EQ(lefts[0].utf8_string(), "sample-notes/.htaccess (its copy: " + lost_copy + ")");
        const std::string left = lefts[1].utf8_string();
        const std::string folder = CopyFolder();
        ASSERT_EQ(left.rfind("sample-notes/index.php (its copy: " + folder + "/", 0), 0u) << left;
        const std::string copy = left.substr(left.find(folder), left.size() - left.find(folder) - 1);
        EXPECT_EQ(ReadFileOrEmpty(copy), "the user's index");
        EXPECT_NE(log.find("Unable to put back sample-notes/index.php from the copy at " + copy +
                           ", FTP response 553 Not allowed here.\n"),
                  std::string::npos)
            << log;
        fs::remove_all(folder);
        installer.reset();
    }
}

// On a slow link a copy takes longer to go back than the bound on a server's reply: it is not cut
// short while its bytes are moving, and the copies behind it go back too. No name that a copy
// goes back to is deleted first.
TEST_F(KeptAsideFTP, OnASlowLinkEveryCopyGoesBackWhole)
{
    const CTransferTimeouts saved = GetTransferTimeouts();
    CTransferTimeouts short_bounds = saved;
    short_bounds.reply = 2;
    SetTransferTimeouts(short_bounds);
    std::string large;
    for (int i = 0; i < 400000; ++i)
        large += static_cast<char>((i * 13 + i / 1000) & 0xff);
    AppFile("part01.bin", "the package's part");
    std::map<std::string, std::string> user_files = kUserFiles;
    user_files["sample-notes/part01.bin"] = large;
    for (const int connections : {1, 3}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        FtpServer server;
        for (const auto& [rel, data] : user_files) {
            fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
            WriteFileOrDie(server.HomePath(rel), data);
        }
        const auto before = ReadTree(server.Home());
        Prepare(server, "sample-notes", false, connections);
        ASSERT_TRUE(Upload()) << LogText();
        ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/part01.bin")), "the package's part");
        server.ClearLog();
        // About four seconds for the large copy, twice the reply bound.
        server.SetRules({FtpRule::Throttle("STOR", 100000)});
        EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
        EXPECT_EQ(ReadTree(server.Home()), before);
        EXPECT_TRUE(installer->GetRollbackLeftFiles().empty());
        EXPECT_EQ(server.CountCommands("STOR "), 4);
        for (const char* name : {"index.php", ".htaccess", "lib/a.php", "part01.bin"})
            EXPECT_FALSE(server.HasCommand(std::string("DELE sample-notes/") + name)) << name;
        EXPECT_EQ(LogText().find("Unable to put back"), std::string::npos) << LogText();
        // The page named the large copy while it went back, not "connecting" for all that time.
        const std::vector<std::string> lines = listener.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("progress " + std::to_string(kProgressDeleteFTP) + " ", 0) == 0 &&
                   line.find(" sample-notes/part01.bin ") != std::string::npos;
        })) << ::testing::PrintToString(lines);
        installer.reset();
    }
    SetTransferTimeouts(saved);
}

// A copy that cannot be made (the download is refused) stops the upload with an error the user can
// retry, and the file stays as it was; the retry copies it and goes on.
TEST_F(KeptAsideFTP, AFailedCopyStopsTheUploadAndTheFileStays)
{
    FtpServer server;
    for (const auto& [rel, data] : kUserFiles) {
        fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
        WriteFileOrDie(server.HomePath(rel), data);
    }
    const auto before = ReadTree(server.Home());
    Prepare(server, "sample-notes", false, 1);
    server.SetRules({FtpRule::Reply("RETR", 451, "Local error in processing.").Match("index.php").Times(3)});
    ASSERT_TRUE(UploadUntilMessageThenStop(240));
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "the user's index");
    listener.on_message = nullptr;
    ASSERT_TRUE(Upload()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_EQ(ReadTree(server.Home()), before);
}

}  // namespace
