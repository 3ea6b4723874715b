// The URL encoders, the program's texts for result codes and the retry table.
#include <gtest/gtest.h>

#include "transfer/transfer_session.h"

namespace {

TEST(Encoders, URLEscapeKeepsOnlyLettersAndDigits)
{
    EXPECT_EQ(URLEscape(std::string("abcXYZ019")), "abcXYZ019");
    EXPECT_EQ(URLEscape(std::string("a b/c.d-e_f~g")), "a%20b%2Fc%2Ed%2De%5Ff%7Eg");
    EXPECT_EQ(URLEscape(std::string("\xE9\x01")), "%E9%01");
    EXPECT_EQ(URLEscape(std::string("")), "");
    EXPECT_EQ(URLEscape(wxString::FromUTF8("\xC3\xA9")), "%C3%A9"); // texts go out as UTF-8
}

TEST(Encoders, EncodeSpaces)
{
    EXPECT_EQ(EncodeSpaces(wxString(" a  b ")), "%20a%20%20b%20");
    EXPECT_EQ(EncodeSpaces(wxString("a/b?c=%&d#")), "a/b?c=%&d#");
    EXPECT_EQ(EncodeSpaces(wxString("x y")), "x%20y");
}

TEST(Encoders, EncodeQueryValue)
{
    EXPECT_EQ(EncodeQueryValue(std::string("")), "");
    EXPECT_EQ(EncodeQueryValue(std::string("a b")), "a+b");
    EXPECT_EQ(EncodeQueryValue(std::string("1,2")), "1%2C2");
    EXPECT_EQ(EncodeQueryValue(std::string("\xE9")), "%E9");
    EXPECT_EQ(EncodeQueryValue(std::string("http://h.x/p?q=1&r=_-$(){}~")), "http://h.x/p?q=1&r=_-$(){}~");
    EXPECT_EQ(EncodeQueryValue(std::string("50%#\"+'")), "50%25%23%22%2B%27");
    EXPECT_EQ(EncodeQueryValue(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(EncodeQueryValue(wxString("x y")), "x+y");
}

TEST(Encoders, EncodeURLPathPerSegment)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b/c#d.txt", "a%20b/c%23d.txt"},
        {"what?.php", "what%3F.php"},
        {"100%/p%41", "100%25/p%2541"},
        {"/abs/dir/", "/abs/dir/"},
        {"x+y;z=1&w", "x%2By%3Bz%3D1%26w"},
        {"\xC3\xBC", "%C3%BC"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(EncodeURLPath(c.in, out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    for (const char* bad : {"a\rb", "a\nb", "a\r\nDELE x"})
        EXPECT_FALSE(EncodeURLPath(bad, out)) << bad;
    EXPECT_FALSE(EncodeURLPath(std::string("a\0b", 3), out));
}

TEST(Encoders, FolderAddressOfAFile)
{
    struct Case {
        const char* path;
        bool ok;
        const char* folder_url;
        const char* name;
    } cases[] = {
        {"app/d0/f0.php", true, "ftp://h:21/app/d0/", "f0.php"},
        {"f.php", true, "ftp://h:21/", "f.php"},
        {"my site/a#b/50% off?.php", true, "ftp://h:21/my%20site/a%23b/", "50% off?.php"},
        {"app/.htaccess", true, "ftp://h:21/app/", ".htaccess"},
        {"app/d0/", false, "", ""},
        {"", false, "", ""},
        {"app/a\r\nDELE x/f.php", false, "", ""},
        {"app/f\r\nDELE x.php", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string folder_url, name;
        EXPECT_EQ(FolderAddressOf("ftp://h:21/", c.path, folder_url, name), c.ok) << c.path;
        EXPECT_EQ(folder_url, c.folder_url) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(Encoders, FTPAddressEncodesEveryFolderName)
{
    struct Case {
        const char* path;
        const char* address;
    } cases[] = {
        {"/", "ftp://u%2Ex:p%40s%20w@ftp.example.org:2121/"},
        {"/my site/", "ftp://u%2Ex:p%40s%20w@ftp.example.org:2121/my%20site/"},
        {"/a#b/50%/q?x/a+b/", "ftp://u%2Ex:p%40s%20w@ftp.example.org:2121/a%23b/50%25/q%3Fx/a%2Bb/"},
        {"/\xC3\xA9 \xC3\xBC/f.php", "ftp://u%2Ex:p%40s%20w@ftp.example.org:2121/%C3%A9%20%C3%BC/f.php"},
        {"//abs/www/", "ftp://u%2Ex:p%40s%20w@ftp.example.org:2121//abs/www/"},
        // Left as it is: every session operation refuses an address with a line break.
        {"/a\r\nDELE x/", "ftp://u%2Ex:p%40s%20w@ftp.example.org:2121/a\r\nDELE x/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FTPAddress("u.x", "p@s w", "ftp.example.org", 2121, c.path), c.address) << c.path;
}

TEST(ErrorTexts, KnownCodes)
{
    EXPECT_EQ(TransferErrorText(6), "Unable to resolve host.");
    EXPECT_EQ(TransferErrorText(7), "Unable to connect to the FTP server.");
    EXPECT_EQ(TransferErrorText(9),
              "FTP access denied to this folder.\nPlease check the folder exists and that you can access it.");
    EXPECT_EQ(TransferErrorText(28), "Connection timed out.");
    EXPECT_EQ(TransferErrorText(56), "A data transfer error occured.\nPerhaps a firewall is blocking the connection?");
    // This libcurl reports a refused login as 67; 10 and 12 are active-mode data connections that
    // the server never opened.
    EXPECT_EQ(TransferErrorText(67), "FTP password incorrect.");
    EXPECT_EQ(TransferErrorText(10), TransferErrorText(56));
    EXPECT_EQ(TransferErrorText(12), TransferErrorText(56));
}

TEST(ErrorTexts, OtherCodesAreEmpty)
{
    for (int code : {0, 1, 3, 18, 19, 21, 25, 42, 55, 78, 999})
        EXPECT_EQ(TransferErrorText(code), "") << code;
}

TEST(RetryTable, FinalResults)
{
    struct Case {
        int code;
        long reply;
        bool final;
    } cases[] = {
        {0, 0, true},     {6, 0, true},     {7, 0, true},     {9, 550, true},   {21, 550, true},
        {42, 0, true},    {67, 530, true},  {78, 550, true},  {43, 0, true},    {19, 550, true},
        {19, 553, true},  {19, 450, false}, {25, 550, true},  {25, 553, true},  {25, 452, false},
        {28, 421, false}, {56, 0, false},   {18, 426, false}, {10, 0, false},   {12, 0, false},
        {55, 0, false},   {13, 0, false},   {30, 500, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFinalResult(c.code, c.reply), c.final) << c.code << " " << c.reply;
}

TEST(GlobalInit, OnlyTheFirstCallInitialises)
{
    EXPECT_EQ(GlobalTransferInit(), 0);
    EXPECT_EQ(GlobalTransferInit(), 0);
    EXPECT_EQ(GlobalTransferCleanup(), 0);
    EXPECT_EQ(GlobalTransferCleanup(), 0);
    EXPECT_EQ(GlobalTransferInit(), 0);
}

TEST(Session, FreshSessionState)
{
    CTransferSession session;
    EXPECT_EQ(session.connect_timeout, 20);
    EXPECT_EQ(session.response_timeout, 20);
    EXPECT_EQ(session.GetResult(), 0);
    EXPECT_FALSE(session.HasHandle());
    EXPECT_EQ(session.GetResponse(), "");
    EXPECT_EQ(session.GetLastFTPResponse(), "");
    EXPECT_STREQ(session.GetErrorText(), "No error");
    ASSERT_TRUE(session.CreateHandle());
    EXPECT_EQ(session.GetLastFTPResponse(), "");
    EXPECT_TRUE(session.DestroyHandle());
    EXPECT_TRUE(session.DestroyHandle());
}

TEST(Session, ProcessWideDefaults)
{
    EXPECT_FALSE(FTPActiveMode);
    EXPECT_TRUE(QuoteChmodPath);
    EXPECT_TRUE(ServerFileMode.empty());
    EXPECT_TRUE(ServerFolderMode.empty());
}

} // namespace
