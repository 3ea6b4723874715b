/*
 * Tests how locale_files::extract unpacks the locale section of an installation executable into an
 * installation folder. Each test builds a ustar archive with CUstarWriter (optionally gzipped),
 * wraps it in an installer through the Extract helper, and then checks the files on disk, the
 * recorded languages and the package log. The fixture routes the package log into a string for the
 * whole test and restores the previous sink afterwards, so messages about skipped or failed
 * entries can be searched. Cases cover language detection, empty input, a competing open archive,
 * unsafe names, links, write failures and a cut archive.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "package/locale_files.h"
#include "package/package_log.h"
#include "package/tgz_archive.h"
#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"

namespace {
class LocaleExtraction : public testing::Test {
protected:
    void SetUp() override
    {
        inst = dir.Path() + "/inst/";
        mkdir(inst.c_str(), 0755);
        // The previous sink is kept so TearDown can put it back; every line gets its own newline,
        // so tests can search the log text for whole messages.
        saved_sink = SetPackageLogSink([this](const std::string& line) { log += line + "\n"; });
    }
    void TearDown() override { SetPackageLogSink(saved_sink); }

    // Writes an installation executable whose locale section is the given bytes, between junk.
    bool Extract(const std::string& section)
    {
        CInstallerParts parts;
        parts.stub = "STUB";
        parts.config_section = "config";
        parts.archive = "archive";
        parts.locale = section;
        installer = dir.File("installer.bin");
        WriteFileOrDie(installer, BuildInstaller(parts));
        // The test expects the locale section to sit right after the stub, config and archive
        // strings: 4 + 6 + 7 = 17 bytes in.
        const int64_t offset = 4 + 6 + 7;
        return files.extract(installer, offset, static_cast<int64_t>(section.size()), inst);
    }
    bool Exists(const std::string& path) const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    TempDir dir;
    std::string inst, installer, log;
    locale_files files;

private:
    PackageLogSink saved_sink;
};
}  // namespace

TEST_F(LocaleExtraction, LanguagesAndFilesPlainOrCompressed)
{
    // The same archive is checked as a plain tar and as a gzip stream, so both read paths must
    // give identical results.
    for (bool compressed : {false, true}) {
        CUstarWriter w;
        w.AddFolder("locale-files/");
        w.AddFolder("locale-files/fr/");
        w.AddFile("locale-files/fr/license.txt", "Licence");
        w.AddFolder("locale-files/de_DE/");
        w.AddFolder("locale-files/de_DE/docs/");  // a folder inside a language: no language
        w.AddFile("locale-files/de_DE/docs/readme.txt", "Liesmich");
        w.AddFile("locale-files/es/license.txt", "Licencia");  // no folder entry: no language
        // A fresh locale_files per loop, so languages recorded in the plain pass cannot leak into
        // the compressed pass.
        files = locale_files();
        ASSERT_TRUE(Extract(compressed ? GzipCompress(w.Finish()) : w.Finish())) << compressed;
        EXPECT_EQ(inst + "locale-files/", files.base);
        // Languages come only from folder entries directly under locale-files/, in archive order;
        // de_DE/docs is one level too deep and es has no folder entry.
        EXPECT_EQ((std::vector<std::string>{"fr", "de_DE"}), files.languages);
        EXPECT_EQ("Licence", ReadFileOrEmpty(inst + "locale-files/fr/license.txt"));
        EXPECT_EQ("Liesmich", ReadFileOrEmpty(inst + "locale-files/de_DE/docs/readme.txt"));
        // A file is still extracted even when its language folder was never declared.
        EXPECT_EQ("Licencia", ReadFileOrEmpty(inst + "locale-files/es/license.txt"));
    }
}

TEST_F(LocaleExtraction, FolderEntryAloneAddsNoLanguage)
{
    CUstarWriter w;
    w.AddFolder("locale-files/");
    ASSERT_TRUE(Extract(w.Finish()));
    EXPECT_TRUE(files.languages.empty());
    EXPECT_TRUE(Exists(inst + "locale-files"));
}

TEST_F(LocaleExtraction, EmptySectionExtractsNothing)
{
    // An empty section counts as success and records no languages.
    EXPECT_TRUE(Extract(""));
    EXPECT_TRUE(files.languages.empty());
}

TEST_F(LocaleExtraction, AnotherOpenTarArchiveRefusesExtraction)
{
    CUstarWriter w;
    w.AddFolder("locale-files/fr/");
    const std::string section = w.Finish();
    CInstallerParts parts;
    parts.locale = section;
    WriteFileOrDie(dir.File("other.bin"), BuildInstaller(parts));
    tgz_archive open_one;
    // The other archive is left open on purpose while the next extraction runs.
    ASSERT_TRUE(open_one.OpenSection(dir.File("other.bin"), 0, static_cast<int64_t>(section.size())));
    // While another tgz_archive is open, extraction must fail before anything is written, not even
    // the locale-files folder.
    EXPECT_FALSE(Extract(section));
    EXPECT_FALSE(Exists(inst + "locale-files"));
    open_one.Close();
    // Once the other archive is closed, the same section extracts normally.
    EXPECT_TRUE(Extract(section));
    EXPECT_EQ(std::vector<std::string>{"fr"}, files.languages);
}

TEST_F(LocaleExtraction, HostileEntriesAreSkippedAndLogged)
{
    CUstarWriter w;
    w.AddFolder("locale-files/");
    w.AddFile("outside.txt", "no");                   // not below locale-files/
    // Shares the text prefix but lacks the slash, so the check has to cover the full
    // "locale-files/" prefix.
    w.AddFile("locale-filesX/a.txt", "no");
    w.AddFolder("other/");
    w.AddFile("locale-files/./fr.txt", "no");          // a "." segment
    w.AddFolder("locale-files/fr/");
    // Skipped entries do not end the extraction; later good entries are still written.
    w.AddFile("locale-files/fr/license.txt", "yes");  // still extracted after the skipped ones
    ASSERT_TRUE(Extract(w.Finish()));
    EXPECT_EQ(std::vector<std::string>{"fr"}, files.languages);
    EXPECT_EQ("yes", ReadFileOrEmpty(inst + "locale-files/fr/license.txt"));
    EXPECT_FALSE(Exists(inst + "outside.txt"));
    EXPECT_FALSE(Exists(inst + "locale-filesX"));
    EXPECT_FALSE(Exists(inst + "other"));
    EXPECT_FALSE(Exists(inst + "locale-files/fr.txt"));
    EXPECT_NE(std::string::npos, log.find("\"outside.txt\" is not below locale-files/"));
    EXPECT_NE(std::string::npos, log.find("unsafe name \"locale-files/./fr.txt\""));
}

// Links and special entries of the locale section are passed over and logged: none becomes a file.
TEST_F(LocaleExtraction, LinksAndSpecialEntriesAreSkippedAndLogged)
{
    CUstarWriter w;
    w.AddFolder("locale-files/");
    w.AddFolder("locale-files/fr/");
    w.AddFile("locale-files/fr/license.txt", "Licence");
    // Ustar types 2, 1 and 6 are symbolic link, hard link and FIFO; each points at a real file to
    // tempt a link.
    for (char type : {'2', '1', '6'}) {
        CTarMember m;
        m.name = std::string("locale-files/fr/readme-") + type + ".txt";
        m.type = type;
        m.mode = 0777;
        m.link_name = "locale-files/fr/license.txt";
        w.Add(m);
    }
    w.AddFile("locale-files/fr/notes.txt", "Notes");
    ASSERT_TRUE(Extract(w.Finish()));
    EXPECT_EQ(std::vector<std::string>{"fr"}, files.languages);
    EXPECT_EQ("Licence", ReadFileOrEmpty(inst + "locale-files/fr/license.txt"));
    EXPECT_EQ("Notes", ReadFileOrEmpty(inst + "locale-files/fr/notes.txt"));
    for (char type : {'2', '1', '6'}) {
        const std::string name = std::string("locale-files/fr/readme-") + type + ".txt";
        struct stat st;
        // lstat, so even a dangling symbolic link would count as created.
        EXPECT_NE(0, lstat((inst + name).c_str(), &st)) << name;
        EXPECT_NE(std::string::npos, log.find("\"" + name + "\" is a link or special entry")) << log;
    }
}

TEST_F(LocaleExtraction, EscapingNamesNeverLeaveTheFolder)
{
    const char* names[] = {"locale-files/../escape.txt", "locale-files/fr/../../escape.txt", "/tmp/escape-abs.txt",
                           "locale-files/a\\..\\..\\escape.txt", "locale-files/fr//x.txt"};
    for (const char* name : names) {
        CUstarWriter w;
        w.AddFolder("locale-files/ok/");
        w.AddFile("locale-files/ok/first.txt", "first");
        w.AddFile(name, "escaped");
        w.AddFile("locale-files/ok/after.txt", "after");
        // Reset per name, so each case starts without languages from the last one.
        files = locale_files();
        // An escaping name is skipped rather than failing the whole extraction; first.txt before
        // it must still exist.
        EXPECT_TRUE(Extract(w.Finish())) << name;
        EXPECT_EQ("first", ReadFileOrEmpty(inst + "locale-files/ok/first.txt")) << name;
        EXPECT_FALSE(Exists(dir.Path() + "/escape.txt")) << name;
        EXPECT_FALSE(Exists(inst + "escape.txt")) << name;
        // Fails only if the absolute path holds this test's text, so an unrelated stray file there
        // does not fail the test.
        EXPECT_FALSE(Exists("/tmp/escape-abs.txt") && ReadFileOrEmpty("/tmp/escape-abs.txt") == "escaped") << name;
    }
}

TEST_F(LocaleExtraction, FileThatCannotBeWrittenDoesNotStopTheRest)
{
    // A folder stands where the first file goes.
    mkdir((inst + "locale-files").c_str(), 0755);
    mkdir((inst + "locale-files/fr").c_str(), 0755);
    // A folder at the first file's path makes its creation fail.
    mkdir((inst + "locale-files/fr/license.txt").c_str(), 0755);
    CUstarWriter w;
    w.AddFolder("locale-files/fr/");
    w.AddFile("locale-files/fr/license.txt", "blocked");
    w.AddFile("locale-files/fr/readme.txt", "written");
    w.AddFolder("locale-files/de/");
    EXPECT_TRUE(Extract(w.Finish()));
    EXPECT_EQ("written", ReadFileOrEmpty(inst + "locale-files/fr/readme.txt"));
    // The failed file neither stops the later readme.txt nor the de folder entry, and fr stays
    // recorded.
    EXPECT_EQ((std::vector<std::string>{"fr", "de"}), files.languages);
    EXPECT_NE(std::string::npos, log.find("cannot create " + inst + "locale-files/fr/license.txt"));
}

TEST_F(LocaleExtraction, CutSectionKeepsNoPartialFile)
{
    CUstarWriter w;
    w.AddFolder("locale-files/fr/");
    w.AddFile("locale-files/fr/whole.txt", "whole");
    w.AddFile("locale-files/fr/cut.txt", std::string(5000, 'x'));
    std::string tar = w.Finish();
    // Blocks: fr/ header, whole.txt header, its 5 bytes padded to one block, cut.txt header = 4 ×
    // 512 = 2048; 1000 more bytes end inside cut.txt's 5000.
    tar.resize(512 * 4 + 1000);  // into the second file's data
    // A cut archive still reports success; only the broken entry is dropped.
    EXPECT_TRUE(Extract(tar));
    EXPECT_EQ("whole", ReadFileOrEmpty(inst + "locale-files/fr/whole.txt"));
    // The partly received file must not be left behind.
    EXPECT_FALSE(Exists(inst + "locale-files/fr/cut.txt"));
    EXPECT_NE(std::string::npos, log.find("not written whole"));
}
