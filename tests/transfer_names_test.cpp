// Names with blanks, "#", "?", "%" and non-ASCII letters reach the intended file when paths are
// escaped segment by segment; names with CR or LF never reach an FTP command.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "transfer/transfer_session.h"

namespace {

// The path is escaped segment by segment and prefixed with "/". EXPECT_TRUE records a failed
// encoding but still returns an address, so the test continues and fails later on the transfer.
std::string UrlFor(const FtpServer& server, const std::string& path)
{
    std::string encoded;
    EXPECT_TRUE(EncodeURLPath(path, encoded));
    return server.Url("/" + encoded);
}

class Names : public testing::TestWithParam<const char*> {};

// Each awkward name is uploaded through an escaped address, read back from disk and by download,
// found in a listing, and finally deleted through a raw command path.
TEST_P(Names, UploadDownloadListAndDeleteTheNamedFile)
{
    GlobalTransferInit();
    FtpServer server;
    // The folder name itself holds a blank and a '#', so every escaped address has at least two
    // awkward segments.
    const std::string folder = "my dir #1";
    const std::string name = GetParam();
    std::filesystem::create_directories(server.HomePath(folder));
    CTransferSession session;

    const std::string body = "body of " + name;
    // The last two arguments are false, so each operation opens and closes its own connection; the
    // error text explains a failed upload.
    ASSERT_EQ(session.PutData(UrlFor(server, folder + "/" + name).c_str(), body.data(), int(body.size()), false, false), 0)
        << session.GetErrorText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath(folder + "/" + name)), body);

    std::string out;
    ASSERT_EQ(session.GetURL(UrlFor(server, folder + "/" + name).c_str(), out, false), 0);
    EXPECT_EQ(out, body);
    ASSERT_EQ(session.FTPList(UrlFor(server, folder + "/").c_str(), out, -1, false), 0);
    EXPECT_NE(out.find(name), std::string::npos);
    // The CWD line carries the folder name unescaped, which shows that the address path was
    // decoded back before it reached the server.
    EXPECT_TRUE(server.HasCommand("CWD " + folder));

    // Command paths go to the server as they are.
    ASSERT_EQ(session.FTPDelete(server.Url("/").c_str(), (folder + "/" + name).c_str(), false), 0);
    // FTPDelete takes a plain path that is sent unescaped, as the DELE line checked below
    // confirms.
    EXPECT_FALSE(std::filesystem::exists(server.HomePath(folder + "/" + name)));
    EXPECT_TRUE(server.HasCommand("DELE " + folder + "/" + name));
}

// The names cover a blank, '#', '?', a '%' followed by two hex digits that must stay literal, a
// lone '%', ';' and '+', non-ASCII UTF-8 bytes, leading dots, and '&' with '='.
INSTANTIATE_TEST_SUITE_P(Awkward, Names,
                         testing::Values("a b.txt", "x#y.txt", "what?.txt", "p%41.txt", "100%.txt", "semi;colon+plus.txt",
                                         "\xC3\xBC" "ber.txt", "..hidden", "&amp=1.txt"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Letters and digits of the name, "_" for the rest, and the index.
                             std::string name;
                             // gtest needs names made of letters, digits and '_', so every other
                             // byte, capitals included, becomes '_'. For example, "a b.txt" at
                             // index 0 gives "a_b_txt_0". The index keeps names unique where two
                             // names map to the same text.
                             for (const char* c = info.param; *c; ++c)
                                 name += (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ? *c : '_';
                             return name + "_" + std::to_string(info.index);
                         });

// Folder commands take raw paths: the nested folder is made, entered and removed by its unescaped
// name, and the CWD line shows the name exactly as given.
TEST(NamedFolders, ChangeMakeAndRemoveFoldersWithAwkwardNames)
{
    GlobalTransferInit();
    FtpServer server;
    CTransferSession session;
    const std::string base = server.Url("/");
    ASSERT_EQ(session.FTPMkDir(base.c_str(), "new dir?", false), 0);
    EXPECT_TRUE(std::filesystem::is_directory(server.HomePath("new dir?")));
    ASSERT_EQ(session.FTPMkDir(base.c_str(), "new dir?/50% #off", false), 0);
    EXPECT_EQ(session.FTPChDir(base.c_str(), "new dir?/50% #off", false), 0);
    EXPECT_TRUE(server.HasCommand("CWD new dir?/50% #off"));
    // "new dir?/50" is only a prefix of an existing folder's name, so changing into it fails with
    // 9.
    EXPECT_EQ(session.FTPChDir(base.c_str(), "new dir?/50", false), 9);
    ASSERT_EQ(session.FTPRmDir(base.c_str(), "new dir?/50% #off", false), 0);
    EXPECT_FALSE(std::filesystem::exists(server.HomePath("new dir?/50% #off")));
}

// QuoteChmodPath is a global flag, saved and restored around the call. With quoting off, the name
// with a blank still reaches the right file.
TEST(NamedFolders, UnquotedChmodOfANameWithBlanks)
{
    GlobalTransferInit();
    FtpServer server;
    WriteFileOrDie(server.HomePath("a b.php"), "x");
    bool old = QuoteChmodPath;
    QuoteChmodPath = false;
    CTransferSession session;
    EXPECT_EQ(session.FTPSetPermission(server.Url("/").c_str(), "a b.php", "600", false), 0);
    QuoteChmodPath = old;
    // Masking with perms::all compares only the permission bits. Mode 600 means read and write for
    // the owner alone.
    EXPECT_EQ(std::filesystem::status(server.HomePath("a b.php")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// name becomes the gtest test name; run performs one operation against the server's base address
// and returns its result code.
struct LineBreakCase {
    const char* name;
    std::function<int(CTransferSession&, const std::string& base)> run;
};

// Each case puts a raw CR, LF or CRLF into a different input: a download, upload or listing
// address, a command path, the chmod mode, or one line of a command list. Any of them would delete
// f.txt if it reached the server.
const LineBreakCase kLineBreaks[] = {
    {"url", [](CTransferSession& s, const std::string& b) {
         std::string out;
         return s.GetURL((b + "a\r\nDELE f.txt").c_str(), out, true);
     }},
    {"upload_url", [](CTransferSession& s, const std::string& b) {
         return s.PutData((b + "a\nDELE f.txt").c_str(), "x", 1, true, false);
     }},
    {"list_url", [](CTransferSession& s, const std::string& b) {
         std::string out;
         return s.FTPList((b + "d\r/").c_str(), out, -1, false);
     }},
    {"chdir_path", [](CTransferSession& s, const std::string& b) {
         return s.FTPChDir(b.c_str(), "d\r\nDELE f.txt", false);
     }},
    {"mkdir_path", [](CTransferSession& s, const std::string& b) {
         return s.FTPMkDir(b.c_str(), "d\r\nDELE f.txt", false);
     }},
    {"rmdir_path", [](CTransferSession& s, const std::string& b) {
         return s.FTPRmDir(b.c_str(), "d\nDELE f.txt", false);
     }},
    {"delete_path", [](CTransferSession& s, const std::string& b) {
         return s.FTPDelete(b.c_str(), "x\rDELE f.txt", false);
     }},
    {"chmod_path", [](CTransferSession& s, const std::string& b) {
         return s.FTPSetPermission(b.c_str(), "x\r\nDELE f.txt", "644", false);
     }},
    {"chmod_mode", [](CTransferSession& s, const std::string& b) {
         return s.FTPSetPermission(b.c_str(), "f.txt", "644\r\nDELE f.txt", false);
     }},
    {"command", [](CTransferSession& s, const std::string& b) {
         // Only the second command carries the break, yet even the plain NOOP before it must not
         // be sent, so the whole list is checked before connecting.
         return s.FTPSendCommands(b.c_str(), {"NOOP", "NOOP\r\nDELE f.txt"}, false);
     }},
};

class LineBreaks : public testing::TestWithParam<LineBreakCase> {};

TEST_P(LineBreaks, NeverReachTheServer)
{
    GlobalTransferInit();
    FtpServer server;
    WriteFileOrDie(server.HomePath("f.txt"), "keep me");
    CTransferSession session;
    // The refusal code is both returned and kept as the session's result.
    EXPECT_EQ(GetParam().run(session, server.Url("/")), kTransferBadName);
    EXPECT_EQ(session.GetResult(), kTransferBadName);
    EXPECT_TRUE(server.CommandLines().empty()); // refused before connecting
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("f.txt")), "keep me");
}

INSTANTIATE_TEST_SUITE_P(Cases, LineBreaks, testing::ValuesIn(kLineBreaks),
                         [](const testing::TestParamInfo<LineBreakCase>& info) { return info.param.name; });

// Percent-escaped CR and LF in the path, the user name or the password each return 3 without any
// DELE arriving.
TEST(LineBreaksEscaped, EscapedLineBreaksInAUrlAreRefusedByTheLibrary)
{
    GlobalTransferInit();
    FtpServer server;
    WriteFileOrDie(server.HomePath("f.txt"), "keep me");
    CTransferSession session;
    std::string out;
    EXPECT_EQ(session.GetURL(server.Url("/a%0D%0ADELE%20f.txt").c_str(), out, false), 3);
    EXPECT_EQ(session.GetURL(server.Url("/", "u%0D%0ADELE%20f.txt", "pw").c_str(), out, false), 3);
    EXPECT_EQ(session.GetURL(server.Url("/", "user", "p%0ADELE%20f.txt").c_str(), out, false), 3);
    EXPECT_EQ(server.CountCommands("DELE"), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("f.txt")), "keep me");
    // The preset text shows that a failed encoding empties the output rather than leaving it
    // unchanged.
    std::string encoded = "unchanged";
    EXPECT_FALSE(EncodeURLPath("a\r\nDELE f.txt", encoded));
    EXPECT_EQ(encoded, "");
}

} // namespace
