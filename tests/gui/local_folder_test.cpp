// The install location page's folder rules as tables, and the creation of a folder path on a real
// temporary folder, including the failures that a root user meets too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "wizard/local_folder.h"

TEST(LocalFolder, NormaliseKeepsBackslashesAndEndsInOneSlash)
{
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"/var/www", "/var/www/"},
        {"/var/www/", "/var/www/"},
        {"  /var/www \t", "/var/www/"},
        {"", ""},
        {"   ", ""},
        {"/", "/"},
        {"relative/path", "relative/path/"},
        {"C:\\inetpub\\wwwroot", "C:\\inetpub\\wwwroot/"},  // "\" is a file-name character here
        {"/srv/a\\b", "/srv/a\\b/"},
        {"/srv/a\\", "/srv/a\\/"},
    };
    // Spaces and tabs around the text are trimmed, and exactly one slash ends the result. Blank
    // input stays empty, and a backslash is no separator, so "/srv/a\" still gets a slash added.
    for (const Case& c : cases)
        EXPECT_EQ(wxString(c.stored), NormaliseInstallFolder(c.typed)) << "typed \"" << c.typed << "\"";
}

TEST(LocalFolder, AbsoluteAndRoot)
{
    struct Case {
        const char* folder;
        bool absolute, root;
    } cases[] = {
        {"/var/www/", true, false},
        {"/", true, true},
        {"//", true, true},
        {"/./", true, true},
        {"/tmp/../", true, true},
        {"/tmp/a/../../", true, true},
        {"/../../", true, true},
        {"/tmp/../srv/", true, false},
        {"/../tmp/", true, false},
        {"/...", true, false},
        {"var/www/", false, false},
        {"./", false, false},
        {"~/www/", false, false},
        {"C:\\www\\/", false, false},
        {"\\\\server\\share/", false, false},
        {"", false, false},
    };
    // A folder is absolute only when it starts with "/". It is root when repeated slashes, "." and
    // ".." collapse to "/", with ".." never climbing above root: "/../../" is root, while
    // "/../tmp/" and "/..." are not.
    for (const Case& c : cases) {
        EXPECT_EQ(c.absolute, IsAbsoluteFolder(c.folder)) << c.folder;
        EXPECT_EQ(c.root, IsRootFolder(c.folder)) << c.folder;
    }
}

TEST(LocalFolder, PrefixesShortestFirst)
{
    struct Case {
        const char* folder;
        std::vector<wxString> prefixes;
    } cases[] = {
        {"/a/b/c/", {"/a", "/a/b", "/a/b/c"}},
        {"/a/b/c", {"/a", "/a/b", "/a/b/c"}},
        {"/a/", {"/a"}},
        {"/a//b/", {"/a", "/a/b"}},
        {"/", {}},
        {"", {}},
        {"/x\\y/z/", {"/x\\y", "/x\\y/z"}},
    };
    // Each leading folder is given without its trailing slash, shortest first, and empty parts
    // between slashes are skipped. Root and the empty string give no prefixes.
    for (const Case& c : cases)
        EXPECT_EQ(c.prefixes, FolderPrefixes(c.folder)) << c.folder;
}

TEST(LocalFolder, CreateFolderPathLevelByLevel)
{
    TempDir dir;
    const wxString base = wxString::FromUTF8(dir.Path());
    std::filesystem::create_directories(dir.File("exists/already"));
    WriteFileOrDie(dir.File("a-file"), "not a folder");

    struct Case {
        const char* name;
        std::string relative;           // under the temporary folder
        bool ok;
        std::vector<std::string> made;  // relative, in order
        std::string failed;             // relative prefix that failed
    } cases[] = {
        {"three new levels", "new/level/deep/", true, {"new", "new/level", "new/level/deep"}, ""},
        {"existing prefix passed over", "exists/already/more/", true, {"exists/already/more"}, ""},
        {"everything exists", "exists/already/", true, {}, ""},
        {"a file where the folder should be", "a-file/", false, {}, "a-file"},
        {"a folder under a file", "a-file/sub/", false, {}, "a-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<wxString> created;
        wxString failed, error;
        // Only folders actually made are listed, in creation order, and existing prefixes are
        // passed over. On failure, failed names the prefix that could not be made and error holds
        // the system's message. A file in the way stops even a root user.
        const bool ok = CreateFolderPath(base + "/" + wxString::FromUTF8(c.relative), created, failed, error);
        EXPECT_EQ(c.ok, ok) << error;
        std::vector<wxString> expected;
        for (const std::string& made : c.made)
            expected.push_back(base + "/" + wxString::FromUTF8(made));
        // Prefixes above the temporary folder exist already.
        EXPECT_EQ(expected, created);
        for (const wxString& made : created)
            EXPECT_TRUE(std::filesystem::is_directory(made.ToStdString())) << made;
        if (!c.ok) {
            EXPECT_EQ(base + "/" + wxString::FromUTF8(c.failed), failed);
            EXPECT_EQ(wxString("Not a directory"), error);
        }
    }
}

TEST(LocalFolder, TextsAboveTheField)
{
    struct Case {
        const char* name;
        const char* default_name;
        bool changeable;
        const char* description;
        const char* label;
        bool change_button;
    } cases[] = {
        {"sample-notes", "sample-notes", true, "This installer will create an install folder called 'sample-notes'",
         "Create install folder in:", true},
        {"sample-notes", "sample-notes", false,
         "This installer will create an install folder called 'sample-notes'", "Create install folder in:", false},
        {"", "sample-notes", true, "This installer will save files and folders into the location specified below.",
         "Save files into folder:", true},
        {"", "", true, "This installer will save files and folders into the location specified below.",
         "Save files into folder:", false},
    };
    // The description and label depend only on whether name is empty. In these cases the change
    // button appears only when the folder is changeable and default_name is not empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.default_name + (c.changeable ? " changeable" : ""));
        const CLocationTexts texts = LocationTextsFor(c.name, c.default_name, c.changeable);
        EXPECT_EQ(wxString(c.description), texts.description);
        EXPECT_EQ(wxString(c.label), texts.folder_label);
        EXPECT_EQ(c.change_button, texts.change_button);
    }
}
