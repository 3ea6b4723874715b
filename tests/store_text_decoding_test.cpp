#include <gtest/gtest.h>

#include "package/text_encoding.h"

TEST(StoreTextDecoding, Utf8IsKeptElseWindows1252IsConverted)
{
    struct Case { std::string stored, expected; } cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                       // valid UTF-8 stays
        {"caf\xE9", "caf\xC3\xA9"},                           // Windows-1252 e acute
        {"\x80 5", "\xE2\x82\xAC 5"},                         // euro sign
        {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},  // curly quotes
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined: C1 controls
        {"\xC3", "\xC3\x83"},                                 // a cut UTF-8 sequence is not UTF-8
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                     // overlong "/" is not UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},     // a surrogate is not UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},             // four-byte UTF-8 stays
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // above U+10FFFF
        {"\xFF", "\xC3\xBF"},
    };
    for (const Case& c : cases) {
        std::string out = StoreTextToUtf8(c.stored);
        EXPECT_EQ(c.expected, out) << testing::PrintToString(c.stored);
        EXPECT_TRUE(IsValidUtf8(out));
    }
}

TEST(StoreTextDecoding, EveryByteConvertsToValidUtf8)
{
    for (int b = 0; b < 256; ++b) {
        std::string out = Windows1252ToUtf8(std::string(1, static_cast<char>(b)));
        EXPECT_TRUE(IsValidUtf8(out)) << b;
        EXPECT_FALSE(out.empty()) << b;
    }
}
