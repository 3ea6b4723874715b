// The run's secret and the work folder's name: the digest that the scripts compare with, the forms
// of the name that every part of the installer recognises, and the scripts' refusal.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "engine/kept_aside.h"
#include "engine/local_copies.h"
#include "engine/script_secret.h"

namespace {

TEST(ScriptSecret, Sha256OfKnownTexts)
{
    // FIPS 180-4's examples, and texts that end at and around a block's padding.
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(Sha256Hex(std::string(55, 'x')), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072");
    EXPECT_EQ(Sha256Hex(std::string(64, 'x')), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c");
}

TEST(ScriptSecret, SecretsAreNewRandomHexadecimal)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string secret = NewScriptSecret();
        EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{32}"))) << secret;
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(RandomHex(0), "");
    EXPECT_EQ(RandomHex(3).size(), 6u);
}

TEST(ScriptSecret, TheFileReturnsTheDigestOnly)
{
    const std::string secret = "00112233445566778899aabbccddeeff";
    const std::string text = ScriptSecretFileText(secret);
    EXPECT_EQ(text.rfind("<?php\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nreturn '" + Sha256Hex(secret) + "';\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_STREQ(kScriptSecretFileName, "qvt-secret.php");
}

TEST(ScriptSecret, RefusalsAreToldApart)
{
    const struct {
        long status;
        const char* body;
        bool refusal;
    } cases[] = {
        {403, "QVT-REFUSED: the request does not carry the installer's secret", true},
        {403, "QVT-REFUSED", true},
        {200, "QVT-REFUSED: the request does not carry the installer's secret", false},
        {403, "Forbidden", false},
        {403, " QVT-REFUSED", false},
        {404, "QVT-REFUSED", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsScriptRefusal(c.status, c.body), c.refusal) << c.status << " " << c.body;
    EXPECT_FALSE(ScriptRefusalText().empty());
}

TEST(WorkFolderName, NewNamesHaveTheTimeAndARandomPart)
{
    const wxString name = NewWorkFolderName(1700000000);
    EXPECT_TRUE(std::regex_match(name.utf8_string(), std::regex("qvt-work-dir-1700000000-[0-9a-f]{24}"))) << name;
    EXPECT_NE(NewWorkFolderName(1700000000), name);
    EXPECT_TRUE(IsWorkFolderName(name));
}

// The one rule for both forms, which the kept-aside names, the local copies and the put-back of
// an earlier run ask.
TEST(WorkFolderName, BothFormsAreKnownAndNothingElse)
{
    const std::string random = "0123456789abcdef01234567";
    const struct {
        std::string text;
        size_t length;  // of the name it begins with
    } cases[] = {
        {"qvt-work-dir-1700000000", 23},
        {"qvt-work-dir-7", 14},
        {"qvt-work-dir-1700000000-" + random, 48},
        {"qvt-work-dir-1700000000-" + random + ".php", 48},
        {"qvt-work-dir-7.php", 14},
        {"qvt-work-dir-1700000000-" + random + "0", 23},           // a random part too long
        {"qvt-work-dir-1700000000-" + random.substr(1), 23},       // ... too short
        {"qvt-work-dir-1700000000-0123456789ABCDEF01234567", 23},  // not lower case
        {"qvt-work-dir-1700000000-", 23},
        {"qvt-work-dir-", 0},
        {"qvt-work-dir-x", 0},
        {"qvt-work-dir--" + random, 0},
        {"qvt-work-dir", 0},
        {"other-1700000000", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        const wxString text = wxString::FromUTF8(c.text);
        EXPECT_EQ(WorkFolderNameLength(text), c.length) << c.text;
        EXPECT_EQ(IsWorkFolderName(text), c.length != 0 && c.length == c.text.size()) << c.text;
    }
}

TEST(WorkFolderName, KeptAsideNamesOfBothFormsAreKnown)
{
    const wxString stamp = "qvt-work-dir-1700000000-0123456789abcdef01234567";
    const wxString aside = KeptAsideName("lib/a.php", stamp);
    EXPECT_EQ(aside, "lib/.a.kept-" + stamp + ".php");
    EXPECT_TRUE(IsKeptAsideName(aside.AfterLast('/')));
    EXPECT_TRUE(IsKeptAsideNameOf("lib/a.php", aside, stamp));
    EXPECT_TRUE(IsKeptAsideName(".htaccess.kept-" + stamp));
    EXPECT_TRUE(IsKeptAsideName(".a.kept-qvt-work-dir-7.php"));
    EXPECT_TRUE(IsKeptAsideNameOf("lib/a.php", "lib/.a.kept-qvt-work-dir-7.php", "qvt-work-dir-7"));
    // A stamp that is no work folder's name keeps nothing aside.
    EXPECT_FALSE(IsKeptAsideName(".a.kept-qvt-work-dir-1700000000-0123.php"));
    EXPECT_FALSE(IsKeptAsideNameOf("lib/a.php", "lib/.a.kept-x.php", "x"));
    // The local copies of an older driver's run name their stamp in the temporary folder.
    EXPECT_FALSE(IsLocalCopyPath("/tmp/qvt-copies-x-12/copy-abcdef", "/nowhere", "x"));
}

}  // namespace
