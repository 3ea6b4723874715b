// Listing parser: lines of every format, whole replies, cut and hostile input, and the LIST reply
// of a real FTP server (pyftpdlib) fetched with libcurl.
#include "transfer/ftp_list_parser.h"

#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

// Parses line from a heap block of exactly its size, so that a read past its end is an error
// under AddressSanitizer.
int ParseExact(FTPListLine& out, const std::string& line, std::unique_ptr<char[]>& holder)
{
    // A zero-length line still gets a one-byte block, so holder never holds null; the copy then
    // moves no bytes and the parser is told length 0, so that spare byte is never part of the
    // input.
    holder.reset(new char[line.size() ? line.size() : 1]);
    // No terminating zero is copied, so the parser has to stop by the length alone; any search for
    // a terminator would run off the block and be caught.
    std::memcpy(holder.get(), line.data(), line.size());
    return ParseFTPListLine(out, holder.get(), int(line.size()));
}

// "name:kind" of each entry, in order.
std::vector<std::string> Describe(const FTPListEntries& entries)
{
    // Each entry becomes its name, a colon and its numeric kind; in the tables below folders read
    // as ":1" and links as ":3".
    std::vector<std::string> result;
    for (const FTPListEntry& e : entries)
        result.push_back(std::string(e.name.utf8_str()) + ":" + std::to_string(e.kind));
    return result;
}

// The reply is decoded with its explicit size, so a zero byte inside it stays part of the text;
// ParseListReply must return true even when no line yields an entry, as for an empty reply.
std::vector<std::string> ParseReply(const std::string& reply)
{
    FTPListEntries entries;
    EXPECT_TRUE(ParseListReply(wxString::FromUTF8(reply.data(), reply.size()), entries));
    return Describe(entries);
}

// One expected parse of one listing line: recognised is 1 or 0, and when it is 0 the other fields
// are not compared but the output must come back cleared.
struct LineCase {
    const char* line;
    int recognised;
    const char* name; // the name bytes the parser points at
    bool may_change_into;
    bool may_retrieve;
    char type_char;
};

// The name column holds the exact bytes the parser marks: a link's target is cut off, and of two
// blanks before a name only the first is taken as the separator.
const LineCase kLineCases[] = {
    // UNIX ls -l.
    {"drwxr-xr-x 2 user group 4096 Jan 01 12:00 htdocs", 1, "htdocs", true, false, 'd'},
    {"-rwxr-xr-x 2 user group 4096 Jan 01 12:00 htdocs", 1, "htdocs", false, true, '-'},
    {"lrwxrwxrwx 1 user group 8 Jan 01 12:00 www -> /var/www", 1, "www", true, true, 'l'},
    {"drwxr-xr-x 2 user group 4096 Dec 31 2004 archive", 1, "archive", true, false, 'd'},
    {"drwxr-xr-x 2 user group 4096 Dec 31 9:05 early", 1, "early", true, false, 'd'},
    {"drwxr-xr-x 2 user group 4096 Dec 31 200 short", 0, "", false, false, 0},
    {"drwxr-xr-x 2 user group 4096 JAN 01 12:00 upper", 1, "upper", true, false, 'd'},
    {"drwxr-xr-x 2 user group 4096 jAn 01 12:00 mixed", 1, "mixed", true, false, 'd'},
    {"drwxr-xr-x 2 user group 4096 Jnu 01 12:00 htdocs", 0, "", false, false, 0},
    {"drwxr-xr-x 2 user 4096 Jan 01 12:00 nogroup", 1, "nogroup", true, false, 'd'},
    {"drwxr-xr-x 2 user group extra more 4096 Jan 01 12:00 manyowners", 1, "manyowners", true, false, 'd'},
    {"drwxr-xr-x 2 user group 4096 Jan 01 12:00 my folder", 1, "my folder", true, false, 'd'},
    {"drwxr-xr-x 2 user group 4096 Jan 01 12:00  twoblanks", 1, " twoblanks", true, false, 'd'},
    {"drwxr-xr-x   2 root     root         4096 Dec 31  2004 old", 1, "old", true, false, 'd'},
    {"brw-r--r-- 1 root disk 8, 0 Jan 01 12:00 sda", 1, "sda", false, false, 0},
    {"crw-r--r-- 1 root tty 4, 0 Jan 01 12:00 tty0", 1, "tty0", false, false, 0},
    {"prw-r--r-- 1 root root 0 Jan 01 12:00 fifo", 1, "fifo", false, false, 0},
    {"srwxr-xr-x 1 root root 0 Jan 01 12:00 sock", 1, "sock", false, false, 0},
    {"lrwxrwxrwx 1 user group 8 Jan 01 12:00 -> x", 1, "-> x", true, true, 'l'},
    {"lrwxrwxrwx 1 user group 8 Jan 01 12:00 a -> b -> c", 1, "a", true, true, 'l'},
    {"drwxr-xr-x 2 user group 4096 Jan 01 12:00", 0, "", false, false, 0},
    {"drwxr-xr-x 2 user group 4096 Jan 01 12:00 ", 1, "", true, false, 'd'},
    // NetWare.
    {"d [R----F--] supervisor            512       Jan 16 18:53    login", 1, "login", true, false, 'd'},
    {"- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe", 1, "cx.exe", false, true, '-'},
    // NetPresenz.
    {"drwxrwxr-x               folder        2 May 10  1996 network", 1, "network", true, false, 'd'},
    {"-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", 1, "MegaPhone.sit", false, true, '-'},
    // EPLF.
    {"+i8388621.29609,m824255902,/,\tdev", 1, "dev", true, false, 0},
    {"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", 1, "RFCEPLF", false, true, 0},
    {"+/,r,\tboth", 1, "both", true, true, 0},
    {"+m824255902,/,", 0, "", false, false, 0},
    {"+/\tunended", 1, "unended", false, false, 0},
    {"+\t", 1, "", false, false, 0},
    // MultiNet/VMS.
    {"CORE.DIR;1      1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)", 1, "CORE", true, false, 0},
    {"00README.TXT;1      2 30-DEC-1996 17:44 [SYSTEM] (RWED,RWED,RE,RE)", 1, "00README.TXT", false, true, 0},
    {"CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS]   (RWED,RWED,,)", 1,
     "CII-MANUAL.TEX", false, true, 0},
    {"CORE.DIR;1      1  8-SPE-1996 16:09 [SYSTEM]", 0, "", false, false, 0},
    {"CORE.DIR;1      1  8-SEP-1996 16:09", 0, "", false, false, 0},
    {".DIR;1      1  8-SEP-1996 16:09 x", 1, ".DIR", false, true, 0},
    {"X.dir;1      1  8-SEP-1996 16:09 x", 1, "X.dir", false, true, 0},
    // MS-DOS.
    {"04-27-00  09:09PM       <DIR>          licensed", 1, "licensed", true, false, 0},
    {"07-18-00  10:16AM                57 readme.txt", 1, "readme.txt", false, true, 0},
    {"04-27-00  09:09PM       <DIR>          my folder", 1, "my folder", true, false, 0},
    {"04-27-2000  09:09 PM       <DIR>          spaced", 1, "spaced", true, false, 0},
    {"04-27-00  09:09PM       <DIR>", 0, "", false, false, 0},
    {"04-27-00  09:09", 0, "", false, false, 0},
    // Lines of no format.
    {"total 12", 0, "", false, false, 0},
    {"Directory DISK$USER:[ANONYMOUS]", 0, "", false, false, 0},
    {"d", 0, "", false, false, 0},
    {"", 0, "", false, false, 0},
    {"xyz", 0, "", false, false, 0},
};

TEST(FtpListParser, LineTable)
{
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.line);
        FTPListLine out;
        // A failed parse must reset type_char to 0, so a stale value here would show.
        out.type_char = 'x'; // a parse clears what was there before
        std::unique_ptr<char[]> holder;
        // ASSERT ends the loop at the first wrong verdict, because the field checks below mean
        // nothing for a line recognised wrongly.
        ASSERT_EQ(c.recognised, ParseExact(out, c.line, holder));
        if (!c.recognised) {
            EXPECT_EQ(nullptr, out.name);
            EXPECT_EQ(0, out.name_length);
            EXPECT_EQ(0, out.type_char);
            continue;
        }
        ASSERT_NE(nullptr, out.name);
        // The name is not zero-terminated, so it is compared through name_length only.
        EXPECT_EQ(std::string(c.name), std::string(out.name, size_t(out.name_length)));
        EXPECT_EQ(c.may_change_into, out.may_change_into);
        EXPECT_EQ(c.may_retrieve, out.may_retrieve);
        EXPECT_EQ(c.type_char, out.type_char);
    }
}

// Every prefix of every line of the table (a reply cut anywhere) is either rejected or gives a
// name that lies inside the prefix.
TEST(FtpListParser, CutLinesStayInside)
{
    // For a line of length L this tries L+1 prefixes, from the empty one up to the whole line.
    for (const LineCase& c : kLineCases) {
        const std::string whole = c.line;
        for (size_t n = 0; n <= whole.size(); ++n) {
            const std::string cut = whole.substr(0, n);
            SCOPED_TRACE(cut);
            FTPListLine out;
            std::unique_ptr<char[]> holder;
            // A prefix may be rejected or accepted; only an accepted one has its name range
            // checked.
            if (!ParseExact(out, cut, holder))
                continue;
            // The name must start inside the block and end at or before the prefix's end, n bytes
            // in; for an empty name the start may equal that end.
            ASSERT_GE(out.name, holder.get());
            ASSERT_GE(out.name_length, 0);
            ASSERT_LE(out.name + out.name_length, holder.get() + n);
        }
    }
    // A UNIX line cut inside its time field never reaches the name.
    FTPListLine out;
    std::unique_ptr<char[]> holder;
    // The time "12:0" lacks its last digit, so the parser rejects the line before it looks for a
    // name.
    EXPECT_EQ(0, ParseExact(out, "drwxr-xr-x 2 user group 4096 Jan 01 12:0", holder));
    // A null buffer with a positive length, and a negative length, must both be rejected without a
    // read.
    EXPECT_EQ(0, ParseFTPListLine(out, nullptr, 10));
    EXPECT_EQ(0, ParseFTPListLine(out, "drwx", -5));
}

TEST(FtpListParser, NextReplyLine)
{
    // end starts at -1 so the first call is seen to overwrite it; an empty reply gives an empty
    // line with end 0.
    int end = -1;
    EXPECT_EQ("", NextReplyLine("", 0, end));
    EXPECT_EQ(0, end);
    // Index 0 is a blank, "first" fills 1 to 5, then a tab at 6, CR at 7 and LF at 8: end is the
    // index of the line feed, and the next line starts one past it.
    const wxString reply = " first\t\r\nsecond\n\n  last  ";
    EXPECT_EQ("first", NextReplyLine(reply, 0, end));
    EXPECT_EQ(8, end);
    // "second" fills 9 to 14 with its line feed at 15; the lone line feed at 16 is an empty line
    // whose end is its own index.
    EXPECT_EQ("second", NextReplyLine(reply, 9, end));
    EXPECT_EQ(15, end);
    EXPECT_EQ("", NextReplyLine(reply, 16, end));
    EXPECT_EQ(16, end);
    // The last line has no line feed, so end becomes the reply's length; its blanks on both sides
    // are trimmed like the first line's tab and CR.
    EXPECT_EQ("last", NextReplyLine(reply, 17, end));
    EXPECT_EQ(int(reply.length()), end);
    // A start past the end returns an empty line and clamps end to the length.
    EXPECT_EQ("", NextReplyLine(reply, 1000, end));
    EXPECT_EQ(int(reply.length()), end);
}

// One whole LIST reply and the "name:kind" entries ParseReply must return for it, in order.
struct ReplyCase {
    const char* what;
    std::string reply;
    std::vector<std::string> entries;
};

TEST(FtpListParser, ReplyTable)
{
    // The prefix ends with a blank, so whatever is appended after it is the name field.
    const std::string unix_folder = "drwxr-xr-x 2 user group 4096 Jan 01 12:00 ";
    // Only folders and links give entries: plain files, device, pipe and socket entries, ".",
    // "..", names with a slash, control or zero bytes, and empty names are dropped, as is the EPLF
    // line marked both folder and file.
    const ReplyCase cases[] = {
        {"folder", unix_folder + "htdocs\n", {"htdocs:1"}},
        {"plain file", "-rwxr-xr-x 2 user group 4096 Jan 01 12:00 htdocs\n", {}},
        {"link", "lrwxrwxrwx 1 user group 8 Jan 01 12:00 www -> /var/www\n", {"www:3"}},
        {"year", "drwxr-xr-x 2 user group 4096 Dec 31 2004 archive", {"archive:1"}},
        {"special files", "brw-r--r-- 1 root disk 8, 0 Jan 01 12:00 sda\n"
                          "crw-r--r-- 1 root tty 4, 0 Jan 01 12:00 tty0\n"
                          "prw-r--r-- 1 root root 0 Jan 01 12:00 fifo\n"
                          "srwxr-xr-x 1 root root 0 Jan 01 12:00 sock\n",
         {}},
        {"total line", "total 12\n" + unix_folder + "a\n", {"a:1"}},
        {"empty", "", {}},
        {"blank lines", "  \r\n\t\n\n \n", {}},
        {"MS-DOS", "04-27-00  09:09PM       <DIR>          licensed\r\n"
                   "07-18-00  10:16AM                57 readme.txt\r\n",
         {"licensed:1"}},
        {"VMS", "Directory DISK$PUB:[PUB]\r\n\r\nCORE.DIR;1      1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)\r\n"
                "00README.TXT;1      2 30-DEC-1996 17:44 [SYSTEM] (RWED,RWED,RE,RE)\r\n",
         {"CORE:1"}},
        {"EPLF", "+/,r,\tboth\r\n+i1.2,m824255902,/,\tdev\r\n+r,s10,\tfile\r\n+/,\r\n", {"dev:1"}},
        {"inner blanks kept, outer dropped", unix_folder + "  my folder  \n", {"my folder:1"}},
        {"NetWare", "d [R----F--] supervisor            512       Jan 16 18:53    login\n", {"login:1"}},
        {"NetPresenz", "drwxrwxr-x               folder        2 May 10  1996 network\n", {"network:1"}},
        {"last line without line end", unix_folder + "a\n" + unix_folder + "b", {"a:1", "b:1"}},
        {"dot entries", unix_folder + ".\n" + unix_folder + "..\n" + unix_folder + "...\n", {"...:1"}},
        {"slash in name", unix_folder + "a/b\n" + unix_folder + "../../etc\n" + unix_folder + "/\n", {}},
        {"slash in link target only", "lrwxrwxrwx 1 u g 8 Jan 01 12:00 up -> ../..\n", {"up:3"}},
        {"control characters", unix_folder + "bell\a\n" + unix_folder + "esc\x1b[31m\n" + unix_folder + "del\x7f\n" +
                                   unix_folder + "tab\tinside\n" + unix_folder + "cr\rinside\n" +
                                   unix_folder + "nel\xc2\x85x\n",
         {}},
        {"zero byte in name", unix_folder + std::string("nul\0x\n", 6), {}},
        {"empty names", unix_folder + "\n" + "+/,\t   \n" + "lrwxrwxrwx 1 u g 8 Jan 01 12:00  -> x\n", {}},
        {"non-ASCII name", unix_folder + "d\xc3\xa9j\xc3\xa0\n", {"d\xc3\xa9j\xc3\xa0:1"}},
        {"forged line in a name", "-rw-r--r-- 1 root root 0 Dec 12 13:55 evil\n"
                                  "drwxr-xr-x 1 o g 0 Jan 01 00:00 ..\n",
         {}},
    };
    // SCOPED_TRACE names the failing case, since the expected vectors alone do not say which reply
    // they belong to.
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.entries, ParseReply(c.reply));
    }
}

TEST(FtpListParser, ReplyAppendsAndLineEndsDoNotMatter)
{
    // Three formats in one reply (UNIX folder, UNIX link, MS-DOS folder) must parse together.
    const std::string lf = "drwxr-xr-x 2 u g 4096 Jan 01 12:00 one\n"
                           "lrwxrwxrwx 1 u g 8 Jan 01 12:00 two -> one\n"
                           "04-27-00  09:09PM       <DIR>          three\n";
    std::string crlf;
    // Each LF becomes CRLF, so the same entries must come out whatever the line ends.
    for (char ch : lf)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const std::vector<std::string> expected = {"one:1", "two:3", "three:1"};
    EXPECT_EQ(expected, ParseReply(lf));
    EXPECT_EQ(expected, ParseReply(crlf));
    // Dropping the final line feed must not lose the last entry.
    EXPECT_EQ(expected, ParseReply(lf.substr(0, lf.size() - 1)));

    // An entry already in the list stays first: ParseListReply appends, giving one kept plus three
    // parsed.
    FTPListEntries entries;
    entries.push_back(FTPListEntry{"kept", FTPListEntry::kKindFolder});
    EXPECT_TRUE(ParseListReply(wxString::FromUTF8(lf.c_str()), entries));
    EXPECT_EQ(4u, entries.size());
    EXPECT_EQ("kept", entries[0].name);
}

// Long lines and long replies take work in proportion to their length.
TEST(FtpListParser, LongLinesAndReplies)
{
    // A one-mebibyte name must come back whole.
    const std::string long_name(1 << 20, 'n');
    EXPECT_EQ(std::vector<std::string>{long_name + ":1"},
              ParseReply("drwxr-xr-x 2 u g 4096 Jan 01 12:00 " + long_name + "\n"));

    // A line of 200000 numeric fields that never reaches a name must be rejected in time that
    // grows with its length.
    std::string fields = "d";
    for (int i = 0; i < 200000; ++i)
        fields += " 123";
    EXPECT_TRUE(ParseReply(fields).empty());
    // Each of these megabyte inputs holds no valid entry, so the result is empty; the point is
    // that they finish.
    EXPECT_TRUE(ParseReply("d" + std::string(1 << 20, ' ') + "x").empty());
    EXPECT_TRUE(ParseReply("+" + std::string(1 << 20, ',')).empty());
    EXPECT_TRUE(ParseReply("1" + std::string(1 << 20, '-')).empty());
    EXPECT_TRUE(ParseReply(std::string(1 << 20, ';')).empty());
    EXPECT_TRUE(ParseReply(std::string(1 << 20, '\n')).empty());

    // 100000 CRLF lines must all come back, in order, ending with the last one.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "drwxr-xr-x 2 u g 4096 Jan 01 12:00 f" + std::to_string(i) + "\r\n";
    const std::vector<std::string> entries = ParseReply(many);
    ASSERT_EQ(100000u, entries.size());
    EXPECT_EQ("f99999:1", entries.back());
}

// A pyftpdlib server on an ephemeral port of 127.0.0.1, serving one folder to user "u" with
// password "p"; ended by its process id.
class FtpServer {
public:
    // When the pipe or the server fails, pid stays -1 or port stays 0, which the test checks as a
    // failed start.
    explicit FtpServer(const std::string& root)
    {
        // Port 0 lets the system choose a free port, which the script prints as its first line
        // before serving; perm 'elr' lets the user change folder, list and read only.
        static const char* const kScript =
            "import sys\n"
            "from pyftpdlib.authorizers import DummyAuthorizer\n"
            "from pyftpdlib.handlers import FTPHandler\n"
            "from pyftpdlib.servers import FTPServer\n"
            "import logging\n"
            "logging.basicConfig(level=logging.CRITICAL)\n"
            "a = DummyAuthorizer()\n"
            "a.add_user('u', 'p', sys.argv[1], perm='elr')\n"
            "FTPHandler.authorizer = a\n"
            "s = FTPServer(('127.0.0.1', 0), FTPHandler)\n"
            "print(s.socket.getsockname()[1], flush=True)\n"
            "s.serve_forever()\n";
        int fds[2];
        // With no pipe there is no way to learn the port, so the server is never started.
        if (pipe(fds) != 0)
            return;
        // In the child, standard output is redirected into the pipe so the printed port reaches
        // the parent.
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl("/usr/bin/python3", "/usr/bin/python3", "-c", kScript, root.c_str(), (char*)nullptr);
            // Reached only when execl fails; _exit keeps the child from running the parent's test
            // code and destructors.
            _exit(127);
        }
        // The parent closes its write end so a read sees end of file once the child exits.
        close(fds[1]);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Reads until a full line arrives or 20 s pass; the 200 ms poll lets the deadline be
        // checked even when nothing is written.
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[64];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, size_t(n));
        }
        close(fds[0]);
        // atoi yields 0 when nothing was read, which the test treats as a failed start.
        port = std::atoi(text.c_str());
    }
    // A SIGTERM is followed by up to 50 checks 100 ms apart, about 5 s, before a SIGKILL and a
    // blocking wait, so no child outlives the test.
    ~FtpServer()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            usleep(100000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    int Port() const { return port; }

private:
    pid_t pid = -1;
    int port = 0;
};

// A libcurl write callback: returning the full byte count tells libcurl every byte was taken; any
// other count would abort the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The raw LIST reply of the server's root folder, as the transfer session fetches it.
CURLcode FetchList(int port, std::string& reply)
{
    // A URL ending in a slash makes libcurl list that folder rather than fetch a file; the
    // time-outs keep a stuck server from hanging the test.
    CURL* curl = curl_easy_init();
    if (!curl)
        return CURLE_FAILED_INIT;
    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, "u:p");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

TEST(FtpListParser, RealServerListing)
{
    // The folder holds folders, a plain file, two links, a name with a tab and a name with a line
    // feed, to see which survive a real listing.
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directory(dir.File("htdocs"));
    fs::create_directory(dir.File("my folder"));
    fs::create_directory(dir.File("old"));
    fs::create_directory(dir.File("tab\tname"));
    WriteFileOrDie(dir.File("readme.txt"), "hello\n");
    // This name carries a line feed followed by a forged folder line for "..", which must yield no
    // entry.
    WriteFileOrDie(dir.File("evil\ndrwxr-xr-x 1 o g 0 Jan 01 00:00 .."), "");
    // Both links are expected as kind 3, whether they point at a folder or at a file.
    ASSERT_EQ(0, symlink("htdocs", dir.File("www").c_str()));
    ASSERT_EQ(0, symlink("readme.txt", dir.File("latest").c_str()));
    // A folder older than half a year is listed with its year instead of a time.
    struct utimbuf old = {1104451200, 1104451200}; // 2004-12-31
    // Setting an old time makes the server print a year instead of a time, which the check below
    // relies on.
    ASSERT_EQ(0, utime(dir.File("old").c_str(), &old));

    FtpServer server(dir.Path());
    ASSERT_GT(server.Port(), 0) << "pyftpdlib did not start";
    std::string reply;
    ASSERT_EQ(CURLE_OK, FetchList(server.Port(), reply)) << reply;
    SCOPED_TRACE(reply);
    // Without a year in the listing, the year form of the date would go untested.
    ASSERT_NE(std::string::npos, reply.find(" 2004 old")) << "expected a year in the listing";

    std::vector<std::string> entries = ParseReply(reply);
    // The server's order is not part of the contract, so both sides are compared sorted.
    std::sort(entries.begin(), entries.end());
    // The plain file, the name with a tab and the forged name are all absent.
    const std::vector<std::string> expected = {"htdocs:1", "latest:3", "my folder:1", "old:1", "www:3"};
    EXPECT_EQ(expected, entries);

    // The same reply with CRLF line ends, and without its last line end.
    std::string crlf;
    for (char ch : reply)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    entries = ParseReply(crlf);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(expected, entries);
    // All trailing CR and LF are stripped, so the last line ends at the reply's end.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    entries = ParseReply(reply);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(expected, entries);
}

} // namespace
