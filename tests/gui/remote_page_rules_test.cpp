// The decisions of the FTP account and web server pages, without a window: the field rules, the
// account checks in their order, the failure texts of the network check, the step labels, the
// folder texts, the address rules, what Next does on the web server page and the step counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "wizard/remote_page_rules.h"

namespace {

// Converts a wxString to a UTF-8 std::string, so the tests can compare against plain literals and
// gtest prints readable text when a case fails.
std::string S(const wxString& text) { return text.utf8_string(); }

// ReadPortText reads only the leading digits. Empty text gives the default 21, and "80ab" gives
// 80. Text that starts with no digit gives 0, as "x21" does. Leading zeros drop, so "00021" gives
// 21. Nothing above 65535 is refused: "65536" stays 65536, and a twenty-digit number also comes
// out as 65536 rather than overflowing.
TEST(FtpAccountRules, PortTextIsReadFromItsLeadingDigits)
{
    struct Case {
        const char* text;
        int port;
    } cases[] = {
        {"", 21},      {"21", 21},   {"2121", 2121},     {"0", 0},          {"x21", 0},
        {"80ab", 80},  {"00021", 21}, {"65535", 65535},  {"65536", 65536},  {"99999999999999999999", 65536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.port, ReadPortText(wxString::FromUTF8(c.text))) << c.text;
}

// NormaliseAccountFields trims blanks at both ends of every field, the port text too, and then
// reads the port as above. In the folder it turns backslashes into slashes, drops control
// characters such as \x01 and \x7f, and ends a non-empty folder with one slash. A blank inside the
// password is kept.
TEST(FtpAccountRules, FieldsAreTrimmedAndTheFolderNormalised)
{
    // The input holds password, host, folder, user and port text, in that order; the expected
    // outputs follow in the same order, with the port already read as a number.
    struct Case {
        CFtpAccountInput in;
        const char *password, *host, *folder, *user;
        int port;
    } cases[] = {
        {{"pw", "ftp.example.com", "", "user", ""}, "pw", "ftp.example.com", "", "user", 21},
        {{" pw ", " host\t", "web\\site", "\tme ", " 2121 "}, "pw", "host", "web/site/", "me", 2121},
        {{"", "h", "public_html/", "u", "21"}, "", "h", "public_html/", "u", 21},
        {{"p w", "h", " a\\b\\c\\ ", "u", "7"}, "p w", "h", "a/b/c/", "u", 7},
        {{"p", "h", "\x01site\x7f", "u", ""}, "p", "h", "site/", "u", 21},
    };
    for (const Case& c : cases) {
        const CFtpAccountFields f = NormaliseAccountFields(c.in);
        // The folder is the field that differs most between rows, so it names the failing case.
        SCOPED_TRACE(S(c.in.folder));
        EXPECT_EQ(c.password, S(f.password));
        EXPECT_EQ(c.host, S(f.host));
        EXPECT_EQ(c.folder, S(f.folder));
        EXPECT_EQ(c.user, S(f.user));
        EXPECT_EQ(c.port, f.port);
    }
}

// CheckAccount reports only the first problem, in the order user, host, folder. A missing user
// therefore hides a missing host and an absolute folder. An empty password is never a problem. A
// folder counts as absolute when it starts with a slash or backslash, or with a drive-like "c:". A
// lone "c" or a later colon, as in "site:/", is an ordinary name. The last argument is 0 in every
// case.
TEST(FtpAccountRules, AccountIsCheckedInItsOrder)
{
    struct Case {
        const char *password, *host, *folder, *user;
        AccountProblem problem;
    } cases[] = {
        {"pw", "host", "site/", "user", AccountProblem::None},
        {"", "host", "", "user", AccountProblem::None},            // no password is fine
        {"pw", "", "", "", AccountProblem::NoUser},                // user before host
        {"pw", "", "/abs/", "", AccountProblem::NoUser},
        {"pw", "", "/abs/", "user", AccountProblem::NoHost},       // host before folder
        {"pw", "host", "/site/", "user", AccountProblem::AbsoluteFolder},
        {"pw", "host", "\\site/", "user", AccountProblem::AbsoluteFolder},
        {"pw", "host", "c:dir/", "user", AccountProblem::AbsoluteFolder},
        {"pw", "host", "c", "user", AccountProblem::None},
        {"pw", "host", "site:/", "user", AccountProblem::None},    // a colon later is a name
    };
    // The folder and user are printed because those two fields decide most rows.
    for (const Case& c : cases)
        EXPECT_EQ(c.problem, CheckAccount(c.password, c.host, c.folder, c.user, 0)) << c.folder << "|" << c.user;
}

// Problem None maps to empty text, and each real problem has its own message with fixed line
// breaks.
TEST(FtpAccountRules, EachProblemHasItsWarning)
{
    EXPECT_EQ("", S(AccountProblemText(AccountProblem::None)));
    EXPECT_EQ("Please enter a username and password,\nthen try again.", S(AccountProblemText(AccountProblem::NoUser)));
    EXPECT_EQ("Please enter the address of an FTP server,\nthen try again.",
              S(AccountProblemText(AccountProblem::NoHost)));
    EXPECT_EQ("You have entered an absolute path for the install folder,\nbut an absolute path can not be used.\n\n"
              "Please enter the path of the install folder relative to\nthe ftp account's home folder, then click "
              "Next to continue.",
              S(AccountProblemText(AccountProblem::AbsoluteFolder)));
}

// AccountChanged compares six fields: port, package folder name, password, host, user and folder.
// A different web address or a flipped remote flag, even both at once, does not count as a change.
TEST(FtpAccountRules, AnyOfSixFieldsChangesTheAccount)
{
    // Each of the six fields gets a distinct value, so that each single change below makes a real
    // difference.
    CInstallTargetSettings saved;
    saved.ftp_port = 21;
    saved.package_folder_name = "shop";
    saved.ftp_password = "pw";
    saved.ftp_host = "host";
    saved.ftp_user = "user";
    saved.ftp_dir = "site/";
    saved.http_url = "http://a/";
    EXPECT_FALSE(AccountChanged(saved, saved));
    CInstallTargetSettings other = saved;
    other.http_url = "http://b/";  // the address is not part of the account
    other.remote = !saved.remote;
    EXPECT_FALSE(AccountChanged(saved, other));
    // The lambdas capture nothing, so each converts to the plain function pointer apply.
    struct Change {
        const char* name;
        void (*apply)(CInstallTargetSettings&);
    } changes[] = {
        {"port", [](CInstallTargetSettings& t) { t.ftp_port = 2121; }},
        {"package folder", [](CInstallTargetSettings& t) { t.package_folder_name = "shop2"; }},
        {"password", [](CInstallTargetSettings& t) { t.ftp_password = "PW"; }},
        {"host", [](CInstallTargetSettings& t) { t.ftp_host = "host2"; }},
        {"user", [](CInstallTargetSettings& t) { t.ftp_user = "user2"; }},
        {"folder", [](CInstallTargetSettings& t) { t.ftp_dir = "site2/"; }},
    };
    // Each change starts from a fresh copy of saved, so exactly one field differs and that field
    // alone must make AccountChanged true.
    for (const Change& c : changes) {
        CInstallTargetSettings now = saved;
        c.apply(now);
        EXPECT_TRUE(AccountChanged(saved, now)) << c.name;
    }
}

// ResetServerCaps runs first to give every other field its reset value; then only the four rights
// under test are set.
CServerCaps Caps(bool mkdir, bool upload, bool del, bool rmdir)
{
    CServerCaps caps;
    ResetServerCaps(caps);
    caps.mkdir_ok = mkdir;
    caps.upload_ok = upload;
    caps.delete_ok = del;
    caps.rmdir_ok = rmdir;
    return caps;
}

// CheckFailureMessage picks its text from the result code, the server text and the rights. Code 67
// always means a wrong password. Code 7 with text lacking "CAPS:" is a failed connection. Other
// plain text is passed on as it is. For "CAPS:" text, the first missing right decides, in the
// order folder creation, upload, delete and folder removal. Code 7 after a folder was created is a
// data-connection failure, and that message has no server reply. When all rights are present, the
// text comes back unchanged.
TEST(FtpAccountRules, FailureTextsFollowTheFirstMissingRight)
{
    // The tail quotes the server text without its "CAPS:" prefix as the last response; it is
    // appended to the permission messages.
    const std::string tail = "\n\nLast response from FTP server:\n550 No.";
    const std::string perms = "Please check permissions on the target FTP server.";
    struct Case {
        const char* name;
        int result;
        const char* text;
        CServerCaps caps;
        std::string message;
    } cases[] = {
        {"clash", 0, "CAPS:CLASH", Caps(false, false, false, false), "CAPS:CLASH"},
        {"login refused", 67, "530 Login incorrect.", Caps(true, true, true, true), "FTP password incorrect."},
        {"no connection", 7, "whatever", Caps(false, false, false, false), "Unable to connect to the FTP server."},
        {"library has no text", 3, "Bad address", Caps(true, true, true, true), "Bad address"},
        {"no mkdir", 9, "CAPS:550 No.", Caps(false, false, false, false),
         "Unable to create a folder on the FTP server.\nPlease check the FTP user has write permissions in the "
         "target folder." + tail},
        {"no data connection", 7, "CAPS:550 No.", Caps(true, false, false, false),
         "The connection failed while trying to transfer a file,\nalthough creation of a temporary folder was "
         "possible.\n\nPlease check connection settings.\n\nIt is possible a firewall is preventing the FTP "
         "connection."},
        {"no upload", 25, "CAPS:550 No.", Caps(true, false, false, false),
         "This program was unable to upload a file to the FTP server,\nalthough creation of a temporary folder "
         "was possible.\n" + perms + tail},
        {"no delete", 21, "CAPS:550 No.", Caps(true, true, false, false),
         "Unable to delete a temporary file on the FTP server,\nalthough creation of a temporary folder\nand "
         "uploading of a test file was possible.\n" + perms + tail},
        {"no rmdir", 21, "CAPS:550 No.", Caps(true, true, true, false),
         "Unable to delete a temporary folder on the FTP server.\n" + perms + tail},
        {"all rights", 21, "CAPS:550 No.", Caps(true, true, true, true), "CAPS:550 No."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, S(CheckFailureMessage(c.result, c.text, c.caps))) << c.name;
    // CheckFailureWarning appends a blank line and the retry instruction to whatever message it is
    // given.
    EXPECT_EQ("Oops\n\nPlease check settings then click Next to try again.", S(CheckFailureWarning("Oops")));
}

// FieldToCorrect sends the focus to the password only for code 67; every other code listed points
// at no field.
TEST(FtpAccountRules, ARefusedLoginSendsThePersonToThePassword)
{
    const struct {
        int transfer_result;
        AccountField field;
    } cases[] = {
        {67, AccountField::Password},  // login denied
        {0, AccountField::None},       // a failure of the check itself
        {6, AccountField::None},       // host not resolved
        {7, AccountField::None},       // no connection
        {9, AccountField::None},       // folder access denied
        {28, AccountField::None},      // timed out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transfer_result);
        EXPECT_EQ(c.field, FieldToCorrect(c.transfer_result));
    }
}

// CheckStepLabel has labels for steps 80 to 83 and 85 to 90. Step 84, the neighbours 79 and 91,
// and the far-off 16 all give empty text, so a step with no label leaves nothing to show.
TEST(FtpAccountRules, StepLabels)
{
    struct Case {
        int step;
        const char* label;
    } cases[] = {
        {80, "Please wait: Checking network settings"},
        {81, "Please wait: Creating work folder"},
        {82, "Please wait: Uploading utility file 1/2"},
        {83, "Please wait: Uploading utility file 2/2"},
        {84, ""},
        {85, "Please wait: Checking ability to create folders"},
        {86, "Please wait: Checking ability to upload files"},
        {87, "Please wait: Checking ability to delete files"},
        {88, "Please wait: Checking ability to remove folders"},
        {89, "Please wait: Checking ability to overwrite files"},
        {79, ""},
        {90, "Please wait: Putting back the files that an interrupted installation kept"},
        {91, ""},
        {16, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.label, S(CheckStepLabel(c.step))) << c.step;
}

// PutBackNote returns empty text when nothing was put back and nothing is left. Otherwise it opens
// with the interrupted-installation line, then the counts, then the names left behind. Each name
// is indented four spaces, and the list ends with the log sentence.
TEST(FtpAccountRules, APutBackIsToldWithItsCountsAndNamesWhatStays)
{
    // The twelve lines are built in a lambda that is called at once, so the vector can stay const.
    const std::vector<wxString> twelve = [] {
        std::vector<wxString> lines;
        for (int i = 1; i <= 12; ++i)
            lines.push_back(wxString::Format(
                "f%d.php: changed since; the earlier file stays as .f%d.kept-qvt-work-dir-1.php", i, i));
        return lines;
    }();
    // from_copies is part of put_back, not added to it. In the row {3, 1}, the note says 2 moved
    // aside and 1 copied. Singular and plural wording follow each count separately.
    struct Case {
        int put_back;
        int from_copies;
        std::vector<wxString> left;
        std::string note;
    } cases[] = {
        {0, 0, {}, ""},
        {1, 0,
         {},
         "An earlier installation into this folder was interrupted.\n"
         "1 file that it had moved aside is back under its own name.\n"},
        {3, 0,
         {},
         "An earlier installation into this folder was interrupted.\n"
         "3 files that it had moved aside are back under their own names.\n"},
        {3, 3,
         {},
         "An earlier installation into this folder was interrupted.\n"
         "3 files that it had copied to this computer are back under their own names.\n"},
        {3, 1,
         {},
         "An earlier installation into this folder was interrupted.\n"
         "2 files that it had moved aside are back under their own names.\n"
         "1 file that it had copied to this computer is back under its own name.\n"},
        {3, 0,
         {"config/settings.php: changed since; the earlier file stays as .settings.kept-qvt-work-dir-5.php"},
         "An earlier installation into this folder was interrupted.\n"
         "3 files that it had moved aside are back under their own names.\n"
         "1 file could not be put back:\n"
         "    config/settings.php: changed since; the earlier file stays as .settings.kept-qvt-work-dir-5.php\n"
         "The log names each of them.\n"},
        {0, 0,
         {".htaccess: its copy on this computer is gone (/home/u/.config/copies/copy-a1b2c3)", "a.php: x"},
         "An earlier installation into this folder was interrupted.\n"
         "2 files could not be put back:\n"
         "    .htaccess: its copy on this computer is gone (/home/u/.config/copies/copy-a1b2c3)\n"
         "    a.php: x\n"
         "The log names each of them.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.note, S(PutBackNote(c.put_back, c.from_copies, c.left))) << c.put_back << " " << c.left.size();
    // A record that did not name all a run left, or that is damaged: said after the first line.
    EXPECT_EQ(S(PutBackNote(2, 0, {}, true, false)),
              "An earlier installation into this folder was interrupted.\n"
              "Its record on this computer did not name all it left: the rest was looked for by name.\n"
              "2 files that it had moved aside are back under their own names.\n");
    EXPECT_EQ(S(PutBackNote(0, 0, {"a.php: x"}, true, true)),
              "An earlier installation into this folder was interrupted.\n"
              "Its record on this computer is damaged: what it left was looked for by name.\n"
              "1 file could not be put back:\n"
              "    a.php: x\n"
              "The log names each of them.\n");
    // Past ten names, how many more.
    const std::string many = S(PutBackNote(0, 0, twelve));
    // With twelve names, the count line still says 12, but only the first ten names are listed;
    // "and 2 more" stands for the rest.
    EXPECT_NE(many.find("12 files could not be put back:\n"), std::string::npos) << many;
    EXPECT_NE(many.find("    f10.php: changed since"), std::string::npos) << many;
    // f11 must not appear anywhere, which proves the list stops after the tenth name.
    EXPECT_EQ(many.find("f11.php"), std::string::npos) << many;
    EXPECT_NE(many.find("    and 2 more\nThe log names each of them.\n"), std::string::npos) << many;
}

// A non-empty package folder name is quoted in the overwrite question. An empty name gives the
// general warning about a non-empty upload folder.
TEST(FtpAccountRules, ClashQuestionNamesThePackageFolder)
{
    EXPECT_EQ("The folder 'shop' already exists on the server.\nOverwrite the previous installation?",
              S(ClashQuestion("shop")));
    EXPECT_EQ("The upload folder is not empty.\nFiles in the upload folder may be overwritten during "
              "installation.\nContinue?",
              S(ClashQuestion("")));
}

// FolderTexts picks the description and label only by whether the name is empty. The change button
// is hidden when changing is not allowed, or when both the name and the default name are empty.
// The row with "50%s" shows that the name is inserted literally and is never used as a format
// string.
TEST(FtpAccountRules, FolderTextsAndTheChangeButton)
{
    struct Case {
        const char *name, *default_name;
        bool changeable;
        const char *description, *label;
        bool hide;
    } cases[] = {
        {"shop", "shop", true, "This installer will create an install folder called 'shop'", "Create install folder in:",
         false},
        {"shop", "", true, "This installer will create an install folder called 'shop'", "Create install folder in:",
         false},
        {"shop", "shop", false, "This installer will create an install folder called 'shop'",
         "Create install folder in:", true},
        {"", "shop", true, "This installer will upload files and folders to the location specified below.",
         "Upload files into folder:", false},
        {"", "", true, "This installer will upload files and folders to the location specified below.",
         "Upload files into folder:", true},
        {"50%s", "", true, "This installer will create an install folder called '50%s'", "Create install folder in:",
         false},
    };
    for (const Case& c : cases) {
        const CFolderTexts t = FolderTexts(c.name, c.default_name, c.changeable);
        EXPECT_EQ(c.description, S(t.description)) << c.name;
        EXPECT_EQ(c.label, S(t.label)) << c.name;
        EXPECT_EQ(c.hide, t.hide_change) << c.name << "|" << c.default_name;
    }
}

// BrowsedFolderField drops a single leading slash, so "/" becomes empty. Relative text is left
// unchanged.
TEST(FtpAccountRules, BrowsedFolderLosesItsLeadingSlash)
{
    EXPECT_EQ("htdocs", S(BrowsedFolderField("/htdocs")));
    EXPECT_EQ("a/b", S(BrowsedFolderField("/a/b")));
    EXPECT_EQ("", S(BrowsedFolderField("/")));
    EXPECT_EQ("", S(BrowsedFolderField("")));
    EXPECT_EQ("rel", S(BrowsedFolderField("rel")));
}

// Mode 0 asks for the whole account; modes 1, 2 and 3 ask only for the password.
TEST(FtpAccountRules, SubtitleByMode)
{
    EXPECT_EQ("Enter the details of your FTP account and install location", S(AccountSubtitle(0)));
    for (int mode : {1, 2, 3})
        EXPECT_EQ("Enter your FTP account password, then click Next to continue.", S(AccountSubtitle(mode)));
}

TEST(WebServerRules, AddressGetsSchemeAndSlash)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"  ", ""},
        {"example.com", "http://example.com/"},
        {" example.com/shop ", "http://example.com/shop/"},
        {"http://example.com", "http://example.com/"},
        {"HTTPS://Example.com/", "HTTPS://Example.com/"},
        {"example.com/?u=http://x", "example.com/?u=http://x/"},  // a scheme anywhere counts
        {"http://", "http://"},
        {"127.0.0.1:8080/site", "http://127.0.0.1:8080/site/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, S(NormaliseWebAddress(wxString::FromUTF8(c.in)))) << c.in;
}

// For a remote install, the FTP folder is quoted and the third argument is ignored; an empty
// folder is described as the FTP home folder. For a local install, only the path is used, and its
// "%s" appears literally. The invalid-address warning is checked only at its start, at one phrase
// and at its end: the final sentence is 29 characters long, so rfind must find it exactly 29
// characters before the end.
TEST(WebServerRules, Instructions)
{
    EXPECT_EQ("You entered 'site/' for the install location on your FTP server.\nPlease enter the URL of the "
              "install location on your web server.",
              S(WebInstructions(true, "site/", "/ignored")));
    EXPECT_EQ("You entered your FTP home folder for the install location on your FTP server.\nPlease enter the URL "
              "of the install location on your web server.",
              S(WebInstructions(true, "", "")));
    EXPECT_EQ("You entered the following path for the install location on your computer:\n/var/www/%s\n\nPlease "
              "enter the URL of the install location on your local web server.",
              S(WebInstructions(false, "x", "/var/www/%s")));
    EXPECT_EQ("The Shop installer requires access to a\nweb server for some installation tasks.\n\nInstallation "
              "can be completed by running this installer\nagain at a later time\n",
              S(NotRunningQuestion("Shop")));
    const std::string warning = S(InvalidAddressWarning());
    EXPECT_EQ(0u, warning.find("Please enter a valid URL for your web server,\n"));
    EXPECT_NE(std::string::npos, warning.find("My web server is not running yet"));
    EXPECT_EQ(warning.size() - 29, warning.rfind("then click Next to try again."));
}

// The first flag being false ("not running") always allows Next. Mode 1 with both later flags set
// allows Next even with an empty address, but mode 0 with the same flags still tests. Otherwise an
// empty address or a scheme alone gives the warning. The last flag allows Next only when the
// address is unchanged; in every other case a test starts. address_changed is true whenever the
// first address differs from the second, whatever the action.
TEST(WebServerRules, WhatNextDoes)
{
    using A = WebNextAction;
    struct Case {
        const char* name;
        CWebNextInputs in;
        A action;
        bool changed;
    } cases[] = {
        {"new address", {true, "http://a/", "http://", 0, false, false, false}, A::StartTest, true},
        {"probed, unchanged", {true, "http://a/", "http://a/", 0, false, false, true}, A::Allow, false},
        {"probed, changed", {true, "http://b/", "http://a/", 0, false, false, true}, A::StartTest, true},
        {"not probed, unchanged", {true, "http://a/", "http://a/", 0, false, false, false}, A::StartTest, false},
        {"empty", {true, "", "http://", 0, false, false, false}, A::WarnInvalidAddress, true},
        {"scheme only", {true, "http://", "http://", 0, false, false, false}, A::WarnInvalidAddress, false},
        {"not running, empty", {false, "", "http://", 0, false, false, false}, A::Allow, true},
        {"not running, address", {false, "http://a/", "http://a/", 0, false, false, false}, A::Allow, false},
        {"continue, done", {true, "", "http://", 1, true, true, false}, A::Allow, true},
        {"continue, not verified", {true, "http://a/", "http://a/", 1, true, false, false}, A::StartTest, false},
        {"fresh, uploaded and verified", {true, "http://a/", "http://a/", 0, true, true, false}, A::StartTest, false},
    };
    for (const Case& c : cases) {
        const CWebNextDecision d = DecideWebNext(c.in);
        EXPECT_EQ(c.action, d.action) << c.name;
        EXPECT_EQ(c.changed, d.address_changed) << c.name;
    }
}

// Step returns whether a code is shown and, when it is, rewrites the label with the running number
// out of a fixed 23. Code 16 sets the number back to 1. The other shown codes add one: 17 from the
// starting count gives 1, and 16 then 39 gives 2. Codes 3 and 4 are not shown and change neither
// the number nor the label.
TEST(WebServerRules, StepCounterCountsOutOf23)
{
    CServerTestCounter counter;
    // The label starts with its own text, so an unshown step can be proved to leave it untouched.
    wxString label = "unchanged";
    struct Step {
        int code;
        bool shown;
        int number;
    } steps[] = {
        {17, true, 1}, {16, true, 1}, {17, true, 2}, {3, false, 2}, {4, false, 2},
        {18, true, 3}, {48, true, 4}, {16, true, 1}, {39, true, 2},
    };
    for (const Step& s : steps) {
        // A copy is taken before each step and compared with the label after a step that is not
        // shown.
        wxString before = label;
        EXPECT_EQ(s.shown, counter.Step(s.code, label)) << s.code;
        EXPECT_EQ(s.number, counter.Number()) << s.code;
        if (s.shown)
            EXPECT_EQ(S(wxString::Format("Please wait: Testing server capabilities (step %i of 23)", s.number)),
                      S(label));
        else
            EXPECT_EQ(S(before), S(label));
    }
}

}  // namespace
