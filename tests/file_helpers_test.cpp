/*
 * Checks the path and text helpers against fixed cases: which paths count as relative, which
 * folder a path lies in, how program_folder follows the stored program path, how make_path builds
 * folders under a base, and how read_whole_file treats missing, empty and zero-holding files.
 * ProgramFolderFollowsProgramPath alone changes shared state, and it puts it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "package/files.h"
#include "tests/support/test_util.h"

TEST(FileHelpers, IsRelativePath)
{
    // A leading slash or a drive letter with a colon makes a path absolute; the empty string
    // counts as relative.
    struct Case { const char* path; bool relative; } cases[] = {
        {"", true}, {"/usr/bin/driver", false}, {"C:driver", false}, {"C:/inst", false},
        {"driver", true}, {"sub/driver", true}, {"./driver", true}, {"x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.relative, is_relative_path(c.path)) << c.path;
}

TEST(FileHelpers, DirName)
{
    // Backslashes split like slashes and come back as slashes, and a relative folder gains "./",
    // so "sub\\driver" gives "./sub".
    struct Case { const char* path; const char* folder; } cases[] = {
        {"", ""},
        {"/driver", ""},                 // the leading separator: nothing lies before it
        {"C:driver.exe", ""},            // a drive without any separator
        {"C:\\inst\\driver.exe", "C:/inst"},
        {"driver", "."},                 // a bare name lives in the current folder
        {"sub\\driver", "./sub"},
        {"sub/driver", "./sub"},
        {"/opt/inst/driver", "/opt/inst"},
        {"/opt/inst/", "/opt/inst"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.folder, dir_name(c.path)) << c.path;
}

TEST(FileHelpers, ProgramFolderFollowsProgramPath)
{
    // program_path() is shared state that the tests after this one also see, so its value is saved
    // and restored.
    std::string saved = program_path();
    program_path() = "/opt/inst/driver";
    EXPECT_EQ("/opt/inst", program_folder());
    program_path() = "driver";
    EXPECT_EQ(".", program_folder());
    program_path() = saved;
}

TEST(FileHelpers, MakePathCreatesOnlyFoldersBelowBase)
{
    TempDir dir;
    const std::string base = dir.Path() + "/";
    // Both separators split the path, so "locale-files" and "locale-files/fr" are made, but not
    // the last part.
    ASSERT_TRUE(make_path(base + "locale-files\\fr/license.txt", base));
    struct stat st;
    EXPECT_EQ(0, stat((base + "locale-files").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0, stat((base + "locale-files/fr").c_str(), &st));
    EXPECT_NE(0, stat((base + "locale-files/fr/license.txt").c_str(), &st)); // the file is the caller's
    // Again: existing folders are fine.
    EXPECT_TRUE(make_path(base + "locale-files/fr/license.txt", base));
    // A file in the way of a folder fails.
    WriteFileOrDie(base + "blocker", "x");
    // "blocker" is a plain file, so no folder can be made beneath it.
    EXPECT_FALSE(make_path(base + "blocker/sub/file.txt", base));
}

TEST(FileHelpers, ReadWholeFileStopsEachChunkAtZero)
{
    TempDir dir;
    std::string out = "unchanged";
    EXPECT_FALSE(read_whole_file(dir.File("missing"), out));
    EXPECT_EQ("unchanged", out);

    WriteFileOrDie(dir.File("empty"), "");
    EXPECT_TRUE(read_whole_file(dir.File("empty"), out));
    EXPECT_EQ("", out);

    // A zero at index 10 of the first 8192 bytes keeps only those 10 'a's from that chunk, while
    // the second chunk stays whole.
    std::string first(8192, 'a');
    first[10] = '\0';
    std::string second(100, 'b');
    WriteFileOrDie(dir.File("zero"), first + second);
    ASSERT_TRUE(read_whole_file(dir.File("zero"), out));
    EXPECT_EQ(std::string(10, 'a') + second, out);

    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(dir.File("zero"), bytes));
    EXPECT_EQ(first + second, bytes);
}

TEST(FileHelpers, FileExists)
{
    TempDir dir;
    EXPECT_FALSE(file_exists(dir.File("missing")));
    EXPECT_FALSE(file_exists(dir.Path()));
    WriteFileOrDie(dir.File("f"), "x");
    EXPECT_TRUE(file_exists(dir.File("f")));
}

TEST(FileHelpers, TextHelpers)
{
    EXPECT_EQ("abc-xyz", to_lower("AbC-XyZ"));
    EXPECT_EQ(3, count_char("a/b/c/", '/'));
    EXPECT_EQ(0, count_char("", '/'));
    char buf[12];
    mode_to_octal_text(S_IFREG | 0644, buf);
    EXPECT_STREQ("644", buf);
    mode_to_octal_text(0, buf);
    EXPECT_STREQ("0", buf);
    mode_to_octal_text(S_IFDIR | 0755, buf);
    EXPECT_STREQ("755", buf);
    // Only the permission bits are printed, so the type bits and 04000 are dropped.
    mode_to_octal_text(04777, buf);
    EXPECT_STREQ("777", buf);
}
