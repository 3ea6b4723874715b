// The review summary, what the done page shows and what Finish does, as tables without a window.
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "package/files.h"
#include "tests/support/test_util.h"
#include "transfer/text_bytes.h"
#include "wizard/review_done_logic.h"

namespace {

CReviewInputs RemoteInputs()
{
    CReviewInputs in;
    in.remote = true;
    in.ftp_host = "ftp.example.test";
    in.ftp_port = 2121;
    in.ftp_user = "anna";
    in.ftp_password = "abc";
    in.ftp_dir = "public_html/";
    in.package_folder = "notes";
    in.http_enabled = false;
    ResetServerCaps(in.caps);
    return in;
}

// Compares the whole summary for the baseline, so it fixes the layout. Each block has a heading,
// tab-led lines and a blank line after it. The host is joined to the port with a colon. The
// password is masked as three asterisks. The directory is ftp_dir followed by package_folder
// (public_html/ + notes gives public_html/notes). With http_enabled false, no HTTP block appears.
TEST(ReviewSummary, RemoteWithoutWebServer)
{
    CReviewInputs in = RemoteInputs();
    // Only the chmod flag is turned on here, which is what makes the attribute block read "yes".
    in.caps.chmod_works = true;
    EXPECT_EQ(ReviewSummary(in), "Installation type:\n\tRemote install\n\n"
                                 "FTP settings:\n\tHost:\t\tftp.example.test:2121\n\tUser:\t\tanna\n"
                                 "\tPassword:\t***\n\tDirectory:\tpublic_html/notes\n\n"
                                 "FTP Server Attributes:\n\tSet Permissions:\tyes\n\n");
}

// An exact comparison for every variant would break on each layout change. So each case lists
// substrings that must appear and substrings that must not, searched in the UTF-8 bytes of the
// summary.
TEST(ReviewSummary, Table)
{
    struct Case {
        const char* what;
        CReviewInputs in;
        std::vector<std::string> present, absent;
    };
    // With the password cleared, the label stays with nothing after it, and the absent "*" shows
    // that an empty password gets no mask.
    CReviewInputs empty_password = RemoteInputs();
    empty_password.ftp_password.clear();
    // Setting remote to false switches to the Local install line and a Destination Location built
    // from local_dir plus package_folder (/srv/www/ + notes). The absent list shows no FTP block,
    // and http_enabled is still false from the baseline.
    CReviewInputs local = RemoteInputs();
    local.remote = false;
    local.local_dir = "/srv/www/";
    // Turning http_enabled on adds the HTTP Settings block with the URL and the server block. The
    // version is printed as major.minor.patch (8, 2, 7 gives 8.2.7). With no loader flags set, the
    // loader line reads "no" and no Run-time line is printed.
    CReviewInputs web = RemoteInputs();
    web.http_enabled = true;
    web.http_url = "http://127.0.0.1:8080/";
    SetCapsText(web.caps.server_software, std::string("PHP built-in"));
    SetCapsText(web.caps.extensions_dir, std::string("/usr/lib/php/20220829"));
    web.caps.php_major = 8;
    web.caps.php_minor = 2;
    web.caps.php_patch = 7;
    // Copies the web case and marks a loader as present and loaded. The Installed line then shows
    // loader_major.loader_minor (13 and 4 give 13.4), followed by a Run-time Loading line that
    // reads "no" for these caps.
    CReviewInputs loaded = web;
    loaded.caps.loader_present = true;
    loaded.caps.loaders_loaded = true;
    loaded.caps.loader_major = 13;
    loaded.caps.loader_minor = 4;
    const Case cases[] = {
        {"an empty password shows the label alone", empty_password, {"\tPassword:\t\n"}, {"*"}},
        {"the password is never shown", RemoteInputs(), {"***\n"}, {"abc"}},
        {"local", local, {"\tLocal install\n\n", "Destination Location:\n\t/srv/www/notes\n\n"}, {"FTP", "HTTP"}},
        {"web server block", web,
         {"HTTP Settings:\n\tDirectory URL:\thttp://127.0.0.1:8080/\n\n",
          "\tServer Software:\tPHP built-in\n\n", "\tPHP Version:\t8.2.7\n",
          "\tExt Folder:\t/usr/lib/php/20220829\n", "\tQuorbix Loaders\n\tInstalled:\t\tno\n"},
         {"Run-time"}},
        {"a loaded loader", loaded, {"\tInstalled:\t\t13.4\n\tRun-time Loading:\tno\n"}, {}},
    };
    for (const Case& c : cases) {
        // utf8_string turns the summary into bytes so that std::string::find can match the
        // expected literals.
        const std::string text = ReviewSummary(c.in).utf8_string();
        for (const std::string& p : c.present)
            EXPECT_NE(text.find(p), std::string::npos) << c.what << ": " << p << "\n" << text;
        for (const std::string& a : c.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << c.what << ": " << a << "\n" << text;
    }
}

// DonePageViewFor turns the done-page inputs into what the page shows: the body text, whether the
// readme and configuration-tool boxes are shown, enabled or unticked, and whether a permissions
// message exists. Every case starts from base, a package with a readme and default fields.
TEST(DonePageView, Table)
{
    CDonePageInputs base;
    base.package_name = "Notes";
    base.has_readme = true;

    struct Case {
        const char* what;
        CDonePageInputs in;
        std::string body_start;  // "" when the body keeps its first text
        bool readme, config_shown, config_enabled, untick;
        bool perms_box;
    };
    // In mode 3 with configuration files, the body asks to finish and configure, the readme box
    // hides, and the tool box shows but disabled. Without configuration files
    // (configure_no_files), the tool box hides as well.
    CDonePageInputs configure = base;
    configure.mode = 3;
    configure.has_config_files = true;
    CDonePageInputs configure_no_files = configure;
    configure_no_files.has_config_files = false;
    // After an abort, the body starts with the problem text and both boxes hide. The tool is also
    // to be unticked, even though configuration files are present.
    CDonePageInputs aborted = base;
    aborted.install_aborted = true;
    aborted.has_config_files = true;
    // A permissions message needs chmod_works false, enable_perms_warning true and manual entries.
    // perms_local shows that a local target gets no box, and aborted_perms shows that an abort
    // does not suppress it.
    CDonePageInputs perms = base;
    perms.chmod_works = false;
    perms.enable_perms_warning = true;
    perms.manual_permissions = {{"data", "777"}, {"config/settings.php", "666"}};
    CDonePageInputs perms_local = perms;
    perms_local.remote = false;
    CDonePageInputs aborted_perms = perms;
    aborted_perms.install_aborted = true;
    // An interactive script with the default web setting gives a body that asks to click Finish
    // and names the package. With http_enabled false, the body says the installer may need to run
    // again. With run_script_after_save and configuration files, the body says the application
    // must be configured and the tool box shows.
    CDonePageInputs script = base;
    script.has_post_install_script = true;
    script.post_install_interactive = true;
    CDonePageInputs script_no_web = script;
    script_no_web.http_enabled = false;
    CDonePageInputs script_after_save = script;
    script_after_save.run_script_after_save = true;
    script_after_save.has_config_files = true;
    // Without a readme, only the readme box changes; the rest matches the plain case.
    CDonePageInputs no_readme = base;
    no_readme.has_readme = false;
    const Case cases[] = {
        {"plain", base, "", true, false, true, false, false},
        {"configure", configure, "Please click Finish to exit this wizard and configure", false, true, false, false,
         false},
        {"configure without configuration files", configure_no_files,
         "Please click Finish to exit this wizard and configure", false, false, false, false, false},
        {"aborted", aborted, "A problem occured during installation.", false, false, true, true, false},
        {"manual permissions", perms, "", true, false, true, false, true},
        {"no permission box for a local target", perms_local, "", true, false, true, false, false},
        {"the permission box also after an abort", aborted_perms, "A problem occured", false, false, true, true,
         true},
        {"interactive script with a web server", script,
         "This wizard has successfully completed all installation tasks.\n\nClick Finish to configure\nNotes.",
         true, false, true, false, false},
        {"interactive script without a web server", script_no_web,
         "This wizard has successfully completed all installation tasks.\n\nYou may need to run this installer",
         true, false, true, false, false},
        {"configuration files", script_after_save,
         "This wizard has successfully completed all installation tasks.\nThe application must be configured",
         true, true, true, false, false},
        {"no readme", no_readme, "", false, false, true, false, false},
    };
    for (const Case& c : cases) {
        const CDonePageView v = DonePageViewFor(c.in);
        // An empty body_start expects an empty body. Otherwise the body must start with the UTF-8
        // literal, converted to wxString for the comparison.
        if (c.body_start.empty())
            EXPECT_TRUE(v.body.empty()) << c.what << ": " << v.body;
        else
            EXPECT_TRUE(v.body.StartsWith(wxString::FromUTF8(c.body_start.c_str()))) << c.what << ": " << v.body;
        EXPECT_EQ(v.show_readme, c.readme) << c.what;
        EXPECT_EQ(v.show_config_tool, c.config_shown) << c.what;
        EXPECT_EQ(v.config_tool_enabled, c.config_enabled) << c.what;
        EXPECT_EQ(v.untick_config_tool, c.untick) << c.what;
        // Whether the permission box shows is read from whether its message is non-empty.
        EXPECT_EQ(!v.permissions_message.empty(), c.perms_box) << c.what;
    }
    // Each manual entry becomes its own line of path, a space and mode, in list order, after
    // "command:" and a blank line.
    EXPECT_TRUE(DonePageViewFor(perms).permissions_message.EndsWith(
        "command:\n\ndata 777\nconfig/settings.php 666\n"));
}

// The paths of the permission box are shown byte for byte, whatever their encoding.
TEST(DonePageView, PermissionPathsKeepEveryByte)
{
    // Same settings that produced the box in the table above, with remote left at its default.
    // Only the single manual entry changes per case.
    CDonePageInputs in;
    in.chmod_works = false;
    in.enable_perms_warning = true;
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"ASCII", "data/cache"},
        {"UTF-8", std::string("donn\xC3\xA9") + "es"},
        {"Latin-1", std::string("donn\xE9") + "es"},
        {"cut UTF-8 sequence", "caf\xC3"},
        {"mixed", "\xC3\xA9t\xE9/x"},
    };
    for (const Case& c : cases) {
        in.manual_permissions = {{c.path, "777"}};
        const wxString text = DonePageViewFor(in).permissions_message;
        // The expected line uses TextFromBytes, the same byte-to-text step the page is expected to
        // apply to the path.
        const wxString line = TextFromBytes(c.path) + " 777\n";
        EXPECT_TRUE(text.EndsWith("command:\n\n" + line)) << c.what;
        // Round trip: takes the last line from the end of the text, drops the mode after the last
        // space, and turns the rest back into bytes with BytesOf. Equality with the original path
        // shows that no byte is lost or replaced, for Latin-1 bytes and cut sequences alike.
        EXPECT_EQ(BytesOf(text.Right(line.length()).BeforeLast(' ')), c.path) << c.what;
    }
}

// FinishActionsFor decides what Finish does: run the configurator, write the readme, open a script
// address, and set the post_install_script flag. base has configuration files and a ticked tool
// box, so on its own it only runs the configurator.
TEST(FinishActions, Table)
{
    CFinishInputs base;
    base.has_config_files = true;
    base.config_tool_ticked = true;
    base.http_url = "http://host/";
    base.package_folder = "notes";
    base.script = "install/post-install.php";
    base.locale = "fr";

    struct Case {
        const char* what;
        CFinishInputs in;
        bool configurator, readme;
        std::string address;
        bool script_flag;
    };
    // Going back (forward false), unticking the tool and uninstall mode 2 each turn every action
    // off.
    CFinishInputs back = base;
    back.forward = false;
    CFinishInputs unticked = base;
    unticked.config_tool_ticked = false;
    CFinishInputs uninstall = base;
    uninstall.mode = 2;
    // An abort wins over a ticked readme with text and over an interactive script: nothing runs,
    // opens or is flagged.
    CFinishInputs aborted = base;
    aborted.install_aborted = true;
    aborted.readme_ticked = true;
    aborted.readme_text_empty = false;
    aborted.post_install_interactive = true;
    // A ticked readme is written only when its text is non-empty. The configurator still runs in
    // both cases.
    CFinishInputs readme = base;
    readme.readme_ticked = true;
    readme.readme_text_empty = false;
    CFinishInputs empty_readme = readme;
    empty_readme.readme_text_empty = true;
    CFinishInputs script = base;
    script.post_install_interactive = true;
    CFinishInputs script_no_locale = script;
    script_no_locale.locale.clear();
    script_no_locale.package_folder.clear();
    // Configure mode keeps the flag but opens no address. A missing web server or running the
    // script after save gives neither an address nor the flag.
    CFinishInputs script_configure = script;
    script_configure.mode = 3;
    CFinishInputs script_no_web = script;
    script_no_web.http_enabled = false;
    CFinishInputs script_after_save = script;
    script_after_save.run_script_after_save = true;
    const Case cases[] = {
        {"configuration tool", base, true, false, "", false},
        {"going back", back, false, false, "", false},
        {"unticked", unticked, false, false, "", false},
        {"uninstall mode", uninstall, false, false, "", false},
        {"aborted does nothing", aborted, false, false, "", false},
        {"readme", readme, true, true, "", false},
        {"empty readme", empty_readme, true, false, "", false},
        {"interactive script", script, true, false, "http://host/notes/install/post-install.php?locale=fr", true},
        {"no locale, no folder", script_no_locale, true, false, "http://host/install/post-install.php", true},
        {"configure mode opens no script", script_configure, true, false, "", true},
        {"no web server", script_no_web, true, false, "", false},
        {"script after save", script_after_save, true, false, "", false},
    };
    for (const Case& c : cases) {
        const CFinishActions a = FinishActionsFor(c.in);
        EXPECT_EQ(a.run_configurator, c.configurator) << c.what;
        EXPECT_EQ(a.write_readme, c.readme) << c.what;
        // The address is compared as UTF-8 so an empty wxString matches the "" expectations.
        EXPECT_EQ(a.script_address.utf8_string(), c.address) << c.what;
        EXPECT_EQ(a.flags.post_install_script, c.script_flag) << c.what;
    }
}

// Every way out of the done page (Finish and the close box alike) meets the same steps: the
// tidy-up first while the run's temporary items are still on the target and nothing else takes
// them, a wait while it runs, and then the way out.
TEST(DoneExitStep, Table)
{
    CDoneExitInputs left;  // a road that skipped the actions page's tidy-up
    left.temporary_items = true;
    // DoneExitStepFor picks one of three steps: tidy up first (TidyFirst), wait for a running
    // tidy-up (AfterTidy), or leave at once (Go).
    struct Case {
        const char* what;
        CDoneExitInputs in;
        DoneExitStep step;
    };
    // Default inputs have no temporary items, so there is nothing to tidy and the step is Go.
    CDoneExitInputs nothing_left;
    // Once tidy_done is set, the items are not tidied again, whether the earlier tidy-up removed
    // them or failed.
    CDoneExitInputs tidied = left;
    tidied.tidy_done = true;
    // A running tidy-up sets both flags, and tidy_running decides: the exit waits for it rather
    // than starting another.
    CDoneExitInputs running = left;
    running.tidy_running = true;
    running.tidy_done = true;
    // A started roll-back or a running task each lead to Go, even with temporary items still
    // present.
    CDoneExitInputs rolling_back = left;
    rolling_back.rollback_started = true;
    CDoneExitInputs task = left;
    task.task_running = true;
    const Case cases[] = {
        {"temporary items left", left, DoneExitStep::TidyFirst},
        {"nothing left", nothing_left, DoneExitStep::Go},
        {"tidied already (by the actions page, or failed)", tidied, DoneExitStep::Go},
        {"the tidy-up runs", running, DoneExitStep::AfterTidy},
        {"the roll-back takes them", rolling_back, DoneExitStep::Go},
        {"a task still runs", task, DoneExitStep::Go},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoneExitStepFor(c.in), c.step) << c.what;
}

// WriteReadmeCopy writes the text to a new file in the given folder and returns its path. Two
// calls with the same text give two different files. It returns an empty path for a folder that
// does not exist or an empty folder argument.
TEST(ReadmeCopy, ExclusiveUniqueAndPrivate)
{
    TempDir dir;
    const std::string first = WriteReadmeCopy(dir.Path(), "Read me\n");
    const std::string second = WriteReadmeCopy(dir.Path(), "Read me\n");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFileOrEmpty(first), "Read me\n");
    struct stat info;
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    // The mask drops the file-type bits, so the check is that only the owner may read and write
    // the copy.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(WriteReadmeCopy(dir.File("missing-folder"), "x").empty());
    EXPECT_TRUE(WriteReadmeCopy("", "x").empty());
}

}  // namespace
