// The shared rule for names that come out of a package.
#include "package/entry_names.h"

#include <gtest/gtest.h>

#include <string>

TEST(EntryNames, SafeAndUnsafeNames)
{
    struct Row {
        std::string name;
        bool safe;
    };
    // Boundaries: 1023 characters pass and 1024 fail. ".." is refused only as a whole component,
    // so "..x" and "x.." pass. Empty components, backslashes, drive prefixes, control bytes and
    // NUL are refused.
    const Row rows[] = {
        {"app/index.php", true},
        {"app/", true},
        {"index.php", true},
        {"./app/x", true},
        {"./", true},
        {"app/.hidden/..x/x..", true},
        {"app/\xc3\xa9t\xc3\xa9.txt", true}, // UTF-8
        {"app/a b.txt", true},
        {std::string(1023, 'a'), true},
        {"", false},
        {std::string(1024, 'a'), false},
        {"/etc/passwd", false},
        {"/", false},
        {"..", false},
        {"../x", false},
        {"a/..", false},
        {"a/../b", false},
        {"a/../../b", false},
        {"a//b", false},
        {"a\\b", false},
        {"..\\x", false},
        {"C:/x", false},
        {"c:x", false},
        {"a\nb", false},
        {"a\rb", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
    };
    for (const Row& r : rows) {
        std::string why;
        // Quotes make empty or whitespace names visible in a failure message.
        EXPECT_EQ(IsSafeEntryName(r.name, &why), r.safe) << "\"" << r.name << "\"";
        // IsSafeEntryName fills why exactly when it refuses a name, so an accepted name must leave
        // it empty.
        EXPECT_EQ(why.empty(), r.safe) << "\"" << r.name << "\": " << why;
    }
}
