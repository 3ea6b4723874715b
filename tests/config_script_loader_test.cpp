// Our configuration script's loader requests ("transfer-loader", "empty-loaders-dir", "testrtl")
// and the delete request that the tidy task sends through it, against PHP's built-in server, with
// a second PHP server playing the vendor's download site.
#include <filesystem>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/script_secret.h"
#include "engine/server_probe.h"
#include "package/package_config.h"
#include "support/scripted_tasks.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/php_server.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// Reads a script of the sample package from the source tree, so each request runs the script text
// the package ships.
std::string Script(const std::string& name)
{
    return ReadFileOrEmpty(SourcePath("res/sample-package/scripts/" + name));
}

// Builds server options that route every request through the probe router and serve files from the
// given document root.
PhpServer::Options Served(const std::string& docroot)
{
    PhpServer::Options options;
    options.router = SourcePath("tests/support/probe_router.php");  // without rules: the files
    options.docroot = docroot;
    return options;
}

// The download site: info gives the archive's size padded to 300 characters, dl the archive.
const char* const kController = R"(<?php
$file = __DIR__ . '/loaders.tar.gz';
$cmd = isset($_GET['cmd']) ? $_GET['cmd'] : '';
file_put_contents(__DIR__ . '/queries', $_SERVER['QUERY_STRING'] . "\n", FILE_APPEND);
if ($cmd === 'test') { echo 'OK'; }
elseif ($cmd === 'info') {
    if (!file_exists($file)) { echo 'LOADERS NOT AVAILABLE'; }
    else { echo str_pad(filesize($file) . ':', 300, ' '); }
}
elseif ($cmd === 'dl') { readfile($file); }
)";

// The run's secret that the requests of the installer carry.
const char* const kSecret = "00112233445566778899aabbccddeeff";

// Each call opens a new session that carries kSecret, the same secret that Site writes into the
// work folder. A non-zero GetURL result is recorded as a failure without stopping the test, and
// the body is returned anyway.
std::string Fetch(const std::string& url)
{
    CTransferSession session;
    session.script_secret = kSecret;
    std::string body;
    EXPECT_EQ(0, session.GetURL(url.c_str(), body, false)) << url;
    return body;
}

// Sets up two PHP servers on temporary folders: the target serves web, with the configuration
// script in shop/qvt-work-dir-1, and the vendor serves the loader controller and its archive.
struct Site {
    TempDir web;    // the target's document root
    TempDir vendor; // the download site's
    std::string work;
    std::unique_ptr<PhpServer> target_server, vendor_server;

    Site()
    {
        // This path must match the folder in Ask's URL and the work-dir in Transfer. The tmp
        // folder is created because the tests check that it is empty afterwards.
        work = web.Path() + "/shop/qvt-work-dir-1";
        std::filesystem::create_directories(work + "/tmp");
        WriteFileOrDie(work + "/qvt-config.php", Script("qvt-config.php"));
        WriteFileOrDie(work + "/" + kScriptSecretFileName, ScriptSecretFileText(kSecret));
        WriteFileOrDie(vendor.Path() + "/loader-controller-3.php", kController);
        // The servers start only after their files are in place, so no request can find the
        // folders incomplete.
        target_server = std::make_unique<PhpServer>(Served(web.Path()));
        vendor_server = std::make_unique<PhpServer>(Served(vendor.Path()));
    }
    std::string Ask(const std::string& query)
    {
        return Fetch(target_server->Url("/shop/qvt-work-dir-1/qvt-config.php?cmd=" + query));
    }
    std::string Transfer()
    {
        // The package folder "shop" makes the archive unpack under web/shop, where the test then
        // looks for quorbix/loader.so. attempt=0 is expected back in the vendor's query log.
        return Ask("transfer-loader&domain=" + vendor_server->Host() + "&work-dir=shop/qvt-work-dir-1&attempt=0"
                   "&package-folder=shop");
    }
    // Packs the given files (relative path, content) as the download site's archive.
    void Archive(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // tar runs with -C on a fresh folder, so each entry is stored under exactly the relative
        // name given. Parent folders are made first for nested names. The ASSERT in a void member
        // ends only this call, not the test.
        TempDir src;
        std::vector<std::string> argv = {"/bin/tar", "-czf", vendor.Path() + "/loaders.tar.gz", "-C", src.Path()};
        for (const auto& f : files) {
            std::filesystem::create_directories(std::filesystem::path(src.File(f.first)).parent_path());
            WriteFileOrDie(src.File(f.first), f.second);
            argv.push_back(f.first);
        }
        ProcessResult tar = RunProcess(argv, 30);
        ASSERT_EQ(0, tar.exit_code) << tar.output;
    }
};

TEST(ConfigScriptLoader, TransfersAndUnpacksTheLoadersFromTheDownloadSite)
{
    GlobalTransferInit();
    Site site;
    site.Archive({{"quorbix/quorbix-encoded-file.php", "<?php echo 'success';"}, {"quorbix/loader.so", "ELF"}});
    const std::string report = site.Transfer();
    // Progress marks as the installer's follower reads them, then the end.
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\((\d+)/\1\) )"))) << report;
    EXPECT_EQ(report.find("INSTALLER-FAIL"), std::string::npos) << report;
    EXPECT_EQ(report.find("TAR ERROR"), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.size() - 3), "\nOK") << report;
    EXPECT_EQ(ReadFileOrEmpty(site.web.Path() + "/shop/quorbix/loader.so"), "ELF");
    // An empty tmp folder shows that the downloaded archive was removed after unpacking.
    EXPECT_TRUE(std::filesystem::is_empty(site.work + "/tmp"));  // nothing left behind
    // The site was asked for this server's loaders.
    const std::string queries = ReadFileOrEmpty(site.vendor.Path() + "/queries");
    // These queries come from the controller's log, one query string per line, so several requests
    // to the site can be searched together.
    EXPECT_NE(queries.find("cmd=info&uname="), std::string::npos) << queries;
    EXPECT_NE(queries.find("&gzip=1&attempt=0"), std::string::npos) << queries;

    // Emptying the loader folder removes what the transfer brought, and only that folder's content.
    WriteFileOrDie(site.web.Path() + "/shop/index.php", "app");
    // The count is the two unpacked files. index.php sits beside quorbix and must survive, which
    // shows the request stays inside the loader folder.
    EXPECT_EQ(site.Ask("empty-loaders-dir"), "emptied 2");
    // The folder itself remains; only its content is removed.
    EXPECT_TRUE(std::filesystem::is_directory(site.web.Path() + "/shop/quorbix"));
    EXPECT_TRUE(std::filesystem::is_empty(site.web.Path() + "/shop/quorbix"));
    EXPECT_EQ(ReadFileOrEmpty(site.web.Path() + "/shop/index.php"), "app");
    // Once the folder is emptied, the runtime loader check reports that no loader is found.
    EXPECT_EQ(site.Ask("testrtl"), "no loader");
}

TEST(ConfigScriptLoader, FailuresEndWithTheirTokens)
{
    GlobalTransferInit();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // empty: no loaders on the site
        std::string garbage;                                    // an archive that is not one
        std::string domain;                                     // "" = the download site
        const char* token;
    } cases[] = {
        {"no loaders", {}, "", "", "INSTALLER-FAIL LOADERS NOT AVAILABLE"},
        {"broken archive", {}, std::string(300, 'z'), "", "TAR ERROR"},
        {"entry climbing out", {{"quorbix/a.so", "x"}, {"../outside.php", "x"}}, "", "", "TAR ERROR"},
        {"absolute entry", {{"/tmp/qvt-absolute-entry.php", "x"}}, "", "", "TAR ERROR"},
        {"link entry", {{"quorbix/a.so", "x"}, {"quorbix/link", "@/etc"}}, "", "", "TAR ERROR"},
        {"bad site name", {}, "", "evil.example/x?y", "INSTALLER-FAIL"},
        {"site that does not answer", {}, "", "127.0.0.1:1", "INSTALLER-FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh Site, so no archive, query log or leftover file carries over from
        // the previous case.
        Site site;
        // An empty file list leaves no archive on the site, unless garbage supplies one, which
        // gives the "LOADERS NOT AVAILABLE" answer from info.
        if (!c.files.empty()) {
            // Written by our own tar writer, which keeps any name.
            CUstarWriter tar;
            for (const auto& f : c.files) {
                CTarMember member;
                member.name = f.first;
                // A content that starts with '@' becomes a tar symbolic link (type '2') to the
                // text after the '@'; for example, "@/etc" links to /etc.
                if (f.second[0] == '@') {  // a symbolic link to the rest
                    member.type = '2';
                    member.link_name = f.second.substr(1);
                } else {
                    member.data = f.second;
                }
                tar.Add(member);
            }
            WriteFileOrDie(site.vendor.Path() + "/loaders.tar.gz", GzipCompress(tar.Finish()));
        }
        // Replaces the archive with bytes that are not gzip, so the unpack step must fail and
        // report TAR ERROR.
        if (!c.garbage.empty())
            WriteFileOrDie(site.vendor.Path() + "/loaders.tar.gz", c.garbage);
        // A given domain is URL-escaped, so "evil.example/x?y" reaches the script as one parameter
        // value instead of splitting the query.
        const std::string domain = c.domain.empty() ? site.vendor_server->Host() : c.domain;
        const std::string report =
            site.Ask("transfer-loader&domain=" + URLEscape(domain) + "&work-dir=x&attempt=0&package-folder=shop");
        EXPECT_NE(report.find(c.token), std::string::npos) << report;
        // A failed transfer must never end with the "\nOK" line that a successful one ends with.
        EXPECT_EQ(report.find("\nOK"), std::string::npos) << report;
        EXPECT_FALSE(std::filesystem::exists(site.web.Path() + "/outside.php"));
        // In these cases a.so comes before the bad entry, so its absence shows that nothing is
        // written when any entry is refused.
        EXPECT_FALSE(std::filesystem::exists(site.web.Path() + "/shop/quorbix/a.so"));  // nothing unpacked
        EXPECT_FALSE(std::filesystem::exists("/tmp/qvt-absolute-entry.php"));
        // The temporary download is removed on failure as well as on success.
        EXPECT_TRUE(std::filesystem::is_empty(site.work + "/tmp"));
    }
}

// The tidy task's delete request: the listed downloads in the work folder's tmp folder go, and a
// name cannot reach outside it.
TEST(ConfigScriptLoader, DeleteRequestRemovesOnlyListedDownloads)
{
    GlobalTransferInit();
    TempDir web;
    PhpServer php(Served(web.Path()));
    TempDir dir;
    std::filesystem::create_directories(dir.File("bin"));
    package_config config;
    config.config_script = {"qvt-config.php", Script("qvt-config.php")};
    auto installer = NewTestInstaller(&config, nullptr, dir);
    installer->SetPackageFolderName("shop");
    installer->SetHTTPURL(wxString(php.Url("/")));
    // The installer gives the work path relative to the document root, which is then joined to web
    // to get the folder on disk.
    const std::string work = web.Path() + "/" + installer->GetWorkPath(false).utf8_string();
    std::filesystem::create_directories(work + "/tmp");
    WriteFileOrDie(work + "/qvt-config.php", Script("qvt-config.php"));
    PlaceScriptSecret(*installer, work);
    // Three files: one listed for deletion, one in the same folder that is not listed, and one
    // placed where the climbing name "../../outside.tmp" points.
    WriteFileOrDie(work + "/tmp/download.vendor.invalid.tmp", "partial");
    WriteFileOrDie(work + "/tmp/keep.tmp", "keep");
    WriteFileOrDie(web.Path() + "/shop/outside.tmp", "keep");

    // The tidy lambda runs on the installer's worker thread. first and second are read only after
    // EndTestInstaller, once that thread has finished.
    auto jobs = std::make_shared<ScriptedJobs>();
    bool first = false, second = false;
    jobs->tidy = [&](InstallerWorkerThread& task) {
        CServerProbe probe(task);
        first = probe.RequestHelperDelete();  // nothing listed: no request
        // The third name holds a space, '&' and '=', which must be escaped to stay inside the one
        // paths value.
        task.GetInstaller()->SetHelperDeletePaths({"download.vendor.invalid.tmp", "../../outside.tmp", "a b&c=d"});
        second = probe.RequestHelperDelete();
        return true;
    };
    installer->SetJobs(jobs);
    RecordingListener listener;
    installer->SetListener(&listener);
    installer->StartTidy();
    // ASSERT stops the test if the listener never sees this state line, before the results are
    // read.
    ASSERT_TRUE(listener.WaitFor("state 6"));
    EndTestInstaller(installer);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(std::filesystem::exists(work + "/tmp/download.vendor.invalid.tmp"));
    EXPECT_EQ(ReadFileOrEmpty(work + "/tmp/keep.tmp"), "keep");
    EXPECT_EQ(ReadFileOrEmpty(web.Path() + "/shop/outside.tmp"), "keep");
    const std::string requests = ReadFileOrEmpty(php.DumpFile("requests"));
    // Names are joined with ':' and each is percent-escaped (space %20, & %26, = %3D). The
    // trailing space makes the match end at the end of the path in the logged request line.
    EXPECT_NE(requests.find("?cmd=delete-files&paths=download.vendor.invalid.tmp:../../outside.tmp:a%20b%26c%3Dd "),
              std::string::npos)
        << requests;
}

} // namespace
