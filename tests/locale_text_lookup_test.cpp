#include <gtest/gtest.h>

#include <sys/stat.h>

#include "package/locale_files.h"
#include "tests/support/test_util.h"

namespace {
// A locale-files folder as extraction leaves it, with the given (language, file, text) copies.
struct LocaleFolder {
    TempDir dir;
    locale_files files;
    LocaleFolder(const std::vector<std::string>& languages,
                 const std::vector<std::tuple<std::string, std::string, std::string>>& copies)
    {
        files.base = dir.Path() + "/locale-files/";
        mkdir(files.base.c_str(), 0755);
        files.languages = languages;
        for (const auto& [lang, name, text] : copies) {
            mkdir((files.base + lang).c_str(), 0755);
            WriteFileOrDie(files.base + lang + "/" + name, text);
        }
    }
};
}  // namespace

TEST(LocaleTextLookup, TwoLanguagesWithFallback)
{
    LocaleFolder f({"en", "fr"}, {{"en", "license.txt", "English licence"}, {"fr", "license.txt", "Licence"},
                                  {"en", "readme.txt", "English readme"}});
    f.files.set_language("en");
    struct Case { const char* system; const char* file; bool found; const char* text; } cases[] = {
        {"fr", "license.txt", true, "Licence"},
        {"fr_CA", "license.txt", true, "Licence"},      // two-letter prefix
        {"en_GB", "license.txt", true, "English licence"},
        {"de_DE", "license.txt", true, "English licence"},  // no German: the default language
        {"", "license.txt", true, "English licence"},
        {"fr", "readme.txt", true, "English readme"},   // no French readme: the default language
        {"fr", "intro.txt", false, ""},                 // no copy at all: the packaged text
        {"f", "license.txt", true, "English licence"},  // a one-letter language is its own prefix
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(c.found, f.files.load_text(c.system, c.file, text)) << c.system << " " << c.file;
        if (c.found) {
            EXPECT_EQ(c.text, text) << c.system << " " << c.file;
        }
    }
}

TEST(LocaleTextLookup, RecordedLanguageWithTheSamePrefix)
{
    LocaleFolder f({"de", "fr_FR"}, {{"fr_FR", "license.txt", "Licence FR"}});
    std::string path, text;
    ASSERT_TRUE(f.files.find_file("license.txt", "fr_CA", path));
    EXPECT_EQ(f.files.base + "fr_FR/license.txt", path);
    EXPECT_TRUE(f.files.load_text("fr_CA", "license.txt", text));
    EXPECT_EQ("Licence FR", text);
    // A folder that was not recorded as a language is not searched by prefix.
    LocaleFolder g({"de"}, {{"fr_FR", "license.txt", "Licence FR"}});
    EXPECT_FALSE(g.files.find_file("license.txt", "fr_CA", path));
}

TEST(LocaleTextLookup, EmptyLanguagesFindNothing)
{
    LocaleFolder f({"en"}, {{"en", "license.txt", "English"}});
    std::string text;
    EXPECT_FALSE(f.files.load_text("", "license.txt", text));
    // With a language that has no copy and no current language there is no second try.
    EXPECT_FALSE(f.files.load_text("de", "license.txt", text));
}

TEST(LocaleTextLookup, NothingExtractedNeverLooksInTheCurrentFolder)
{
    TempDir dir;
    locale_files files;  // base empty: extraction did not run
    files.set_language("en");
    std::string cwd(4096, '\0');
    ASSERT_NE(nullptr, getcwd(cwd.data(), cwd.size()));
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    mkdir("en", 0755);
    WriteFileOrDie("en/license.txt", "stray");
    std::string text, path;
    EXPECT_FALSE(files.find_file("license.txt", "en", path));
    EXPECT_FALSE(files.load_text("en", "license.txt", text));
    ASSERT_EQ(0, chdir(cwd.c_str()));
}

TEST(LocaleTextLookup, HostileNamesAreNotJoinedIntoPaths)
{
    LocaleFolder f({"en", ".."}, {{"en", "license.txt", "English"}});
    // A file beside the locale-files folder that a hostile name would reach.
    WriteFileOrDie(f.dir.Path() + "/secret.txt", "secret");
    mkdir((f.dir.Path() + "/x").c_str(), 0755);
    WriteFileOrDie(f.dir.Path() + "/x/license.txt", "outside");
    f.files.set_language("en");
    struct Case { std::string lang, file; } cases[] = {
        {"..", "secret.txt"}, {"en", "../../secret.txt"}, {"../x", "license.txt"}, {"en/../../x", "license.txt"},
        {"en", "/etc/passwd"}, {"en\\..", "license.txt"}, {"", "../secret.txt"}, {".", "license.txt"},
    };
    for (const Case& c : cases) {
        std::string path, text;
        EXPECT_FALSE(f.files.find_file(c.file, c.lang, path)) << c.lang << " " << c.file;
        if (f.files.load_text(c.lang, c.file, text)) {
            EXPECT_EQ("English", text) << c.lang << " " << c.file;  // only the default language's copy
        }
    }
    // "..a" is a safe name, but its two-letter prefix ".." and the recorded language ".." are not.
    std::string path;
    EXPECT_FALSE(f.files.find_file("secret.txt", "..a", path));
}
