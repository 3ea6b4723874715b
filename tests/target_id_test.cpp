// The target id: its digest, its hexadecimal forms and the text it is made from.
#include <gtest/gtest.h>

#include <string>

#include "engine/target_settings.h"
#include "package/md5.h"

namespace {

wxString IdOf(const std::string& text)
{
    unsigned char digest[16];
    TargetDigest(text.data(), text.size(), digest);
    return DigestToUpperHex(digest);
}

TEST(TargetId, DigestVectors)
{
    struct Case {
        std::string text;
        const char* id;
    };
    const Case cases[] = {
        {"", "533BB7E5866E52F63B9ACCB31401D77F"},
        {"abc", "4712B8F44C9D6FB041E2779AD244D6FE"},
        {std::string(56, 'b'), "EAEB796CE25D00EB2DD9F4E14A3B01F6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IdOf(c.text), c.id) << c.text;
    EXPECT_NE(IdOf(""), "31D6CFE0D16AE931B73C59D7E0C089C0");  // not standard MD4
}

TEST(TargetId, MessagesAroundTheBlockBoundaryDiffer)
{
    // 55 bytes fit one padded block, 56 to 63 need two, 64 fills one exactly.
    wxString previous;
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        wxString id = IdOf(std::string(n, 'b'));
        EXPECT_EQ(id.length(), 32u);
        EXPECT_NE(id, previous) << n;
        previous = id;
    }
}

TEST(TargetId, HexForms)
{
    const unsigned char digest[16] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                                      0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x10};
    EXPECT_EQ(DigestToUpperHex(digest), "000123456789ABCDEFFEDCBA98765410");
    EXPECT_EQ(DigestToHex(digest), "000123456789abcdeffedcba98765410");

    unsigned char md5[16];
    md5_digest("abc", 3, md5);
    EXPECT_EQ(DigestToHex(md5), wxString(Md5Hex("abc", 3)));
}

CInstallTargetSettings RemoteTarget()
{
    CInstallTargetSettings t;
    t.remote = true;
    t.ftp_user = "joe";
    t.ftp_host = "ftp.example.org";
    t.ftp_dir = "public_html";
    t.package_folder_name = "shop";
    t.ftp_password = "secret";
    t.ftp_port = 21;
    t.local_dir = "/srv/www";
    return t;
}

TEST(TargetId, TargetTexts)
{
    CInstallTargetSettings remote = RemoteTarget();
    EXPECT_EQ(remote.GetTargetText(), "ftp://joe@ftp.example.org/public_html/shop");
    EXPECT_EQ(remote.GetTargetId(), IdOf("ftp://joe@ftp.example.org/public_html/shop"));

    remote.ftp_dir.clear();
    EXPECT_EQ(remote.GetTargetText(), "ftp://joe@ftp.example.org//shop");

    CInstallTargetSettings local = RemoteTarget();
    local.remote = false;
    EXPECT_EQ(local.GetTargetText(), "/srv/www/shop");
    EXPECT_EQ(local.GetTargetId(), IdOf("/srv/www/shop"));

    // Nothing is escaped: a blank and a non-ASCII letter go in as UTF-8 bytes.
    local.local_dir = wxString::FromUTF8("/home/jos\xC3\xA9/my site");
    EXPECT_EQ(local.GetTargetId(), IdOf("/home/jos\xC3\xA9/my site/shop"));
}

TEST(TargetId, PortAndPasswordsDoNotChangeTheId)
{
    const wxString id = RemoteTarget().GetTargetId();
    CInstallTargetSettings other = RemoteTarget();
    other.ftp_port = 2121;
    EXPECT_EQ(other.GetTargetId(), id);
    other = RemoteTarget();
    other.ftp_password = "changed";
    other.http_password = "x";
    EXPECT_EQ(other.GetTargetId(), id);
    other = RemoteTarget();
    other.ftp_user = "jane";
    EXPECT_NE(other.GetTargetId(), id);
}

} // namespace
