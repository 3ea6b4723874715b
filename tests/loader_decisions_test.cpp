// The loader installation's decisions, read from tables: whether a loader is needed, the road, the
// controller's info reply, the query, the server-to-server report, the script's list of new items
// and the raw check of a downloaded archive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/loader_install.h"
#include "tests/support/loader_site.h"
#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"

namespace {

CServerCaps Caps(bool present, int major, int minor)
{
    CServerCaps caps;
    ResetServerCaps(caps);
    caps.loader_present = present;
    caps.loader_major = major;
    caps.loader_minor = minor;
    return caps;
}

// The table expects HTTP off to win first, then the disabled encoding, then an installed loader of
// version 2.4 or later (3.0 counts too), or any installed version when every file is binary; a
// missing loader means Install whatever version numbers the case carries.
TEST(LoaderDecision, NeedsALoaderOfVersion24OrAnyWhenAllFilesAreBinary)
{
    using D = LoaderDecision;
    struct Case {
        bool http, encoded, all_binary, present;
        int major, minor;
        D expected;
    } cases[] = {
        {false, true, false, false, 0, 0, D::HTTPDisabled},   {true, false, false, false, 0, 0, D::AutoInstallDisabled},
        {true, true, false, true, 2, 4, D::AlreadyInstalled}, {true, true, false, true, 3, 0, D::AlreadyInstalled},
        {true, true, false, true, 2, 3, D::Install},          {true, true, false, true, 1, 9, D::Install},
        {true, true, true, true, 1, 0, D::AlreadyInstalled},  {true, true, true, false, 9, 9, D::Install},
        {true, true, false, false, 3, 0, D::Install},
    };
    // The bools stream as 0 or 1, so a failing case prints like "1110 2.3".
    for (const Case& c : cases)
        EXPECT_EQ(DecideLoader(c.http, c.encoded, c.all_binary, Caps(c.present, c.major, c.minor)), c.expected)
            << c.http << c.encoded << c.all_binary << c.present << " " << c.major << "." << c.minor;
}

// Only the first row has every condition met, and each later row breaks exactly one of them, so
// each condition alone must be able to refuse server-to-server.
TEST(LoaderDecision, ServerToServerOnlyWhenTheServerCanWriteAndOpenAddresses)
{
    struct Case {
        bool can_write, url_open, relay_failed, via_client, expected;
    } cases[] = {
        {true, true, false, false, true}, {false, true, false, false, false}, {true, false, false, false, false},
        {true, true, true, false, false}, {true, true, false, true, false},
    };
    for (const Case& c : cases) {
        // Only the two write and open flags vary; the loader fields stay absent at 0.0.
        CServerCaps caps = Caps(false, 0, 0);
        caps.can_write = c.can_write;
        caps.test_url_open = c.url_open;
        EXPECT_EQ(UseServerToServer(caps, c.relay_failed, c.via_client), c.expected);
    }
}

// Fills with spaces up to length, so "12345:" becomes 6 characters plus 294 spaces for a
// 300-character reply.
std::string Padded(const std::string& text, size_t length)
{
    std::string out = text;
    out.resize(length, ' ');
    return out;
}

// The table expects a reply of exactly 300 characters that opens with a positive decimal number
// and a colon, and a number no larger than 268435456; "010" reads as ten, while a leading space, a
// sign, hex or a missing colon refuse the reply.
TEST(LoaderDecision, InfoReplyIsExactly300CharactersWithADecimalSize)
{
    struct Case {
        std::string reply;
        bool ok;
        int32_t size;
    } cases[] = {
        {Padded("12345:", 300), true, 12345},
        {Padded("12345:", 299), false, 0},
        {Padded("12345:", 301), false, 0},
        {Padded("1:rest of the reply", 300), true, 1},
        {Padded("0:", 300), false, 0},
        {Padded("-5:", 300), false, 0},
        {Padded(" 12:", 300), false, 0},
        {Padded("0x10:", 300), false, 0},  // base 10 only
        {Padded("010:", 300), true, 10},   // never octal
        {Padded("12345", 300), false, 0},  // no ":"
        {Padded(":", 300), false, 0},
        {Padded("268435456:", 300), true, 268435456},
        {Padded("268435457:", 300), false, 0},  // beyond the largest archive
        {Padded("99999999999999999999:", 300), false, 0},
        {std::string(300, '7'), false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, so a reply accepted without its size being written would fail the
        // comparison.
        int32_t size = -1;
        // The padding is invisible in a message, so the length is printed beside the first 24
        // characters.
        EXPECT_EQ(ParseLoaderInfo(c.reply, size), c.ok) << c.reply.substr(0, 24) << " (" << c.reply.size() << ")";
        if (c.ok) {
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(LoaderDecision, QueryValuesCannotAddParameters)
{
    // Spaces become %20; the true flag gives ts=1, and gzip=1 and attempt=0 appear in both calls.
    EXPECT_EQ(LoaderQuery("Linux host 6.1 x86_64", "8.2.7", true, 0),
              "uname=Linux%20host%206.1%20x86_64&php=8.2.7&ts=1&gzip=1&attempt=0");
    // Each &, =, ? and # is escaped, so a value that carries them adds no parameter of its own.
    EXPECT_EQ(LoaderQuery("a&ts=1", "8?x=y#z", false, 0), "uname=a%26ts%3D1&php=8%3Fx%3Dy%23z&ts=0&gzip=1&attempt=0");
    // Each UTF-8 byte is escaped on its own in uppercase hex, and '/', '+' and '%' are escaped
    // too.
    EXPECT_EQ(LoaderQueryValue("d\xC3\xA9j\xC3\xA0/+%"), "d%C3%A9j%C3%A0%2F%2B%25");
    EXPECT_EQ(LoaderQueryValue("127.0.0.1:8080"), "127.0.0.1%3A8080");
}

// The table's order matters: a bare TAR ERROR with result 42 counts as cancelled, while one after
// a progress mark is a tar error even when curl failed; a status of 500 beats any INSTALLER-FAIL
// text, NOT AVAILABLE beats OPEN-URL-READ, and a 200 page reading 404 counts as a missing script.
TEST(LoaderDecision, TransferReportTokensInTheirOrder)
{
    using R = TransferReport;
    struct Case {
        int result;
        long status;
        std::string report;
        R expected;
    } cases[] = {
        {42, 200, "TAR ERROR", R::Cancelled},
        {0, 200, "(1/2) TAR ERROR: bad", R::TarError},
        {28, 0, "(1/2) TAR ERROR", R::TarError},
        {28, 0, "(1/2)", R::RequestFailed},
        {7, 0, "", R::RequestFailed},
        {0, 500, "INSTALLER-FAIL LOADERS NOT AVAILABLE", R::RequestFailed},
        {0, 404, "", R::ScriptNotFound},
        {0, 200, "INSTALLER-FAIL LOADERS NOT AVAILABLE", R::NotAvailable},
        {0, 200, "INSTALLER-FAIL OPEN-URL-READ", R::NoURLOpen},
        {0, 200, "INSTALLER-FAIL OPEN-URL-READ LOADERS NOT AVAILABLE", R::NotAvailable},
        {0, 200, "INSTALLER-FAIL: the download site did not answer", R::InstallerFail},
        {0, 200, "<h1>404 Not Found</h1>", R::ScriptNotFound},
        {0, 200, "Downloading (10/10) \nOK", R::Success},
        {0, 200, "", R::Success},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyTransferReport(c.result, c.status, c.report), c.expected) << c.report;
}

TEST(LoaderDecision, NewItemsOfTheReportPassTheEntryNameRule)
{
    // Kept are only the names on lines that begin with the marker; the "\r" before "\n" is
    // dropped, and parent steps, absolute paths, empty names and backslashes are left out.
    const std::string report = "Downloading (5/5) \nOK\nNEW-ITEM: quorbix/\nNEW-ITEM: quorbix/a.so\r\n"
                               "NEW-ITEM: ../escape\nNEW-ITEM: /etc/passwd\nNEW-ITEM: \nnot NEW-ITEM: x\n"
                               "NEW-ITEM: quorbix/linux/\nNEW-ITEM: a\\b";
    EXPECT_EQ(NewItemsInReport(report), (std::vector<std::string>{"quorbix/", "quorbix/a.so", "quorbix/linux/"}));
}

TEST(LoaderDecision, DownloadedArchiveHoldsOnlyFilesAndFolders)
{
    // Type characters follow ustar: '0' file, '1' hard link, '2' symbolic link, '3' device, '6'
    // fifo.
    auto member = [](const std::string& name, char type, const std::string& data = "", const std::string& link = "") {
        CTarMember m;
        m.name = name;
        m.type = type;
        m.data = data;
        m.link_name = link;
        return m;
    };
    // Longer than the 100 bytes of the ustar name field, yet such a name is expected to pass.
    std::string long_name(150, 'n');
    struct Case {
        std::string what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"the loader archive", LoaderArchive(), true},
        {"an empty archive", TarGz({}), true},
        {"a long name", TarGz({member("quorbix/" + long_name, '0', "x")}), true},
        {"a symbolic link", TarGz({member("quorbix/x", '2', "", "/etc/passwd")}), false},
        {"a hard link", TarGz({member("quorbix/x", '1', "", "quorbix/y")}), false},
        {"a device", TarGz({member("quorbix/dev", '3')}), false},
        {"a fifo", TarGz({member("quorbix/fifo", '6')}), false},
        {"a cut archive", LoaderArchive().substr(0, 200), false},
        {"not gzip data", std::string(1024, 'x'), false},
    };
    // Each case gets its own folder, so no case reads an archive that another case wrote.
    for (const Case& c : cases) {
        TempDir dir;
        WriteFileOrDie(dir.File("a.tar.gz"), c.bytes);
        std::string why;
        EXPECT_EQ(LoaderArchiveHasOnlyFilesAndFolders(dir.File("a.tar.gz"), why), c.ok) << c.what << ": " << why;
        // A refusal must always give its reason, and an accepted archive must give none.
        EXPECT_EQ(why.empty(), c.ok) << c.what;
    }
}

// Each member is bounded, and so is what all of them hold together, checked at each header before
// any of its data is read; a size field that is no number is damaged, one that is only too large
// says so.
TEST(LoaderDecision, DownloadedArchiveSizesAreBoundedOneByOneAndTogether)
{
    // The header claims a size while the member holds one byte, so a claim of 64 GiB can be tested
    // only if the bound is checked at the header, before any data is read.
    auto sized = [](const std::string& name, uint64_t claimed) {
        CTarMember m;
        m.name = name;
        m.data = "x";
        m.claimed_size = claimed;
        return m;
    };
    auto file = [](const std::string& name, size_t bytes) {
        CTarMember m;
        m.name = name;
        m.data = std::string(bytes, '\0');
        return m;
    };
    const uint64_t mib = 1024 * 1024;
    std::string damaged = UstarHeader(file("quorbix/d.so", 10));
    // Offset 124 is the ustar size field; the trailing 'x' makes it no octal number.
    damaged.replace(124, 11, "0000000001x");
    // 1000 + 1000 + 500 is exactly 2500 and passes, and one byte more fails at "c"; 150 MiB + 150
    // MiB passes each member's 256 MiB bound but fails the total at the second member; the damaged
    // header is followed by two zero blocks that end the archive.
    struct Case {
        std::string what;
        std::string tar;
        uint64_t max_total;
        std::string why;  // "" when the archive passes
    } cases[] = {
        {"three small files within the total", UstarArchive({file("a", 1000), file("b", 1000), file("c", 500)}), 2500,
         ""},
        {"three small files over the total", UstarArchive({file("a", 1000), file("b", 1000), file("c", 501)}), 2500,
         "the files in the archive add up to more than 2500 bytes (at \"c\")"},
        {"one member over its bound", UstarArchive({sized("quorbix/big.so", 256 * mib + 1)}), kMaxLoaderUnpackedBytes,
         "\"quorbix/big.so\" is too large (more than 256 MiB)"},
        {"one member far over its bound", UstarArchive({sized("quorbix/big.so", 64ull << 30)}), kMaxLoaderUnpackedBytes,
         "\"quorbix/big.so\" is too large (more than 256 MiB)"},
        {"a size that is no number", damaged + std::string(1024, '\0'), kMaxLoaderUnpackedBytes,
         "\"quorbix/d.so\" has a damaged size"},
        {"two members over the default total",
         UstarArchive({file("quorbix/a.so", 150 * mib), sized("quorbix/b.so", 150 * mib)}), kMaxLoaderUnpackedBytes,
         "the files in the archive add up to more than 256 MiB (at \"quorbix/b.so\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The check reads a gzip file, so the plain tar is compressed first.
        WriteFileOrDie(dir.File("a.tar.gz"), GzipCompress(c.tar, 1));
        std::string why;
        // Unlike the test above, this one passes the total bound explicitly.
        EXPECT_EQ(LoaderArchiveHasOnlyFilesAndFolders(dir.File("a.tar.gz"), why, c.max_total), c.why.empty()) << why;
        // The reason is compared word for word, so the message names the member and the bound that
        // was broken.
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
