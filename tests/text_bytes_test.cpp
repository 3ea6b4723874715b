// Names as texts and back: every byte string survives TextFromBytes and BytesOf unchanged, and
// two different byte strings never become the same text (a roll-back deletes by the text's bytes).
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/text_bytes.h"

namespace {

TEST(TextBytes, EveryNameComesBackByteForByte) {
    const std::vector<std::string> names = {
        "",
        "plain/ascii.php",
        "caf\xC3\xA9.php",                    // UTF-8
        "caf\xE9.php",                        // Latin-1
        "caf\xC3\xA9\xE9.php",                // both in one name
        "\xF0\x9F\x98\x80",                   // four-byte UTF-8
        "\xC3",                               // a cut sequence
        "\xC0\xAF",                           // overlong "/"
        "\xED\xA0\x80",                       // a surrogate
        "\xF4\x90\x80\x80",                   // above U+10FFFF
        "\xF4\x80\x83\xA9",                   // valid UTF-8 of U+1000E9, the escape of 0xE9
        "\xF4\x80\x82\x80x\xF4\x80\x83\xBF",  // both ends of the escape block
        "\xF4\x80\x84\x80",                   // U+100100, just past it: an ordinary character
        std::string("nul\0byte", 8),
        "\xFF\xFE\x80\x81",
    };
    std::set<wxString> texts;
    for (const std::string& name : names) {
        const wxString text = TextFromBytes(name);
        EXPECT_EQ(BytesOf(text), name) << testing::PrintToString(name);
        EXPECT_TRUE(texts.insert(text).second) << "two names give one text: " << testing::PrintToString(name);
    }
    // The escape of a byte and the valid UTF-8 of the escape's own character differ.
    EXPECT_NE(TextFromBytes("\xE9"), TextFromBytes("\xF4\x80\x83\xA9"));
    // Valid UTF-8 reads as the characters it encodes.
    EXPECT_EQ(TextFromBytes("caf\xC3\xA9"), wxString::FromUTF8("caf\xC3\xA9"));
}

TEST(TextBytes, EverySingleAndPairOfBytesRoundTrips) {
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(BytesOf(TextFromBytes(one)), one) << a;
        for (int b = 0x80; b < 256; ++b) {
            const std::string two = one + static_cast<char>(b);
            ASSERT_EQ(BytesOf(TextFromBytes(two)), two) << a << " " << b;
        }
    }
}

TEST(TextBytes, TypedTextsGetTheirUtf8AndDisplayTextsReadLatin1) {
    EXPECT_EQ(BytesOf(wxString::FromUTF8("\xC3\xBC" "ber")), "\xC3\xBC" "ber");
    EXPECT_EQ(DisplayTextFromBytes("caf\xE9"), wxString::FromUTF8("caf\xC3\xA9"));
    EXPECT_EQ(DisplayTextFromBytes("caf\xC3\xA9"), wxString::FromUTF8("caf\xC3\xA9"));
}

}  // namespace
