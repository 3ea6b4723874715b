/*
 * Checks the name tests applied before files are written: IsSafeName accepts one path component,
 * IsSafeRelativePath also accepts slash-separated components, and QuotedName prepares names for
 * log lines.
 */
#include <gtest/gtest.h>

#include "package/package_names.h"

TEST(PackageNames, HostileNamesAreRefused)
{
    // Only "a/b" separates the two functions; empty or dot parts, backslashes, absolute paths,
    // drive letters and control bytes fail both.
    struct Case { std::string name; bool component, relative; } cases[] = {
        {"fr", true, true},
        {"fr_FR", true, true},
        {"plugin.dll", true, true},
        {"..fr", true, true},
        {"a b", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"../x", false, false},
        {"x/..", false, false},
        {"/etc", false, false},
        {"a/b", false, true},
        {"a//b", false, false},
        {"a/", false, false},
        {"a\\b", false, false},
        {"..\\x", false, false},
        {"C:\\x", false, false},
        {std::string("a\0b", 3), false, false},
        {"a\nb", false, false},
        {"a\rb", false, false},
        {"a\x7f", false, false},
        {"a/./b", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.component, IsSafeName(c.name)) << testing::PrintToString(c.name);
        EXPECT_EQ(c.relative, IsSafeRelativePath(c.name)) << testing::PrintToString(c.name);
    }
}

TEST(PackageNames, QuotedNameHidesControlCharacters)
{
    // A newline becomes \x0a inside the quotes.
    EXPECT_EQ("\"a\\x0ab\"", QuotedName("a\nb"));
    EXPECT_EQ("\"\"", QuotedName(""));
    std::string longname(300, 'x');
    // A 300-character name is cut: the expected size counts two quotes, 200 kept characters and 3
    // more.
    EXPECT_EQ(2 + 200 + 3u, QuotedName(longname).size());
}
