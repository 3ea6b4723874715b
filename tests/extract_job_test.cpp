// The local extraction job on real installation executables: the files land in the installation
// folder as the package holds them, a repeated extraction skips what is done, a change of folder
// asks before deleting, and hostile or damaged archives write nothing outside the folder.
// ctest-labels: tsan
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/job_fixture.h"
#include "support/tar_members.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"
#include "tools/lib/zip_writer.h"
#include "transfer/text_bytes.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

class ExtractJob : public JobFixture {
protected:
    // A small application: nested folders, an empty file, a binary file, other modes.
    void MakeApp() {
        AppFile("index.php", "<?php echo 'hello';\n");
        AppFile("lib/util.php", "<?php function f() {}\n", 0600);
        AppFile("lib/deep/empty.txt", "");
        std::string binary;
        for (int i = 0; i < 20000; ++i) binary += static_cast<char>((i * 7) & 0xff);
        AppFile("images/logo.bin", binary);
        AppFile("bin/run.sh", "#!/bin/sh\n", 0755);
    }
    // What the extraction must leave in target: the application's files with the modes that a
    // new file or folder gets here (the archive's permission bits are not applied).
    std::map<std::string, TreeItem> Expected() {
        std::map<std::string, TreeItem> tree = ReadTree(dir.File("src/app"));
        for (auto& [name, item] : tree) item.mode = (name.back() == '/' ? 0777 : 0666) & ~Umask();
        return tree;
    }
};

TEST_F(ExtractJob, WritesEveryFileOfTarGzAndZipPackages) {
    struct Case {
        const char* format;
        const char* package_folder;  // as the user set it
        const char* target;          // below www
    } cases[] = {
        {"tar.gz", "sample-notes", "sample-notes"},
        {"zip", "sample-notes", "sample-notes"},
        {"tar.gz", "shop", "shop"},
        {"zip", "", ""},
    };
    MakeApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " into '" + c.package_folder + "'");
        fs::remove_all(dir.File("www"));
        fs::create_directories(dir.File("www"));
        BuildPackage(c.format);
        installer->SetPackageFolderName(c.package_folder);
        Mark();
        ASSERT_TRUE(Extract()) << LogText();
        const std::string target = dir.File("www") + (*c.target ? "/" + std::string(c.target) : "");
        EXPECT_EQ(ReadTree(target), Expected());
        // Nothing beside the target folder.
        if (*c.target) {
            EXPECT_EQ(ReadTree(dir.File("www")).size(), Expected().size() + 1);
        }
        // Progress: the last report covers every byte.
        const auto progress = LinesStartingWith("progress 2 ");
        ASSERT_FALSE(progress.empty());
        const int total = installer->GetPassTotalBytes();
        EXPECT_EQ(total, 20000 + 20 + 22 + 10);
        EXPECT_NE(progress.back().find(" " + std::to_string(total) + " "), std::string::npos) << progress.back();
        EXPECT_TRUE(LinesStartingWith("message").empty());
        // Every created folder and file is journaled and done.
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalLocal, entries);
        size_t expected_entries = Expected().size() + (*c.target ? 1 : 0);
        EXPECT_EQ(entries.size(), expected_entries);
        for (const CJournalEntry& e : entries) EXPECT_TRUE(e.done) << e.path;
        installer.reset();
    }
}

TEST_F(ExtractJob, ARepeatedExtractionSkipsWhatIsDone) {
    MakeApp();
    BuildPackage("tar.gz");
    // A folder where a file must go makes the first extraction fail part-way.
    fs::create_directories(dir.File("www/sample-notes/lib/util.php"));
    fs::create_directories(dir.File("www/sample-notes/images"));  // there before: accepted, not journaled
    EXPECT_FALSE(Extract());
    const auto messages = LinesStartingWith("message 2 ");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "message 2 'The following error occured while trying to write a package file to disk:\n"
              "Is a directory\n' 00 -1");
    EXPECT_TRUE(LinesStartingWith("state 2").empty());
    // Mark a file that the first run finished; the second run must not write it again.
    const std::string index = dir.File("www/sample-notes/index.php");
    ASSERT_EQ(ReadFileOrEmpty(index), "<?php echo 'hello';\n");
    WriteFileOrDie(index, "kept");
    fs::remove(dir.File("www/sample-notes/lib/util.php"));
    const size_t journal_before = installer->GetLog().GetJournalSize();

    ASSERT_TRUE(Extract()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(index), "kept");
    EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/lib/util.php")), "<?php function f() {}\n");
    // Only the files that were missing were journaled again; no folder twice.
    std::vector<CJournalEntry> entries;
    installer->GetLog().CollectEntries(kJournalLocal, entries);
    std::set<std::string> folders;
    for (const CJournalEntry& e : entries)
        if (e.item_type == kJournalFolder) {
            EXPECT_TRUE(folders.insert(e.path.utf8_string()).second) << e.path;
        }
    EXPECT_EQ(folders.count(dir.File("www/sample-notes/images/")), 0u);
    EXPECT_LT(installer->GetLog().GetJournalSize() - journal_before, 5u);
    // The skipped bytes count in the progress.
    const auto progress = LinesStartingWith("progress 2 ");
    EXPECT_NE(progress.back().find(" " + std::to_string(installer->GetPassTotalBytes()) + " "), std::string::npos);
}

TEST_F(ExtractJob, AStopLeavesTheFileBeingWrittenUndone) {
    AppFile("a.php", "<?php");
    AppFile("big.bin", std::string(100000, 'b'));
    AppFile("c.php", "<?php");
    BuildPackage("tar.gz");
    StoppingListener stopping;
    stopping.file = "big.bin";
    stopping.stop = [&] { installer->StopTask(); };
    installer->SetListener(&stopping);
    installer->StartLocalInstall();
    ASSERT_TRUE(WaitForTasks());
    for (const std::string& line : stopping.Lines()) {
        EXPECT_NE(line.rfind("message", 0), 0u) << line;
        EXPECT_NE(line.rfind("state 2", 0), 0u) << line;
    }
    const std::string big = dir.File("www/sample-notes/big.bin");
    // The piece after the report is written before the next check point sees the stop.
    EXPECT_EQ(ReadFileOrEmpty(big).size(), 16384u);
    EXPECT_FALSE(fs::exists(dir.File("www/sample-notes/c.php")));
    std::vector<CJournalEntry> entries;
    installer->GetLog().CollectEntries(kJournalLocal, entries);
    ASSERT_EQ(entries.size(), 3u);  // the folder, a.php, big.bin
    EXPECT_TRUE(entries[1].done);
    EXPECT_EQ(entries[2].path.utf8_string(), big);
    EXPECT_FALSE(entries[2].done);

    // The next extraction writes the file again, whole; the roll-back then deletes each file once.
    installer->SetListener(&listener);
    ASSERT_TRUE(Extract());
    EXPECT_EQ(ReadFileOrEmpty(big), std::string(100000, 'b'));
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_TRUE(ReadTree(dir.File("www")).empty());
}

TEST_F(ExtractJob, AsksBeforeDeletingWhatAnotherFolderGot) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        fs::remove_all(dir.File("www"));
        fs::remove_all(dir.File("other"));
        fs::create_directories(dir.File("www"));
        fs::create_directories(dir.File("other"));
        MakeApp();
        BuildPackage("zip");
        Mark();
        ASSERT_TRUE(Extract());
        WriteFileOrDie(dir.File("www/mine.txt"), "the user's own");

        std::vector<std::string> questions;
        listener.on_message = [&](int code, const wxString& text) {
            if (code != kYesNoQuestionCode) return;
            questions.push_back(text.utf8_string());
            installer->AnswerTasks(yes ? CPausableThread::kAnswerGoOn : CPausableThread::kAnswerCancel);
        };
        installer->SetLocalDir(wxString::FromUTF8(dir.File("other")));
        ASSERT_TRUE(Extract()) << LogText();
        listener.on_message = nullptr;
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0], "Settings changed.\nDelete installation files created with previous settings?");
        EXPECT_EQ(ReadTree(dir.File("other/sample-notes")), Expected());
        if (yes)
            EXPECT_EQ(ReadTree(dir.File("www")).size(), 1u);  // only the user's own file is left
        else
            EXPECT_EQ(ReadTree(dir.File("www/sample-notes")), Expected());
        // Either way the old folder's entries are gone: a roll-back leaves it alone.
        EXPECT_EQ(Rollback(), "rollback-done 1");
        EXPECT_TRUE(ReadTree(dir.File("other")).empty());
        EXPECT_EQ(ReadFileOrEmpty(dir.File("www/mine.txt")), "the user's own");
        EXPECT_EQ(fs::exists(dir.File("www/sample-notes/index.php")), !yes);
        installer.reset();
    }
}

// Hostile and damaged archives: a clear message, and nothing outside the installation folder.
TEST_F(ExtractJob, RefusesHostileAndDamagedArchives) {
    auto tgz = [](std::vector<CTarMember> members, bool end = true) {
        return GzipCompress(UstarArchive(members, end));
    };
    auto file = [](const std::string& name, const std::string& data) {
        CTarMember m;
        m.name = name;
        m.data = data;
        return m;
    };
    CTarMember link = file("sample-notes/link", "");
    link.type = '2';
    link.link_name = "../../outside/passwd";
    CTarMember cut = file("sample-notes/big.php", std::string(3000, 'x'));
    cut.claimed_size = 9000;
    CZipMember zip_cut = ZipFile("sample-notes/z.php", std::string(5000, 'z'), CZipMember::kStored);
    zip_cut.raw_data = std::string(100, 'z');
    zip_cut.claimed_csize = 100;
    CZipMember zip_corrupt = ZipFile("sample-notes/c.php", std::string(5000, 'c'), CZipMember::kDeflated);
    zip_corrupt.raw_data = std::string(200, '\xff');
    zip_corrupt.claimed_csize = 200;
    CZipMember zip_bad_crc = ZipFile("sample-notes/crc.php", std::string(5000, 'c'), CZipMember::kDeflated);
    zip_bad_crc.claimed_crc = 0x0badc0de;
    CZipMember zip_encrypted = ZipFile("sample-notes/secret.php", "secret", CZipMember::kStored);
    zip_encrypted.flags = 1;
    const std::string good = UstarArchive({file("sample-notes/ok.php", "ok")}, true);
    struct Case {
        const char* name;
        std::string archive;
    } cases[] = {
        {"dot-dot", tgz({file("sample-notes/ok.php", "ok"), file("sample-notes/../../outside/evil.php", "evil")})},
        {"absolute", tgz({file("/tmp/evil.php", "evil")})},
        {"backslash", tgz({file("sample-notes\\..\\..\\outside\\evil.php", "evil")})},
        {"zip dot-dot", ZipArchiveBytes({ZipFile("sample-notes/../../outside/evil.php", "evil")})},
        {"cut entry", tgz({file("sample-notes/a.php", "a"), cut}, false)},
        {"cut gzip", GzipCompress(good).substr(0, 30)},
        {"zip cut member", ZipArchiveBytes({zip_cut})},
        {"zip corrupt data", ZipArchiveBytes({ZipFile("sample-notes/ok.php", "ok"), zip_corrupt})},
        {"zip CRC mismatch", ZipArchiveBytes({ZipFile("sample-notes/ok.php", "ok"), zip_bad_crc})},
        {"zip encrypted member", ZipArchiveBytes({zip_encrypted, ZipFile("sample-notes/ok.php", "ok")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        fs::remove_all(dir.File("www"));
        fs::remove_all(dir.File("outside"));
        fs::create_directories(dir.File("www"));
        fs::create_directories(dir.File("outside"));
        UseArchiveBytes(c.archive);
        EXPECT_FALSE(Extract());
        const auto messages = LinesStartingWith("message 2 'Unable to read the package archive.\n");
        EXPECT_EQ(messages.size(), 1u) << LogText();
        EXPECT_TRUE(LinesStartingWith("state 2").empty());
        EXPECT_TRUE(ReadTree(dir.File("outside")).empty());
        EXPECT_FALSE(fs::exists("/tmp/evil.php"));
        // No file that was cut short is flagged done.
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalLocal, entries);
        for (const CJournalEntry& e : entries)
            if (e.item_type == kJournalFile && e.done) {
                EXPECT_EQ(ReadFileOrEmpty(e.path.utf8_string()).size(), size_t(e.size));
            }
        installer.reset();
        Mark();
    }
}

// A name that is not UTF-8 keeps its bytes from the archive to the disk, the journal and the
// roll-back: the roll-back removes the file it wrote, never a file of the user's whose name reads
// the same (here the UTF-8 spelling of the same word).
TEST_F(ExtractJob, TheRollBackRemovesTheExactNameItWrote) {
    for (const char* format : {"zip", "tar.gz"}) {
        SCOPED_TRACE(format);
        fs::remove_all(dir.File("www"));
        fs::create_directories(dir.File("www/sample-notes"));
        const std::string users = dir.File("www/sample-notes/caf\xC3\xA9.txt");
        WriteFileOrDie(users, "the user's own file");
        const std::string latin1 = "sample-notes/caf\xE9.txt";
        if (std::string(format) == "zip") {
            UseArchiveBytes(ZipArchiveBytes({ZipFile(latin1, "from the package")}));
        } else {
            CTarMember m;
            m.name = latin1;
            m.data = "from the package";
            UseArchiveBytes(GzipCompress(UstarArchive({m})));
        }
        ASSERT_TRUE(Extract()) << LogText();
        const std::string packaged = dir.File("www/sample-notes/caf\xE9.txt");
        EXPECT_EQ(ReadFileOrEmpty(packaged), "from the package");
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalLocal, entries);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(BytesOf(entries[0].path), packaged);
        EXPECT_EQ(Rollback(), "rollback-done 1");
        EXPECT_FALSE(fs::exists(packaged));
        EXPECT_EQ(ReadFileOrEmpty(users), "the user's own file");
        installer.reset();
    }
}

// Links and special entries of the package are passed over (and logged): none becomes a file,
// neither an empty one nor one holding a link's target, and nothing is journaled for them.
// Old-format files (type flag zero byte and '7') are files.
TEST_F(ExtractJob, LinksAndSpecialEntriesDoNotBecomeFiles) {
    auto file = [](const std::string& name, const std::string& data, char type = '0') {
        CTarMember m;
        m.name = name;
        m.data = data;
        m.type = type;
        return m;
    };
    CZipMember zip_link = ZipFile("app/link.php", "index.php", CZipMember::kStored);
    zip_link.unix_mode = 0120777;
    CZipMember zip_fifo = ZipFile("app/fifo", "", CZipMember::kStored);
    zip_fifo.unix_mode = 010644;
    struct Case {
        const char* name;
        std::string archive;
        std::map<std::string, std::string> files;  // below www/sample-notes/
    } cases[] = {
        {"tar.gz",
         GzipCompress(UstarArchive({
             file("app/index.php", "<?php echo 'hello';"),
             TarSpecial("app/link.php", '2', "index.php"),
             TarSpecial("app/hard.php", '1', "app/index.php"),
             TarSpecial("app/fifo", '6'),
             TarSpecial("app/device", '4'),
             file("app/PaxHeaders.1/notes.txt", "30 path=app/notes-long-name.txt\n", 'x'),
             file("app/old.php", "old format", '\0'),
             file("app/contiguous.php", "contiguous", '7'),
             file("app/notes.txt", "notes"),
         })),
         {{"index.php", "<?php echo 'hello';"},
          {"old.php", "old format"},
          {"contiguous.php", "contiguous"},
          {"notes.txt", "notes"}}},
        {"zip",
         ZipArchiveBytes({ZipFile("app/index.php", "<?php echo 'hello';"), zip_link, zip_fifo,
                            ZipFile("app/notes.txt", "notes")}),
         {{"index.php", "<?php echo 'hello';"}, {"notes.txt", "notes"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.File("www"));
        fs::create_directories(dir.File("www"));
        UseArchiveBytes(c.archive);
        ASSERT_TRUE(Extract()) << LogText();
        std::map<std::string, std::string> found;
        for (const auto& [name, item] : ReadTree(dir.File("www/sample-notes"))) found[name] = item.data;
        EXPECT_EQ(found, c.files);
        EXPECT_NE(LogText().find("Skipped app/link.php: a link or special entry\n"), std::string::npos) << LogText();
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalLocal, entries);
        for (const CJournalEntry& e : entries)
            EXPECT_EQ(e.path.Find("link.php"), wxNOT_FOUND) << e.path;
        installer.reset();
        Mark();
    }
}

// A zip written with "\\" separators installs like one written with "/".
TEST_F(ExtractJob, ZipBackslashSeparatorsAreFolders) {
    UseArchiveBytes(ZipArchiveBytes({
        ZipFolder("app\\"),
        ZipFile("app\\index.php", "<?php"),
        ZipFile("app\\lib\\util.php", "util", CZipMember::kStored),
    }));
    ASSERT_TRUE(Extract()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/index.php")), "<?php");
    EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/lib/util.php")), "util");
    EXPECT_EQ(ReadTree(dir.File("www")).size(), 4u);  // sample-notes/, its two files and lib/
}

// Something that is not a regular file where a file must go (a FIFO would block an open for
// writing until a reader came): a clear message at once, nothing journaled for it, and the
// roll-back leaves it alone.
TEST_F(ExtractJob, AFifoWhereAFileGoesIsAClearErrorAndNeverBlocks) {
    AppFile("index.php", "<?php");
    AppFile("data/notes.txt", "notes");
    BuildPackage("zip");
    for (const char* name : {"index.php", "data/notes.txt"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir.File("www"));
        const std::string fifo = dir.File("www/sample-notes/") + name;
        fs::create_directories(fs::path(fifo).parent_path());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Mark();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(Extract());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(LinesStartingWith("message 2 "),
                  std::vector<std::string>{"message 2 'The following error occured while trying to write a package "
                                           "file to disk:\nnot a regular file\n' 00 -1"});
        std::vector<CJournalEntry> entries;
        installer->GetLog().CollectEntries(kJournalLocal, entries);
        for (const CJournalEntry& e : entries) EXPECT_NE(e.path.utf8_string(), fifo);
        EXPECT_EQ(Rollback(), "rollback-done 1");
        EXPECT_TRUE(fs::is_fifo(fifo));
        installer.reset();
        BuildPackage("zip");
    }
}

// A link entry of the archive is passed over: no link is made, and no file in its place.
TEST_F(ExtractJob, MakesNoLinks) {
    CTarMember link;
    link.name = "sample-notes/link";
    link.type = '2';
    link.link_name = "../../outside";
    CTarMember after;
    after.name = "sample-notes/link/evil.php";
    after.data = "evil";
    fs::create_directories(dir.File("outside"));
    UseArchiveBytes(GzipCompress(UstarArchive({link})));
    ASSERT_TRUE(Extract());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("www/sample-notes/link"))));
    installer.reset();
    // A later entry below its name goes into a real folder of the installation, not through a link.
    UseArchiveBytes(GzipCompress(UstarArchive({link, after})));
    EXPECT_TRUE(Extract()) << LogText();
    EXPECT_TRUE(ReadTree(dir.File("outside")).empty());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.File("www/sample-notes/link"))));
    EXPECT_EQ(ReadFileOrEmpty(dir.File("www/sample-notes/link/evil.php")), "evil");
}

// Links that lie in the installation folder already are never followed out of it, and the
// roll-back does not delete what it did not write.
TEST_F(ExtractJob, NeverFollowsLinksOutOfTheFolder) {
    struct Case {
        const char* name;
        const char* link;  // below www/sample-notes, pointing at ../../outside
    } cases[] = {
        {"folder link", "lib"},
        {"file link", "index.php"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.File("www"));
        fs::remove_all(dir.File("outside"));
        fs::create_directories(dir.File("www/sample-notes"));
        fs::create_directories(dir.File("outside"));
        WriteFileOrDie(dir.File("outside/precious"), "precious");
        fs::create_symlink(std::string(c.link) == "lib" ? dir.File("outside") : dir.File("outside/precious"),
                           dir.File("www/sample-notes/" + std::string(c.link)));
        fs::remove_all(dir.File("src/app"));
        AppFile("index.php", "<?php");
        AppFile("lib/precious", "overwritten");
        BuildPackage("tar.gz");
        EXPECT_FALSE(Extract());
        EXPECT_EQ(LinesStartingWith("message 2 ").size(), 1u);
        EXPECT_EQ(ReadTree(dir.File("outside")).size(), 1u);
        EXPECT_EQ(ReadFileOrEmpty(dir.File("outside/precious")), "precious");
        EXPECT_EQ(Rollback(), "rollback-done 1");
        EXPECT_TRUE(fs::is_symlink(dir.File("www/sample-notes/" + std::string(c.link))));
        EXPECT_EQ(ReadFileOrEmpty(dir.File("outside/precious")), "precious");
        installer.reset();
        Mark();
    }
}

TEST_F(ExtractJob, ReportsAnArchiveThatCannotBeOpened) {
    MakeApp();
    BuildPackage("tar.gz");
    fs::remove(dir.File("setup.bin"));
    EXPECT_FALSE(Extract());
    EXPECT_EQ(LinesStartingWith("message 2 "),
              std::vector<std::string>{"message 2 'Unable to read the package archive.' 00 -1"});
    EXPECT_NE(LogText().find("] Error in archive::OpenSection \n"), std::string::npos);
}

}  // namespace
