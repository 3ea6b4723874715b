// The addresses that a target builds for the transfers, and the text helpers that go with them.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/target_settings.h"
#include "tests/support/php_server.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

TEST(TargetAddress, EscapingKeepsOnlyLettersAndDigits)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"abcXYZ019", "abcXYZ019"},
        {".-_~", "%2E%2D%5F%7E"},
        {"a b@c:d/e", "a%20b%40c%3Ad%2Fe"},
        {"p%41", "p%2541"},
        {"\r\n", "%0D%0A"},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLEscape(wxString::FromUTF8(c.text)), c.escaped) << c.text;
}

TEST(TargetAddress, EncodeSpacesTouchesOnlyBlanks)
{
    EXPECT_EQ(EncodeSpaces("http://host/my site/a b%"), "http://host/my%20site/a%20b%");
    EXPECT_EQ(EncodeSpaces(""), "");
}

CInstallTargetSettings Target()
{
    CInstallTargetSettings t;
    t.remote = true;
    t.ftp_host = "ftp.example.org";
    t.ftp_user = "joe.d";
    t.ftp_password = "p@ss word";
    t.ftp_port = 2121;
    t.ftp_dir = "public_html/my site";
    t.http_url = "http://www.example.org/my site/";
    t.package_folder_name = "shop";
    t.work_path = "shop/qb work";
    t.helper_script_name = "helper script.php";
    t.config_script_name = "config.php";
    return t;
}

TEST(TargetAddress, FTPAddresses)
{
    const CInstallTargetSettings t = Target();
    EXPECT_EQ(t.GetFTPHostURL(), "ftp://ftp.example.org");
    EXPECT_EQ(t.GetFTPLoginURL(), "ftp://joe%2Ed:p%40ss%20word@ftp.example.org");
    EXPECT_EQ(t.GetFTPURL(), "ftp://joe%2Ed:p%40ss%20word@ftp.example.org:2121/public_html/my%20site");
    EXPECT_EQ(t.GetFTPDisplayURL(), "ftp://ftp.example.org:2121/public_html/my site");
}

// The FTP folder's names and the names below it are encoded by the address path rule; the
// folder itself stays as it was typed.
TEST(TargetAddress, FTPAddressesEncodeTheFolderAndPathNames)
{
    struct Case {
        const char* dir;
        const char* relative;
        const char* folder_url;  // after the login, host and port
        const char* path_url;
    };
    const Case cases[] = {
        {"", "shop/a b.php", "/", "/shop/a%20b.php"},
        {"www/", "", "/www/", "/www/"},
        {"www", "shop/", "/www", "/www/shop/"},
        {"my site/", "shop/x.php", "/my%20site/", "/my%20site/shop/x.php"},
        {"a#b/50%/", "q?x/a+b.php", "/a%23b/50%25/", "/a%23b/50%25/q%3Fx/a%2Bb.php"},
        {"\xC3\xA9 \xC3\xBC/", "\xC3\xA9.php", "/%C3%A9%20%C3%BC/", "/%C3%A9%20%C3%BC/%C3%A9.php"},
        {"www/", "a\nDELE x", "/www/", "/www/a\nDELE x"},  // refused by the session
    };
    for (const Case& c : cases) {
        CInstallTargetSettings t = Target();
        t.ftp_dir = wxString::FromUTF8(c.dir);
        const std::string login = "ftp://joe%2Ed:p%40ss%20word@ftp.example.org:2121";
        EXPECT_EQ(t.GetFTPURL().utf8_string(), login + c.folder_url) << c.dir;
        EXPECT_EQ(t.GetFTPPathURL(c.relative), login + c.path_url) << c.dir << " " << c.relative;
        EXPECT_EQ(t.ftp_dir.utf8_string(), c.dir);
    }
    CInstallTargetSettings t = Target();
    t.package_folder_name = "my shop";
    EXPECT_EQ(t.GetLoaderHelperURL(), "http://www.example.org/my%20site/my%20shop/quorbix/quorbix-loader-helper.php");
}

TEST(TargetAddress, HTTPAddresses)
{
    struct Case {
        const char* url;
        const char* user;
        const char* password;
        const char* expected;
    };
    const Case cases[] = {
        {"http://www.example.org/my site/", "", "", "http://www.example.org/my%20site/"},
        {"http://www.example.org/my site/", "web user", "a@b", "http://web%20user:a%40b@www.example.org/my%20site/"},
        {"http://www.example.org/", "u", "", "http://u:@www.example.org/"},
        {"www.example.org/a b/", "u", "p", ""},
        {"www.example.org/a b/", "", "", "www.example.org/a%20b/"},
        {"http://", "u", "p", ""},
    };
    for (const Case& c : cases) {
        CInstallTargetSettings t = Target();
        t.http_url = c.url;
        t.http_user = c.user;
        t.http_password = c.password;
        EXPECT_EQ(t.GetHTTPURL(), c.expected) << c.url << " " << c.user;
    }
}

TEST(TargetAddress, ScriptAddresses)
{
    CInstallTargetSettings t = Target();
    EXPECT_EQ(t.GetHelperScriptURL(), "http://www.example.org/my%20site/shop/qb%20work/helper%20script.php");
    EXPECT_EQ(t.GetConfigScriptURL(), "http://www.example.org/my%20site/shop/qb%20work/config.php");
    EXPECT_EQ(t.GetLoaderHelperURL(), "http://www.example.org/my%20site/shop/quorbix/quorbix-loader-helper.php");
    t.package_folder_name.clear();
    EXPECT_EQ(t.GetLoaderHelperURL(), "http://www.example.org/my%20site/quorbix/quorbix-loader-helper.php");
}

// Folder and script names with the bytes that end, change or break an address path: each one is
// percent-encoded, while an ordinary name keeps its form.
struct ScriptPathCase {
    const char* work_path;
    const char* script;
    const char* path;  // what follows the web address
};

const ScriptPathCase kScriptPathCases[] = {
    {"shop/qvt-work-dir-1700000000", "helper.php", "shop/qvt-work-dir-1700000000/helper.php"},
    {"my_shop.v2~/qvt-work-dir-1", "qvt-config.php", "my_shop.v2~/qvt-work-dir-1/qvt-config.php"},
    {"my shop/qvt-work-dir-1", "a b.php", "my%20shop/qvt-work-dir-1/a%20b.php"},
    {"a#b/qvt-work-dir-1", "h#.php", "a%23b/qvt-work-dir-1/h%23.php"},
    {"100%/qvt-work-dir-1", "h%41.php", "100%25/qvt-work-dir-1/h%2541.php"},
    {"why?/qvt-work-dir-1", "h.php", "why%3F/qvt-work-dir-1/h.php"},
    {"r&d/qvt-work-dir-1", "h.php", "r%26d/qvt-work-dir-1/h.php"},
    {"c++/qvt-work-dir-1", "h+.php", "c%2B%2B/qvt-work-dir-1/h%2B.php"},
    {"caf\xC3\xA9/qvt-work-dir-1", "\xC3\xBC.php", "caf%C3%A9/qvt-work-dir-1/%C3%BC.php"},
    {"qvt-work-dir-1", "h.php", "qvt-work-dir-1/h.php"},
};

TEST(TargetAddress, ScriptAddressesEncodeTheWorkPathAndName)
{
    for (const ScriptPathCase& c : kScriptPathCases) {
        CInstallTargetSettings t = Target();
        t.http_url = "http://www.example.org/";
        t.work_path = wxString::FromUTF8(c.work_path);
        t.helper_script_name = wxString::FromUTF8(c.script);
        t.config_script_name = wxString::FromUTF8(c.script);
        EXPECT_EQ(t.GetHelperScriptURL(), "http://www.example.org/" + std::string(c.path)) << c.work_path;
        EXPECT_EQ(t.GetConfigScriptURL(), "http://www.example.org/" + std::string(c.path)) << c.work_path;
    }
}

// The same names on a real web server: each address reaches the script in its folder.
TEST(TargetAddress, ScriptAddressesReachTheScriptOnAWebServer)
{
    GlobalTransferInit();
    TempDir docroot;
    // Each script answers with its case's number, so a reply from another folder shows.
    int number = 0;
    for (const ScriptPathCase& c : kScriptPathCases) {
        const std::string folder = docroot.File(c.work_path);
        std::filesystem::create_directories(folder);
        WriteFileOrDie(folder + "/" + c.script, "<?php echo 'pong " + std::to_string(number++) + "';");
    }
    PhpServer::Options options;
    options.router = std::string(DRIVER_SOURCE_DIR) + "/tests/support/static_router.php";
    options.docroot = docroot.Path();
    PhpServer web(options);
    number = 0;
    for (const ScriptPathCase& c : kScriptPathCases) {
        CInstallTargetSettings t = Target();
        t.http_url = wxString::FromUTF8(web.Url("/"));
        t.http_user.clear();
        t.work_path = wxString::FromUTF8(c.work_path);
        t.helper_script_name = wxString::FromUTF8(c.script);
        CTransferSession session;
        std::string reply;
        EXPECT_EQ(session.GetURL(t.GetHelperScriptURL().utf8_string().c_str(), reply, false), 0) << c.work_path;
        EXPECT_EQ(session.GetResponseCode(), 200) << c.work_path;
        EXPECT_EQ(reply, "pong " + std::to_string(number++)) << c.work_path;
    }
}

TEST(TargetAddress, HTTPHost)
{
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"http://www.example.org/my site/", "www.example.org"},
        {"http://localhost:8080/x/", "localhost:8080"},
        {"http://localhost:8080", "localhost:8080"},
        {"http://", ""},
        {"www.example.org/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        CInstallTargetSettings t;
        t.http_url = c.url;
        EXPECT_EQ(t.GetHTTPHost(), c.host) << c.url;
    }
}

TEST(TargetAddress, TrimText)
{
    struct Case {
        wxString text;
        wxString trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"  \r\n\t \n", ""},
        {"  my site  ", "my site"},
        {"\x01\x7F" "a b\x1F", "a b"},
        {"~x!", "~x!"},
        {wxString::FromUTF8("\xC2\xA0jos\xC3\xA9\xC2\xA0"), wxString::FromUTF8("jos\xC3\xA9")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrimText(c.text), c.trimmed) << c.text;
}

TEST(TargetAddress, LoginsAreRemovedAndMasked)
{
    struct Case {
        const char* text;
        const char* removed;
        const char* masked;
    };
    const Case cases[] = {
        {"http://host/a", "http://host/a", "http://host/a"},
        {"http://u:p@host/a", "http://host/a", "http://***@host/a"},
        {"ftp://user@host:21/", "ftp://host:21/", "ftp://***@host:21/"},
        {"http://u:p/w@host/x@y", "http://host/x@y", "http://***@host/x@y"},
        {"http://u:p@w@host/", "http://host/", "http://***@host/"},
        {"host@x", "host@x", "host@x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoveURLLogin(wxString(c.text)), c.removed) << c.text;
        EXPECT_EQ(MaskURLLogins(wxString(c.text)), c.masked) << c.text;
    }
    EXPECT_EQ(MaskURLLogins(std::string("GET http://a:b@h/ then ftp://c:d@i/ failed\n")),
              "GET http://***@h/ then ftp://***@i/ failed\n");
}

} // namespace
