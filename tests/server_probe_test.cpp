// The server test of task 6 (the helper ping, then the server probe) against PHP's built-in web
// server running our own helper, encoded-test and configuration scripts, with a router that plays
// broken or hostile servers.
// ctest-labels: tsan
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/script_secret.h"
#include "engine/server_probe.h"
#include "package/package_config.h"
#include "support/scripted_tasks.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// The step codes the listener reports for a whole probe, in order; the second list is the same
// without 24, as the cases below that use it report it.
const char* const kSteps = "16 17 18 19 20 48 21 22 23 24 40 25 32 33 34 35 41 36 49 50 37 38 39";
const char* const kStepsWithoutAppend = "16 17 18 19 20 48 21 22 23 40 25 32 33 34 35 41 36 49 50 37 38 39";

// Reads a script of the sample package from the source tree; a missing file gives an empty text.
std::string Script(const std::string& name)
{
    return ReadFileOrEmpty(SourcePath("res/sample-package/scripts/" + name));
}

// The PHP server's options for the probe router and docroot; workers is passed through, and the
// slow-reply tests ask for more than zero.
PhpServer::Options ProbeRouter(const std::string& docroot, int workers = 0)
{
    PhpServer::Options options;
    options.router = SourcePath("tests/support/probe_router.php");
    options.docroot = docroot;
    options.workers = workers;
    return options;
}

// Writes a rule of the probe router for one command.
void Rule(const PhpServer& php, const std::string& cmd, const std::string& json)
{
    // The rule's file is named after the command, so each command of the probe can get its own
    // reply from the router.
    WriteFileOrDie(php.DumpFile("rule-" + cmd), json);
}

void ClearRules(const PhpServer& php)
{
    // Removes every rule file and the request log, so a case starts with the real scripts and an
    // empty log; other files in the dump folder stay.
    for (const auto& entry : std::filesystem::directory_iterator(php.DumpDir()))
        if (entry.path().filename().string().rfind("rule-", 0) == 0 ||
            entry.path().filename().string() == "requests")
            std::filesystem::remove(entry.path());
}

// Puts a backslash before each double quote and backslash so the text can sit inside a JSON
// string: a"b becomes a\"b.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Builds a rule such as {"status":401,"body":"Authorization Required"}; without a status the reply
// is 200.
std::string TextRule(const std::string& body, int status = 200)
{
    return "{\"status\":" + std::to_string(status) + ",\"body\":\"" + Escaped(body) + "\"}";
}

// One installation target served by a PHP server: the package's scripts, a context whose work
// folder exists as the network check leaves it, and a listener.
struct ProbeTarget {
    // The installer's own files live here, apart from the docroot that the PHP server serves.
    TempDir dir;
    package_config config;
    std::unique_ptr<CInstaller> installer;
    RecordingListener listener;
    std::string docroot;

    explicit ProbeTarget(const std::string& root)
        : docroot(root)
    {
        std::filesystem::create_directories(dir.File("bin"));
        config.helper_script = {"qvt-helper.php", Script("qvt-helper.php")};
        config.encoded_test_script = {"qvt-encoded-test.php", Script("qvt-encoded-test.php")};
        config.config_script = {"qvt-config.php", Script("qvt-config.php")};
        config.untar_helper = {"qvt-untar.php", Script("qvt-untar.php")};
        // The installer reads the scripts from config, which is declared before it and so outlives
        // it.
        installer = NewTestInstaller(&config, nullptr, dir);
        installer->SetPackageFolderName("sample-notes");
        // Local by default, so the scripts are written straight into the docroot; the FTP test
        // switches it to remote.
        installer->SetRemote(false);
        installer->SetLocalDir(docroot);
        installer->SetListener(&listener);
        // What the network check leaves: the work, tmp and mode-test folders, the helper and the
        // script secret.
        const std::string work = WorkFolder();
        // The work folder is made before the server test starts, since the test expects what the
        // network check leaves.
        std::filesystem::create_directories(work + "/tmp");
        std::filesystem::create_directories(work + "/modetestdir");
        chmod((work + "/modetestdir").c_str(), 0755);
        WriteFileOrDie(work + "/qvt-helper.php", Script("qvt-helper.php"));
        // Writes the secret file so the scripts accept requests that carry this run's secret; a
        // request with any other secret is refused.
        PlaceScriptSecret(*installer, work);
    }
    // The installer is ended in the body, before any member is destroyed; dir, declared first, is
    // removed last.
    ~ProbeTarget() { EndTestInstaller(installer); }
    // The work folder on disk: the docroot joined with the installer's relative work path.
    std::string WorkFolder() const { return docroot + "/" + installer->GetWorkPath(false).utf8_string(); }

    // Runs the server test and waits for its end: state 7 or message 7.
    void RunServerTest(double seconds = 60)
    {
        // Starts the test and polls the listener every 20 milliseconds for a line beginning with
        // "state 7" or "message 7".
        installer->StartServerTest(&listener);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& line : listener.Lines())
                if (line.rfind("state 7", 0) == 0 || line.rfind("message 7", 0) == 0)
                    return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // FAIL also returns from this function, so a test goes on to its checks with whatever the
        // listener holds.
        FAIL() << "the server test did not end in time";
    }
    std::string Steps()
    {
        // Joins the codes after "step " with single spaces: lines "step 16" and "step 17" give "16
        // 17".
        std::string steps;
        for (const std::string& line : listener.Lines())
            if (line.rfind("step ", 0) == 0)
                steps += (steps.empty() ? "" : " ") + line.substr(5);
        return steps;
    }
    // Reads the installer's log file from disk; empty if it is not there.
    std::string Log() { return ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string()); }
    std::string Messages()
    {
        // Each message line ends with a newline; a run with no message gives an empty text.
        std::string out;
        for (const std::string& line : listener.Lines())
            if (line.rfind("message", 0) == 0)
                out += line + "\n";
        return out;
    }
};

std::string Caps(const char* field, size_t size)
{
    // strnlen stops at the field's size, so a field without a terminator still gives at most size
    // bytes.
    return std::string(field, strnlen(field, size));
}
// Passes the field together with its own size, so each field is read within its bounds.
#define CAPS_TEXT(caps, field) Caps((caps).field, sizeof((caps).field))

// Values of this PHP as its built-in server sees them, read by a script of the test's own.
std::vector<std::string> ServerTruth(const PhpServer& php, const std::string& docroot)
{
    // The script prints ten lines in a fixed order that the tests read by index: uname, machine,
    // extension folder, version, thread safety, debug, URL open, whether the extension folder
    // exists, gzip and dl; $ini gives "1" only for "1", "on", "yes" or "true".
    WriteFileOrDie(docroot + "/truth.php",
                   "<?php\n"
                   "$ini = function ($n) { $v = strtolower((string) ini_get($n));"
                   " return in_array($v, ['1', 'on', 'yes', 'true'], true) ? '1' : '0'; };\n"
                   "echo implode(\"\\n\", [php_uname(), php_uname('m'), ini_get('extension_dir'),"
                   " PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION . '.' . PHP_RELEASE_VERSION,"
                   " (defined('PHP_ZTS') && PHP_ZTS) ? '1' : '0', (defined('PHP_DEBUG') && PHP_DEBUG) ? '1' : '0',"
                   " $ini('allow_url_fopen'), is_dir((string) ini_get('extension_dir')) ? '1' : '0',"
                   " function_exists('gzopen') ? '1' : '0',"
                   " (function_exists('dl') && $ini('enable_dl') === '1') ? '1' : '0']);\n");
    std::string body;
    long status = 0;
    EXPECT_EQ(0, ProbeRequest(php.Url("/truth.php"), nullptr, body, status));
    std::vector<std::string> lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Fewer lines fail here; the resize below keeps indexing in range.
    EXPECT_EQ(10u, lines.size()) << body;
    lines.resize(10);
    return lines;
}

int ModeOf(const std::string& path)
{
    // Only the permission bits are kept, so 0644 is returned for a regular file with mode 0644.
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return int(st.st_mode & 0777);
}

std::string Octal(int mode)
{
    // Three octal digits at least: 0644 gives "644", 0755 gives "755".
    char text[8];
    snprintf(text, sizeof text, "%03o", mode);
    return text;
}

class ServerProbe : public ::testing::Test {
protected:
    void SetUp() override { GlobalTransferInit(); }
    // The tests change these globals, the hostile test the request limits and the FTP test the
    // chmod quoting, so each test restores the defaults for the next.
    void TearDown() override
    {
        SetProbeRequestLimits(CProbeRequestLimits());
        QuoteChmodPath = true;
    }
};

// ---- the whole probe over FTP and HTTP ----

TEST_F(ServerProbe, FillsTheRecordWithWhatThisPHPReports)
{
    FtpServer ftp;
    // The PHP docroot is the FTP server's home, so the scripts uploaded over FTP are the ones PHP
    // serves.
    PhpServer php(ProbeRouter(ftp.Home()));
    ProbeTarget target(ftp.Home());
    CInstaller& installer = *target.installer;
    installer.SetRemote(true);
    installer.SetFTPAccount("127.0.0.1", "", "user", "secret");
    installer.SetFTPPort(ftp.Port());
    installer.SetHTTPURL(wxString(php.Url("/")));
    installer.SetHTTPUser("probe-user");
    installer.SetHTTPPassword("pr0be-secret");
    CServerCaps found = installer.GetServerCaps();
    found.chmod_works = true;  // as the permission probe found: with the bare path
    installer.SetServerCaps(found);
    // With the bare path, the chmod commands match the "SITE chmod ... qvt-helper.php" checks
    // below.
    QuoteChmodPath = false;
    // Cleared, so their values after the test can only come from this probe.
    ServerFileMode.clear();
    ServerFolderMode.clear();
    // Read before the test, so the expected values come from the same PHP that answers the probe.
    const std::vector<std::string> truth = ServerTruth(php, ftp.Home());

    target.RunServerTest();
    EXPECT_EQ(target.Steps(), kSteps);
    const std::vector<std::string> lines = target.listener.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "state 7 ''");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "web-server-found 1"), lines.end());
    EXPECT_EQ(target.Messages(), "");

    const CServerCaps& caps = installer.GetServerCaps();
    const std::string work = target.WorkFolder();
    EXPECT_EQ(Script("qvt-config.php"), ReadFileOrEmpty(work + "/qvt-config.php"));
    EXPECT_EQ(Script("qvt-encoded-test.php"), ReadFileOrEmpty(work + "/qvt-encoded-test.php"));
    const std::string uname = truth[0];
    // uname keeps 1023 bytes; os_name keeps the first word up to nine bytes and machine the last
    // word up to four.
    EXPECT_EQ(CAPS_TEXT(caps, uname), uname.substr(0, 1023));
    EXPECT_EQ(CAPS_TEXT(caps, os_name), uname.substr(0, uname.find(' ')).substr(0, 9));
    EXPECT_EQ(CAPS_TEXT(caps, machine), uname.substr(uname.rfind(' ') + 1, 4));
    EXPECT_EQ(CAPS_TEXT(caps, extensions_dir), truth[2]);
    EXPECT_EQ(CAPS_TEXT(caps, php_version), truth[3]);
    EXPECT_EQ(wxString::Format("%d.%d.%d", caps.php_major, caps.php_minor, caps.php_patch).utf8_string(), truth[3]);
    EXPECT_EQ(caps.thread_safe, truth[4] == "1");
    EXPECT_EQ(caps.debug, truth[5] == "1");
    EXPECT_EQ(caps.test_url_open, truth[6] == "1");
    EXPECT_EQ(caps.extension_dir_exists, truth[7] == "1");
    EXPECT_EQ(caps.test_gzip, truth[8] == "1");
    EXPECT_EQ(caps.test_dl, truth[9] == "1");
    EXPECT_FALSE(caps.cgi);  // the built-in server is not CGI
    EXPECT_FALSE(caps.safe_mode);
    EXPECT_TRUE(caps.test_unzip);  // Phar is there
    EXPECT_TRUE(caps.can_write);
    EXPECT_TRUE(caps.can_append);
    EXPECT_FALSE(caps.loader_present);  // the sample's test script is not encoded
    EXPECT_FALSE(caps.loaders_loaded);
    EXPECT_FALSE(caps.bad_ext_dbg);
    EXPECT_FALSE(caps.bad_ext_ixed);
    EXPECT_EQ(CAPS_TEXT(caps, server_software), "Unknown");  // "PHP ... Development Server"
    // The modes of the configuration script as uploaded over FTP and of the mode-test folder.
    EXPECT_EQ(CAPS_TEXT(caps, file_perms), Octal(ModeOf(work + "/qvt-config.php")));
    EXPECT_EQ(CAPS_TEXT(caps, folder_perms), Octal(ModeOf(work + "/modetestdir")));
    EXPECT_EQ(ServerFileMode.utf8_string(), CAPS_TEXT(caps, file_perms));
    EXPECT_EQ(ServerFolderMode.utf8_string(), CAPS_TEXT(caps, folder_perms));
    // What the network check's record held stays.
    EXPECT_TRUE(caps.chmod_works);

    // The helper was made writable for the append test only: then it went back to the mode it was
    // uploaded with, the configuration script's. The uploads are temporary items.
    EXPECT_TRUE(ftp.HasCommand("SITE chmod 666 qvt-helper.php"));
    EXPECT_TRUE(ftp.HasCommand("SITE chmod 644 qvt-helper.php"));
    EXPECT_EQ(ModeOf(work + "/qvt-helper.php"), 0644);
    EXPECT_EQ(ModeOf(work + "/qvt-helper.php"), ModeOf(work + "/qvt-config.php"));
    // Only the configuration and encoded-test scripts are uploaded; the helper is already there
    // from the network check.
    EXPECT_EQ(ftp.CountCommands("STOR"), 2);
    int registered = 0;
    // Counts only items marked temporary whose paths end in one of the two uploaded names.
    for (const CCreatedItem& item : installer.GetCreatedFiles())
        if (item.temporary && (item.path.EndsWith("/qvt-config.php") || item.path.EndsWith("/qvt-encoded-test.php")))
            ++registered;
    EXPECT_EQ(registered, 2);

    // Every request carried the HTTP login; no log line does. Every request to the scripts
    // carried the run's secret too, but the ping, which the helper answers anyone.
    const std::string requests = ReadFileOrEmpty(php.DumpFile("requests"));
    // The secret suffix each script request must end with; the ping line below is checked without
    // it.
    const std::string secret = " secret=" + installer.GetScriptSecret() + "\n";
    EXPECT_NE(requests.find("qvt-helper.php?cmd=ping auth=probe-user\n"), std::string::npos) << requests;
    EXPECT_NE(requests.find("qvt-encoded-test.php?cmd=version auth=probe-user" + secret), std::string::npos)
        << requests;
    EXPECT_NE(requests.find("qvt-config.php?cmd=php-version auth=probe-user" + secret), std::string::npos) << requests;
    for (const char* command : {"uname", "testmode", "can-write", "can-append", "test-unzip"})
        EXPECT_NE(requests.find(std::string("qvt-config.php?cmd=") + command + " auth=probe-user" + secret),
                  std::string::npos)
            << command << "\n"
            << requests;

    const std::string log = target.Log();
    EXPECT_EQ(log.find("probe-user"), std::string::npos) << log;
    EXPECT_EQ(log.find("pr0be-secret"), std::string::npos) << log;
    // "secret" is the FTP password, so this line checks that password and also that the bare word
    // never appears.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;  // nor the FTP password
    EXPECT_EQ(log.find(installer.GetScriptSecret()), std::string::npos) << log;
    // The URLs in the log are the HTTP address joined with the work path, without the login.
    const std::string work_url = php.Url("/") + installer.GetWorkPath(false).utf8_string();
    EXPECT_NE(log.find("Encoded PHP script URL : " + work_url + "/qvt-encoded-test.php\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Config script URL: " + work_url + "/qvt-config.php\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Loaders not present: response: \n"), std::string::npos) << log;
    EXPECT_NE(log.find("Version of PHP installed on server : " + truth[3] + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Server caps id 24 : 1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error testing server caps"), std::string::npos) << log;
}

// A work folder whose secret is another run's: the scripts refuse the probe, the log says so in
// plain words, the record stays as it was and the server test still ends.
TEST_F(ServerProbe, ARefusedProbeIsLoggedPlainly)
{
    TempDir web;
    PhpServer php(ProbeRouter(web.Path()));
    ProbeTarget target(web.Path());
    CInstaller& installer = *target.installer;
    installer.SetHTTPURL(wxString(php.Url("/")));
    // The secret file now holds the digest of another secret, so the scripts refuse this run's
    // requests.
    WriteFileOrDie(target.WorkFolder() + "/" + kScriptSecretFileName,
                   ScriptSecretFileText("ffeeddccbbaa99887766554433221100"));
    // A known uname in the record shows whether the refused probe changed anything.
    CServerCaps caps = installer.GetServerCaps();
    SetCapsText(caps.uname, "before");
    installer.SetServerCaps(caps);
    target.RunServerTest();
    EXPECT_EQ(target.listener.Lines().back(), "state 7 ''");
    const std::string log = target.Log();
    EXPECT_NE(log.find(ScriptRefusalText().utf8_string()), std::string::npos) << log;
    EXPECT_NE(log.find("Error testing server caps - " + php.Url("/") + installer.GetWorkPath(false).utf8_string() +
                       "/qvt-encoded-test.php\n"),
              std::string::npos)
        << log;
    // The encoded test's answer was refused, so no line about loaders is written.
    EXPECT_EQ(log.find("Loaders not present"), std::string::npos) << log;
    EXPECT_EQ(CAPS_TEXT(installer.GetServerCaps(), uname), "before");
    EXPECT_FALSE(installer.GetServerCaps().loader_present);
}

// ---- the ping ----

TEST_F(ServerProbe, AFailedPingReportsTheTextForItsStatus)
{
    TempDir docroot;
    PhpServer php(ProbeRouter(docroot.Path()));
    struct Case {
        const char* name;
        // The real helper is used where the rule is empty.
        std::string rule;  // "" = the real helper; "closed" = nothing listens at the address
        int status;        // for the expected text
    } cases[] = {
        {"unauthorized", TextRule("Authorization Required", 401), 401},
        {"not found", TextRule("<h1>404 Not Found</h1>", 404), 404},
        {"forbidden", TextRule("Forbidden", 403), 403},
        {"server error", TextRule("oops", 503), 503},
        {"pong and more", TextRule("pong\n"), 200},
        {"huge", "{\"mode\":\"huge\"}", 200},
        {"closed", "closed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRules(php);
        ProbeTarget target(docroot.Path());
        // For the 404 case the package folder name is empty and the expected text names the work
        // path instead.
        target.installer->SetPackageFolderName(c.status == 404 ? "" : "sample-notes");
        std::string host = php.Host();
        // A second server is started inside the block and stopped at its end, so its address has
        // nothing listening when the test runs.
        if (c.rule == "closed") {
            TempDir unused;
            PhpServer gone(ProbeRouter(unused.Path()));
            host = gone.Host();
        } else {
            Rule(php, "ping", c.rule);
        }
        target.installer->SetHTTPURL("http://" + host + "/");
        target.RunServerTest();
        const wxString folder =
            c.status == 404 ? target.installer->GetWorkPath(false) : target.installer->GetPackageFolderName();
        // The expected text is built with the worker's own function from the status, the folder
        // and the host.
        const std::string text = InstallerWorkerThread::HTTPTestFailureText(c.status, folder, host).utf8_string();
        EXPECT_EQ(target.Messages(), "message 7 '" + text + "' 00 -1\n");
        if (c.status == 401) {
            EXPECT_EQ(text, "ACCESS");
        }
        // A failed ping ends the test with a message only: no step and no state line.
        EXPECT_EQ(target.Steps(), "");  // no probe
        for (const std::string& line : target.listener.Lines())
            EXPECT_NE(line.rfind("state", 0), 0u) << line;
    }
}

// ---- broken and hostile replies ----

TEST_F(ServerProbe, HostileRepliesGiveClearBoundedResults)
{
    TempDir docroot;
    // Three workers, so a slow or endless rule does not hold up the server's other requests.
    PhpServer php(ProbeRouter(docroot.Path(), 3));
    CProbeRequestLimits limits;
    // Two seconds and 64 KiB per request: the slow rules wait six seconds and the huge ones send
    // more than the limit, so both must end the request early.
    limits.seconds = 2;
    limits.max_reply_bytes = 65536;
    SetProbeRequestLimits(limits);

    struct Case {
        const char* name;
        std::map<std::string, std::string> rules;
        const char* steps;  // the step codes sent
        std::function<void(const CServerCaps&, const std::string& log)> check;
    };
    const std::string windows = "Windows NT WEBHOST 10.0 build 19045 (Windows Server 2016 Datacenter Edition) AMD64";
    const std::vector<Case> cases = {
        {"uname answered by a missing page",
         {{"uname", TextRule("<html><title>404 Not Found</title></html>", 404)}},
         "16 17 18 19 20",
         [](const CServerCaps& caps, const std::string& log) {
             EXPECT_EQ(CAPS_TEXT(caps, uname), "before");  // unchanged
             EXPECT_NE(log.find("PHP setup script not found on the remote server.\n"), std::string::npos) << log;
         }},
        {"uname that never ends",
         {{"uname", "{\"mode\":\"huge\"}"}},
         "16 17 18 19 20",
         [](const CServerCaps& caps, const std::string& log) {
             EXPECT_EQ(CAPS_TEXT(caps, uname), "before");
             EXPECT_NE(log.find("Error testing server caps - http://"), std::string::npos) << log;
         }},
        {"version that is too slow",
         {{"version", "{\"mode\":\"slow\",\"seconds\":6,\"body\":\"7.3\"}"}},
         "16 17 18 19",
         [](const CServerCaps& caps, const std::string& log) {
             EXPECT_EQ(CAPS_TEXT(caps, uname), "before");
             EXPECT_FALSE(caps.loader_present);
             EXPECT_TRUE(std::regex_search(
                 log, std::regex("Error testing server caps - http://[^\n]*/qvt-encoded-test\\.php\n")))
                 << log;
         }},
        {"a loader, odd texts and flags",
         {{"version", TextRule("7.3")},
          {"loaders-loaded", TextRule("YES")},
          {"testmode", TextRule("0:493")},
          {"uname", TextRule(windows)},
          {"uname-m", TextRule("AMD64-with-a-long-name")},
          {"server-software", TextRule("Microsoft-IIS/6.0")},
          {"get-bad-extensions", TextRule("php_dbg,ixed.8.2")},
          {"can-write", TextRule("1", 500)},
          {"thread-safe", TextRule("True")},
          {"cgi", TextRule("1 ")},
          {"debug", TextRule("2")},
          {"safe-mode", TextRule("")},
          {"test-gzip", TextRule("Warning: gzopen() has been disabled")},
          {"test-unzip", TextRule("UNZIP NOT SUPPORTED")},
          {"php-version", TextRule("8.x")}},
         kStepsWithoutAppend,
         [windows](const CServerCaps& caps, const std::string& log) {
             EXPECT_TRUE(caps.loader_present);
             EXPECT_EQ(caps.loader_major, 7);
             EXPECT_EQ(caps.loader_minor, 3);
             EXPECT_TRUE(caps.loaders_loaded);
             EXPECT_EQ(CAPS_TEXT(caps, file_perms), "");
             EXPECT_EQ(CAPS_TEXT(caps, folder_perms), "755");
             EXPECT_EQ(CAPS_TEXT(caps, uname), windows);
             EXPECT_EQ(CAPS_TEXT(caps, os_name), "Windows");
             // The uname names Windows, so machine comes from uname -m, cut to nine bytes.
             EXPECT_EQ(CAPS_TEXT(caps, machine), "AMD64-wit");
             EXPECT_EQ(CAPS_TEXT(caps, server_software), "IIS");
             EXPECT_TRUE(caps.bad_ext_dbg);
             EXPECT_TRUE(caps.bad_ext_ixed);
             EXPECT_FALSE(caps.can_write);  // an error page is no answer
             EXPECT_TRUE(caps.thread_safe);
             EXPECT_FALSE(caps.cgi);
             EXPECT_FALSE(caps.debug);
             EXPECT_FALSE(caps.safe_mode);
             EXPECT_FALSE(caps.test_gzip);
             EXPECT_FALSE(caps.test_unzip);
             EXPECT_EQ(CAPS_TEXT(caps, php_version), "8.x");
             // "8.x" gives a major version but no minor one, and the minor keeps the 77 set before
             // the test.
             EXPECT_EQ(caps.php_major, 8);
             EXPECT_EQ(caps.php_minor, 77);  // not read: kept
             EXPECT_NE(log.find("Loaders present - version 7.3\n"), std::string::npos) << log;
             EXPECT_NE(log.find("Error testing GZip support : response: \n"), std::string::npos) << log;
             EXPECT_NE(log.find(" canwrite\n"), std::string::npos) << log;
             EXPECT_NE(log.find("Server caps id 40 : php_dbg,ixed.8.2i\n"), std::string::npos) << log;
         }},
        {"over-long, cut, slow and binary replies",
         {{"uname", "{\"body64\":\"" + std::string("TGluAHV4IGhvc3QgeDg2XzY0") + "\"}"},  // "Lin\0ux host x86_64"
          {"extensions-dir", "{\"mode\":\"cut\",\"body\":\"/usr/lib/php\"}"},
          {"server-software", TextRule("Apache/2.4 (compatible; IIS)")},
          {"get-bad-extensions", "{\"mode\":\"huge\"}"},
          {"test-url-open", "{\"mode\":\"slow\",\"seconds\":6,\"body\":\"1\"}"},
          {"php-version", TextRule(std::string(600, '9') + "." + std::string(300, '7'))}},
         kStepsWithoutAppend,
         [](const CServerCaps& caps, const std::string& log) {
             // The reply holds a zero byte, and the text stops there.
             EXPECT_EQ(CAPS_TEXT(caps, uname), "Lin");  // the text ends at the zero byte
             EXPECT_EQ(CAPS_TEXT(caps, os_name), "Lin");
             EXPECT_EQ(CAPS_TEXT(caps, extensions_dir), "");
             // A text naming both Apache and IIS gives Apache.
             EXPECT_EQ(CAPS_TEXT(caps, server_software), "Apache");
             EXPECT_FALSE(caps.bad_ext_dbg);
             EXPECT_FALSE(caps.test_url_open);
             // php_version keeps 255 characters and both numbers stop at INT32_MAX rather than
             // overflowing.
             EXPECT_EQ(CAPS_TEXT(caps, php_version), std::string(255, '9'));
             EXPECT_EQ(caps.php_major, INT32_MAX);
             EXPECT_EQ(caps.php_minor, INT32_MAX);
             for (const char* suffix : {" ext dir\n", " bad extensions\n", " url open\n"})
                 EXPECT_NE(log.find(suffix), std::string::npos) << suffix << log;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRules(php);
        for (const auto& rule : c.rules)
            Rule(php, rule.first, rule.second);
        ProbeTarget target(docroot.Path());
        target.installer->SetHTTPURL(wxString(php.Url("/")));
        CServerCaps caps = target.installer->GetServerCaps();
        SetCapsText(caps.uname, "before");
        // 77 marks a number the probe leaves alone unless it reads a value for it.
        caps.php_minor = 77;
        target.installer->SetServerCaps(caps);
        const auto started = std::chrono::steady_clock::now();
        target.RunServerTest(90);
        // Even with several slow rules, each case ends in under a minute, which shows the
        // two-second limit holds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_EQ(target.Steps(), c.steps);
        const std::vector<std::string> lines = target.listener.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "state 7 ''");  // a probe that stops early is not reported
        c.check(target.installer->GetServerCaps(), target.Log());
    }
}

// A stop while a request waits ends the probe at once and leaves the record as it was.
TEST_F(ServerProbe, AStoppedProbeLeavesTheRecordAsItWas)
{
    TempDir docroot;
    // Two workers, so the slow debug reply does not hold up the server's other requests.
    PhpServer php(ProbeRouter(docroot.Path(), 2));
    // The debug reply takes eight seconds, longer than the stop is given below.
    Rule(php, "debug", "{\"mode\":\"slow\",\"seconds\":8,\"body\":\"1\"}");
    ProbeTarget target(docroot.Path());
    target.installer->SetHTTPURL(wxString(php.Url("/")));
    CServerCaps caps = target.installer->GetServerCaps();
    SetCapsText(caps.uname, "before");
    target.installer->SetServerCaps(caps);
    target.installer->StartServerTest(&target.listener);
    // Waits for the step before the debug request, then for the request itself to reach the
    // server, so the stop comes while the probe waits for the reply.
    ASSERT_TRUE(target.listener.WaitFor("step 35"));
    // The probe waits for the slow answer to its request.
    const auto sent_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFileOrEmpty(php.DumpFile("requests")).find("cmd=debug") == std::string::npos &&
           std::chrono::steady_clock::now() < sent_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(ReadFileOrEmpty(php.DumpFile("requests")).find("cmd=debug"), std::string::npos);
    // StopTask is given six seconds, less than the slow reply's eight, so returning in time shows
    // the stop did not wait for the answer.
    RunBounded("StopTask", [&] { target.installer->StopTask(); }, 6);
    // No step after 35 is reported, and the record keeps both the uname set before the test and
    // the empty version from the reset.
    EXPECT_EQ(target.Steps(), "16 17 18 19 20 48 21 22 23 40 25 32 33 34 35");
    EXPECT_EQ(CAPS_TEXT(target.installer->GetServerCaps(), uname), "before");
    EXPECT_EQ(CAPS_TEXT(target.installer->GetServerCaps(), php_version), "");
}

// ---- the reply rules ----

TEST(ServerProbeReplies, Booleans)
{
    // Only these exact texts are true: no whitespace, numbers other than "1", or other words.
    for (const char* yes : {"1", "YES", "yes", "True", "true", "on", "ON"})
        EXPECT_TRUE(ParseHelperBool(yes)) << yes;
    for (const char* no : {"1 ", " 1", "2", "", "0", "no", "yes\n", "truth", "01"})
        EXPECT_FALSE(ParseHelperBool(no)) << no;
}

TEST(ServerProbeReplies, TestModes)
{
    // The reply is the file mode and the folder mode in decimal, split by a colon: 420 is 0644 and
    // 493 is 0755.
    struct Case {
        const char* reply;
        bool read;
        const char* file;
        const char* folder;
    } cases[] = {
        {"420:493", true, "644", "755"},
        {"0:493", false, "", "700"},
        {"420:0", false, "", "700"},
        {"", false, "", "700"},
        {"0x1a4:0755", true, "644", "755"},  // scanf's %i: hexadecimal and octal
        {"-1:513", true, "777", "001"},
        {"99999999999999999999:1", true, "777", "001"},
        {"420", false, "", "700"},
        {"420 :493", false, "", "700"},
        {" 420: 493", true, "644", "755"},
    };
    // A reply that is not read leaves file_perms empty and the folder's "700" as it was; a zero
    // mode on either side is not read, a space before the colon breaks the match and leading
    // spaces are skipped.
    for (const Case& c : cases) {
        CServerCaps caps;
        ResetServerCaps(caps);
        SetCapsText(caps.folder_perms, "700");
        EXPECT_EQ(ApplyTestMode(c.reply, caps), c.read) << c.reply;
        EXPECT_EQ(CAPS_TEXT(caps, file_perms), c.file) << c.reply;
        EXPECT_EQ(CAPS_TEXT(caps, folder_perms), c.folder) << c.reply;
    }
}

TEST(ServerProbeReplies, UnameAndMachine)
{
    // os_name is uname's first word up to nine bytes; machine is uname -m up to nine bytes when
    // uname starts with "Windows" in that case, and otherwise uname's last word up to four bytes.
    struct Case {
        std::string uname, uname_m, os_name, machine;
    } cases[] = {
        {"Linux web1 6.1.0-13-amd64 #1 SMP x86_64", "x86_64", "Linux", "x86_"},
        {"FreeBSD", "amd64", "FreeBSD", "Free"},
        {"Windows NT HOST 6.2 build 9200 i586", "i586-and-a-long-tail", "Windows", "i586-and-"},
        {"windows lower case x86", "ignored", "windows", "x86"},
        {"", "", "", ""},
        {"VeryLongOperatingSystemName rest", "", "VeryLongO", "rest"},
        {"Linux h \xC3\xA9\xC3\xA9\xC3\xA9", "", "Linux", "\xC3\xA9\xC3\xA9"},  // never half a character
    };
    for (const Case& c : cases) {
        CServerCaps caps;
        ResetServerCaps(caps);
        ApplyUname(c.uname, c.uname_m, caps);
        EXPECT_EQ(CAPS_TEXT(caps, os_name), c.os_name) << c.uname;
        EXPECT_EQ(CAPS_TEXT(caps, machine), c.machine) << c.uname;
    }
}

TEST(ServerProbeReplies, SoftwareVersionsAndExtensions)
{
    // Matching is case-sensitive, and a text naming both Apache and IIS gives Apache.
    EXPECT_STREQ(ServerSoftwareName("Microsoft-IIS/6.0"), "IIS");
    EXPECT_STREQ(ServerSoftwareName("Apache/2.4.57 (Debian) IIS-compatible"), "Apache");
    EXPECT_STREQ(ServerSoftwareName("nginx/1.22"), "Unknown");
    EXPECT_STREQ(ServerSoftwareName("apache"), "Unknown");  // case-sensitive

    int32_t major = -1, minor = -1;
    // The loader version must be digits, a dot, then digits; no part may be missing or prefixed.
    EXPECT_TRUE(ParseLoaderVersion("4.2", major, minor));
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 2);
    for (const char* no : {"no loader", "4", "4.", "4,2", "", "v4.2"})
        EXPECT_FALSE(ParseLoaderVersion(no, major, minor)) << no;

    CServerCaps caps;
    ResetServerCaps(caps);
    caps.php_patch = 9;
    // A version of two parts sets major and minor and leaves the patch as it was, 9.
    ApplyPHPVersion("8.2", caps);
    EXPECT_EQ(CAPS_TEXT(caps, php_version), "8.2");
    EXPECT_EQ(caps.php_major, 8);
    EXPECT_EQ(caps.php_minor, 2);
    EXPECT_EQ(caps.php_patch, 9);

    // The extension names are matched in lower case only, so "DBG,IXED" sets neither flag.
    ApplyBadExtensions("DBG,IXED", caps);
    EXPECT_FALSE(caps.bad_ext_dbg);
    EXPECT_FALSE(caps.bad_ext_ixed);
    ApplyBadExtensions("php_dbg.dll", caps);
    EXPECT_TRUE(caps.bad_ext_dbg);
    EXPECT_FALSE(caps.bad_ext_ixed);
}

} // namespace
