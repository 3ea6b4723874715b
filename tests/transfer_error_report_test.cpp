// The error report against a stand-in report script on PHP's built-in server: the eight form
// fields in order with their exact bytes, the "OK" rule, the time-out, and the fallback from the
// primary to the secondary host.
#include <cctype>

#include <gtest/gtest.h>

#include "engine/error_report.h"
#include "engine/vendor_hosts.h"
#include "tests/support/php_server.h"
#include "transfer/transfer_session.h"

namespace {

std::vector<FormPart> ReceivedParts(const PhpServer& web, int n)
{
    std::vector<FormPart> parts;
    std::string type = ReadFileOrEmpty(web.DumpFile("request-" + std::to_string(n) + ".type"));
    std::string body = ReadFileOrEmpty(web.DumpFile("request-" + std::to_string(n) + ".body"));
    EXPECT_EQ(ReadFileOrEmpty(web.DumpFile("request-" + std::to_string(n) + ".method")), "POST");
    EXPECT_NE(type.find("multipart/form-data"), std::string::npos) << type;
    EXPECT_TRUE(ParseMultipart(type, body, parts)) << body;
    return parts;
}

// True when the n-th request reached the script as a multipart post.
bool Received(const PhpServer& web, int n)
{
    return ReadFileOrEmpty(web.DumpFile("request-" + std::to_string(n) + ".method")) == "POST" &&
           ReadFileOrEmpty(web.DumpFile("request-" + std::to_string(n) + ".type")).find("multipart/form-data") == 0;
}

class ErrorReport : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        contact.name = wxString::FromUTF8("Zo\xC3\xAB Example");
        contact.email = "zoe@example.invalid";
        contact.tel = "+1 555 0100";
        content.log = std::string("[2026/01/01 10:00:00] start\r\nline with \0 byte\n\xFF\xFE end", 51);
        content.package_name = "Sample Package";
        content.manufacturer_email = "maker@example.invalid";
    }
    PhpServer web{ReportRouterOptions()};
    CContactDetails contact;
    CErrorReportContent content;
};

TEST_F(ErrorReport, EightFieldsInOrderWithTheirExactBytes)
{
    ASSERT_TRUE(SendErrorReport(web.Url("/mailer.php"), "The loader failed.\nDetails follow.", contact, content));
    std::vector<FormPart> parts = ReceivedParts(web, 0);
    ASSERT_EQ(parts.size(), 8u);
    const std::pair<const char*, std::string> expected[] = {
        {"name", "Zo\xC3\xAB Example"},
        {"email", "zoe@example.invalid"},
        {"tel", "+1 555 0100"},
        {"msg", "The loader failed.\nDetails follow."},
        {"log", content.log},
        {"package-name", "Sample Package"},
        {"manufacturer", "not set"},
        {"manufacturer-email", "maker@example.invalid"},
    };
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(parts[i].name, expected[i].first) << i;
        EXPECT_EQ(parts[i].data, expected[i].second) << parts[i].name;
        EXPECT_EQ(parts[i].headers, "Content-Disposition: form-data; name=\"" + parts[i].name + "\"");
    }
}

TEST_F(ErrorReport, EmptyFieldsArePresentAndEmpty)
{
    ASSERT_TRUE(SendErrorReport(web.Url("/mailer.php"), "", CContactDetails(), CErrorReportContent()));
    std::vector<FormPart> parts = ReceivedParts(web, 0);
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[4].name, "log");
    for (size_t i = 0; i < 8; ++i) {
        if (parts[i].name == "manufacturer")
            EXPECT_EQ(parts[i].data, "not set");
        else
            EXPECT_EQ(parts[i].data, "") << parts[i].name;
    }
}

TEST_F(ErrorReport, LargeLogArrivesWhole)
{
    content.log.clear();
    for (int i = 0; i < 40000; ++i)
        content.log += "[2026/01/01 10:00:00] line " + std::to_string(i) + "\n";
    ASSERT_TRUE(SendErrorReport(web.Url("/mailer.php"), "m", contact, content));
    std::vector<FormPart> parts = ReceivedParts(web, 0);
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[4].data, content.log);
}

struct ReplyCase {
    const char* query;
    bool accepted;
};

class ReportReply : public ErrorReport, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReportReply, OnlyExactlyOkIsSuccess)
{
    EXPECT_EQ(SendErrorReport(web.Url(std::string("/mailer.php") + GetParam().query), "m", contact, content),
              GetParam().accepted);
    EXPECT_TRUE(Received(web, 0));
}

INSTANTIATE_TEST_SUITE_P(Replies, ReportReply,
                         testing::Values(ReplyCase{"", true}, ReplyCase{"?reply=OK", true},
                                         ReplyCase{"?reply=OK%0A", false}, ReplyCase{"?reply=OK%0D%0A", false},
                                         ReplyCase{"?reply=ok", false}, ReplyCase{"?reply=%20OK", false},
                                         ReplyCase{"?reply=OKAY", false}, ReplyCase{"?reply=", false},
                                         ReplyCase{"?reply=Error", false},
                                         ReplyCase{"?reply=OK&status=500", true},
                                         ReplyCase{"?reply=Not%20found&status=404", false}),
                         [](const testing::TestParamInfo<ReplyCase>& info) {
                             // The query's letters and digits, "_" for the rest: "reply_OK_0A".
                             std::string name = info.param.query[0] ? "" : "no_reply";
                             for (const char* c = info.param.query; *c; ++c) {
                                 const bool plain = std::isalnum(static_cast<unsigned char>(*c)) != 0;
                                 if (plain) name += *c;
                                 else if (!name.empty() && name.back() != '_') name += '_';
                             }
                             return name + "_" + std::to_string(info.index);
                         });

TEST_F(ErrorReport, SilentEndpointFailsAtTheTimeOut)
{
    EXPECT_FALSE(SendErrorReport(web.Url("/mailer.php?delay=20"), "m", contact, content, 1));
    EXPECT_TRUE(Received(web, 0));
}

TEST_F(ErrorReport, SlowEndpointWithinTheTimeOut)
{
    EXPECT_TRUE(SendErrorReport(web.Url("/mailer.php?delay=0.3"), "m", contact, content, 10));
}

TEST_F(ErrorReport, NothingListeningFails)
{
    std::string url = web.Url("/mailer.php");
    web.Stop();
    EXPECT_FALSE(SendErrorReport(url, "m", contact, content));
}

TEST_F(ErrorReport, SecondaryHostWhenThePrimaryFails)
{
    CVendorHosts saved = GetVendorHosts();
    PhpServer refusing(ReportRouterOptions());
    WriteFileOrDie(refusing.DumpFile("reply"), "Error");
    SetVendorHosts(CVendorHosts{refusing.Host(), web.Host(), "help.invalid"});
    EXPECT_TRUE(SendErrorReportToVendor("m", contact, content));
    EXPECT_TRUE(Received(refusing, 0));
    EXPECT_TRUE(Received(web, 0));

    // Primary accepts: the secondary hears nothing more.
    SetVendorHosts(CVendorHosts{web.Host(), refusing.Host(), "help.invalid"});
    EXPECT_TRUE(SendErrorReportToVendor("m", contact, content));
    EXPECT_TRUE(Received(web, 1));
    EXPECT_FALSE(Received(refusing, 1));

    // Both refuse.
    SetVendorHosts(CVendorHosts{refusing.Host(), refusing.Host(), "help.invalid"});
    EXPECT_FALSE(SendErrorReportToVendor("m", contact, content));
    SetVendorHosts(saved);
}

TEST(ErrorReportUrl, PathIsMailerPhpOnTheHost)
{
    EXPECT_EQ(ErrorReportURL("dl.example.invalid"), "http://dl.example.invalid/mailer.php");
    EXPECT_EQ(ErrorReportURL("127.0.0.1:8080"), "http://127.0.0.1:8080/mailer.php");
}

TEST(ErrorReportUrl, DefaultHostsAreNoRealHosts)
{
    CVendorHosts hosts = DefaultVendorHosts();
    if (std::getenv("DRIVER_DOWNLOAD_HOST_1") || std::getenv("DRIVER_DOWNLOAD_HOST_2") || std::getenv("DRIVER_HELP_HOST"))
        GTEST_SKIP() << "hosts overridden by the environment";
    for (const std::string& host : {hosts.download_primary, hosts.download_secondary, hosts.help})
        EXPECT_TRUE(host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0) << host;
}

TEST(ErrorReportForm, FieldsKeepTheirExactLength)
{
    CHttpForm form;
    form.AddField("a", "abc", 2);
    form.AddField("b", "xyz", 0); // empty, not the whole text
    form.AddField("c", nullptr, 5);
    std::string with_nul("p\0q", 3);
    form.AddField("d", with_nul.data(), 3);
    ASSERT_EQ(form.Fields().size(), 4u);
    EXPECT_EQ(form.Fields()[0].data, "ab");
    EXPECT_EQ(form.Fields()[1].data, "");
    EXPECT_EQ(form.Fields()[2].data, "");
    EXPECT_EQ(form.Fields()[3].data, with_nul);
}

} // namespace
