// The FTP upload engine against a real FTP server: whole packages uploaded over one and several
// connections and compared file by file, the journal's skip of finished items, delete and
// permission passes, the single report of the first error, and names that must never reach the
// server.
// ctest-labels: tsan
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "support/upload_fixture.h"
#include "transfer/text_bytes.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// A package with the cases that matter: folders made on demand (c/d/ has no entry of its own),
// files below, at and above the 16384-byte mark, an empty file, awkward names, a sticky-bit
// permission and a top-level file outside the package folder.
std::vector<CTarMember> SamplePackage() {
    return {
        TarFolder("pkg/"),
        TarFile("pkg/index.php", "<?php echo 'hello';"),
        TarFolder("pkg/a/"),
        TarFile("pkg/a/big.bin", Bytes(70000, 1), 0600),
        TarFile("pkg/a/exact.bin", Bytes(16384, 2)),
        TarFile("pkg/a/under.bin", Bytes(16383, 3)),
        TarFile("pkg/a/c/d/deep.txt", Bytes(100, 4), 0640),
        TarFile("pkg/empty.txt", ""),
        TarFile("pkg/x y#1%.php", Bytes(3000, 5)),
        TarFolder("pkg/cache/", 01777),
        TarFile("pkg/cache/keep.txt", "k", 01644),
        TarFile("readme.txt", "top level"),
    };
}

// The files of the sample as the server must hold them (relative to the FTP folder).
std::map<std::string, std::string> SampleFiles() {
    std::map<std::string, std::string> files;
    for (const CTarMember& m : SamplePackage()) {
        if (m.type != '5') {
            const std::string rel = m.name.rfind("pkg/", 0) == 0 ? "site" + m.name.substr(3) : m.name;
            files[rel] = m.data;
        }
    }
    return files;
}

void ExpectServerHolds(const FtpServer& server, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, data] : files) {
        ASSERT_TRUE(fs::is_regular_file(server.HomePath(rel))) << rel;
        EXPECT_TRUE(ReadFileOrEmpty(server.HomePath(rel)) == data) << rel;
    }
}

int ExactCount(const FtpServer& server, const std::string& line) {
    const std::vector<std::string> lines = server.CommandLines();
    return int(std::count(lines.begin(), lines.end(), line));
}

class Connections : public testing::TestWithParam<int> {};

TEST_P(Connections, UploadsThePackageFileByFileThenSetsItsPermissions) {
    UploadFixture f;
    f.SetMembers(SamplePackage());
    std::vector<CUploadItem> items;
    ASSERT_TRUE(f.Upload(GetParam(), "site", &items));
    ExpectServerHolds(f.server, SampleFiles());
    EXPECT_EQ(f.MessageCount(240), 0);

    // Each folder is made once; the top folder became the package folder.
    for (const char* folder : {"site/", "site/a/", "site/a/c/", "site/a/c/d/", "site/cache/"})
        EXPECT_EQ(ExactCount(f.server, std::string("MKD ") + folder), 1) << folder;
    EXPECT_EQ(f.server.CountCommands("STOR"), 9);
    EXPECT_LE(f.server.SessionCount(), GetParam());

    // Every action is in the journal and flagged done; the progress counted every byte.
    for (const auto& [rel, data] : SampleFiles())
        EXPECT_TRUE(f.log.IsDone(kJournalFTP, wxString::FromUTF8(rel.c_str()))) << rel;
    EXPECT_TRUE(f.log.IsDone(kJournalFTP, "site/a/c/"));
    EXPECT_EQ(f.relay.done_base.load(), f.relay.overall_total.load());
    EXPECT_EQ(f.relay.moved_base.load(), f.relay.overall_total.load());

    // The queue: paths, permissions and the sticky bit's custom flag.
    std::map<std::string, CUploadItem> by_path;
    for (const CUploadItem& item : items) by_path[item.path.utf8_string()] = item;
    ASSERT_EQ(by_path.count("site/"), 1u);
    EXPECT_EQ(by_path["site/a/big.bin"].permission, "600");
    EXPECT_EQ(by_path["site/a/big.bin"].size, 70000);
    EXPECT_FALSE(by_path["site/a/big.bin"].custom_permissions);
    EXPECT_TRUE(by_path["site/cache/keep.txt"].custom_permissions);
    EXPECT_TRUE(by_path["site/cache/"].custom_permissions);
    EXPECT_EQ(by_path.count("readme.txt"), 1u);

    // The permission pass gives every item its own permission (the server's modes differ).
    QuoteChmodPath = false;  // the test server refuses a quoted path
    ServerFileMode = "644";
    ServerFolderMode = "755";
    f.server.ClearLog();
    std::unique_ptr<CFTPUploadManager> perms = f.NewManager();
    bool ok = false;
    RunBounded("permission pass", [&] { ok = perms->RunPass(GetParam(), items, UploadPassMode::Permissions); });
    EXPECT_TRUE(ok);
    QuoteChmodPath = true;
    auto mode = [&](const std::string& rel) {
        return int(fs::status(f.server.HomePath(rel)).permissions() & fs::perms::mask);
    };
    EXPECT_EQ(mode("site/a/big.bin"), 0600);
    EXPECT_EQ(mode("site/a/c/d/deep.txt"), 0640);
    // Equal to the server's mode: skipped, except for the package folder itself.
    EXPECT_EQ(f.server.CountCommands("SITE chmod 644"), 0);
    EXPECT_EQ(f.server.CountCommands("SITE chmod 755"), 1);
    EXPECT_TRUE(f.server.HasCommand("SITE chmod 755 site/"));
    EXPECT_TRUE(f.server.HasCommand("SITE chmod 600 site/a/big.bin"));
    EXPECT_TRUE(f.server.HasCommand("SITE chmod 777 site/cache/"));
}

INSTANTIATE_TEST_SUITE_P(OneAndFive, Connections, testing::Values(1, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_connections";
                         });

TEST(UploadEngine, ASecondPassSkipsWhatTheJournalFlagsDone) {
    UploadFixture f;
    f.SetMembers(SamplePackage());
    ASSERT_TRUE(f.Upload(3));
    f.server.ClearLog();
    ASSERT_TRUE(f.Upload(3));
    EXPECT_EQ(f.server.CountCommands("STOR"), 0);
    EXPECT_EQ(f.server.CountCommands("MKD"), 0);
    // Skipped bytes still count, but none of them moved.
    EXPECT_EQ(f.relay.done_base.load(), f.relay.overall_total.load());
    EXPECT_EQ(f.relay.moved_base.load(), 0);
    ExpectServerHolds(f.server, SampleFiles());
}

// Runs a pass on a thread of its own until it reports a message, then does what the window does
// with the message: resume, then stop (neither blocks for long). The pass's result.
bool RunUntilReported(UploadFixture& f, CFTPUploadManager& manager, const std::function<bool()>& run)
{
    Signal reported;
    f.listener.on_message = [&](int, const wxString&) { reported.Set(); };
    bool ok = true;
    std::thread pass([&] { ok = run(); });
    EXPECT_TRUE(reported.Wait());
    RunBounded("resume and stop", [&] {
        manager.OpenPauseGate();
        manager.Abort();
    });
    pass.join();
    f.listener.on_message = nullptr;
    return ok;
}

// One fault of the server; the first error of the pass is reported once, every thread stops,
// and a second pass of the same run uploads what is missing.
struct FaultCase {
    const char* name;
    FtpRule rule;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, TheFirstErrorIsReportedOnceAndARetryFinishesTheUpload) {
    UploadFixture f;
    std::vector<CTarMember> members = {TarFolder("pkg/")};
    for (int i = 0; i < 30; ++i)
        members.push_back(TarFile("pkg/f" + std::to_string(i) + ".bin", Bytes(5000 + 700 * i, i)));
    f.SetMembers(members);
    f.server.SetRules({GetParam().rule});

    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    ASSERT_TRUE(f.Prepare(*manager));
    EXPECT_FALSE(RunUntilReported(f, *manager, [&] { return manager->Run(5, f.target, kJournalFTP, false); }));
    EXPECT_EQ(f.MessageCount(240), 1);
    const std::vector<std::string> lines = f.listener.Lines();
    EXPECT_NE(lines.back().find("An error was encountered while uploading files to the FTP server."),
              std::string::npos)
        << lines.back();
    EXPECT_NE(ReadFileOrEmpty(f.dir.File("log.txt")).find("Error in CFTPThread::Entry: PutFile site/f3.bin"),
              std::string::npos);
    EXPECT_FALSE(f.log.IsDone(kJournalFTP, "site/f3.bin"));
    std::vector<bool> done_before;
    for (int i = 0; i < 30; ++i)
        done_before.push_back(f.log.IsDone(kJournalFTP, wxString::Format("site/f%d.bin", i)));
    manager.reset();
    f.reader.reset();

    // The retry of the same run skips what is done and uploads the rest.
    f.server.SetRules({});
    f.server.ClearLog();
    ASSERT_TRUE(f.Upload(2));
    std::map<std::string, std::string> files;
    for (const CTarMember& m : members)
        if (m.type != '5') files["site" + m.name.substr(3)] = m.data;
    ExpectServerHolds(f.server, files);
    // A file is done only after the server answered its STOR, so what the retry sends is exactly
    // what was not done. (A command of the stopped pass may still reach the server after the log
    // was cleared; it names a file that was not done, so it cannot be mistaken for a resend.)
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(!done_before[i], f.server.HasCommand("STOR f" + std::to_string(i) + ".bin")) << "f" << i;
    EXPECT_FALSE(done_before[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Server, Faults,
    testing::Values(FaultCase{"disk_full", FtpRule::DiskFull("STOR", 1000).Match("f3.bin")},
                    FaultCase{"refused_stor", FtpRule::Reply("STOR", 553, "Not allowed.").Match("f3.bin")},
                    FaultCase{"dropped_connection", FtpRule::Drop("STOR").Match("f3.bin")}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(UploadEngine, WithOneConnectionAnErrorEndsThePassAsAFailure) {
    UploadFixture f;
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/a.txt", "a"), TarFile("pkg/b.txt", "b")});
    f.server.SetRules({FtpRule::Reply("STOR", 553, "No room.").Match("b.txt")});
    EXPECT_FALSE(f.Upload(1));
    EXPECT_EQ(f.MessageCount(240), 1);
    EXPECT_NE(f.listener.Lines().back().find("553 No room."), std::string::npos);
}

TEST(UploadEngine, AFolderThatCannotBeMadeIsReported) {
    UploadFixture f;
    f.SetMembers({TarFolder("pkg/"), TarFolder("pkg/sub/"), TarFile("pkg/sub/a.txt", "a")});
    f.server.SetRules({FtpRule::Reply("MKD", 550, "Denied.").Match("sub")});
    EXPECT_FALSE(f.Upload(1));
    EXPECT_EQ(f.MessageCount(240), 1);
    EXPECT_TRUE(f.log.IsDone(kJournalFTP, "site/"));
    EXPECT_FALSE(f.log.IsDone(kJournalFTP, "site/sub/"));
    EXPECT_NE(ReadFileOrEmpty(f.dir.File("log.txt")).find("Error in CFTPThread::Entry: FTPMkDir site/sub/"),
              std::string::npos);
}

// A folder is the run's own only when MKD made it or may have made it: one whose MKD the server
// refused is not in the journal (the roll-back would remove a folder that was there), one whose
// MKD got no answer is, not flagged done.
TEST(UploadEngine, OnlyAFolderThatMKDMadeOrMayHaveMadeIsJournaled)
{
    struct Case {
        const char* name;
        FtpRule rule;
        bool journaled;
    } cases[] = {
        {"refused", FtpRule::Reply("MKD", 550, "Denied.").Match("sub"), false},
        {"no answer", FtpRule::Drop("MKD").Match("sub"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadFixture f;
        f.SetMembers({TarFolder("pkg/"), TarFolder("pkg/sub/"), TarFile("pkg/sub/a.txt", "a")});
        f.server.SetRules({c.rule});
        EXPECT_FALSE(f.Upload(1));
        EXPECT_EQ(f.MessageCount(240), 1);
        std::vector<std::string> paths;
        for (const CUploadItem& item : f.JournalItems())
            paths.push_back(item.path.utf8_string());
        std::vector<std::string> expected = {"site/"};
        if (c.journaled)
            expected.push_back("site/sub/");
        EXPECT_EQ(paths, expected);
        EXPECT_FALSE(f.log.IsDone(kJournalFTP, "site/sub/"));
    }
}

TEST(UploadEngine, ALostConnectionHasItsOwnSentence) {
    UploadFixture f;
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/a.txt", "a")});
    f.target.ftp_port = 1;  // nothing listens there
    EXPECT_FALSE(f.Upload(1));
    EXPECT_EQ(f.MessageCount(240), 1);
    EXPECT_EQ(f.listener.Lines().back(), "message 240 'The connection with the FTP server has been lost.\n' 00 -1");
    // No folder could be entered, so none is taken for the run's own.
    EXPECT_TRUE(f.JournalItems().empty());
}

TEST(UploadEngine, DeletePassRemovesFilesBeforeTheirFolders) {
    UploadFixture f;
    f.SetMembers(SamplePackage());
    ASSERT_TRUE(f.Upload(4));
    f.server.ClearLog();
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    bool ok = false;
    RunBounded("delete pass", [&] { ok = manager->RunPass(3, f.JournalItems(), UploadPassMode::Delete); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(fs::exists(f.server.HomePath("site")));
    EXPECT_FALSE(fs::exists(f.server.HomePath("readme.txt")));
    // Folders go after everything inside them.
    const std::vector<std::string> lines = f.server.CommandLines();
    auto position = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(position("DELE site/a/c/d/deep.txt"), position("RMD site/a/c/d/"));
    EXPECT_LT(position("RMD site/a/c/d/"), position("RMD site/a/c/"));
    EXPECT_LT(position("RMD site/a/c/"), position("RMD site/a/"));
    EXPECT_LT(position("RMD site/a/"), position("RMD site/"));
    EXPECT_LT(position("RMD site/"), static_cast<long>(lines.size()));
}

TEST(UploadEngine, DeletePassWavesAndItsProgress) {
    // a/, a/b/, a/b/c.php: c.php in the first wave, a/b/ in the second, a/ in the third.
    UploadFixture f;
    fs::create_directories(f.server.HomePath("a/b"));
    WriteFileOrDie(f.server.HomePath("a/b/c.php"), "x");
    std::vector<CUploadItem> items(3);
    const char* paths[] = {"a/", "a/b/", "a/b/c.php"};
    for (int i = 0; i < 3; ++i) {
        items[i].settings = f.target;
        items[i].path = paths[i];
    }
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    RecordingListener deletes;
    class Forward : public CDeleteListener {
    public:
        explicit Forward(RecordingListener& l) : l(l) {}
        void OnDeleteStep(int) override {}
        void OnDeleteProgress(int code, int done, int total, const wxString& file, int no, int count) override {
            l.OnProgress(code, 0, done, 0, total, done, file, no, count);
        }
        RecordingListener& l;
    } forward(deletes);
    manager->SetDeleteListener(&forward);
    manager->SetFileCount(7);
    ASSERT_TRUE(manager->RunPass(2, items, UploadPassMode::Delete));
    EXPECT_EQ(f.server.CommandLines().size() > 0, true);
    EXPECT_FALSE(fs::exists(f.server.HomePath("a")));
    EXPECT_EQ(deletes.Lines(), (std::vector<std::string>{"progress 3 0 1 0 7 1 c.php 1 3",
                                                         "progress 3 0 0 0 7 0  2 3",
                                                         "progress 3 0 -1 0 7 -1  3 3"}));
}

TEST(UploadEngine, EmptyPassRunsNothing) {
    UploadFixture f;
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    EXPECT_TRUE(manager->RunPass(5, {}, UploadPassMode::Delete));
    EXPECT_TRUE(manager->RunPass(5, {}, UploadPassMode::Permissions));
    EXPECT_EQ(f.server.SessionCount(), 0);
}

TEST(UploadEngine, WithServerPermissionsOnlyTheRootFolderChanges) {
    UploadFixture f;
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/a.php", "a", 0600), TarFile("pkg/b.php", "b", 0700)});
    std::vector<CUploadItem> items;
    ASSERT_TRUE(f.Upload(2, "site", &items));
    f.server.ClearLog();
    QuoteChmodPath = false;
    ServerFileMode = "644";
    ServerFolderMode = "755";
    SetCapsText(f.caps.folder_perms, "750");
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager("site", true);
    class Forward : public CPermissionListener {
    public:
        void OnPermissionStep(int) override {}
        void OnPermissionProgress(int code, const wxString& file, int no, int count) override {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(std::to_string(code) + " " + file.utf8_string() + " " + std::to_string(no) + "/" +
                           std::to_string(count));
        }
        std::mutex m;
        std::vector<std::string> seen;
    } forward;
    manager->SetPermissionListener(&forward);
    ASSERT_TRUE(manager->RunPass(1, items, UploadPassMode::Permissions));
    QuoteChmodPath = true;
    EXPECT_EQ(f.server.CountCommands("SITE"), 1);
    EXPECT_TRUE(f.server.HasCommand("SITE chmod 750 site/"));
    EXPECT_EQ(forward.seen, (std::vector<std::string>{"160 site/a.php 0/3", "160 site/b.php 1/3", "160 site/ 2/3"}));
}

TEST(UploadEngine, ARefusedChmodIsReportedOnceAsAPermissionError) {
    UploadFixture f;
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/a.php", "a", 0600), TarFile("pkg/b.php", "b", 0600),
                  TarFile("pkg/c.php", "c", 0600)});
    std::vector<CUploadItem> items;
    ASSERT_TRUE(f.Upload(2, "site", &items));
    QuoteChmodPath = false;
    ServerFileMode = "644";
    ServerFolderMode = "755";
    f.server.SetRules({FtpRule::Reply("SITE CHMOD", 550, "Not permitted.")});
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager("site", false, true);
    Signal reported;
    f.listener.on_message = [&](int, const wxString&) { reported.Set(); };
    bool ok = true;
    std::thread pass([&] { ok = manager->RunPass(3, items, UploadPassMode::Permissions); });
    ASSERT_TRUE(reported.Wait());
    RunBounded("resume", [&] { manager->OpenPauseGate(); });
    pass.join();
    QuoteChmodPath = true;
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.MessageCount(241), 1);
    EXPECT_NE(f.listener.Lines().back().find("550 Not permitted."), std::string::npos);
}

// Names that could leave the package folder or split an FTP command never reach the server.
struct HostileCase {
    const char* name;
    std::vector<CTarMember> members;
    std::string root;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, TheArchiveIsRefusedAndNothingIsUploaded) {
    UploadFixture f;
    f.SetMembers(GetParam().members);
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager(GetParam().root);
    std::vector<CUploadItem> items;
    EXPECT_FALSE(f.Prepare(*manager, &items));
    EXPECT_FALSE(manager->GetQueueError().empty());
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(f.server.SessionCount(), 0);
    // Nothing may run from a refused queue either.
    EXPECT_TRUE(manager->RunPass(2, items, UploadPassMode::Delete));
    EXPECT_EQ(f.server.SessionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Hostile,
    testing::Values(
        HostileCase{"dot_dot", {TarFolder("pkg/"), TarFile("pkg/../../evil.php", "x")}, "site"},
        HostileCase{"absolute", {TarFile("/etc/evil", "x")}, "site"},
        HostileCase{"line_break", {TarFolder("pkg/"), TarFile("pkg/a\r\nDELE x", "x")}, "site"},
        HostileCase{"backslash", {TarFolder("pkg/"), TarFile("pkg/..\\evil.php", "x")}, "site"},
        HostileCase{"root_climbs_out", {TarFolder("pkg/"), TarFile("pkg/a.php", "x")}, "../up"},
        HostileCase{"root_with_line_break", {TarFolder("pkg/"), TarFile("pkg/a.php", "x")}, "site\r\nDELE x"}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(UploadEngine, UnsafeItemsOfADeleteListAreNotActedOn) {
    UploadFixture f;
    WriteFileOrDie(f.server.HomePath("keep.txt"), "x");
    std::vector<CUploadItem> items(2);
    items[0].settings = f.target;
    items[0].path = "../keep.txt";
    items[1].settings = f.target;
    items[1].path = "x\r\nDELE keep.txt";
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    EXPECT_TRUE(manager->RunPass(2, items, UploadPassMode::Delete));
    EXPECT_TRUE(fs::exists(f.server.HomePath("keep.txt")));
    EXPECT_EQ(f.server.CountCommands("DELE"), 0);
}

// The reason of an upload or permission message: the server's reply without its line end, or,
// for a name that cannot be sent, which name holds the line break.
TEST(UploadEngine, TheMessageGivesItsReasonWithoutAStrayLineEnd)
{
    const std::string head = "An error was encountered while uploading files to the FTP server.\n\n";
    struct Case {
        const char* what;
        int code;
        std::string reason;
    } cases[] = {
        {"full disk", 240, "452 Insufficient storage space in system."},
        {"folder with a line break", 240, "The name of the FTP folder contains a line break."},
        {"folder with a line break, permissions", 241, "The name of the FTP folder contains a line break."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UploadFixture f;
        f.SetMembers({TarFolder("pkg/"), TarFile("pkg/a.txt", "a")});
        if (c.code == 240) {
            if (c.reason[0] == '4')
                f.server.SetRules({FtpRule::Reply("STOR", 452, "Insufficient storage space in system.")});
            else
                f.target = ServerTarget(f.server, "we\rb");
            EXPECT_FALSE(f.Upload(1));
        } else {
            std::vector<CUploadItem> items(1);
            items[0].settings = ServerTarget(f.server, "we\nb");
            items[0].path = "site/a.php";
            items[0].permission = "600";
            std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
            EXPECT_FALSE(
                RunUntilReported(f, *manager, [&] { return manager->RunPass(1, items, UploadPassMode::Permissions); }));
        }
        ASSERT_EQ(f.MessageCount(c.code), 1);
        EXPECT_EQ(f.listener.Lines().back(), "message " + std::to_string(c.code) + " '" + head + c.reason + "' 00 -1");
    }
}

TEST(UploadEngine, AFolderWithBlanksInTheAccountFolder) {
    UploadFixture f;
    fs::create_directories(f.server.HomePath("my web #1"));
    f.target = ServerTarget(f.server, "my web #1");
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/a b.php", "ab")});
    ASSERT_TRUE(f.Upload(2));
    EXPECT_EQ(ReadFileOrEmpty(f.server.HomePath("my web #1/site/a b.php")), "ab");
}

TEST(UploadEngine, ChunkSizesFollowTheMeasuredSpeed) {
    EXPECT_EQ(UploadChunkSize(0), 1024);
    EXPECT_EQ(UploadChunkSize(12), 1024);
    EXPECT_EQ(UploadChunkSize(13), 4096);
    EXPECT_EQ(UploadChunkSize(24), 4096);
    EXPECT_EQ(UploadChunkSize(25), 8192);
}

TEST(UploadEngine, AnEmptyRootDropsTheTopFolder) {
    UploadFixture f;
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/a.php", "a"), TarFile("pkg/sub/b.php", "b")});
    std::vector<CUploadItem> items;
    ASSERT_TRUE(f.Upload(2, "", &items));
    std::set<std::string> paths;
    for (const CUploadItem& item : items) paths.insert(item.path.utf8_string());
    EXPECT_EQ(paths, (std::set<std::string>{"a.php", "sub/b.php"}));
    EXPECT_EQ(ReadFileOrEmpty(f.server.HomePath("sub/b.php")), "b");
}

// A zip package goes through the engine like a tar.gz one: stored and deflated members, an
// empty file, folders made on demand, and "\\" separators read as folders.
TEST(UploadEngine, AZipPackageIsUploadedFileByFile) {
    UploadFixture f;
    f.SetZipMembers({
        ZipFolder("pkg/"),
        ZipFile("pkg/index.php", "<?php echo 'zip';", CZipMember::kDeflated),
        ZipFile("pkg/a/big.bin", Bytes(70000, 7), CZipMember::kStored),
        ZipFile("pkg/a/c/deep.txt", Bytes(20000, 8), CZipMember::kDeflated),
        ZipFile("pkg/empty.txt", "", CZipMember::kStored),
        ZipFile("pkg\\win\\style.css", "body {}", CZipMember::kDeflated),
    });
    std::vector<CUploadItem> items;
    ASSERT_TRUE(f.Upload(3, "site", &items));
    ExpectServerHolds(f.server, {{"site/index.php", "<?php echo 'zip';"},
                                 {"site/a/big.bin", Bytes(70000, 7)},
                                 {"site/a/c/deep.txt", Bytes(20000, 8)},
                                 {"site/empty.txt", ""},
                                 {"site/win/style.css", "body {}"}});
    EXPECT_EQ(f.MessageCount(240), 0);
    EXPECT_EQ(f.server.CountCommands("STOR"), 5);
    for (const char* folder : {"site/", "site/a/", "site/a/c/", "site/win/"})
        EXPECT_EQ(ExactCount(f.server, std::string("MKD ") + folder), 1) << folder;
    EXPECT_TRUE(f.log.IsDone(kJournalFTP, "site/win/style.css"));
    // A zip gives no permissions.
    for (const CUploadItem& item : items) EXPECT_TRUE(item.permission.empty()) << item.path;
}

// Links and special entries are passed over, in the queue and in the stream alike: none becomes a
// file on the server (neither an empty one nor one holding a link's target), and the files after
// them arrive whole. Old-format files (type flag zero byte and '7') are files.
TEST(UploadEngine, LinksAndSpecialEntriesAreNotUploaded) {
    CTarMember old_style = TarFile("pkg/old.php", "old format");
    old_style.type = '\0';
    CTarMember contiguous = TarFile("pkg/contiguous.php", Bytes(20000, 3));
    contiguous.type = '7';
    CTarMember pax = TarFile("pkg/PaxHeaders.1/after.txt", "30 path=pkg/after-pax-name.txt\n");
    pax.type = 'x';
    const std::vector<CTarMember> tar = {
        TarFolder("pkg/"),
        TarFile("pkg/index.php", "<?php echo 'hello';"),
        TarSpecial("pkg/link.php", '2', "index.php"),
        TarSpecial("pkg/hard.php", '1', "pkg/index.php"),
        TarSpecial("pkg/fifo", '6'),
        TarSpecial("pkg/device", '3'),
        old_style,
        contiguous,
        pax,
        TarFile("pkg/after.txt", Bytes(5000, 4)),
    };
    const std::vector<CZipMember> zip = [] {
        CZipMember link = ZipFile("pkg/link.php", "index.php", CZipMember::kStored);
        link.unix_mode = 0120777;
        CZipMember fifo = ZipFile("pkg/fifo", "", CZipMember::kStored);
        fifo.unix_mode = 010644;
        return std::vector<CZipMember>{ZipFolder("pkg/"), ZipFile("pkg/index.php", "<?php echo 'hello';"), link,
                                       fifo, ZipFile("pkg/after.txt", Bytes(5000, 4))};
    }();
    for (const bool as_zip : {false, true}) {
        SCOPED_TRACE(as_zip ? "zip" : "tar.gz");
        UploadFixture f;
        if (as_zip)
            f.SetZipMembers(zip);
        else
            f.SetMembers(tar);
        std::vector<CUploadItem> items;
        ASSERT_TRUE(f.Upload(3, "site", &items));
        std::map<std::string, std::string> expected = {{"site/index.php", "<?php echo 'hello';"},
                                                       {"site/after.txt", Bytes(5000, 4)}};
        if (!as_zip) {
            expected["site/old.php"] = "old format";
            expected["site/contiguous.php"] = Bytes(20000, 3);
        }
        ExpectServerHolds(f.server, expected);
        for (const char* name : {"link.php", "hard.php", "fifo", "device", "PaxHeaders.1"})
            EXPECT_FALSE(fs::exists(f.server.HomePath(std::string("site/") + name))) << name;
        EXPECT_EQ(f.server.CountCommands("STOR"), int(expected.size()));
        EXPECT_EQ(items.size(), expected.size() + 1);  // and the folder
        EXPECT_EQ(f.MessageCount(240), 0);
        EXPECT_EQ(f.relay.done_base.load(), f.relay.overall_total.load());
    }
}

// A zip member whose data does not match its CRC-32 is an error of the pass (reported once), and
// its file is never flagged done. An encrypted member is refused with the archive while it is
// queued, before anything reaches the server.
TEST(UploadEngine, ADamagedOrEncryptedZipMemberIsAnError) {
    {
        UploadFixture f;
        CZipMember damaged = ZipFile("pkg/damaged.bin", Bytes(30000, 9), CZipMember::kDeflated);
        damaged.claimed_crc = 0x0badc0de;
        f.SetZipMembers({ZipFolder("pkg/"), ZipFile("pkg/ok.php", "ok"), damaged, ZipFile("pkg/z.php", "z")});
        std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
        ASSERT_TRUE(f.Prepare(*manager));
        Signal reported;
        f.listener.on_message = [&](int, const wxString&) { reported.Set(); };
        bool ok = true;
        std::thread pass([&] { ok = manager->Run(2, f.target, kJournalFTP, false); });
        ASSERT_TRUE(reported.Wait());
        RunBounded("resume and stop", [&] {
            manager->OpenPauseGate();
            manager->Abort();
        });
        pass.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(f.MessageCount(240), 1);
        EXPECT_NE(f.listener.Lines().back().find("is damaged (CRC-32"), std::string::npos) << f.listener.Lines().back();
        EXPECT_FALSE(f.log.IsDone(kJournalFTP, "site/damaged.bin"));
    }
    {
        UploadFixture f;
        CZipMember encrypted = ZipFile("pkg/secret.php", "<?php", CZipMember::kStored);
        encrypted.flags = 1;
        f.SetZipMembers({ZipFolder("pkg/"), ZipFile("pkg/ok.php", "ok"), encrypted});
        std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
        std::vector<CUploadItem> items;
        EXPECT_FALSE(f.Prepare(*manager, &items));
        EXPECT_NE(manager->GetQueueError().Find("is encrypted"), wxNOT_FOUND) << manager->GetQueueError();
        EXPECT_EQ(f.server.SessionCount(), 0);
    }
}

// Overwriting is not allowed and the package folder is there already: every file is deleted
// before its upload. A file that is not on the server yet is nothing to delete (the server
// answers its DELE with 550), and the pass goes on.
TEST(UploadEngine, DeleteBeforeUploadTakesNewAndExistingFiles) {
    for (int connections : {1, 3}) {
        SCOPED_TRACE(connections);
        UploadFixture f;
        fs::create_directories(f.server.HomePath("site/a"));
        WriteFileOrDie(f.server.HomePath("site/old.php"), "old version");
        WriteFileOrDie(f.server.HomePath("site/a/old.txt"), "old text");
        WriteFileOrDie(f.server.HomePath("site/mine.txt"), "the user's own");
        f.SetMembers({TarFolder("pkg/"), TarFile("pkg/old.php", "new version"), TarFile("pkg/new.php", "new file"),
                      TarFile("pkg/a/old.txt", "new text"), TarFile("pkg/b/new.txt", "new below")});
        ASSERT_TRUE(f.Upload(connections, "site", nullptr, true)) << f.listener.Lines().back();
        ExpectServerHolds(f.server, {{"site/old.php", "new version"},
                                     {"site/new.php", "new file"},
                                     {"site/a/old.txt", "new text"},
                                     {"site/b/new.txt", "new below"},
                                     {"site/mine.txt", "the user's own"}});
        EXPECT_EQ(f.MessageCount(240), 0);
        for (const char* file : {"site/old.php", "site/new.php", "site/a/old.txt", "site/b/new.txt"}) {
            EXPECT_EQ(ExactCount(f.server, std::string("DELE ") + file), 1) << file;
            EXPECT_TRUE(f.log.IsDone(kJournalFTP, file)) << file;
        }
        EXPECT_EQ(f.server.CountCommands("DELE"), 4);
    }
}

// A file that is there and cannot be deleted is still an error of the pass.
TEST(UploadEngine, DeleteBeforeUploadReportsAFileThatCannotBeDeleted) {
    UploadFixture f;
    fs::create_directories(f.server.HomePath("site"));
    WriteFileOrDie(f.server.HomePath("site/locked.php"), "old");
    f.server.SetRules({FtpRule::Reply("DELE", 550, "Permission denied.").Match("locked.php")});
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/locked.php", "new")});
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    ASSERT_TRUE(f.Prepare(*manager));
    Signal reported;
    f.listener.on_message = [&](int, const wxString&) { reported.Set(); };
    bool ok = true;
    std::thread pass([&] { ok = manager->Run(1, f.target, kJournalFTP, true); });
    ASSERT_TRUE(reported.Wait());
    RunBounded("resume", [&] { manager->OpenPauseGate(); });
    pass.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.MessageCount(240), 1);
    EXPECT_EQ(ReadFileOrEmpty(f.server.HomePath("site/locked.php")), "old");
    EXPECT_NE(ReadFileOrEmpty(f.dir.File("log.txt")).find("FTPDelete site/locked.php"), std::string::npos);
}

// A name that is not UTF-8 reaches the server byte for byte, the journal keeps those bytes, and
// the roll-back's delete pass removes that file: never the user's file whose name reads the same.
TEST(UploadEngine, NamesKeepTheirBytesFromTheArchiveToTheServerAndBack) {
    UploadFixture f;
    fs::create_directories(f.server.HomePath("site"));
    WriteFileOrDie(f.server.HomePath("site/caf\xC3\xA9.txt"), "the user's own");
    f.SetMembers({TarFolder("pkg/"), TarFile("pkg/caf\xE9.txt", "from the package")});
    ASSERT_TRUE(f.Upload(2));
    EXPECT_EQ(ReadFileOrEmpty(f.server.HomePath("site/caf\xE9.txt")), "from the package");
    EXPECT_EQ(ReadFileOrEmpty(f.server.HomePath("site/caf\xC3\xA9.txt")), "the user's own");
    EXPECT_TRUE(f.log.IsDone(kJournalFTP, TextFromBytes("site/caf\xE9.txt")));

    std::vector<CUploadItem> items = f.JournalItems();
    std::unique_ptr<CFTPUploadManager> manager = f.NewManager();
    bool ok = false;
    RunBounded("delete pass", [&] { ok = manager->RunPass(2, items, UploadPassMode::Delete); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(fs::exists(f.server.HomePath("site/caf\xE9.txt")));
    EXPECT_EQ(ReadFileOrEmpty(f.server.HomePath("site/caf\xC3\xA9.txt")), "the user's own");
}

}  // namespace
