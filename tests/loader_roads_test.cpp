// The loader installation end to end on each of its roads, against our own download site (two
// hosts), PHP's built-in server running the package's configuration script, and a real FTP
// server whose home the web server serves: server to server, through this computer, and local;
// the failover to the secondary host; and a roll-back after each that leaves the target as it
// was.
// ctest-labels: tsan
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/loader_site_fixture.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

std::vector<std::string> LoaderItems()
{
    return LoaderArchiveItems();
}

std::vector<std::string> ItemsIn(const std::vector<CCreatedItem>& list, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const CCreatedItem& item : list)
        if (item.path.utf8_string().rfind(prefix, 0) == 0)
            out.push_back(item.path.utf8_string() + (item.temporary ? " (temporary)" : ""));
    return out;
}

void ExpectNoLogin(LoaderTarget& t)
{
    const std::string log = t.Log();
    EXPECT_EQ(log.find("loader-user"), std::string::npos) << log;
    EXPECT_EQ(log.find("l0ader-pass"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(t.Reports().find("loader-user"), std::string::npos);
}

TEST(LoaderRoads, ServerToServerThroughTheConfigurationScript)
{
    LoaderTarget t(true);
    EXPECT_EQ(t.Run(), "state 5 ''\n") << t.Log();
    EXPECT_EQ(t.Steps(), "5 128 15 129");
    EXPECT_EQ(t.LoaderTree(), LoaderItems());
    const std::string bin = ReadFileOrEmpty(t.root + "/sample-notes/quorbix/linux/quorbix_loader.so");
    EXPECT_EQ(bin.size(), 70000u);
    EXPECT_EQ(bin[5], char((5 * 131 + 7) & 0xff));
    // The script fetched from the primary host; nothing came through this computer.
    EXPECT_EQ(t.primary.Count("cmd=test"), 1);
    EXPECT_EQ(t.primary.Count("cmd=info&"), 1);
    EXPECT_EQ(t.primary.Count("cmd=dl&"), 1);
    EXPECT_EQ(t.secondary.Requests().size(), 0u);
    EXPECT_EQ(t.ftp->CountCommands("STOR"), 0);
    // The streamed marks arrive as progress of kind 5 for the "Loader Package".
    EXPECT_GT(t.ProgressCount(), 0);
    bool named = false;
    for (const std::string& line : t.listener.Lines())
        if (line.rfind("progress 5 ", 0) == 0 && line.find(" Loader Package ") != std::string::npos)
            named = true;
    EXPECT_TRUE(named);
    // The request named the host, the work folder and the package folder; it carried the login.
    const std::string requests = t.WebRequests();
    EXPECT_NE(
        requests.find("qvt-config.php?cmd=transfer-loader&domain=127.0.0.1%3A" +
                      std::to_string(t.primary.Host().size() > 10 ? std::stoi(t.primary.Host().substr(10)) : 0) +
                      "&work-dir=sample-notes%2Fqvt-work-dir-5&attempt=0&package-folder=sample-notes auth=loader-user "
                      "secret=" +
                      t.installer->GetScriptSecret() + "\n"),
        std::string::npos)
        << requests;
    EXPECT_NE(requests.find("quorbix/quorbix-encoded-file.php?cmd=version auth=loader-user"), std::string::npos);
    // The loader folder, and what the script created in it, are registered; the download file
    // is not left on the list.
    EXPECT_EQ(ItemsIn(t.installer->GetCreatedFolders(), "sample-notes/quorbix"),
              (std::vector<std::string>{"sample-notes/quorbix", "sample-notes/quorbix/linux"}));
    EXPECT_EQ(ItemsIn(t.installer->GetCreatedFiles(), "sample-notes/quorbix"),
              (std::vector<std::string>{
                  "sample-notes/quorbix/linux/empty.txt", "sample-notes/quorbix/linux/quorbix_loader.so",
                  "sample-notes/quorbix/quorbix-encoded-file.php", "sample-notes/quorbix/quorbix-loader-helper.php"}));
    EXPECT_TRUE(ItemsIn(t.installer->GetCreatedFiles(), std::string(LoaderTarget::kWork) + "/tmp").empty());
    EXPECT_EQ(t.installer->GetLoaderFolderState(), 0);
    EXPECT_FALSE(t.installer->GetWorkState().loader_relay_failed);
    const std::string log = t.Log();
    EXPECT_NE(log.find("Attempting to transfer Loaders from domain " + t.primary.Host() + " [server --> server]\n"),
              std::string::npos);
    EXPECT_NE(log.find("Loaders functioning correctly\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Loaders helper script URL:\n"), std::string::npos);
    EXPECT_NE(log.find("] " + t.web->Url("/") + "sample-notes/quorbix/quorbix-loader-helper.php\n"), std::string::npos)
        << log;
    ExpectNoLogin(t);

    EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
    EXPECT_EQ(t.Tree(), t.before);
}

TEST(LoaderRoads, ThroughThisComputerOverFTP)
{
    // The download's temporary file goes into a folder of this test's own, so that the check for
    // leftovers below does not see the files of other tests running at the same time.
    TempDir temporary;
    const char* saved_tmpdir = std::getenv("TMPDIR");
    const std::string saved = saved_tmpdir ? saved_tmpdir : "";
    setenv("TMPDIR", temporary.Path().c_str(), 1);
    struct RestoreTmpdir {
        bool had;
        std::string value;
        ~RestoreTmpdir()
        {
            if (had)
                setenv("TMPDIR", value.c_str(), 1);
            else
                unsetenv("TMPDIR");
        }
    } restore{saved_tmpdir != nullptr, saved};
    for (const bool via_client : {false, true}) {
        SCOPED_TRACE(via_client ? "the package asks for it" : "the server cannot write");
        LoaderTarget t(true);
        if (via_client)
            t.config.relay_loaders_via_client = true;
        else {
            CServerCaps caps = t.installer->GetServerCaps();
            caps.can_write = false;
            t.installer->SetServerCaps(caps);
        }
        // A loader folder that is there already, with an old file in it, is used and kept.
        std::filesystem::create_directories(t.root + "/sample-notes/quorbix");
        WriteFileOrDie(t.root + "/sample-notes/quorbix/quorbix-loader-helper.php", "old");
        CServerCaps caps = t.installer->GetServerCaps();
        caps.chmod_works = true;
        t.installer->SetServerCaps(caps);
        EXPECT_EQ(t.Run(), "state 5 ''\n") << t.Log();
        EXPECT_EQ(t.Steps(), "5 128 15 130 131");
        EXPECT_EQ(t.LoaderTree(), LoaderItems());
        EXPECT_EQ(ReadFileOrEmpty(t.root + "/sample-notes/quorbix/quorbix-loader-helper.php"), "<?php echo 'help';\n");
        EXPECT_EQ(ReadFileOrEmpty(t.root + "/sample-notes/quorbix/linux/quorbix_loader.so").size(), 70000u);
        EXPECT_TRUE(t.ftp->HasCommand("SITE chmod 777 \"sample-notes/quorbix\""));
        EXPECT_EQ(t.ftp->CountCommands("STOR"), 4);  // files only, the empty one included
        EXPECT_EQ(t.primary.Count("cmd=dl&uname=Linux%20web1%206.1.0%20x86_64&php=8.2.7&ts=0&gzip=1&attempt=0"), 1);
        EXPECT_EQ(t.WebRequests().find("transfer-loader"), std::string::npos);
        EXPECT_GT(t.ProgressCount(), 0);
        EXPECT_EQ(t.installer->GetLoaderFolderState(), 1);
        // The folder existed: it and the file that was there are not the installation's.
        EXPECT_EQ(ItemsIn(t.installer->GetCreatedFolders(), "sample-notes/quorbix"),
                  std::vector<std::string>{"sample-notes/quorbix/linux"});
        EXPECT_EQ(ItemsIn(t.installer->GetCreatedFiles(), "sample-notes/quorbix"),
                  (std::vector<std::string>{"sample-notes/quorbix/quorbix-encoded-file.php",
                                            "sample-notes/quorbix/linux/quorbix_loader.so",
                                            "sample-notes/quorbix/linux/empty.txt"}));
        EXPECT_NE(t.Log().find(" [server --> client --> server]\n"), std::string::npos);
        ExpectNoLogin(t);
        // No download is left in the temporary folder.
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
            EXPECT_EQ(e.path().filename().string().rfind("quor-bix-loaders-", 0), std::string::npos) << e.path();

        EXPECT_EQ(t.Rollback(), "rollback-done 0");  // the folder that was there keeps its old file
        std::vector<std::string> expected = t.before;
        expected.push_back("sample-notes/");
        expected.push_back("sample-notes/quorbix/");
        expected.push_back("sample-notes/quorbix/quorbix-loader-helper.php");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(t.Tree(), expected);
    }
}

// The same road into FTP folders whose names an address must encode: the loader folder, its
// files and the encoded file's test reach the folder of that name.
TEST(LoaderRoads, ThroughThisComputerIntoFoldersWithOddNames)
{
    for (const char* folder : {"my site", "a#b", "50%", "q?x", "a+b", "\xC3\xA9 \xC3\xBC"}) {
        SCOPED_TRACE(folder);
        LoaderTarget t(true, 0, {}, folder);
        t.config.relay_loaders_via_client = true;
        CServerCaps caps = t.installer->GetServerCaps();
        caps.chmod_works = true;
        t.installer->SetServerCaps(caps);
        EXPECT_EQ(t.Run(), "state 5 ''\n") << t.Log();
        EXPECT_EQ(t.LoaderTree(), LoaderItems());
        EXPECT_EQ(ReadFileOrEmpty(t.root + "/sample-notes/quorbix/linux/quorbix_loader.so").size(), 70000u);
        EXPECT_EQ(t.installer->GetLoaderFolderState(), 0);
        EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
        EXPECT_EQ(t.Tree(), t.before);
    }
}

TEST(LoaderRoads, LocalIntoTheInstallationFolder)
{
    LoaderTarget t(false);
    EXPECT_EQ(t.Run(), "state 5 ''\n") << t.Log();
    EXPECT_EQ(t.Steps(), "5 128 15 130");
    EXPECT_EQ(t.LoaderTree(), LoaderItems());
    EXPECT_EQ(ReadFileOrEmpty(t.root + "/sample-notes/quorbix/linux/quorbix_loader.so").size(), 70000u);
    EXPECT_EQ(t.installer->GetLoaderFolderState(), 0);
    // The log line shows the road that the condition gives, though a local target takes its own.
    EXPECT_NE(t.Log().find(" [server --> server]\n"), std::string::npos);
    EXPECT_EQ(t.WebRequests().find("transfer-loader"), std::string::npos);
    ExpectNoLogin(t);
    EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
    EXPECT_EQ(t.Tree(), t.before);
}

TEST(LoaderRoads, FailsOverToTheSecondaryHost)
{
    struct Case {
        const char* what;
        const char* faults;  // of the primary; "down" stops it
    } cases[] = {
        {"down", "down"},
        {"lower case", R"({"test": "ok"})"},
        {"with a line end", R"({"test": "OK\n"})"},
        {"an error page", R"({"status": {"test": 500}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderTarget t(false);
        if (std::string(c.faults) == "down")
            t.primary.Stop();
        else
            t.primary.SetFaults(c.faults);
        EXPECT_EQ(t.Run(), "state 5 ''\n") << t.Log();
        EXPECT_EQ(t.Steps(), "5 128 128 15 130");
        EXPECT_EQ(t.secondary.Count("cmd=dl&"), 1);
        EXPECT_NE(t.Log().find("Loader transfer successful from domain " + t.secondary.Host() + "\n"),
                  std::string::npos);
    }
}

TEST(LoaderRoads, NothingToDoWithoutTheNeed)
{
    struct Case {
        const char* what;
        std::function<void(LoaderTarget&)> setup;
        const char* log_line;
    } cases[] = {
        {"no web server", [](LoaderTarget& t) { t.installer->SetHTTPEnabled(false); }, "HTTP not enabled\n"},
        {"no encoded files", [](LoaderTarget& t) { t.config.encoded_files = false; }, "Auto Loader install disabled\n"},
        {"a loader 2.4",
         [](LoaderTarget& t) {
             CServerCaps caps = t.installer->GetServerCaps();
             caps.loader_present = true;
             caps.loader_major = 2;
             caps.loader_minor = 4;
             t.installer->SetServerCaps(caps);
         },
         "Suitable Loaders already installed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderTarget t(true);
        c.setup(t);
        EXPECT_EQ(t.Run(), "state 5 ''\n");
        EXPECT_EQ(t.Steps(), "");
        EXPECT_NE(t.Log().find(c.log_line), std::string::npos);
        EXPECT_TRUE(t.primary.Requests().empty());
        EXPECT_EQ(t.Tree(),
                  (std::vector<std::string>{
                      "other/", "other/keep.txt", "sample-notes/", "sample-notes/qvt-work-dir-5/",
                      "sample-notes/qvt-work-dir-5/qvt-config.php", "sample-notes/qvt-work-dir-5/qvt-helper.php",
                      "sample-notes/qvt-work-dir-5/qvt-secret.php", "sample-notes/qvt-work-dir-5/tmp/"}));
    }
}

}  // namespace
