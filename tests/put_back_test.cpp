// The put-back of what a run that did not end left aside, made safe: it decides each file by what
// is at its name now, never acts on a live run's record or on this process's own run, trusts no
// line that leaves the installation, counts a lost copy as a loss, and the record it reads is on
// the disk before each action it records, or the action does not happen.
// ctest-labels: tsan
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "engine/local_copies.h"
#include "engine/put_back.h"
#include "support/kept_run_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/php_server.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

// ---- the decision for one file ----

TEST(PutBackRules, EachKeptFileByWhatIsAtItsName)
{
    using P = PutBackPresence;
    using S = PutBackStep;
    using R = PutBackReason;
    using B = PutBackProof;
    using C = PutBackCopyBytes;
    struct Case {
        const char* name;
        CPutBackFacts facts;
        S step;
        R reason;
    };
    auto facts = [](bool copy, bool finished, P aside, P path, long long size, const char* time, long long expected,
                    bool wrote, long long wrote_size, const char* wrote_time, B bytes = B::NotAsked) {
        CPutBackFacts f;
        f.copy = copy;
        f.finished = finished;
        f.aside = aside;
        f.path = path;
        f.path_size = size;
        f.path_time = time;
        f.expected_size = expected;
        f.wrote = wrote;
        f.wrote_size = wrote_size;
        f.wrote_time = wrote_time;
        f.runs_bytes = bytes;
        return f;
    };
    // A copy of copy_size bytes, and what the bytes at the name are (a put-back writing it back
    // when restoring).
    auto copy_facts = [&](long long size, long long copy_size, bool restoring, C copy_bytes, B bytes = B::NotAsked) {
        CPutBackFacts f = facts(true, false, P::There, P::There, size, "", 17, false, -1, "", bytes);
        f.copy_size = copy_size;
        f.restoring = restoring;
        f.copy_bytes = copy_bytes;
        return f;
    };
    const Case cases[] = {
        {"nothing aside: never moved, or back", facts(false, false, P::Missing, P::There, 5, "", 5, false, -1, ""),
         S::Nothing, R::None},
        {"a copy that is gone is a loss", facts(true, false, P::Missing, P::There, 5, "", 5, true, 5, ""), S::Stay,
         R::CopyGone},
        {"a finished run's copy that is gone: nothing", facts(true, true, P::Missing, P::There, 5, "", 5, true, 5, ""),
         S::Nothing, R::None},
        {"aside not told", facts(false, false, P::Unknown, P::There, 5, "", 5, true, 5, ""), S::Stay, R::NotTold},
        {"the name is free", facts(false, false, P::There, P::Missing, -1, "", 5, false, -1, ""), S::Restore, R::None},
        {"a copy, the name free", facts(true, false, P::There, P::Missing, -1, "", 5, false, -1, ""), S::Restore,
         R::None},
        {"what the run wrote: same size and time",
         facts(false, false, P::There, P::There, 17, "20261213154300", 17, true, 17, "20261213154300"), S::RestoreOver,
         R::None},
        {"a time with a fraction is the same time",
         facts(false, false, P::There, P::There, 17, "20261213154300.123", 17, true, 17, "20261213154300"),
         S::RestoreOver, R::None},
        {"mended: another size",
         facts(false, false, P::There, P::There, 30, "20261213154300", 17, true, 17, "20261213154300"), S::Stay,
         R::ChangedSince},
        {"mended: the same size, a later time",
         facts(false, false, P::There, P::There, 17, "20261213154500", 17, true, 17, "20261213154300"), S::Stay,
         R::ChangedSince},
        {"the target gives no time: the bytes are compared",
         facts(false, false, P::There, P::There, 17, "", 17, true, 17, ""), S::NeedsBytes, R::None},
        {"no time, the bytes are the run's", facts(false, false, P::There, P::There, 17, "", 17, true, 17, "", B::Yes),
         S::RestoreOver, R::None},
        {"no time, mended to the same size", facts(false, false, P::There, P::There, 17, "", 17, true, 17, "", B::No),
         S::Stay, R::ChangedSince},
        {"a time was written but none is given now: the bytes",
         facts(false, false, P::There, P::There, 17, "", 17, true, 17, "20261213154300"), S::NeedsBytes, R::None},
        {"cut short: fewer bytes than the run was writing, compared",
         facts(false, false, P::There, P::There, 3, "", 17, false, -1, ""), S::NeedsBytes, R::None},
        {"cut short, the beginning of the run's file",
         facts(false, false, P::There, P::There, 3, "", 17, false, -1, "", B::Yes), S::RestoreOver, R::None},
        {"a smaller mended file is not a write cut short",
         facts(false, false, P::There, P::There, 3, "", 17, false, -1, "", B::No), S::Stay, R::ChangedSince},
        {"no wrote line, larger than the run's", facts(false, false, P::There, P::There, 18, "", 17, false, -1, ""),
         S::Stay, R::ChangedSince},
        {"what is there cannot be told", facts(false, false, P::There, P::Unknown, -1, "", 17, true, 17, ""), S::Stay,
         R::NotTold},
        {"an older record: the bytes tell", facts(false, false, P::There, P::There, 9, "", -1, false, -1, ""),
         S::NeedsBytes, R::None},
        {"an older record: there again", facts(false, false, P::There, P::There, 9, "", -1, false, -1, "", B::No),
         S::Stay, R::ChangedSince},
        {"a finished run: deleted, whatever is at the name",
         facts(false, true, P::There, P::There, 99, "", 17, true, 17, ""), S::DeleteAside, R::None},
        {"a finished run's copy", facts(true, true, P::There, P::Missing, -1, "", 17, false, -1, ""), S::DeleteAside,
         R::None},
        {"a copy's size at the name: its bytes are compared", copy_facts(40, 40, false, C::NotAsked), S::NeedsBytes,
         R::None},
        {"the copy's bytes at the name: nothing to move", copy_facts(40, 40, false, C::Whole), S::Settle, R::None},
        {"a put-back cut short: the copy's beginning", copy_facts(12, 40, true, C::Beginning), S::RestoreOver, R::None},
        {"the copy's beginning without a put-back: the run's bytes decide",
         copy_facts(12, 40, false, C::NotAsked, B::No), S::Stay, R::ChangedSince},
        {"a put-back cut short, then mended", copy_facts(12, 40, true, C::Other, B::No), S::Stay, R::ChangedSince},
        {"not the copy's bytes, the run's", copy_facts(17, 17, false, C::Other, B::Yes), S::RestoreOver, R::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPutBackDecision decision = DecidePutBack(c.facts);
        EXPECT_EQ(int(decision.step), int(c.step));
        EXPECT_EQ(int(decision.reason), int(c.reason));
    }
}

// ---- on a real target ----

class PutBack : public KeptRecordRun {
public:
    // The kept record's lines, as text.
    std::string RecordText() { return ReadFileOrEmpty(RecordPath()); }
    std::string CopyFolder() { return LocalCopyFolderFor(wxString::FromUTF8(RecordPath())).utf8_string(); }
    // Uploads over the user's files to its end, and the driver dies (no tidy-up, no roll-back).
    void DeadUpload(int port, int connections = 3)
    {
        NewRun(port, "qvt-work-dir-5", connections);
        installer->StartUpload();
        ASSERT_TRUE(WaitForTasks(60));
        ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
    }
    template <class Server>
    void PutUserFilesAt(const Server& server, const std::map<std::string, std::string>& files)
    {
        for (const auto& [rel, data] : files) {
            fs::create_directories(fs::path(server.HomePath(rel)).parent_path());
            WriteFileOrDie(server.HomePath(rel), data);
        }
    }
};

// The copies of a server that refuses renames live beside the record, which a restart keeps: the
// temporary folder emptied between the dead run and the next start loses nothing.
TEST_F(PutBack, CopiesOutliveAnEmptiedTemporaryFolder)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    ProftpdServer::Options options;
    options.deny_renames = true;
    ProftpdServer server(options);
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.Path());
    PutUserFiles(server);
    DeadUpload(server.Port());
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
    const std::string copies = CopyFolder();
    ASSERT_TRUE(fs::exists(copies)) << LogText();
    EXPECT_EQ(copies.rfind(temp.Path(), 0), std::string::npos) << "a copy in the temporary folder: " << copies;
    EXPECT_EQ(fs::path(copies).parent_path(), fs::path(RecordPath()).parent_path()) << "beside the record";
    struct stat st {};
    ASSERT_EQ(stat(copies.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the user's alone";
    EndTestInstaller(installer);

    // A restart empties the temporary folder.
    for (const auto& entry : fs::directory_iterator(temp.Path()))
        fs::remove_all(entry.path());
    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    ExpectUserFilesBack(server);
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 3);
    EXPECT_EQ(installer->GetWorkState().kept_put_back_copies, 3);
    EXPECT_TRUE(installer->GetWorkState().kept_left.empty());
    EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
}

// A copy that the record names and that is gone is a loss: counted as left, named for the user
// and in the log, and kept in the record; a later start names it again.
TEST_F(PutBack, ACopyThatIsGoneIsALossThatIsNamed)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    ProftpdServer::Options options;
    options.deny_renames = true;
    ProftpdServer server(options);
    PutUserFiles(server);
    DeadUpload(server.Port());
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    std::string htaccess_copy;
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Copy && entry.path == "sample-notes/.htaccess")
            htaccess_copy = entry.aside.utf8_string();
    ASSERT_FALSE(htaccess_copy.empty()) << RecordText();
    EndTestInstaller(installer);
    ASSERT_TRUE(fs::remove(htaccess_copy));

    for (const char* work_folder : {"qvt-work-dir-9", "qvt-work-dir-10"}) {
        SCOPED_TRACE(work_folder);
        NewRun(server.Port(), work_folder, 3);
        Check();
        const std::vector<wxString> left = installer->GetWorkState().kept_left;
        ASSERT_EQ(left.size(), 1u) << LogText();
        EXPECT_TRUE(left[0].StartsWith("sample-notes/.htaccess: its copy on this computer is gone")) << left[0];
        EXPECT_NE(LogText().find("Not put back: sample-notes/.htaccess, its copy " + htaccess_copy + " is gone"),
                  std::string::npos)
            << LogText();
        EXPECT_NE(LogText().find("left aside: 1"), std::string::npos) << LogText();
        ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const CKeptRecordEntry& e) { return e.kind == KeptEntryKind::Copy; }),
                  1);
    }
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "the user's edited index");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "the user's a");
}

// A file of 2 GiB and more goes to its copy and comes back whole, streamed: the process never
// holds it in memory.
TEST_F(PutBack, AFileOfTwoGibibytesGoesToItsCopyAndComesBackWhole)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    ProftpdServer::Options options;
    options.deny_renames = true;
    ProftpdServer server(options);
    AppFile("big.bin", "the package's own big file");
    BuildPackage("tar.gz");
    const long long size = (2LL << 30) + 5;  // past what an int holds
    const std::string big = server.HomePath("sample-notes/big.bin");
    fs::create_directories(fs::path(big).parent_path());
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "HEAD", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "TAIL!", 5, size - 5), 5);
        close(fd);
    }
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    DeadUpload(server.Port(), 1);
    ASSERT_EQ(ReadFileOrEmpty(big), "the package's own big file");
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    std::string copy;
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Copy)
            copy = entry.aside.utf8_string();
    ASSERT_FALSE(copy.empty()) << RecordText();
    EXPECT_EQ(fs::file_size(copy), static_cast<uintmax_t>(size));
    EndTestInstaller(installer);

    NewRun(server.Port(), "qvt-work-dir-9", 1);
    Check();
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 1) << LogText();
    ASSERT_EQ(fs::file_size(big), static_cast<uintmax_t>(size));
    char head[4] = {}, tail[5] = {};
    const int fd = open(big.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, head, 4, 0), 4);
    EXPECT_EQ(pread(fd, tail, 5, size - 5), 5);
    close(fd);
    EXPECT_EQ(std::string(head, 4), "HEAD");
    EXPECT_EQ(std::string(tail, 5), "TAIL!");
    EXPECT_FALSE(fs::exists(copy));
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "kilobytes more at the peak";
}

// A kept-aside file is served as its file was: PHP's built-in server runs a kept ".php" file
// instead of showing its source (a password in it stays unseen).
TEST_F(PutBack, AKeptPHPFileIsRunNotShownAsSource)
{
    AppFile("config/settings.php", "<?php $password = 'the package default';");
    BuildPackage("tar.gz");
    FtpServer server;
    PutUserFilesAt(server, {{"sample-notes/config/settings.php", "<?php $password = 'users-secret-77';"}});
    PhpServer::Options web;
    web.router = SourcePath("tests/support/docroot_router.php");
    web.docroot = server.Home();
    PhpServer php(web);
    DeadUpload(server.Port());
    const std::vector<std::string> kept = KeptOnServer(server);
    ASSERT_EQ(kept.size(), 1u) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath(kept[0])), "<?php $password = 'users-secret-77';");
    EXPECT_TRUE(wxString::FromUTF8(kept[0]).EndsWith(".php")) << kept[0];
    CTransferSession session;
    std::string page;
    const int rc = session.GetURL(php.Url("/" + kept[0]).c_str(), page, false);
    EXPECT_EQ(rc, 0) << session.GetErrorText();
    EXPECT_EQ(page.find("users-secret-77"), std::string::npos) << "served as source: " << page;
}

// A start while another run works on the target leaves that run's record and the target alone
// and says why; the run that holds them rolls back as if nothing had happened.
TEST_F(PutBack, AStartLeavesATargetThatALiveRunHolds)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    const auto tree = ReadTree(server.Home());
    const std::string record = RecordText();
    ASSERT_EQ(KeptOnServer(server).size(), 3u);

    // A second driver for the same target, in the same process here (its own context: its own
    // claim, as another process has).
    RecordingListener second_listener;
    std::unique_ptr<CInstaller> second =
        NewTestInstaller(&config, trailer.get(), dir, wxString::FromUTF8(dir.File("setup.bin")));
    second->SetListener(&second_listener);
    second->SetRemote(true);
    second->SetFTPAccount("127.0.0.1", "", "user", "secret");
    second->SetFTPPort(server.Port());
    second->SetPackageFolderName("sample-notes");
    second->SetWorkFolderName("qvt-work-dir-9");
    auto wait_second = [&] {
        for (int i = 0; i < 30000 && second->TaskCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return second->TaskCount() == 0;
    };
    const std::string busy = "Another run of the installer (process " + std::to_string(getpid()) + ")";
    second->StartNetworkCheck(&second_listener);
    ASSERT_TRUE(wait_second());
    bool told = false;
    for (const std::string& line : second_listener.Lines())
        told = told || (line.rfind("check-failed 0 0 '" + busy, 0) == 0);
    EXPECT_TRUE(told) << second_listener.Lines().back();
    // The configuration tool of a second driver is told the same.
    second->StartRetrieveConfigFiles();
    ASSERT_TRUE(wait_second());
    told = false;
    for (const std::string& line : second_listener.Lines())
        told = told || (line.find("message ") == 0 && line.find(busy) != std::string::npos);
    EXPECT_TRUE(told);
    // What the page does when the account changed: the roll-back of what the second run's
    // check made (nothing) must not touch the record either, not even with the same bytes: the
    // first run appends to the file it has open.
    struct stat st {};
    ASSERT_EQ(stat(RecordPath().c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    second->StartRollback(&second_listener);
    ASSERT_TRUE(wait_second());
    ASSERT_EQ(stat(RecordPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode) << "the record was replaced under the run that holds it";
    EXPECT_EQ(ReadTree(server.Home()), tree) << "the second driver changed the target";
    EXPECT_EQ(RecordText(), record) << "the second driver changed the record";
    EndTestInstaller(second);

    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    for (const auto& [rel, data] : kUserFiles)
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath(rel)), data) << rel;
    EXPECT_TRUE(KeptOnServer(server).empty());
}

// The put-back never acts on this process's own run: the configuration tool that runs after the
// wizard (its tidy-up may still be going on) finds the run's kept files and leaves them.
TEST_F(PutBack, NeverActsOnItsOwnRunsFiles)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    const auto tree = ReadTree(server.Home());
    ASSERT_EQ(KeptOnServer(server).size(), 3u);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(WaitForTasks());
    EXPECT_EQ(ReadTree(server.Home()), tree) << LogText();
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
}

// A name that the user filled again since the run died (a mended file of another size, or of the
// same size written later) keeps the user's new file; the older one stays beside it, and both are
// named. The other files go back.
TEST_F(PutBack, AFileChangedSinceStaysAndTheEarlierOneBesideIt)
{
    struct Case {
        const char* name;
        bool proftpd;
        std::string mended;
        bool later_time;
    } cases[] = {
        {"test server, another size", false, "<?php echo 'mended by hand, longer';", false},
        {"test server, the same size, later", false, "<?php echo 'NEW';", true},
        {"proftpd, another size", true, "<?php // mended", false},
        {"proftpd, the same size, later", true, "<?php echo 'NEW';", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.mended.size() == std::string("<?php echo 'new';").size(), c.later_time);
        fs::remove_all(config_home.Dir().Path() + "/xdg");  // each case starts without records
        CaseServer server = StartWithUserFiles(c.proftpd);
        const int port = server.port;
        const std::string& home = server.home;
        DeadUpload(port);
        EndTestInstaller(installer);
        // The user mends the page by hand.
        const std::string index = home + "/sample-notes/index.php";
        WriteFileOrDie(index, c.mended);
        if (c.later_time) {
            struct stat st {};
            ASSERT_EQ(stat(index.c_str(), &st), 0);
            struct utimbuf times {};
            times.actime = st.st_atime;
            times.modtime = st.st_mtime + 120;
            ASSERT_EQ(utime(index.c_str(), &times), 0);
        }

        NewRun(port, "qvt-work-dir-9", 3);
        Check();
        EXPECT_EQ(ReadFileOrEmpty(index), c.mended) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(home + "/sample-notes/.index.kept-qvt-work-dir-5.php"), "the user's edited index");
        EXPECT_EQ(ReadFileOrEmpty(home + "/sample-notes/.htaccess"), "the user's rules");
        EXPECT_EQ(ReadFileOrEmpty(home + "/sample-notes/lib/a.php"), "the user's a");
        EXPECT_EQ(installer->GetWorkState().kept_put_back, 2);
        const std::vector<wxString> left = installer->GetWorkState().kept_left;
        ASSERT_EQ(left.size(), 1u) << LogText();
        EXPECT_EQ(left[0], "sample-notes/index.php: changed since; the earlier file stays as "
                           ".index.kept-qvt-work-dir-5.php");
        EXPECT_NE(LogText().find("Not put back: sample-notes/index.php is there again or changed since"),
                  std::string::npos)
            << LogText();
        // The page told the user; the check runs again in the same start (the user answered the
        // question about the existing folder): nothing new is told.
        CWorkState state = installer->GetWorkState();
        state.kept_put_back = 0;
        state.kept_left.clear();
        state.clash_accepted = true;
        installer->SetWorkState(state);
        Check();
        EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
        EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(index), c.mended);
        EndTestInstaller(installer);
    }
}

// The same for a local target: what the dead extraction wrote (size and time) goes; a file the
// user put there since stays.
TEST_F(PutBack, OnALocalTargetAFileChangedSinceStays)
{
    const std::string www = dir.File("www");
    PutLocalUserFiles();
    NewLocalRun("qvt-work-dir-5");
    ASSERT_TRUE(Extract()) << LogText();
    EndTestInstaller(installer);
    // Mended by hand with as many bytes, a moment later.
    WriteFileOrDie(www + "/sample-notes/lib/a.php", "<?php // NEW a");
    NewLocalRun("qvt-work-dir-9");
    Check();
    EXPECT_EQ(ReadFileOrEmpty(www + "/sample-notes/lib/a.php"), "<?php // NEW a");
    EXPECT_EQ(ReadFileOrEmpty(www + "/sample-notes/lib/.a.kept-qvt-work-dir-5.php"), "the user's a");
    EXPECT_EQ(ReadFileOrEmpty(www + "/sample-notes/index.php"), "the user's edited index");
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 2);
    EXPECT_EQ(installer->GetWorkState().kept_left.size(), 1u);
}

// A record that cannot be written (the user's disk is full) stops the action it was for: the run
// ends with a message that says so and where, and nothing of the user's is moved.
TEST_F(PutBack, ARecordThatCannotBeWrittenStopsBeforeAnythingMoves)
{
    SmallDisk small("64k");
    ASSERT_TRUE(small.Mounted()) << small.Error();
    const std::string disk = small.Path();
    ScopedEnv xdg("XDG_CONFIG_HOME", disk);

    FtpServer server;
    PutUserFiles(server);
    const auto before = ReadTree(server.Home());
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    small.Fill();
    Mark();
    installer->StartUpload();
    const bool reported = listener.WaitFor("message 240 ");
    EXPECT_TRUE(reported) << LogText();
    RunBounded("stop", [&] {
        installer->ResumeTask();
        installer->StopTask();
    });
    ASSERT_TRUE(WaitForTasks());
    const std::vector<std::string> messages = LinesStartingWith("message 240");
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("could not write down"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("No space left on device"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(disk), std::string::npos) << "where: " << messages[0];
    EXPECT_TRUE(KeptOnServer(server).empty());
    EXPECT_EQ(server.CountCommands("RNFR"), 0);
    EXPECT_EQ(server.CountCommands("STOR"), 0);
    EXPECT_EQ(ReadTree(server.Home()), before);

    // The network check: no helper script goes up without its line.
    CWorkState state = installer->GetWorkState();
    state.clash_accepted = true;
    installer->SetWorkState(state);
    Mark();
    installer->StartNetworkCheck(&listener);
    ASSERT_TRUE(WaitForTasks(60));
    const std::vector<std::string> failed = LinesStartingWith("check-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("No space left on device"), std::string::npos) << failed[0];
    EXPECT_EQ(server.CountCommands("STOR"), 0);

    // With room again, the same run goes on.
    small.Free();
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';") << LogText();
    EXPECT_EQ(KeptOnServer(server).size(), 3u);
}

// The local extraction too: no file is moved aside without its line.
TEST_F(PutBack, AnExtractionWithoutItsRecordMovesNothing)
{
    SmallDisk small("64k");
    ASSERT_TRUE(small.Mounted()) << small.Error();
    ScopedEnv xdg("XDG_CONFIG_HOME", small.Path());
    const std::string www = dir.File("www");
    PutLocalUserFiles();
    small.Fill();
    NewLocalRun("qvt-work-dir-5");
    Mark();
    EXPECT_FALSE(Extract());
    const std::vector<std::string> messages = LinesStartingWith("message 2 ");
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("No space left on device"), std::string::npos) << messages[0];
    for (const auto& [rel, data] : kUserFiles)
        EXPECT_EQ(ReadFileOrEmpty(www + "/" + rel), data) << rel;
    for (const auto& [rel, item] : ReadTree(www))
        EXPECT_FALSE(IsKeptAsideName(wxString::FromUTF8(rel).AfterLast('/'))) << rel;
}

// Every line is on the disk before the action it records: while the server holds the MKD of a
// folder, or the STOR of a helper script, the record names it already.
TEST_F(PutBack, EachLineIsInTheRecordBeforeItsAction)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 1);
    server.SetRules({FtpRule::Freeze("MKD").Match("deep")});
    installer->StartUpload();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!server.HasCommand("MKD sample-notes/lib/deep/") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(server.HasCommand("MKD sample-notes/lib/deep/")) << LogText();
    EXPECT_NE(RecordText().find("folder\tsample-notes/lib/deep/\n"), std::string::npos) << RecordText();
    EndTestInstaller(installer);
    server.Stop();
    server.Restart();
    server.ClearLog();
    server.SetRules({FtpRule::Freeze("STOR").Match("qvt-helper.php")});
    NewRun(server.Port(), "qvt-work-dir-9", 1);
    config.helper_script = {"qvt-helper.php", "<?php echo 'pong';"};
    CWorkState state = installer->GetWorkState();
    state.clash_accepted = true;
    installer->SetWorkState(state);
    installer->StartNetworkCheck(&listener);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("STOR") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.CountCommands("STOR"), 0) << LogText();
    EXPECT_NE(RecordText().find("temp-file\tsample-notes/qvt-work-dir-9/qvt-helper.php\n"), std::string::npos)
        << RecordText();
    EndTestInstaller(installer);
}

// The kept lines of a folder's files go to the record with the folder's listing, ahead of their
// moves. A run killed before its moves leaves lines that name kept files which are not there: the
// next start leaves the user's files as they are and counts nothing as lost.
TEST_F(PutBack, KeptLinesWrittenAheadOfMovesThatNeverCameChangeNothing)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 1);
    server.SetRules({FtpRule::Freeze("RNFR")});
    installer->StartUpload();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("RNFR") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.CountCommands("RNFR"), 1) << LogText();
    // The first move is under way and the record names the folder's other files already.
    const std::string record = RecordText();
    size_t kept_lines = 0;
    for (size_t at = 0; (at = record.find("\nkept\t", at)) != std::string::npos; ++at)
        ++kept_lines;
    EXPECT_GE(kept_lines, 2u) << record;
    EndTestInstaller(installer);  // killed; the frozen rename never ran
    server.Stop();
    server.Restart();
    server.SetRules({});

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    ExpectUserFilesBack(server);
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
    EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
    EXPECT_EQ(LogText().find("Not put back"), std::string::npos) << LogText();
    EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
}

// A run killed in the middle of its tidy-up (the installation is in place) had said so in its
// record: the next start deletes what is still aside instead of putting it back over the
// installation.
TEST_F(PutBack, AKillDuringTheTidyUpDeletesWhatIsStillAside)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    server.SetRules({FtpRule::Freeze("DELE").Match(".a.kept-")});
    installer->StartTidy();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("DELE") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.CountCommands("DELE"), 0);
    EXPECT_NE(RecordText().find("finished\tqvt-work-dir-5\n"), std::string::npos) << RecordText();
    EndTestInstaller(installer);  // killed in the middle of the tidy-up
    ASSERT_TRUE(fs::exists(server.HomePath("sample-notes/lib/.a.kept-qvt-work-dir-5.php")));
    server.Stop();
    server.Restart();
    server.SetRules({});

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    EXPECT_TRUE(KeptOnServer(server).empty()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "<?php // new a");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
    EXPECT_NE(LogText().find("Deleted what a finished run kept aside: sample-notes/lib/.a.kept-qvt-work-dir-5.php"),
              std::string::npos)
        << LogText();
    EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
}

// A line that does not hold up (a path out of the installation, a kept name that is not the kept
// name of its file, a copy that is no copy) is skipped, kept in the record and named in the log:
// nothing is renamed, deleted or uploaded for it.
TEST_F(PutBack, ALineThatDoesNotHoldUpIsSkippedKeptAndNamed)
{
    FtpServer server;
    PutUserFiles(server);
    WriteFileOrDie(server.HomePath("outside.txt"), "the user's file outside the installation");
    WriteFileOrDie(server.HomePath("sample-notes/.outside.kept-qvt-work-dir-6.txt"), "a kept-looking file");
    TempDir home_dir;
    const std::string key = home_dir.File("id_key");
    WriteFileOrDie(key, "PRIVATE KEY of the user");
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    const std::string record = RecordPath();
    EndTestInstaller(installer);
    const std::string copies = LocalCopyFolderFor(wxString::FromUTF8(record)).utf8_string();
    struct Line {
        const char* why;
        std::string text;
    } lines[] = {
        {"a path outside the installation", "kept\t../outside.txt\t../.outside.kept-qvt-work-dir-6.txt\t3"},
        {"a path outside the installation", "kept\toutside.txt\t.outside.kept-qvt-work-dir-6.txt\t3"},
        {"a path outside the installation",
         "kept\tsample-notes/../outside.txt\tsample-notes/../.outside.kept-qvt-work-dir-6.txt\t3"},
        {"a path outside the installation", "kept\t/outside.txt\t/.outside.kept-qvt-work-dir-6.txt\t3"},
        {"not the kept name of its file", "kept\tsample-notes/index.php\tsample-notes/mine.txt\t3"},
        {"not the kept name of its file",
         "kept\tsample-notes/index.php\tsample-notes/.outside.kept-qvt-work-dir-6.txt\t3"},
        {"a copy outside the copy folder", "copy\tsample-notes/stolen.txt\t" + key + "\t3"},
        {"a copy outside the copy folder", "copy\tsample-notes/stolen.txt\t" + copies + "/../../x/copy-abcdef\t3"},
        {"a temporary item outside its run's work folder", "temp-file\tsample-notes/mine.txt"},
        {"a temporary item outside its run's work folder", "temp-folder\tsample-notes/lib"},
        {"a path outside the installation", "mode\tother\t777"},
        {"a path outside the installation", "mode\tsample-notes/../other\t777"},
    };
    std::string text = "run\tqvt-work-dir-6\t1.dead\n";
    for (const Line& line : lines)
        text += line.text + "\n";
    fs::create_directories(fs::path(record).parent_path());
    WriteFileOrDie(record, text);
    const auto before = ReadTree(server.Home());

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    EXPECT_EQ(ReadTree(server.Home()), before) << LogText();
    EXPECT_EQ(server.CountCommands("RNFR"), 0);
    EXPECT_EQ(server.CountCommands("DELE"), 0);
    EXPECT_EQ(server.CountCommands("STOR"), 0);
    EXPECT_EQ(server.CountCommands("RMD"), 0);
    EXPECT_EQ(ReadFileOrEmpty(key), "PRIVATE KEY of the user");
    for (const Line& line : lines) {
        std::string shown = line.text;
        std::replace(shown.begin(), shown.end(), '\t', ' ');
        EXPECT_NE(LogText().find("Not trusted, left in the record of an earlier run: " + shown + " (" + line.why + ")"),
                  std::string::npos)
            << shown << "\n"
            << LogText();
    }
    EXPECT_EQ(ReadFileOrEmpty(record), text) << "every line stays";
}

// The put-back lists each folder once, spreads its renames over several connections and stops
// at the task's stop: what it did not reach stays in the record for a later start.
TEST_F(PutBack, ListsEachFolderOnceSpreadsItsStepsAndStopsWhenTold)
{
    std::map<std::string, std::string> user_files;
    for (int i = 0; i < 24; ++i) {
        const std::string name = (i % 2 ? "lib/f" : "f") + std::to_string(i) + ".php";
        AppFile(name, "<?php // the package's " + name);
        user_files["sample-notes/" + name] = "the user's " + name;
    }
    BuildPackage("tar.gz");
    FtpServer server;
    PutUserFilesAt(server, user_files);
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    ASSERT_EQ(KeptOnServer(server).size(), 24u);

    // Stopped while the server holds a rename.
    server.ClearLog();
    server.SetRules({FtpRule::Freeze("RNFR").Skip(4)});
    NewRun(server.Port(), "qvt-work-dir-9", 5);
    installer->StartNetworkCheck(&listener);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("RNFR") < 5 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(server.CountCommands("RNFR"), 5);
    const auto stopped_at = std::chrono::steady_clock::now();
    RunBounded("stop", [&] { installer->StopTask(); });
    ASSERT_TRUE(WaitForTasks());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
    EndTestInstaller(installer);
    const size_t still_aside = KeptOnServer(server).size();
    EXPECT_GT(still_aside, 0u);
    EXPECT_LT(still_aside, 24u);
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    EXPECT_GE(std::count_if(entries.begin(), entries.end(),
                            [](const CKeptRecordEntry& e) { return e.kind == KeptEntryKind::Kept; }),
              long(still_aside));

    server.Stop();
    server.Restart();
    server.SetRules({});
    server.ClearLog();
    NewRun(server.Port(), "qvt-work-dir-10", 5);
    Check();
    for (const auto& [rel, data] : user_files)
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath(rel)), data) << rel;
    EXPECT_TRUE(KeptOnServer(server).empty());
    // One listing for each of the two folders, and the renames on more than one connection.
    EXPECT_EQ(server.CountCommands("MLSD"), 2);
    std::set<int> sessions;
    for (const FtpCommand& command : server.Commands())
        if (command.line.rfind("RNFR", 0) == 0)
            sessions.insert(command.session);
    EXPECT_GT(sessions.size(), 1u);
}

// The configuration tool's put-back stops when the tool is closed, however slow the server.
TEST_F(PutBack, TheConfigurationToolsPutBackStopsWhenTold)
{
    FtpServer server;
    PutUserFiles(server);
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    server.SetRules({FtpRule::Freeze("MLSD")});
    NewRun(server.Port(), "qvt-work-dir-9", 3);
    installer->StartRetrieveConfigFiles();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("MLSD") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.CountCommands("MLSD"), 0);
    const auto stopped_at = std::chrono::steady_clock::now();
    RunBounded("stop", [&] { installer->StopTask(); });
    ASSERT_TRUE(WaitForTasks());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
    EXPECT_EQ(KeptOnServer(server).size(), 3u) << "nothing was done";
}

// The tidy-up of a finished installation deletes what was kept aside over several connections.
TEST_F(PutBack, TheTidyUpDeletesOverSeveralConnections)
{
    std::map<std::string, std::string> user_files;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".php";
        AppFile(name, "<?php // the package's " + name);
        user_files["sample-notes/" + name] = "the user's " + name;
    }
    BuildPackage("tar.gz");
    FtpServer server;
    PutUserFilesAt(server, user_files);
    NewRun(server.Port(), "qvt-work-dir-5", 5);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    ASSERT_EQ(KeptOnServer(server).size(), 20u);
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    server.ClearLog();
    installer->StartTidy();
    ASSERT_TRUE(WaitForTasks(60));
    EXPECT_TRUE(KeptOnServer(server).empty());
    std::set<int> sessions;
    for (const FtpCommand& command : server.Commands())
        if (command.line.rfind("DELE", 0) == 0)
            sessions.insert(command.session);
    EXPECT_GT(sessions.size(), 1u);
    EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
}

}  // namespace

// ---- the undo, newest first, and only what it can prove ----

// The steps of one name are undone newest first. A start that could not put one file back went
// on and moved the dead run's file at that name aside in its turn, and died too: the start after
// it puts the second run's kept file back first, then the user's over it, never the other way.
TEST_F(PutBack, StepsOnOneNameAreUndoneNewestFirst)
{
    FtpServer server;
    PutUserFiles(server);
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    // The next start cannot put the page back (one 450 on its RNFR), goes on, and dies after its
    // own upload, which moved the dead run's page aside as a file in the way.
    server.SetRules({FtpRule::Reply("RNFR", 450, "Busy, try later.").Match(".index.kept-").Times(1)});
    NewRun(server.Port(), "qvt-work-dir-6", 3);
    Check();
    ASSERT_EQ(installer->GetWorkState().kept_left.size(), 1u) << LogText();
    server.SetRules({});
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    EndTestInstaller(installer);
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.index.kept-qvt-work-dir-6.php")), "<?php echo 'new';");
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.index.kept-qvt-work-dir-5.php")),
              "the user's edited index");

    NewRun(server.Port(), "qvt-work-dir-7", 3);
    Check();
    ExpectUserFilesBack(server);
    EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
    EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
}

// A run whose installation was in place (its "finished" line) keeps that mark for as long as any
// of its lines is in the record: a start that settles only part of it (a DELE refused) leaves the
// mark, and the start after it deletes the rest instead of putting the user's old file back over
// the finished installation.
TEST_F(PutBack, AFinishedMarkLastsAsLongAsAnyLineOfItsRun)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    server.SetRules({FtpRule::Freeze("DELE")});
    installer->StartTidy();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.CountCommands("DELE") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.CountCommands("DELE"), 0);
    EndTestInstaller(installer);  // killed in the middle of the tidy-up
    server.Stop();
    server.Restart();
    ASSERT_EQ(KeptOnServer(server).size(), 3u);

    // The next start cannot delete the kept page.
    server.SetRules({FtpRule::Reply("DELE", 550).Match(".index.kept-")});
    NewRun(server.Port(), "qvt-work-dir-6", 3);
    Check();
    EndTestInstaller(installer);
    ASSERT_EQ(KeptOnServer(server).size(), 1u) << LogText();
    EXPECT_NE(RecordText().find("finished\tqvt-work-dir-5\n"), std::string::npos) << RecordText();

    server.SetRules({});
    NewRun(server.Port(), "qvt-work-dir-7", 3);
    Check();
    EXPECT_TRUE(KeptOnServer(server).empty()) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';") << LogText();
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
    EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
}

// Without a proof in size and time (a server without MDTM; a kill before the "wrote" line), the
// bytes at the name decide: the package's file, or its beginning (a write cut short), goes; a
// file the user mended since (of the same size, or smaller) stays, and both are named.
TEST_F(PutBack, WithoutProofInSizeAndTimeTheBytesDecide)
{
    const std::string w = "<?php echo 'new';";
    struct Case {
        const char* name;
        bool no_mdtm;          // the server refuses MDTM: no time anywhere
        bool no_wrote_line;    // the run died before it wrote the page's "wrote" line
        std::string at_name;   // what is at the page's name at the next start
        bool user_file_stays;  // the user's file stays aside (else it is back)
    } cases[] = {
        {"no MDTM, the run's page", true, false, w, false},
        {"no MDTM, mended to the same size", true, false, "<?php echo 'NEW';", true},
        {"no wrote line, the run's page", false, true, w, false},
        {"no wrote line, a write cut short", false, true, w.substr(0, 6), false},
        {"no wrote line, an empty page cut short", false, true, std::string(), false},
        {"no wrote line, a smaller mended page", false, true, "<?php // me", true},
        {"no wrote line, mended to the same size", false, true, "<?php echo 'NEW';", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config_home.Dir().Path() + "/xdg");  // each case starts without records
        FtpServer server;
        PutUserFiles(server);
        if (c.no_mdtm)
            server.SetRules({FtpRule::Reply("MDTM", 502, "Command not implemented.")});
        DeadUpload(server.Port());
        EndTestInstaller(installer);
        if (c.no_wrote_line) {
            std::string text = RecordText();
            const size_t at = text.find("wrote\tsample-notes/index.php\t");
            ASSERT_NE(at, std::string::npos) << text;
            text.erase(at, text.find('\n', at) + 1 - at);
            WriteFileOrDie(RecordPath(), text);
        }
        const std::string index = server.HomePath("sample-notes/index.php");
        if (c.at_name != w)
            WriteFileOrDie(index, c.at_name);

        NewRun(server.Port(), "qvt-work-dir-9", 3);
        Check();
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "the user's a") << LogText();
        const std::string kept = server.HomePath("sample-notes/.index.kept-qvt-work-dir-5.php");
        if (c.user_file_stays) {
            EXPECT_EQ(ReadFileOrEmpty(index), c.at_name) << LogText();
            EXPECT_EQ(ReadFileOrEmpty(kept), "the user's edited index");
            const std::vector<wxString> left = installer->GetWorkState().kept_left;
            ASSERT_EQ(left.size(), 1u) << LogText();
            EXPECT_EQ(left[0], "sample-notes/index.php: changed since; the earlier file stays as "
                               ".index.kept-qvt-work-dir-5.php");
        } else {
            EXPECT_EQ(ReadFileOrEmpty(index), "the user's edited index") << LogText();
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
        }
        EndTestInstaller(installer);
    }
}

// A put-back that dies while it writes a copy back (a server that refuses renames) said so in the
// record first: the next start finds the beginning of the copy at the name and writes it again;
// a copy that is at its name whole already is only settled.
TEST_F(PutBack, APutBackThatDiedWhileItWroteACopyIsFinished)
{
    struct Case {
        const char* name;
        size_t written;  // how much of the user's rules the dead put-back had written
    } cases[] = {
        {"cut short", 5},
        {"nothing yet", 0},
        {"whole", std::string("the user's rules").size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config_home.Dir().Path() + "/xdg");
        FtpServer server;
        PutUserFiles(server);
        server.SetRules({FtpRule::Reply("RNFR", 550, "Renames are not allowed here.")});
        DeadUpload(server.Port());
        EndTestInstaller(installer);
        std::string copy;
        for (const CKeptRecordEntry& entry : [&] {
                 std::vector<CKeptRecordEntry> entries;
                 EXPECT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
                 return entries;
             }())
            if (entry.kind == KeptEntryKind::Copy && entry.path == "sample-notes/.htaccess")
                copy = entry.aside.utf8_string();
        ASSERT_FALSE(copy.empty()) << RecordText();
        // The put-back of another process wrote its restore line and had begun to send the copy.
        std::ofstream(RecordPath(), std::ios::app) << "run\tqvt-work-dir-6\t4242.0123456789abcdef\n"
                                                   << "restore\tsample-notes/.htaccess\t" << copy << "\n";
        WriteFileOrDie(server.HomePath("sample-notes/.htaccess"), std::string("the user's rules").substr(0, c.written));

        NewRun(server.Port(), "qvt-work-dir-9", 3);
        Check();
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.htaccess")), "the user's rules") << LogText();
        EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
        EndTestInstaller(installer);
    }
}

// A folder that cannot be listed (550 on MLSD for a folder that is there, on a server without
// MLST) is not taken for gone: its names are asked about one by one, and its files go back.
TEST_F(PutBack, AFolderThatCannotBeListedIsNotTakenForGone)
{
    FtpServer server;
    PutUserFiles(server);
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    server.SetRules({FtpRule::Reply("MLSD", 550, "Listing refused.").InPath("lib"),
                     FtpRule::Reply("MLST", 500, "Unknown command.")});
    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    ExpectUserFilesBack(server);
    EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
    EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
}

// A put-back that cannot rewrite the record when it is done (the user's disk is full, and a
// mended page keeps a line in it) stops the check, as a record that cannot be written does: the
// next start, with room again, finds the other files back at their names and settles the record.
TEST_F(PutBack, APutBackThatCannotRewriteTheRecordStopsTheCheck)
{
    SmallDisk small("256k");
    ASSERT_TRUE(small.Mounted()) << small.Error();
    ScopedEnv xdg("XDG_CONFIG_HOME", small.Path());
    FtpServer server;
    PutUserFiles(server);
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    const std::string mended = "<?php echo 'mended by hand, longer';";
    WriteFileOrDie(server.HomePath("sample-notes/index.php"), mended);
    const std::string record = RecordText();
    small.Fill();
    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    const std::vector<std::string> failed = LinesStartingWith("check-failed");
    ASSERT_EQ(failed.size(), 1u) << LogText();
    EXPECT_NE(failed[0].find("No space left on device"), std::string::npos) << failed[0];
    EXPECT_EQ(RecordText(), record);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "the user's a");
    EndTestInstaller(installer);

    small.Free();
    NewRun(server.Port(), "qvt-work-dir-10", 3);
    Check();
    EXPECT_EQ(LogText().find("Unable to rewrite the record"), std::string::npos) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), mended);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.htaccess")), "the user's rules");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "the user's a");
    EXPECT_EQ(installer->GetWorkState().kept_left.size(), 1u) << LogText();
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const CKeptRecordEntry& e) { return e.kind == KeptEntryKind::Kept; }),
              1)
        << RecordText();
}

namespace {

// Waits until the server has received count commands that begin with prefix.
bool WaitForCommands(const FtpServer& server, const std::string& prefix, int count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.CountCommands(prefix) < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server.CountCommands(prefix) >= count;
}

// The lines of a record with the run line of the section each is in.
std::vector<std::pair<CKeptRecordEntry, CKeptRecordEntry>> LinesWithTheirRuns(const std::string& record)
{
    std::vector<CKeptRecordEntry> entries;
    EXPECT_TRUE(ReadKeptRecord(wxString::FromUTF8(record), entries));
    std::vector<std::pair<CKeptRecordEntry, CKeptRecordEntry>> out;
    CKeptRecordEntry run;
    for (const CKeptRecordEntry& entry : entries) {
        if (entry.kind == KeptEntryKind::Run)
            run = entry;
        else
            out.emplace_back(run, entry);
    }
    return out;
}

}  // namespace

// A rename whose answer was lost (the server made it, the answer never came) is looked at: the
// file is at its kept name, so the move counts as made, and the tidy-up of the finished
// installation deletes it with the others. Where the server cannot tell, the upload stops with
// the move in the record, and the next start puts the file back.
TEST_F(PutBack, ARenameWithoutItsAnswerIsLookedAt)
{
    {
        SCOPED_TRACE("made");
        FtpServer server;
        PutUserFiles(server);
        NewRun(server.Port(), "qvt-work-dir-5", 1);
        server.SetRules({FtpRule::LoseReply("RNTO").InPath("index").Times(1)});
        installer->StartUpload();
        ASSERT_TRUE(WaitForTasks(60));
        ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
        ASSERT_EQ(server.CountCommands("RNTO"), 3);
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.index.kept-qvt-work-dir-5.php")),
                  "the user's edited index");
        CStepFlags flags = installer->GetStepFlags();
        flags.package_uploaded = true;
        installer->SetStepFlags(flags);
        installer->StartTidy();
        ASSERT_TRUE(WaitForTasks(60));
        EXPECT_TRUE(KeptOnServer(server).empty()) << LogText();
        EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
        EndTestInstaller(installer);
    }
    SCOPED_TRACE("cannot be told");
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 1);
    server.SetRules({FtpRule::LoseReply("RNTO").InPath("index").Times(1), FtpRule::Reply("MLST", 500).InPath("index"),
                     FtpRule::Reply("SIZE", 500).InPath("index")});
    installer->StartUpload();
    ASSERT_TRUE(listener.WaitFor("message "));
    RunBounded("stop", [&] {
        installer->ResumeTask();
        installer->StopTask();
    });
    ASSERT_TRUE(WaitForTasks(60));
    bool told = false;
    for (const std::string& line : LinesStartingWith("message "))
        told = told || line.find("did not answer whether it moved this file aside:\nsample-notes/index.php") !=
                           std::string::npos;
    EXPECT_TRUE(told) << LogText();
    EXPECT_NE(RecordText().find("kept\tsample-notes/index.php\tsample-notes/.index.kept-qvt-work-dir-5.php"),
              std::string::npos)
        << RecordText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.index.kept-qvt-work-dir-5.php")),
              "the user's edited index");
    EndTestInstaller(installer);
    server.SetRules({});
    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    ExpectUserFilesBack(server);
}

// Every MKD of a run has its line in the record before it goes out: the levels of the FTP folder
// (relative to the folder the login gives), the package folder, and, as before, the work folders
// and the upload's folders.
TEST_F(PutBack, EveryFolderHasItsLineBeforeItsMKD)
{
    struct Case {
        const char* name;
        const char* in_path;  // the frozen MKD
        int mkd;              // which MKD of the run it is
        const char* ftp_folder;
        const char* package_folder;
        const char* line;
    } cases[] = {
        {"a level of the FTP folder", "/site", 1, "", "", "site"},
        {"the FTP folder", "/site/www", 2, "", "", "site/www"},
        {"the package folder", "/www/app", 3, "site/www", "app", "app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        NewRun(server.Port(), "qvt-work-dir-5", 1);
        installer->SetFTPDir("site/www");
        installer->SetPackageFolderName("app");
        server.SetRules({FtpRule::Freeze("MKD").InPath(c.in_path)});
        installer->StartNetworkCheck(&listener);
        ASSERT_TRUE(WaitForCommands(server, "MKD", c.mkd)) << LogText();
        bool found = false;
        for (const auto& [run, line] : LinesWithTheirRuns(RecordPath()))
            found = found || (line.kind == KeptEntryKind::Folder && line.path == c.line && run.placed &&
                              run.ftp_folder == c.ftp_folder && run.package_folder == c.package_folder &&
                              run.path == "qvt-work-dir-5");
        EXPECT_TRUE(found) << RecordText();
        EndTestInstaller(installer);  // killed while the server holds the MKD
        server.Stop();
    }
}

// A MKD of the network check that got no answer may have made its folder: the folder is the
// run's, and the roll-back removes it with the levels above it.
TEST_F(PutBack, AFolderWhoseMKDGotNoAnswerIsTheRunsToRemove)
{
    FtpServer server;
    NewRun(server.Port(), "qvt-work-dir-5", 1);
    installer->SetFTPDir("site/www");
    installer->SetPackageFolderName("app");
    server.SetRules({FtpRule::LoseReply("MKD").InPath("/www/app").Times(1)});
    Check();
    ASSERT_TRUE(fs::exists(server.HomePath("site/www/app")));
    EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
    EXPECT_TRUE(ReadTree(server.Home()).empty()) << LogText();
}

// The record belongs to a server: host, port and user. With two servers on one host (a staging
// server on another port, the same user and folders), a start on the second leaves the first's
// record, its copies and its files alone, and a run that holds the second does not keep a start
// on the first out; that start puts the first's files back.
TEST_F(PutBack, TwoServersOnOneHostKeepTheirOwnRecords)
{
    for (const bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "copies" : "renames");
        fs::remove_all(config_home.Dir().Path() + "/xdg");
        CaseServer first = StartWithUserFiles(copies);
        CaseServer second = StartWithUserFiles(copies);
        if (copies) {
            first.proftpd.reset();
            second.proftpd.reset();
            ProftpdServer::Options options;
            options.deny_renames = true;
            first.proftpd = std::make_unique<ProftpdServer>(options);
            second.proftpd = std::make_unique<ProftpdServer>(options);
            PutUserFiles(*first.proftpd);
            PutUserFiles(*second.proftpd);
            first.port = first.proftpd->Port();
            first.home = first.proftpd->Home();
            second.port = second.proftpd->Port();
            second.home = second.proftpd->Home();
        }
        DeadUpload(first.port);
        const std::string first_record = RecordPath();
        const std::string first_text = RecordText();
        ASSERT_NE(first_text.find(copies ? "\ncopy\t" : "\nkept\t"), std::string::npos) << first_text;
        const auto first_tree = ReadTree(first.home);
        const auto copy_tree = copies ? ReadTree(CopyFolder()) : std::map<std::string, TreeItem>();
        EndTestInstaller(installer);

        const auto second_tree = ReadTree(second.home);
        NewRun(second.port, "qvt-work-dir-9", 3);
        Check();
        EXPECT_NE(RecordPath(), first_record);
        EXPECT_EQ(ReadTree(second.home), second_tree) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(first_record), first_text);
        EXPECT_EQ(ReadTree(first.home), first_tree);
        if (copies)
            EXPECT_EQ(ReadTree(LocalCopyFolderFor(wxString::FromUTF8(first_record)).utf8_string()), copy_tree);
        EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
        EXPECT_TRUE(installer->GetWorkState().kept_left.empty());

        // The run on the second server lives on; a start on the first, in a context of its own.
        RecordingListener first_listener;
        std::unique_ptr<CInstaller> start =
            NewTestInstaller(&config, trailer.get(), dir, wxString::FromUTF8(dir.File("setup.bin")));
        start->SetListener(&first_listener);
        start->SetRemote(true);
        start->SetFTPAccount("127.0.0.1", "", "user", "secret");
        start->SetFTPPort(first.port);
        start->SetPackageFolderName("sample-notes");
        start->SetWorkFolderName("qvt-work-dir-10");
        start->StartNetworkCheck(&first_listener);
        for (int i = 0; i < 60000 && start->TaskCount() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(start->TaskCount(), 0);
        EXPECT_EQ(start->GetWorkState().kept_put_back, 3) << ReadFileOrEmpty(start->GetLog().GetPath().utf8_string());
        ExpectUserFilesBackIn(first.home);
        EXPECT_FALSE(fs::exists(first_record)) << ReadFileOrEmpty(first_record);
        EndTestInstaller(start);
        EndTestInstaller(installer);
    }
}

// A record that an older driver kept under its old name (the target id, which leaves the port
// out) is taken over by a start on the default port: its lines, its copies and its lock, and the
// files go back. While an older driver holds that record's lock, the target is busy.
TEST_F(PutBack, AnOlderDriversRecordIsTakenOver)
{
    for (const bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "copies" : "renames");
        fs::remove_all(config_home.Dir().Path() + "/xdg");
        std::unique_ptr<FtpServer> test_server;
        std::unique_ptr<ProftpdServer> proftpd;
        int port = 0;
        std::string home;
        if (copies) {
            ProftpdServer::Options options;
            options.deny_renames = true;
            proftpd = std::make_unique<ProftpdServer>(options);
            PutUserFiles(*proftpd);
            port = proftpd->Port();
            home = proftpd->Home();
        } else {
            test_server = std::make_unique<FtpServer>();
            PutUserFiles(*test_server);
            port = test_server->Port();
            home = test_server->Home();
        }
        DeadUpload(port);
        const CInstallTargetSettings target(*installer);
        const std::string legacy = LegacyKeptRecordPath(target, &config).utf8_string();
        const std::string record = RecordPath();
        // As an older driver left it: under the old name, its runs not placed, its copies in the
        // old name's copy folder.
        const std::string copy_folder = CopyFolder();
        const std::string legacy_copies = LocalCopyFolderFor(wxString::FromUTF8(legacy)).utf8_string();
        std::vector<CKeptRecordEntry> entries;
        ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(record), entries));
        std::string text;
        for (CKeptRecordEntry& entry : entries) {
            entry.placed = false;
            if (entry.kind == KeptEntryKind::Copy)
                entry.aside.Replace(wxString::FromUTF8(copy_folder), wxString::FromUTF8(legacy_copies));
            text += FormatKeptLine(entry);
        }
        EndTestInstaller(installer);
        if (copies)
            fs::rename(copy_folder, legacy_copies);
        fs::remove(record);
        WriteFileOrDie(legacy, text);
        const auto tree = ReadTree(home);

        // An older driver works on the target.
        {
            std::string lock = legacy;
            lock.replace(lock.size() - 4, 4, ".lock");
            const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
            NewRun(port, "qvt-work-dir-9", 3);
            ThisRunsRecordFile(*installer, &config)
                ->AdoptOlderRecord(wxString::FromUTF8(legacy), KeptRunPlace(target, wxString()));
            Check();
            EXPECT_EQ(LinesStartingWith("check-failed 0 0 'Another run of the installer").size(), 1u) << LogText();
            EXPECT_EQ(ReadFileOrEmpty(legacy), text);
            EXPECT_EQ(ReadTree(home), tree);
            EndTestInstaller(installer);
            close(fd);
        }
        // A start on the default port (which this test server stands for).
        NewRun(port, "qvt-work-dir-10", 3);
        ThisRunsRecordFile(*installer, &config)
            ->AdoptOlderRecord(wxString::FromUTF8(legacy), KeptRunPlace(target, wxString()));
        Check();
        ExpectUserFilesBackIn(home);
        EXPECT_EQ(installer->GetWorkState().kept_put_back, 3) << LogText();
        EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
        EXPECT_FALSE(fs::exists(legacy));
        EXPECT_FALSE(fs::exists(legacy_copies));
        EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
        EndTestInstaller(installer);
    }
}

// A change of target puts the first target's files back from their copies, and deletes the
// copies only once that target's record no longer names them: a later start there finds nothing
// lost.
TEST_F(PutBack, AChangeOfTargetEditsTheRecordThatNamesTheCopies)
{
    ProftpdServer::Options options;
    options.deny_renames = true;
    ProftpdServer first(options);
    PutUserFiles(first);
    FtpServer second;
    NewRun(first.Port(), "qvt-work-dir-5", 3);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
    const std::string first_record = RecordPath();
    ASSERT_NE(RecordText().find("\ncopy\t"), std::string::npos) << RecordText();
    installer->SetFTPPort(second.Port());
    Mark();
    installer->StartUpload();
    ASSERT_TRUE(listener.WaitFor("message 8 "));
    installer->AnswerTasks(0);
    ASSERT_TRUE(WaitForTasks(60));
    ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
    for (const auto& [rel, data] : kUserFiles)
        EXPECT_EQ(ReadFileOrEmpty(first.HomePath(rel)), data) << rel;
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(first_record), entries));
    for (const CKeptRecordEntry& entry : entries)
        EXPECT_NE(int(entry.kind), int(KeptEntryKind::Copy)) << entry.aside;
    EndTestInstaller(installer);

    NewRun(first.Port(), "qvt-work-dir-9", 3);
    Check();
    EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
    EXPECT_EQ(LogText().find("is gone"), std::string::npos) << LogText();
    for (const auto& [rel, data] : kUserFiles)
        EXPECT_EQ(ReadFileOrEmpty(first.HomePath(rel)), data) << rel;
}

// The copies' folder is the user's alone, even when it was there before and wider; the pieces of
// copies that dead processes left, which no line names, go (never a copy that the record names,
// nor one of this process's own), and the folder with the last of them.
TEST_F(PutBack, TheCopyFolderIsTheUsersAloneAndKeepsNoPiecesOfTheDead)
{
    ProftpdServer::Options options;
    options.deny_renames = true;
    ProftpdServer server(options);
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    const std::string folder = CopyFolder();
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::set<wxString> named;
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Copy)
            named.insert(entry.aside);
    ASSERT_EQ(named.size(), 3u);
    const wxString own = ThisRunsRecordFile(*installer, &config)->GetOwner();
    for (const wxString& copy : named)
        EXPECT_NE(copy.Find("/copy-" + own + "-"), wxNOT_FOUND) << copy;
    const std::string dead = folder + "/copy-12345.0123456789abcdef-AbC123";
    const std::string older = folder + "/copy-zYx123";
    const std::string mine = folder + "/copy-" + own.utf8_string() + "-QQQQQQ";
    const std::string other = folder + "/notes.txt";
    for (const std::string& path : {dead, older, mine, other})
        WriteFileOrDie(path, "a piece");
    std::vector<wxString> deleted = DeleteStrayCopies(wxString::FromUTF8(folder), named, own);
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<wxString>{wxString::FromUTF8(dead), wxString::FromUTF8(older)}));
    for (const wxString& copy : named)
        EXPECT_TRUE(fs::exists(copy.utf8_string()));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));
    // Once nothing names them and this process is gone (another owner), the rest of the copies go,
    // and the folder with them; what is no copy stays, and so does the folder then.
    fs::remove(other);
    deleted = DeleteStrayCopies(wxString::FromUTF8(folder), {}, "1.0000000000000000");
    EXPECT_EQ(deleted.size(), 4u);
    EXPECT_FALSE(fs::exists(folder));
}

// Two installations in two FTP folders of one server share its record, not their files: a start
// in one folder leaves the other folder's dead run alone, and a start there puts its files back.
TEST_F(PutBack, TwoFoldersOfOneServerShareTheRecordNotTheirFiles)
{
    FtpServer server;
    PutUserFiles(server);
    for (const auto& [rel, data] : kUserFiles) {
        fs::create_directories(fs::path(server.HomePath("other/" + rel)).parent_path());
        WriteFileOrDie(server.HomePath("other/" + rel), data);
    }
    DeadUpload(server.Port());
    const std::string record = RecordPath();
    EndTestInstaller(installer);
    const auto tree = ReadTree(server.Home());

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    installer->SetFTPDir("other");
    Check();
    EXPECT_EQ(RecordPath(), record) << "one record for the server";
    EXPECT_EQ(ReadTree(server.Home()), tree) << LogText();
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
    EndTestInstaller(installer);

    NewRun(server.Port(), "qvt-work-dir-10", 3);
    Check();
    ExpectUserFilesBack(server);
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 3) << LogText();
    for (const auto& [rel, data] : kUserFiles)
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("other/" + rel)), data) << rel;
}

// The same on a local target: a second run that died had moved the first dead run's page aside
// and written its own; the next start puts the second run's kept file back first, then the
// user's over it.
TEST_F(PutBack, OnALocalTargetStepsOnOneNameAreUndoneNewestFirst)
{
    const std::string www = dir.File("www");
    PutLocalUserFiles();
    NewLocalRun("qvt-work-dir-5");
    ASSERT_TRUE(Extract()) << LogText();
    EndTestInstaller(installer);
    const std::string index = www + "/sample-notes/index.php";
    const std::string second_kept = www + "/sample-notes/.index.kept-qvt-work-dir-6.php";
    ASSERT_EQ(ReadFileOrEmpty(index), "<?php echo 'new';");
    fs::rename(index, second_kept);
    const std::string second = "<?php echo 'second run';";
    WriteFileOrDie(index, second);
    struct stat st {};
    ASSERT_EQ(stat(index.c_str(), &st), 0);
    std::ofstream(RecordPath(), std::ios::app)
        << "run\tqvt-work-dir-6\t4243.0123456789abcdef\n"
        << "kept\t" << index << "\t" << second_kept << "\t" << second.size() << "\n"
        << "wrote\t" << index << "\t" << second.size() << "\t"
        << LocalWriteTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).utf8_string() << "\n";

    NewLocalRun("qvt-work-dir-7");
    Check();
    ExpectUserFilesBackIn(www);
    EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
    EXPECT_EQ(RecordText().find("kept\t"), std::string::npos) << RecordText();
}

// A piece of a copy that a killed run was writing (no line names it) is deleted by the next
// start once its record is settled, and the copy folder goes with it.
TEST_F(PutBack, TheNextStartDeletesThePiecesOfCopiesThatNoLineNames)
{
    FtpServer server;
    PutUserFiles(server);
    server.SetRules({FtpRule::Reply("RNFR", 550, "Renames are not allowed here.")});
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    const std::string folder = CopyFolder();
    const std::string piece = folder + "/copy-12345.0123456789abcdef-AbC123";
    WriteFileOrDie(piece, "the beginning of a file that was being copied");
    server.SetRules({});

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    ExpectUserFilesBack(server);
    EXPECT_FALSE(fs::exists(piece)) << LogText();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_NE(LogText().find("Deleted a piece of a copy that an earlier run did not finish: " + piece),
              std::string::npos)
        << LogText();
}

// ---- what a dead run left, found by name ----

// A record that is gone (a new home folder, a wiped profile, another computer): the next start
// finds the dead run's work folder and kept-aside names by their names, puts back each file whose
// name holds the package's bytes (what the dead run wrote), leaves a file the user mended since
// and names it, and removes the dead run's work folder with its helper scripts.
TEST_F(PutBack, WithoutItsRecordADeadRunsLeftoversAreFoundByName)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    config.helper_script = {"qvt-helper.php", ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-helper.php"))};
    config.untar_helper = {"qvt-untar.php", ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-untar.php"))};
    Check();  // the user is asked about the folder that is there, and says to go on
    CWorkState accepted = installer->GetWorkState();
    accepted.clash_accepted = true;
    installer->SetWorkState(accepted);
    Check();
    ASSERT_TRUE(fs::exists(server.HomePath("sample-notes/qvt-work-dir-5/qvt-helper.php"))) << LogText();
    installer->SetTargetClash(true);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
    EndTestInstaller(installer);  // the driver dies: no tidy-up, no roll-back
    ASSERT_EQ(KeptOnServer(server).size(), 3u);
    // The record is gone, and the user mends one page by hand.
    fs::remove_all(config_home.Dir().Path() + "/xdg");
    const std::string mended = "<?php // mended by hand after the crash";
    WriteFileOrDie(server.HomePath("sample-notes/lib/a.php"), mended);

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "the user's edited index") << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.htaccess")), "the user's rules");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), mended);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/.a.kept-qvt-work-dir-5.php")), "the user's a");
    EXPECT_FALSE(fs::exists(server.HomePath("sample-notes/qvt-work-dir-5"))) << LogText();
    const CWorkState state = installer->GetWorkState();
    EXPECT_EQ(state.kept_put_back, 2);
    EXPECT_TRUE(state.kept_found_by_name);
    EXPECT_FALSE(state.kept_record_damaged);
    ASSERT_EQ(state.kept_left.size(), 1u) << LogText();
    EXPECT_EQ(state.kept_left[0], "sample-notes/lib/a.php: changed since; the earlier file stays as "
                                  ".a.kept-qvt-work-dir-5.php");
    EXPECT_NE(LogText().find("looking for them by name"), std::string::npos) << LogText();
}

// A record whose middle was written over and whose end was cut: the start says that it is
// damaged, puts back what its readable lines and the names show, and names every kept file of a
// dead run that it leaves.
TEST_F(PutBack, ADamagedRecordIsSaidAndWhatItLeftIsFoundByName)
{
    FtpServer server;
    PutUserFiles(server);
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    std::string text = RecordText();
    // The lines of the kept .htaccess and of lib/a.php overwritten with other bytes, the last cut.
    for (const char* path : {"kept\tsample-notes/.htaccess\t", "kept\tsample-notes/lib/a.php\t"}) {
        const size_t at = text.find(path);
        ASSERT_NE(at, std::string::npos) << text;
        for (size_t i = at + 2; i < text.find('\n', at); ++i)
            text[i] = static_cast<char>(0x80 + (i % 50));
    }
    text.resize(text.size() - 7);
    WriteFileOrDie(RecordPath(), text);
    // The user mends the page whose line is gone.
    const std::string mended = "<?php // mended by hand after the crash";
    WriteFileOrDie(server.HomePath("sample-notes/lib/a.php"), mended);

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "the user's edited index") << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.htaccess")), "the user's rules") << LogText();
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), mended);
    const CWorkState state = installer->GetWorkState();
    EXPECT_TRUE(state.kept_record_damaged);
    ASSERT_EQ(state.kept_left.size(), 1u) << LogText();
    EXPECT_EQ(state.kept_left[0], "sample-notes/lib/a.php: changed since; the earlier file stays as "
                                  ".a.kept-qvt-work-dir-5.php");
    EXPECT_NE(LogText().find("is damaged: 2 of its lines cannot be read"), std::string::npos) << LogText();
}

// On a local target the same: the record gone, the kept names found in the folders of the
// package.
TEST_F(PutBack, OnALocalTargetWithoutItsRecordTheKeptFilesAreFoundByName)
{
    const std::string www = dir.File("www");
    PutLocalUserFiles();
    NewLocalRun("qvt-work-dir-5");
    ASSERT_TRUE(Extract()) << LogText();
    EndTestInstaller(installer);
    fs::remove_all(config_home.Dir().Path() + "/xdg");
    NewLocalRun("qvt-work-dir-9");
    Check();
    ExpectUserFilesBackIn(www);
    EXPECT_TRUE(installer->GetWorkState().kept_found_by_name);
    EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
}

// A package with relayed loaders: the network check, once the clash is accepted, takes the user's
// ".htaccess" away from its name, keeping it first (aside on the server, or copied to this computer
// where renames are refused). However the run ends, nothing of the user's is lost: Cancel puts it
// back, a start after a kill (right after the check, or after the upload too) puts it back, and a
// finished installation's tidy-up deletes what was kept.
TEST_F(PutBack, ARelayPackagesHtaccessComesBackOrGoesAsTheRunEnds)
{
    enum class Ending { Cancel, KillAfterCheck, KillAfterUpload, Finished };
    for (const bool renames : {true, false}) {
        for (const Ending ending :
             {Ending::Cancel, Ending::KillAfterCheck, Ending::KillAfterUpload, Ending::Finished}) {
            SCOPED_TRACE(std::string(renames ? "renames allowed, " : "renames refused, ") +
                         (ending == Ending::Cancel            ? "cancelled"
                          : ending == Ending::KillAfterCheck  ? "killed after the check"
                          : ending == Ending::KillAfterUpload ? "killed after the upload"
                                                              : "finished"));
            FtpServer server;
            if (!renames)
                server.SetRules({FtpRule::Reply("RNFR", 550, "Renames are not allowed here.")});
            PutUserFiles(server);
            NewRun(server.Port(), "qvt-work-dir-5", 3);
            config.relay_loaders_via_client = true;
            config.helper_script = {"qvt-helper.php", "<?php echo 'pong';"};
            config.untar_helper = {"qvt-untar.php", "<?php echo 'untar';"};
            CWorkState state = installer->GetWorkState();
            state.clash_accepted = true;
            installer->SetWorkState(state);
            installer->SetTargetClash(true);
            Check();
            ASSERT_EQ(LinesStartingWith("check-passed").size(), 1u) << LogText();
            ASSERT_FALSE(fs::exists(server.HomePath("sample-notes/.htaccess"))) << LogText();
            const std::vector<std::string> kept = KeptOnServer(server);
            EXPECT_EQ(kept.size(), renames ? 1u : 0u);
            if (renames) {
                ASSERT_FALSE(kept.empty());
                EXPECT_EQ(ReadFileOrEmpty(server.HomePath(kept[0])), "the user's rules");
            } else {
                EXPECT_NE(RecordText().find("copy\tsample-notes/.htaccess\t"), std::string::npos) << RecordText();
            }

            if (ending == Ending::KillAfterCheck) {
                EndTestInstaller(installer);
                NewRun(server.Port(), "qvt-work-dir-9", 3);
                Check();
                ExpectUserFilesBack(server);
                EXPECT_EQ(installer->GetWorkState().kept_put_back, 1) << LogText();
                EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
                EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
                EXPECT_FALSE(fs::exists(CopyFolder()));
                continue;
            }
            installer->StartUpload();
            ASSERT_TRUE(WaitForTasks(60));
            ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
            ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.htaccess")), "new rules");
            switch (ending) {
            case Ending::Cancel:
                EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
                ExpectUserFilesBack(server);
                EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
                EXPECT_FALSE(fs::exists(CopyFolder()));
                break;
            case Ending::KillAfterUpload:
                EndTestInstaller(installer);
                NewRun(server.Port(), "qvt-work-dir-9", 3);
                Check();
                ExpectUserFilesBack(server);
                EXPECT_TRUE(installer->GetWorkState().kept_left.empty()) << LogText();
                EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
                EXPECT_FALSE(fs::exists(CopyFolder()));
                break;
            case Ending::Finished: {
                CStepFlags flags = installer->GetStepFlags();
                flags.package_uploaded = true;
                installer->SetStepFlags(flags);
                installer->StartTidy();
                ASSERT_TRUE(WaitForTasks(60));
                EXPECT_TRUE(KeptOnServer(server).empty()) << LogText();
                EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.htaccess")), "new rules");
                EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/mine.txt")), "the user's own file");
                EXPECT_FALSE(fs::exists(RecordPath())) << RecordText();
                EXPECT_FALSE(fs::exists(CopyFolder()));
                break;
            }
            case Ending::KillAfterCheck:
                break;
            }
            EndTestInstaller(installer);
        }
    }
}

// A copy whose upload gets no reply (the server closes the connection on its STOR) is named with
// what happened to it, never with a reply that an earlier command on that connection got.
TEST_F(PutBack, AFailedCopyQuotesWhatHappenedToItNotAnEarlierReply)
{
    FtpServer server;
    PutUserFiles(server);
    server.SetRules({FtpRule::Reply("RNFR", 550, "Renames not allowed here.")});
    DeadUpload(server.Port(), 1);
    EndTestInstaller(installer);
    server.SetRules(
        {FtpRule::Reply("RNFR", 550, "Renames not allowed here."), FtpRule::Drop("STOR").InPath(".htaccess")});
    NewRun(server.Port(), "qvt-work-dir-9", 1);
    Check();
    const std::string log = LogText();
    const size_t at = log.find("Unable to put back sample-notes/.htaccess from ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("FTP response"), std::string::npos) << "another command's reply: " << line;
    // The others came back from their copies.
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "the user's edited index");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/a.php")), "the user's a");
}

// A file that a start could not put back (it said where it stays) is never put back by a later
// start over an installation that finished in between: the finished installation's lines about
// that name, and its "finished" mark, stay in the record while the older file's line does.
TEST_F(PutBack, AnOlderFileIsNeverPutBackOverAFinishedInstallation)
{
    FtpServer server;
    PutUserFiles(server);
    DeadUpload(server.Port());
    EndTestInstaller(installer);
    // The next start cannot move the user's index back; it says so, then installs and finishes.
    server.SetRules({FtpRule::Reply("RNFR", 550, "Not now.").InPath("index").Times(1)});
    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    ASSERT_EQ(installer->GetWorkState().kept_left.size(), 1u) << LogText();
    EXPECT_NE(installer->GetWorkState().kept_left[0].Find("sample-notes/index.php"), wxNOT_FOUND);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks(60));
    ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    installer->SetStepFlags(flags);
    installer->StartTidy();
    ASSERT_TRUE(WaitForTasks(60));
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';") << LogText();
    EndTestInstaller(installer);

    for (const char* work_folder : {"qvt-work-dir-12", "qvt-work-dir-13"}) {
        SCOPED_TRACE(work_folder);
        NewRun(server.Port(), work_folder, 3);
        Check();
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';") << LogText();
        const std::vector<wxString> left = installer->GetWorkState().kept_left;
        ASSERT_EQ(left.size(), 1u) << LogText();
        EXPECT_NE(left[0].Find("a newer file of that name stays"), wxNOT_FOUND) << left[0];
        const std::vector<std::string> kept = KeptOnServer(server);
        ASSERT_EQ(kept.size(), 1u) << LogText();
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath(kept[0])), "the user's edited index");
        EndTestInstaller(installer);
    }
}
