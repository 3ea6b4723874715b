// The loader installation's failures and questions: every token of the server-to-server report,
// the download site's faults, hostile archives, the encoded test file and the self-test, and the
// questions with both of their answers. Questions reach the listener as message code 5 in retry
// mode and are answered through the context, as the window does.
// ctest-labels: tsan
#include <algorithm>
#include <filesystem>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "engine/loader_install.h"
#include "engine/script_secret.h"
#include "tests/support/loader_site_fixture.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// Puts a backslash before each double quote and backslash, and writes a newline as the two
// characters backslash and n, so that the text can sit inside the JSON string that Rule builds;
// every other character, carriage return included, passes through unchanged. Example: the text a"b
// followed by a newline becomes a\"b\n.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // The newline test comes after the quote test, which a newline never matches; the continue
        // keeps the raw newline out of the output.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Builds the JSON rule that WebRule and the fixture take: the HTTP status, then the escaped body.
// Example: Rule("gone", 404) gives {"status":404,"body":"gone"}. The closing brace is always the
// last character, which the "cut" rule in the last encoded-file test relies on.
std::string Rule(const std::string& body, int status = 200)
{
    return "{\"status\":" + std::to_string(status) + ",\"body\":\"" + Escaped(body) + "\"}";
}

// Builds one line as the listener records a message: code 5, the text in single quotes, the flags
// and the help number, which defaults to -1. Example: Message("x", "10") gives message 5 'x' 10 -1
// and a newline. The check that counts exactly two single quotes relies on these texts holding
// none of their own.
std::string Message(const std::string& text, const char* flags, int help = -1)
{
    return "message 5 '" + text + "' " + flags + " " + std::to_string(help) + "\n";
}

// The same text is expected both when the script reports that no loader is available and when the
// download site's not_available fault is met through this computer.
const std::string kIncompatible = "Unable to locate Loaders compatible with the \nLinux server configuration.\n";

// ---- server to server ----

TEST(LoaderFailures, EveryTokenOfTheServerToServerReport)
{
    // One token or reply of the configuration script, the exact listener output it must give, the
    // loader_relay_failed state expected afterwards and a piece of text the log must hold.
    struct Case {
        const char* what;
        std::string rule;
        std::string reports;  // with "ADDRESS" for the request's address without the login
        bool relay_failed;
        const char* log_line;
    } cases[] = {
        {"tar error", Rule("Downloading (5/5) \nTAR ERROR: unsafe entry name"),
         Message("An unexpected error occured during extraction of the Loaders\non the remote server.\n"
                 "After closing this dialog an alternative method will be tried.\n",
                 "10"),
         true, "TAR ERROR: unsafe entry name"},
        {"no loader", Rule("INSTALLER-FAIL LOADERS NOT AVAILABLE"), Message(kIncompatible, "10"), false,
         "No Loader available for this platform.\n"},
        {"no URL open", Rule("INSTALLER-FAIL OPEN-URL-READ"), Message("SKIP", "10"), true,
         "Probably failed to detect that fopen is disabled for URLs\n"},
        {"both tokens", Rule("INSTALLER-FAIL OPEN-URL-READ LOADERS NOT AVAILABLE"), Message(kIncompatible, "10"), false,
         "No Loader available"},
        {"other failure", Rule("INSTALLER-FAIL: the download site did not answer"),
         Message(
             "A problem occured during Loader installation.\nAn alternative Loader transfer method will be tried.\n",
             "10"),
         true, "Server to server transfer error. PHP response:\nINSTALLER-FAIL: the download site did not answer\n"},
        {"not found", Rule("nothing here", 404),
         Message("PHP setup script not found on the remote server.\nADDRESS\nClicking Cancel will use an alternative "
                 "method.\n",
                 "11"),
         true, "SERVER TO SERVER TRANSFER REPORT, attempt 0::\nnothing here\n"},
        {"not found page", Rule("<h1>404 Not Found</h1>"),
         Message("PHP setup script not found on the remote server.\nADDRESS\nClicking Cancel will use an alternative "
                 "method.\n",
                 "11"),
         true, "404 Not Found"},
        {"server error", Rule("INSTALLER-FAIL LOADERS NOT AVAILABLE", 500),
         Message("An error occured in calling the PHP setup script on the remote server:\nADDRESS\n(HTTP response "
                 "code said error (500)).\nClicking Cancel will use an alternative method.\n",
                 "11"),
         true, "attempt 0::"},
    };
    // Each case gets a fresh target; true gives the FTP target, as the local/FTP loops further
    // down show with LoaderTarget(!local).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderTarget t(true);
        t.WebRule("transfer-loader", c.rule);
        std::string expected = c.reports;
        // The address as the installer requests it: the web server's base, the work folder and the
        // script with its query, with the package folder and work dir percent-encoded
        // (sample-notes/qvt-work-dir-5 becomes sample-notes%2Fqvt-work-dir-5).
        const std::string address = t.web->Url("/") + LoaderTarget::kWork +
                                    "/qvt-config.php?cmd=transfer-loader&domain=" + LoaderQueryValue(t.primary.Host()) +
                                    "&work-dir=sample-notes%2Fqvt-work-dir-5&attempt=0&package-folder=sample-notes";
        // Only the not-found and server-error cases hold the placeholder; 7 is the length of
        // "ADDRESS", and the other cases are compared as written.
        const size_t at = expected.find("ADDRESS");
        if (at != std::string::npos)
            expected.replace(at, 7, address);
        // The whole listener output must match, so any further message or state line after the
        // report fails the case.
        EXPECT_EQ(t.Run(), expected) << t.Log();
        EXPECT_EQ(t.installer->GetWorkState().loader_relay_failed, c.relay_failed);
        EXPECT_NE(t.Log().find(c.log_line), std::string::npos) << t.Log();
        // The script's download file is not listed, and the helper is asked to delete it.
        EXPECT_EQ(t.installer->GetHelperDeletePaths(), std::vector<wxString>{"127.0.0.1.tmp"});
        // No created-file entry may end in .tmp, whatever the outcome.
        for (const CCreatedItem& item : t.installer->GetCreatedFiles())
            EXPECT_FALSE(item.path.EndsWith(".tmp")) << item.path;
        // After every token the loader folder exists but holds nothing.
        EXPECT_EQ(t.LoaderTree(), std::vector<std::string>{"quorbix/"});
        // The login name must not reach the log, not even inside the reported address.
        EXPECT_EQ(t.Log().find("loader-user"), std::string::npos);
    }
}

// A configuration script that refuses the installer's request (its work folder holds another
// run's secret) is reported in plain words, and nothing is unpacked.
TEST(LoaderFailures, AScriptThatRefusesTheRequestIsReportedPlainly)
{
    // A secret file with a value of its own in the work folder, written before the run, makes the
    // configuration script refuse the request.
    LoaderTarget t(true);
    WriteFileOrDie(t.root + "/" + LoaderTarget::kWork + "/" + kScriptSecretFileName,
                   ScriptSecretFileText("ffeeddccbbaa99887766554433221100"));
    // The refusal text is followed by the cancel sentence with flags 11, as for the other
    // server-to-server reports that offer an alternative.
    EXPECT_EQ(t.Run(), Message(std::string(ScriptRefusalText().utf8_string()) +
                                   "Clicking Cancel will use an alternative method.\n",
                               "11"))
        << t.Log();
    EXPECT_TRUE(t.installer->GetWorkState().loader_relay_failed);
    EXPECT_NE(t.Log().find(ScriptRefusalText().utf8_string()), std::string::npos) << t.Log();
    // No info request reached the download site, so the refusal came before any download began.
    EXPECT_EQ(t.primary.Count("cmd=info&"), 0);
    EXPECT_EQ(t.LoaderTree(), std::vector<std::string>{"quorbix/"});
}

// Runs the same target twice: the first run fails server to server on a hostile archive and sets
// loader_relay_failed, and the second must then take the road through this computer and clear that
// state.
TEST(LoaderFailures, AfterAFailedServerToServerTransferTheNextRunGoesThroughThisComputer)
{
    LoaderTarget t(true);
    // A hostile archive: the configuration script refuses it.
    CTarMember evil;
    evil.name = "../evil.php";
    evil.data = "<?php";
    // The single member ../evil.php climbs out of the extraction folder; both possible targets are
    // checked to be absent below.
    t.primary.SetArchive(TarGz({evil}));
    const std::string first = t.Run();
    EXPECT_NE(first.find("An unexpected error occured during extraction of the Loaders"), std::string::npos) << first;
    EXPECT_TRUE(t.installer->GetWorkState().loader_relay_failed);
    EXPECT_FALSE(std::filesystem::exists(t.root + "/evil.php"));
    EXPECT_FALSE(std::filesystem::exists(t.root + "/../evil.php"));
    // Something the server-to-server attempt left in the loader folder goes first.
    WriteFileOrDie(t.root + "/sample-notes/quorbix/left.txt", "left");

    t.primary.SetArchive(LoaderArchive());
    EXPECT_EQ(t.Run(), "state 5 ''\n") << t.Log();
    EXPECT_FALSE(t.installer->GetWorkState().loader_relay_failed);
    EXPECT_NE(t.WebRequests().find("qvt-config.php?cmd=empty-loaders-dir auth=loader-user"), std::string::npos);
    EXPECT_NE(t.Log().find("Deleting old loaders... response:emptied 1\n"), std::string::npos) << t.Log();
    EXPECT_EQ(t.LoaderTree(), LoaderArchiveItems());
    // Steps accumulate over both runs: the first run's part matches a server-to-server run in the
    // road tests, and the second run's part matches a run through this computer.
    EXPECT_EQ(t.Steps(), "5 128 15 129 5 128 15 130 131");
    // Roll-back after the second run must bring the tree back to how it was before the first.
    EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
    EXPECT_EQ(t.Tree(), t.before);
}

TEST(LoaderFailures, TheScriptsQuestionTriesAgainOrGivesUp)
{
    // Answer 0 retries and answer 2 cancels.
    for (const int answer : {0, 2}) {
        SCOPED_TRACE(answer);
        LoaderTarget t(true);
        // A 503 makes the script's call fail with the question; before_answer removes the rule so
        // that a retry reaches the working script.
        t.WebRule("transfer-loader", Rule("down for a moment", 503));
        t.answers = {answer};
        t.before_answer = [&](int) { t.ClearWebRule("transfer-loader"); };
        const std::string reports = t.Run();
        EXPECT_EQ(t.questions, 1) << t.Log();
        if (answer == 0) {
            // With a retry the question line, flags 11 and help -1, is followed straight by the
            // success state, and the loader is unpacked.
            EXPECT_NE(reports.find("' 11 -1\nstate 5 ''\n"), std::string::npos) << reports << t.Log();
            EXPECT_EQ(t.LoaderTree(), LoaderArchiveItems());
        } else {
            // The question was the last word: no error follows it.
            EXPECT_EQ(reports.find("' 11 -1\n"), reports.size() - 8) << reports;
            EXPECT_EQ(t.LoaderTree(), std::vector<std::string>{"quorbix/"});
        }
    }
}

// ---- the download site ----

TEST(LoaderFailures, NoDownloadHostAnswersAQuestionWithoutTheLog)
{
    // The primary answers its test with a fault and the secondary is stopped, so no host can be
    // used; the retry clears the primary's faults.
    for (const int answer : {0, 2}) {
        SCOPED_TRACE(answer);
        LoaderTarget t(false);
        t.primary.SetFaults(R"({"test": "busy"})");
        t.secondary.Stop();
        t.answers = {answer};
        t.before_answer = [&](int) { t.primary.SetFaults(""); };
        const std::string reports = t.Run();
        // Flags 01 differ from the 10 and 11 of the other questions in this file.
        const std::string question = Message(LoaderSiteUnreachableText().utf8_string(), "01");
        if (answer == 0) {
            EXPECT_EQ(reports, question + "state 5 ''\n") << t.Log();
            // A retry repeats the step that failed and then carries on; a cancel leaves the steps
            // at the point of the question.
            EXPECT_EQ(t.Steps(), "5 128 128 128 15 130");
        } else {
            EXPECT_EQ(reports, question);
            EXPECT_EQ(t.Steps(), "5 128 128");
        }
        EXPECT_NE(t.Log().find("] An Quorbix Loader is required to complete installation.\n"), std::string::npos);
    }
}

// Each download fault is met through this computer, once on the FTP target and once on the local
// one; can_write = false keeps the FTP target off the server-to-server road.
TEST(LoaderFailures, DownloadFaultsThroughThisComputer)
{
    struct Case {
        const char* what;
        const char* faults;
        std::string text_start;  // "" for the incompatibility text
        std::string text_part;
    } cases[] = {
        {"info of 299 characters", R"({"info_length": 299})", "Error downloading Loaders from:\nhttp://",
         "Response:\n\n"},
        {"info of 301 characters", R"({"info_length": 301})", "Error downloading Loaders from:\nhttp://",
         "Response:\n\n"},
        {"no loader", R"({"not_available": true})", "", ""},
        {"info error page", R"({"status": {"info": 500}})", "Error downloading Loaders from:\n", "(500)"},
        {"no size", R"({"info_size": -4})", "Error downloading Loaders from:\n", "Response:\n\n-4:"},
        {"a short download", R"({"dl_send": 100})", "Error downloading Loaders from:\nhttp://", "100 of the "},
        {"a long download", R"({"dl_append": "more bytes"})", "Error downloading Loaders from:\n",
         "is longer than the "},
        {"a download error page", R"({"status": {"dl": 404}})", "Error downloading Loaders from:\n", "(404)"},
    };
    for (const bool local : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (local ? " (local)" : " (FTP)"));
            LoaderTarget t(!local);
            CServerCaps caps = t.installer->GetServerCaps();
            caps.can_write = false;
            t.installer->SetServerCaps(caps);
            t.primary.SetFaults(c.faults);
            const std::string reports = t.Run();
            const std::string start = "message 5 '" + (c.text_start.empty() ? kIncompatible : c.text_start);
            // rfind with position 0 only matches at the start, so the output must begin with the
            // message.
            EXPECT_EQ(reports.rfind(start, 0), 0u) << reports;
            EXPECT_NE(reports.find(c.text_part), std::string::npos) << reports;
            EXPECT_NE(reports.find("' 10 -1\n"), std::string::npos) << reports;
            // Exactly two single quotes: one message and nothing after it that quotes a text.
            EXPECT_EQ(std::count(reports.begin(), reports.end(), '\''), 2) << reports;
            EXPECT_EQ(t.LoaderTree(), std::vector<std::string>{"quorbix/"});
            if (!local) {
                // On the FTP target no file may be uploaded after a faulty download.
                EXPECT_EQ(t.ftp->CountCommands("STOR"), 0);
            }
            // Every fault ends the run at the same point, with no retry.
            EXPECT_EQ(t.Steps(), "5 128 15 130");
            EXPECT_NE(t.Log().find("Loader Transfer Error : "), std::string::npos);
        }
    }
}

// ---- hostile archives ----

TEST(LoaderFailures, HostileArchivesWriteNothing)
{
    // Builds a tar member: type '0' is a regular file and gets PHP content, while link and device
    // types get no data and may carry a link target.
    auto member = [](const std::string& name, char type = '0', const std::string& link = "") {
        CTarMember m;
        m.name = name;
        m.type = type;
        m.data = type == '0' ? "<?php echo 'evil';" : "";
        m.link_name = link;
        return m;
    };
    struct Case {
        const char* what;
        std::vector<CTarMember> members;
    } cases[] = {
        {"climbs out", {member("quorbix/"), member("quorbix/ok.php"), member("../evil.php")}},
        {"climbs out inside", {member("quorbix/ok.php"), member("quorbix/../../evil.php")}},
        {"absolute", {member("quorbix/ok.php"), member("/tmp/evil.php")}},
        {"drive", {member("quorbix/ok.php"), member("C:/evil.php")}},
        {"line break", {member("quorbix/ok.php"), member("quorbix/a\r\nDELE other/keep.txt")}},
        {"back-slash", {member("quorbix/ok.php"), member("quorbix\\..\\..\\evil.php")}},
        {"symbolic link", {member("quorbix/link", '2', "/"), member("quorbix/link/evil.php")}},
        {"hard link", {member("quorbix/ok.php"), member("quorbix/hard", '1', "../../other/keep.txt")}},
        {"device", {member("quorbix/ok.php"), member("quorbix/dev", '3')}},
    };
    for (const bool local : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (local ? " (local)" : " (FTP)"));
            LoaderTarget t(!local);
            CServerCaps caps = t.installer->GetServerCaps();
            caps.can_write = false;
            t.installer->SetServerCaps(caps);
            t.primary.SetArchive(TarGz(c.members));
            const std::string reports = t.Run();
            EXPECT_EQ(reports.rfind("message 5 'The Loader archive cannot be used:\n", 0), 0u) << reports;
            EXPECT_NE(reports.find("' 10 -1\n"), std::string::npos) << reports;
            // Nothing was written or sent: the loader folder is as the job made it.
            EXPECT_EQ(t.LoaderTree(), std::vector<std::string>{"quorbix/"});
            // other/keep.txt, the target of the hard-link and DELE cases, still holds its original
            // content "k".
            EXPECT_EQ(ReadFileOrEmpty(t.root + "/other/keep.txt"), "k");
            EXPECT_FALSE(std::filesystem::exists(t.root + "/evil.php"));
            EXPECT_FALSE(std::filesystem::exists(t.dir.Path() + "/evil.php"));
            EXPECT_FALSE(std::filesystem::exists("/tmp/evil.php"));
            if (!local) {
                EXPECT_EQ(t.ftp->CountCommands("STOR"), 0);
                EXPECT_EQ(t.ftp->CountCommands("DELE"), 0);
            }
            // Roll-back after the rejected archive must still leave the tree as it was.
            EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
            EXPECT_EQ(t.Tree(), t.before);
        }
    }
}

TEST(LoaderFailures, ALinkInTheLocalFolderIsNotFollowed)
{
    LoaderTarget t(false);
    TempDir outside;
    // The loader folder exists before the run, and its linux entry is a symbolic link to a folder
    // outside the target.
    std::filesystem::create_directories(t.root + "/sample-notes/quorbix");
    std::filesystem::create_symlink(outside.Path(), t.root + "/sample-notes/quorbix/linux");
    const std::string reports = t.Run();
    EXPECT_EQ(reports.rfind("message 5 'Unable to write Loader to disk.\n\n", 0), 0u) << reports;
    // The outside folder stays empty, so the write did not follow the link.
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}

// ---- the encoded test file and the self-test ----

TEST(LoaderFailures, LoadersThatDoNotWorkGiveTheSelfTestAndTheManualMessage)
{
    LoaderTarget t(true);
    // This archive's encoded file answers "no loader" instead of success, as the log check below
    // shows.
    t.primary.SetArchive(LoaderArchive("no loader"));
    const std::string reports = t.Run();
    // After a failed encoded test the report is the manual-install message with flags 00 and help
    // 1, and no error of its own comes before it.
    EXPECT_EQ(
        reports,
        Message("Application files have now been uploaded and installed.\nHowever, an Quorbix Loader is needed by "
                "Sample Notes in order to run.\nYour server configuration does not permit the automatic "
                "installation of this component.\n\nA page has been uploaded to your server which helps install "
                "the Loader.\nClick OK to view this page in your web browser.\n",
                "00", 1));
    // The self-test request is sent after the encoded file fails.
    EXPECT_NE(t.WebRequests().find("qvt-config.php?cmd=testrtl auth=loader-user"), std::string::npos);
    const std::string log = t.Log();
    EXPECT_NE(log.find("Testing encoded script. Response: no loader\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Loaders transferred, but they did not work.\n"), std::string::npos);
    EXPECT_NE(log.find("Output from RTL tester follows:\n"), std::string::npos);
    EXPECT_NE(log.find("] no loader\n"), std::string::npos) << log;  // the self-test's reply
    // The loader files stay registered, for a roll-back.
    EXPECT_EQ(t.Rollback(), "rollback-done 1") << t.Log();
    EXPECT_EQ(t.Tree(), t.before);
}

TEST(LoaderFailures, AFailedSelfTestIsLoggedAndTheManualMessageFollows)
{
    // Local target: the encoded file fails, and the self-test itself then gets a 500.
    LoaderTarget t(false);
    t.primary.SetArchive(LoaderArchive("no loader"));
    t.WebRule("testrtl", Rule("broken", 500));
    const std::string reports = t.Run();
    // A failing self-test is only logged; the manual-install message with flags 00 and help 1
    // still follows.
    EXPECT_NE(reports.find("' 00 1\n"), std::string::npos) << reports;
    const std::string log = t.Log();
    EXPECT_NE(log.find("] Error testing rtl: "), std::string::npos) << log;
    EXPECT_NE(log.find("HTTP response code said error (500)\n"), std::string::npos) << log;
}

// A reply that came, an error page included, is the encoded file's answer: without "success" the
// self-test and the manual-install message follow, and nothing is asked.
TEST(LoaderFailures, AnEncodedFileThatAnswersWithAnErrorPageGivesTheManualMessage)
{
    struct Case {
        const char* what;
        std::string rule;
    } cases[] = {
        {"404", Rule("gone", 404)},
        {"500 saying success", Rule("success", 500)},
        {"403 empty", Rule("", 403)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderTarget t(false);
        t.WebRule("version", c.rule);
        const std::string reports = t.Run();
        EXPECT_EQ(reports.rfind("message 5 'Application files have now been uploaded and installed.\n", 0), 0u)
            << reports;
        EXPECT_NE(reports.find("' 00 1\n"), std::string::npos) << reports;
        // The question about the test script is kept for replies that did not come whole, as the
        // next test shows.
        EXPECT_EQ(reports.find("An error occured running a test script"), std::string::npos) << reports;
        EXPECT_NE(t.WebRequests().find("testrtl"), std::string::npos);
        EXPECT_NE(t.Log().find("Loaders transferred, but they did not work.\n"), std::string::npos) << t.Log();
    }
}

// A request that got no whole reply asks again: Retry tests again, Cancel gives up without the
// manual-install message.
TEST(LoaderFailures, AnEncodedFileWithoutAnAnswerAsksAgain)
{
    for (const int answer : {0, 2}) {
        SCOPED_TRACE(answer);
        LoaderTarget t(false);
        // Appending ,"mode":"cut" before the closing brace gives
        // {"status":200,"body":"suc","mode":"cut"}, a reply that arrives cut short.
        std::string cut = Rule("suc", 200);
        cut.insert(cut.size() - 1, ",\"mode\":\"cut\"");
        t.WebRule("version", cut);
        t.answers = {answer};
        t.before_answer = [&](int) { t.ClearWebRule("version"); };
        const std::string reports = t.Run();
        // A cut reply surfaces as curl's partial-file error, whose text is taken from
        // curl_easy_strerror rather than written out.
        const std::string question =
            Message("An error occured running a test script on the server:\n" +
                        std::string(curl_easy_strerror(CURLE_PARTIAL_FILE)) + "\n",
                    "11");
        // A retry after the rule is cleared succeeds; a cancel ends with the question alone, so no
        // manual-install message is sent.
        EXPECT_EQ(reports, answer == 0 ? question + "state 5 ''\n" : question);
        EXPECT_NE(t.Log().find("Error testing encoded script - " + t.web->Url("/") +
                               "sample-notes/quorbix/quorbix-encoded-file.php\n"),
                  std::string::npos)
            << t.Log();
        // The self-test is never requested for a reply that did not come whole, with either
        // answer.
        EXPECT_EQ(t.WebRequests().find("testrtl"), std::string::npos);
    }
}

}  // namespace

namespace {

// Texts from the target (the package folder, the server's uname and PHP version) cannot add
// parameters to the requests that carry them.
TEST(LoaderFailures, ValuesInRequestsAreEncoded)
{
    LoaderTarget t(true);
    // The ampersand and equals sign must be encoded: shop&x=1 becomes shop%26x%3D1, both alone and
    // inside the work-dir value.
    t.installer->SetPackageFolderName("shop&x=1");
    CServerCaps caps = t.installer->GetServerCaps();
    SetCapsText(caps.uname, "Linux&cmd=dl");
    SetCapsText(caps.php_version, "8.2=&attempt=9");
    t.installer->SetServerCaps(caps);
    // The FTP run is stopped at the script's answer; only its request is checked, not its outcome.
    t.WebRule("transfer-loader", Rule("INSTALLER-FAIL: stop here"));
    t.Run();
    // The trailing space after the package folder checks that the query ends there, with nothing
    // added after it.
    EXPECT_NE(t.WebRequests().find("/qvt-config.php?cmd=transfer-loader&domain=" + LoaderQueryValue(t.primary.Host()) +
                                   "&work-dir=shop%26x%3D1%2Fqvt-work-dir-5&attempt=0&package-folder=shop%26x%3D1 "),
              std::string::npos)
        << t.WebRequests();

    // The local target downloads through this computer, so uname and PHP version travel in the
    // download site's info and dl queries.
    LoaderTarget local(false);
    CServerCaps local_caps = local.installer->GetServerCaps();
    SetCapsText(local_caps.uname, "Linux&cmd=dl");
    SetCapsText(local_caps.php_version, "8.2=&attempt=9");
    local.installer->SetServerCaps(local_caps);
    EXPECT_EQ(local.Run(), "state 5 ''\n") << local.Log();
    // Linux&cmd=dl must arrive as Linux%26cmd%3Ddl and 8.2=&attempt=9 as 8.2%3D%26attempt%3D9,
    // each request exactly once.
    EXPECT_EQ(local.primary.Count("?cmd=info&uname=Linux%26cmd%3Ddl&php=8.2%3D%26attempt%3D9&ts=0&gzip=1&attempt=0"),
              1);
    EXPECT_EQ(local.primary.Count("?cmd=dl&uname=Linux%26cmd%3Ddl&php=8.2%3D%26attempt%3D9&ts=0&gzip=1&attempt=0"), 1);
}

}  // namespace
