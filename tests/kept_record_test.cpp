// The record on disk of what an upload moved aside and created: written line by line before each
// action, read back without a torn last line, and used by the next start for the same target to
// put the user's files back (a run that dies in the middle of its upload leaves no journal).
// ctest-labels: tsan
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "engine/local_copies.h"
#include "engine/script_secret.h"
#include "support/kept_run_fixture.h"
#include "tests/support/config_home.h"
#include "tests/support/ftp_server.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;

TEST(KeptRecordFile, LinesReadBackWithTheirBytesAndATornLastLineIsIgnored)
{
    TempDir dir;
    const wxString path = wxString::FromUTF8(dir.File("sub/folder/record.txt"));  // folders made on demand
    const wxString odd = wxString::FromUTF8("a\tb\\c/\xc3\xa9t\xc3\xa9\nx.php");
    // A line of a kind this code does not handle (a later kind) in an earlier run's section.
    fs::create_directories(dir.File("sub/folder"));
    WriteFileOrDie(dir.File("sub/folder/record.txt"), "run\tqvt-work-dir-1\nlater\tlib/y.php\t/tmp/work/y.php\n");
    {
        CKeptRecord record(path, "qvt-work-dir-7");
        ASSERT_TRUE(record.AddKept(odd, KeptAsideName(odd, "qvt-work-dir-7"), 12)) << record.GetError();
        ASSERT_TRUE(record.AddItem(odd, false));
        ASSERT_TRUE(record.AddItem("lib/", true));
    }
    // The process ended in the middle of a line.
    {
        FILE* out = std::fopen(dir.File("sub/folder/record.txt").c_str(), "ab");
        ASSERT_TRUE(out);
        std::fputs("kept\tindex.php\t.index.php.kep", out);
        std::fclose(out);
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.File("sub/folder/record.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the record names the user's files: the user's alone";

    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(path, entries));
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].kind, KeptEntryKind::Run);
    EXPECT_EQ(entries[0].owner, "") << "a section of an older driver";
    EXPECT_EQ(entries[1].kind, KeptEntryKind::Other);
    EXPECT_EQ(entries[1].line, "later\tlib/y.php\t/tmp/work/y.php");
    EXPECT_EQ(entries[2].kind, KeptEntryKind::Run);
    EXPECT_EQ(entries[2].path, "qvt-work-dir-7");
    EXPECT_TRUE(entries[2].owner.StartsWith(wxString::Format("%ld.", static_cast<long>(getpid())))) << entries[2].owner;
    EXPECT_EQ(entries[3].kind, KeptEntryKind::Kept);
    EXPECT_EQ(entries[3].path, odd);
    EXPECT_EQ(entries[3].aside, KeptAsideName(odd, "qvt-work-dir-7"));
    EXPECT_EQ(entries[3].size, 12);
    EXPECT_EQ(entries[4].kind, KeptEntryKind::File);
    EXPECT_EQ(entries[4].path, odd);
    EXPECT_EQ(entries[5].kind, KeptEntryKind::Folder);
    EXPECT_EQ(entries[5].path, "lib/");

    // A later run appends a section of its own after the torn line, which stays unread.
    {
        CKeptRecord record(path, "qvt-work-dir-8");
        ASSERT_TRUE(record.AddItem("new.php", false));
    }
    ASSERT_TRUE(ReadKeptRecord(path, entries));
    ASSERT_EQ(entries.size(), 8u) << "the torn line ran into the next run's line";
    EXPECT_EQ(entries[6].kind, KeptEntryKind::Run);
    EXPECT_EQ(entries[6].path, "qvt-work-dir-8");
    EXPECT_EQ(entries[7].kind, KeptEntryKind::File);
    EXPECT_EQ(entries[7].path, "new.php");
    // Forgetting one run keeps the others' lines, the unknown kind as it was written.
    CKeptRecordFile file(path, CKeptRecords::NewOwner());
    auto forget = [&](const char* stamp) {
        return file.Edit([&](std::vector<CKeptRecordEntry>& lines) { DropRun(lines, stamp); });
    };
    ASSERT_TRUE(forget("qvt-work-dir-7"));
    ASSERT_TRUE(ReadKeptRecord(path, entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].line, "later\tlib/y.php\t/tmp/work/y.php");
    EXPECT_EQ(entries[3].path, "new.php");
    ASSERT_TRUE(forget("qvt-work-dir-8"));
    ASSERT_TRUE(forget("qvt-work-dir-1"));
    EXPECT_FALSE(fs::exists(dir.File("sub/folder/record.txt"))) << "an empty record is removed";
    ASSERT_TRUE(ReadKeptRecord(path, entries));
    EXPECT_TRUE(entries.empty());
}

// The lines of many threads at once: each whole, each thread's in its order, each on the disk
// when its wait returns.
TEST(KeptRecordFile, TheLinesOfManyThreadsShareTheirSyncsAndStayWhole)
{
    TempDir dir;
    const wxString path = wxString::FromUTF8(dir.File("record.txt"));
    auto file = std::make_shared<CKeptRecordFile>(path, "1.test");
    const int threads_count = 8;
    const int lines_count = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads_count; ++t)
        threads.emplace_back([&, t] {
            CKeptRecord record(file, "qvt-work-dir-1");
            for (int i = 0; i < lines_count; ++i) {
                const wxString item = wxString::Format("t%d/f%d.php", t, i);
                const bool ok = i % 3 == 0 ? record.AddKept(item, KeptAsideName(item, "qvt-work-dir-1"), i)
                                           : record.WaitOnDisk(record.AddItemAhead(item, false));
                if (!ok)
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(path, entries));
    std::map<int, int> next;  // each thread's next line
    int runs = 0;
    for (const CKeptRecordEntry& entry : entries) {
        if (entry.kind == KeptEntryKind::Run) {
            ++runs;
            EXPECT_EQ(entry.owner, "1.test");
            continue;
        }
        ASSERT_TRUE(entry.kind == KeptEntryKind::Kept || entry.kind == KeptEntryKind::File) << entry.line;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(entry.path.utf8_string().c_str(), "t%d/f%d.php", &t, &i), 2) << entry.path;
        EXPECT_EQ(i, next[t]++) << entry.path;
    }
    EXPECT_EQ(runs, 1) << "one section: one run line";
    for (int t = 0; t < threads_count; ++t)
        EXPECT_EQ(next[t], lines_count);
}

// A write that fails (the disk is full) is cut back to the last whole line, and fails the action
// it was for; the next line, with room again, cannot run into half of it.
TEST(KeptRecordFile, AFailedWriteIsCutBackToItsLastWholeLine)
{
    SmallDisk small("16k");
    ASSERT_TRUE(small.Mounted()) << small.Error();
    const std::string disk = small.Path();
    const wxString path = wxString::FromUTF8(disk + "/record.txt");
    WriteFileOrDie(disk + "/room", std::string(8192, 'r'));  // given back below
    CKeptRecord record(path, "qvt-work-dir-1");
    // Lines of 1,000 bytes until the disk is full.
    const wxString long_name = wxString('x', 990);
    int written = 0;
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        if (record.AddKept(long_name, "aside", i))
            ++written;
        else
            failed = true;
    }
    ASSERT_TRUE(failed) << "the disk never filled";
    EXPECT_NE(record.GetError().Find("No space left on device"), wxNOT_FOUND) << record.GetError();
    const std::string text = ReadFileOrEmpty(disk + "/record.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "half a line left";
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(path, entries));
    EXPECT_EQ(int(entries.size()), written + 1);  // the run line and each whole line
    // Room again: the next line is whole and follows the last whole one.
    fs::remove(disk + "/room");
    ASSERT_TRUE(record.AddKept("a.php", ".a.kept-qvt-work-dir-1.php", 3)) << record.GetError();
    ASSERT_TRUE(ReadKeptRecord(path, entries));
    ASSERT_EQ(int(entries.size()), written + 3);  // a run line again after the cut, and the line
    EXPECT_EQ(entries.back().path, "a.php");
    for (const CKeptRecordEntry& entry : entries)
        EXPECT_NE(entry.kind, KeptEntryKind::Other) << entry.line;
}

// A record that a live run holds is not another's: a second claim is refused with the holder's
// process id, and granted once the holder has ended.
TEST(KeptRecordFile, ARecordHeldByALiveRunIsNotClaimedAgain)
{
    TempDir dir;
    const wxString path = wxString::FromUTF8(dir.File("record.txt"));
    auto first = std::make_unique<CKeptRecordFile>(path, "1.first");
    EXPECT_EQ(first->Claim(), CKeptRecordFile::ClaimResult::Held);
    EXPECT_EQ(first->Claim(), CKeptRecordFile::ClaimResult::Held) << "its own claim again";
    CKeptRecordFile second(path, "1.second");
    long pid = -1;
    EXPECT_EQ(second.Claim(&pid), CKeptRecordFile::ClaimResult::Busy);
    EXPECT_EQ(pid, long(getpid()));
    CKeptRecord line(std::shared_ptr<CKeptRecordFile>(&second, [](CKeptRecordFile*) {}), "qvt-work-dir-2");
    EXPECT_FALSE(line.AddItem("a.php", false));
    EXPECT_NE(line.GetError().Find("is working on this target"), wxNOT_FOUND) << line.GetError();
    first.reset();
    EXPECT_EQ(second.Claim(&pid), CKeptRecordFile::ClaimResult::Held);
    EXPECT_TRUE(line.AddItem("a.php", false)) << line.GetError();
}

TEST(KeptRecordFile, OneRecordPerServerAndUserBesideTheStateRecords)
{
    CInstallTargetSettings a;
    a.remote = true;
    a.ftp_host = "ftp.example.com";
    a.ftp_user = "user";
    a.ftp_port = 21;
    a.ftp_dir = "www/";
    a.package_folder_name = "shop";
    const wxString path_a = KeptRecordPath(a, nullptr);
    EXPECT_TRUE(path_a.EndsWith(".txt")) << path_a;
    EXPECT_NE(path_a, LegacyKeptRecordPath(a, nullptr));
    EXPECT_TRUE(LegacyKeptRecordPath(a, nullptr).EndsWith(".kept-" + a.GetTargetId() + ".txt"));
    struct Case {
        const char* name;
        void (*change)(CInstallTargetSettings&);
        bool same;
    } cases[] = {
        {"another FTP folder", [](CInstallTargetSettings& t) { t.ftp_dir = "other/"; }, true},
        {"another package folder", [](CInstallTargetSettings& t) { t.package_folder_name = "blog"; }, true},
        {"another password", [](CInstallTargetSettings& t) { t.ftp_password = "other"; }, true},
        {"the host in capitals", [](CInstallTargetSettings& t) { t.ftp_host = "FTP.Example.COM"; }, true},
        {"another port", [](CInstallTargetSettings& t) { t.ftp_port = 2121; }, false},
        {"another user", [](CInstallTargetSettings& t) { t.ftp_user = "User"; }, false},
        {"another host", [](CInstallTargetSettings& t) { t.ftp_host = "ftp.example.org"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstallTargetSettings b = a;
        c.change(b);
        EXPECT_EQ(KeptRecordPath(b, nullptr) == path_a, c.same);
    }
    // A local target's record is its folder's, as the state records name it.
    CInstallTargetSettings local;
    local.local_dir = "/srv/www";
    local.package_folder_name = "shop";
    EXPECT_TRUE(KeptRecordPath(local, nullptr).EndsWith(".kept-" + local.GetTargetId() + ".txt"));
    EXPECT_TRUE(LegacyKeptRecordPath(local, nullptr).empty());
    // An older driver's record (its name leaves the port out) is taken over on the default port
    // only.
    EXPECT_TRUE(TakesOverLegacyRecord(a));
    CInstallTargetSettings staging = a;
    staging.ftp_port = 2121;
    EXPECT_FALSE(TakesOverLegacyRecord(staging));
    EXPECT_FALSE(TakesOverLegacyRecord(local));
}

// An upload that died after it had moved the user's files aside: in the middle of a file (a full
// disk, and the process ended before any roll-back), or after the last file. The next start's
// network check puts every file back with its bytes before it looks at the target, says so in the
// log, in a step and in the work state, and drops the record.
TEST_F(KeptRecordRun, TheNextCheckPutsBackWhatADeadUploadMovedAside)
{
    struct Case {
        const char* name;
        bool proftpd;
        bool die_in_the_middle;
        int connections;
    } cases[] = {
        {"test server, died in the middle of a file", false, true, 1},
        {"test server, died after the upload, five connections", false, false, 5},
        {"proftpd, died after the upload", true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.proftpd && !ProftpdServer::Installed())
            FAIL() << "proftpd is not installed";
        CaseServer server = StartWithUserFiles(c.proftpd);
        const int port = server.port;
        const std::string& home = server.home;
        NewRun(port, "qvt-work-dir-5", c.connections);
        Mark();
        if (c.die_in_the_middle) {
            server.test_server->SetRules({FtpRule::DiskFull("STOR", 5).Match("a.php").Times(1)});
            ASSERT_TRUE(UploadUntilMessageThenStop(kMessageUpload));
            ASSERT_EQ(ReadFileOrEmpty(home + "/sample-notes/lib/a.php"), "<?php") << "the part that arrived";
        } else {
            installer->StartUpload();
            ASSERT_TRUE(WaitForTasks());
            ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
        }
        const std::vector<std::string> kept = KeptBelow(home);
        ASSERT_EQ(kept.size(), c.die_in_the_middle ? 3u : 3u) << LogText();
        // Every file on the server under a kept-aside name is in the record.
        std::vector<CKeptRecordEntry> entries;
        ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
        std::set<std::string> recorded;
        for (const CKeptRecordEntry& entry : entries)
            if (entry.kind == KeptEntryKind::Kept)
                recorded.insert(entry.aside.utf8_string());
        for (const std::string& name : kept)
            EXPECT_TRUE(recorded.count(name)) << name;

        // The driver dies here: no roll-back. The next start for the same folder:
        NewRun(port, "qvt-work-dir-9", 3);
        Check();
        ExpectUserFilesBackIn(home);
        const std::vector<std::string> steps = LinesStartingWith("check-step");
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[0], "check-step 80");
        EXPECT_EQ(steps[1], "check-step 90") << "the put-back comes before anything else on the target";
        EXPECT_NE(LogText().find("Put back : sample-notes/index.php"), std::string::npos) << LogText();
        EXPECT_NE(LogText().find("Files put back: 3, left aside: 0"), std::string::npos) << LogText();
        EXPECT_EQ(installer->GetWorkState().kept_put_back, 3);
        EXPECT_TRUE(installer->GetWorkState().kept_left.empty());
        EXPECT_FALSE(fs::exists(RecordPath()));
        // A check after that finds nothing to put back.
        Check();
        EXPECT_TRUE(LinesStartingWith("check-step 90").empty());
        EndTestInstaller(installer);
    }
}

// A later start that reconfigures the installation goes to the configuration files without a
// network check: fetching them puts back first what a dead upload moved aside.
TEST_F(KeptRecordRun, AReconfigurationPutsBackBeforeItReadsTheFiles)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks());
    ASSERT_EQ(KeptOnServer(server).size(), 3u) << LogText();

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    installer->StartRetrieveConfigFiles();
    ASSERT_TRUE(WaitForTasks());
    ExpectUserFilesBack(server);
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 3);
    EXPECT_FALSE(fs::exists(RecordPath()));
}

// What cannot be put back stays where it is, both files of a name, and the record keeps it for a
// later start: a server that refuses the rename, and a file of the user's that is back at its
// name although the dead run never wrote there.
TEST_F(KeptRecordRun, WhatCannotBePutBackStaysAndARecordKeepsItForALaterStart)
{
    FtpServer server;
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks());
    ASSERT_EQ(KeptOnServer(server).size(), 3u) << LogText();
    const std::string record_path = RecordPath();
    EndTestInstaller(installer);  // the driver dies here
    // A run (of an older driver: the kept name of its time) that died after its rename left a
    // name that the user filled again meanwhile with a file larger than the run's own.
    {
        CKeptRecord record(wxString::FromUTF8(record_path), "qvt-work-dir-6");
        ASSERT_TRUE(record.AddKept("sample-notes/mine.txt", "sample-notes/.mine.txt.kept-qvt-work-dir-6", 5));
    }
    WriteFileOrDie(server.HomePath("sample-notes/.mine.txt.kept-qvt-work-dir-6"), "the user's older file");

    NewRun(server.Port(), "qvt-work-dir-9", 3);
    server.SetRules({FtpRule::Reply("RNFR", 550, "Rename refused.")});
    Check();
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 0);
    EXPECT_EQ(installer->GetWorkState().kept_left.size(), 4u);
    EXPECT_EQ(KeptOnServer(server).size(), 4u);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.index.kept-qvt-work-dir-5.php")),
              "the user's edited index");
    EXPECT_NE(LogText().find("Unable to put back sample-notes/index.php"), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("Not put back: sample-notes/mine.txt is there again"), std::string::npos) << LogText();
    ASSERT_TRUE(fs::exists(RecordPath()));

    // The server renames again: a later start puts back what it can; the file that came back
    // stays with its older copy beside it.
    server.SetRules({});
    NewRun(server.Port(), "qvt-work-dir-10", 3);
    Check();
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 3);
    EXPECT_EQ(installer->GetWorkState().kept_left.size(), 1u);
    for (const auto& [rel, data] : kUserFiles)
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath(rel)), data) << rel;
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/.mine.txt.kept-qvt-work-dir-6")), "the user's older file");
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    int kept = 0;
    for (const CKeptRecordEntry& entry : entries)
        kept += entry.kind == KeptEntryKind::Kept ? 1 : 0;
    EXPECT_EQ(kept, 1);
}

// The local extraction keeps a record too: the next check of the same folder puts back what an
// extraction that died had moved aside.
TEST_F(KeptRecordRun, TheNextCheckPutsBackWhatADeadExtractionMovedAside)
{
    const std::string www = dir.File("www");
    PutLocalUserFiles();
    NewLocalRun("qvt-work-dir-5");
    ASSERT_TRUE(Extract()) << LogText();
    ASSERT_EQ(ReadFileOrEmpty(www + "/sample-notes/index.php"), "<?php echo 'new';");
    ASSERT_EQ(ReadFileOrEmpty(www + "/sample-notes/.index.kept-qvt-work-dir-5.php"), "the user's edited index");
    ASSERT_TRUE(fs::exists(RecordPath()));

    // The driver dies here: no roll-back.
    NewLocalRun("qvt-work-dir-9");
    Check();
    for (const auto& [rel, data] : kUserFiles)
        EXPECT_EQ(ReadFileOrEmpty(www + "/" + rel), data) << rel;
    for (const auto& [rel, item] : ReadTree(www))
        EXPECT_FALSE(IsKeptAsideName(wxString::FromUTF8(rel).AfterLast('/'))) << rel;
    EXPECT_EQ(LinesStartingWith("check-step 90").size(), 1u);
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 3);
    // Nothing of the dead run is left in the record: only the new run's own work folder and
    // helper scripts, which its check made after the put-back.
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    for (const CKeptRecordEntry& entry : entries) {
        if (entry.kind == KeptEntryKind::Run)
            EXPECT_EQ(entry.path, "qvt-work-dir-9");
        else
            EXPECT_TRUE(entry.kind == KeptEntryKind::TempFile || entry.kind == KeptEntryKind::TempFolder)
                << FormatKeptLine(entry);
    }
}

// A dead upload on a server that refuses renames had copied the user's files to this computer
// before it wrote over them: the record names each copy, and the next start uploads the copies
// back and deletes them. A copy that cannot go back (its name holds a file the run did not write)
// stays, with its line.
TEST_F(KeptRecordRun, TheNextCheckUploadsBackTheCopiesOfADeadUploadOnAServerWithoutRenames)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    ProftpdServer::Options options;
    options.deny_renames = true;
    ProftpdServer server(options);
    PutUserFiles(server);
    NewRun(server.Port(), "qvt-work-dir-5", 3);
    CServerCaps caps = installer->GetServerCaps();
    caps.rename_ok = true;  // as the test found it; the refusal comes per file
    installer->SetServerCaps(caps);
    installer->StartUpload();
    ASSERT_TRUE(WaitForTasks());
    ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
    ASSERT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
    const std::string copies = LocalCopyFolderFor(wxString::FromUTF8(RecordPath())).utf8_string();
    std::vector<CKeptRecordEntry> entries;
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    std::map<std::string, std::string> copied;  // server path -> local copy
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Copy)
            copied[entry.path.utf8_string()] = entry.aside.utf8_string();
    ASSERT_EQ(copied.size(), 3u) << LogText();
    EXPECT_EQ(ReadFileOrEmpty(copied["sample-notes/index.php"]), "the user's edited index");
    EXPECT_EQ(copied["sample-notes/index.php"].rfind(copies + "/", 0), 0u) << copied["sample-notes/index.php"];
    // A run that died after its line and its copy but before it wrote over the file: the name
    // holds the user's file, larger than what that run was about to write, which stays; so does
    // the older copy.
    const std::string older = copies + "/copy-older1";
    WriteFileOrDie(older, "the user's older file");
    const std::string record_path = RecordPath();
    EndTestInstaller(installer);  // the driver dies here
    {
        CKeptRecord record(wxString::FromUTF8(record_path), "qvt-work-dir-6");
        ASSERT_TRUE(record.AddCopy("sample-notes/mine.txt", wxString::FromUTF8(older), 5));
    }

    // The driver dies here: no roll-back. The next start for the same folder:
    NewRun(server.Port(), "qvt-work-dir-9", 3);
    Check();
    ExpectUserFilesBack(server);
    EXPECT_NE(LogText().find("Put back : sample-notes/index.php"), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("Not put back: sample-notes/mine.txt is there again"), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("Files put back: 3, left aside: 1"), std::string::npos) << LogText();
    EXPECT_EQ(installer->GetWorkState().kept_put_back, 3);
    EXPECT_EQ(installer->GetWorkState().kept_left.size(), 1u);
    for (const auto& [server_path, copy] : copied)
        EXPECT_FALSE(fs::exists(copy)) << "the copies that went back are deleted: " << copy;
    EXPECT_EQ(ReadFileOrEmpty(older), "the user's older file");
    ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
    int copy_lines = 0;
    for (const CKeptRecordEntry& entry : entries)
        if (entry.kind == KeptEntryKind::Copy) {
            ++copy_lines;
            EXPECT_EQ(entry.path, "sample-notes/mine.txt");
        }
    EXPECT_EQ(copy_lines, 1);
    fs::remove_all(older);
}

// A run that died after its network check (and its upload) left its work folder and helper
// scripts on the server: the next start removes them after the put-back, and only them: the
// package files of the dead run stay (the new run installs over them), and a temporary item
// that the record does not place in its run's own work folder is left alone, as is one of a run
// whose stamp is no work folder's name. Work folders of both forms of the name are known.
TEST_F(KeptRecordRun, TheNextCheckRemovesTheWorkFolderAndHelpersOfADeadRun)
{
    for (const std::string dead_work : {std::string("qvt-work-dir-5"), NewWorkFolderName(1700000005).utf8_string()}) {
        SCOPED_TRACE(dead_work);
        FtpServer server;
        NewRun(server.Port(), dead_work, 3);
        // The helper scripts of the package (the installer reads its configuration when it starts).
        config.helper_script = {"qvt-helper.php",
                                ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-helper.php"))};
        config.untar_helper = {"qvt-untar.php",
                               ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-untar.php"))};
        ASSERT_FALSE(config.helper_script.content.empty());
        Check();
        ASSERT_TRUE(fs::exists(server.HomePath("sample-notes/" + dead_work + "/qvt-helper.php"))) << LogText();
        ASSERT_TRUE(fs::exists(server.HomePath("sample-notes/" + dead_work + "/qvt-untar.php"))) << LogText();
        ASSERT_TRUE(fs::exists(server.HomePath("sample-notes/" + dead_work + "/qvt-secret.php"))) << LogText();
        installer->SetTargetClash(true);
        installer->StartUpload();
        ASSERT_TRUE(WaitForTasks());
        ASSERT_EQ(LinesStartingWith("state 1").size(), 1u) << LogText();
        // The driver dies here: no tidy-up, no roll-back.
        const std::string record_path = RecordPath();
        EndTestInstaller(installer);
        // An item of another run's record that is not in that run's work folder, and one in the
        // "work folder" of a run whose stamp is no work folder's name.
        WriteFileOrDie(server.HomePath("sample-notes/other.php"), "the user's other file");
        {
            CKeptRecord record(wxString::FromUTF8(record_path), "qvt-work-dir-6");
            ASSERT_TRUE(record.AddTemporary("sample-notes/other.php", false));
        }
        {
            CKeptRecord no_run(wxString::FromUTF8(record_path), "lib");
            ASSERT_TRUE(no_run.AddTemporary("sample-notes/lib/deep", true));
        }

        // The next start for the same folder:
        NewRun(server.Port(), "qvt-work-dir-9", 3);
        Check();
        for (const auto& [rel, item] : ReadTree(server.Home()))
            EXPECT_EQ(rel.find(dead_work), std::string::npos) << rel;
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/index.php")), "<?php echo 'new';");
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/other.php")), "the user's other file");
        EXPECT_EQ(ReadFileOrEmpty(server.HomePath("sample-notes/lib/deep/b.txt")), "b");
        EXPECT_NE(LogText().find("Removed what an earlier run left: sample-notes/" + dead_work + "/qvt-helper.php"),
                  std::string::npos)
            << LogText();
        EXPECT_NE(LogText().find("Removed what an earlier run left: sample-notes/" + dead_work + "\n"),
                  std::string::npos)
            << LogText();
        // The lines that do not hold up stay in the record, and the log names them.
        for (const char* line : {"temp-file sample-notes/other.php", "temp-folder sample-notes/lib/deep"})
            EXPECT_NE(LogText().find(std::string("Not trusted, left in the record of an earlier run: ") + line +
                                     " (a temporary item outside its run's work folder)"),
                      std::string::npos)
                << line << "\n"
                << LogText();
        std::vector<CKeptRecordEntry> entries;
        ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
        ASSERT_EQ(entries.size(), 4u) << ReadFileOrEmpty(RecordPath());
        EXPECT_EQ(entries[0].path, "qvt-work-dir-6");
        EXPECT_EQ(entries[1].kind, KeptEntryKind::TempFile);
        EXPECT_EQ(entries[1].path, "sample-notes/other.php");
        EXPECT_EQ(entries[2].path, "lib");
        EXPECT_EQ(entries[3].path, "sample-notes/lib/deep");
        EndTestInstaller(installer);
        fs::remove(RecordPath());  // the next case's target has the same record
    }
}

// A run that ends as it should leaves no record: the roll-back put every file back, or the
// tidy-up of the finished installation deleted what was kept aside.
TEST_F(KeptRecordRun, ARollBackOrATidyUpDropsTheRunsRecord)
{
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "tidy-up" : "roll-back");
        FtpServer server;
        PutUserFiles(server);
        NewRun(server.Port(), "qvt-work-dir-5", 3);
        installer->StartUpload();
        ASSERT_TRUE(WaitForTasks());
        ASSERT_TRUE(fs::exists(RecordPath()));
        if (finished) {
            CStepFlags flags = installer->GetStepFlags();
            flags.package_uploaded = true;
            installer->SetStepFlags(flags);
            installer->StartTidy();
            ASSERT_TRUE(WaitForTasks());
        } else {
            EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
            for (const auto& [rel, data] : kUserFiles)
                EXPECT_EQ(ReadFileOrEmpty(server.HomePath(rel)), data) << rel;
        }
        EXPECT_FALSE(fs::exists(RecordPath())) << LogText();
        EndTestInstaller(installer);
    }
}

// The same on a server that refuses renames, after a check that made the work folder and the
// helper scripts: the roll-back (which uploads the copies back) or the tidy-up (which deletes
// them) removes the run's items and drops its lines, copies and temporary items alike.
TEST_F(KeptRecordRun, ARollBackOrATidyUpDropsTheCopiesAndTemporaryItemsOfTheRecord)
{
    ASSERT_TRUE(ProftpdServer::Installed());
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "tidy-up" : "roll-back");
        ProftpdServer::Options options;
        options.deny_renames = true;
        ProftpdServer server(options);
        PutUserFiles(server);
        NewRun(server.Port(), "qvt-work-dir-5", 3);
        config.helper_script = {"qvt-helper.php",
                                ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-helper.php"))};
        config.untar_helper = {"qvt-untar.php",
                               ReadFileOrEmpty(SourcePath("res/sample-package/scripts/qvt-untar.php"))};
        CWorkState state = installer->GetWorkState();
        state.clash_accepted = true;
        installer->SetWorkState(state);
        Check();
        ASSERT_TRUE(fs::exists(server.HomePath("sample-notes/qvt-work-dir-5/qvt-helper.php"))) << LogText();
        installer->SetTargetClash(true);
        installer->StartUpload();
        ASSERT_TRUE(WaitForTasks());
        std::vector<CKeptRecordEntry> entries;
        ASSERT_TRUE(ReadKeptRecord(wxString::FromUTF8(RecordPath()), entries));
        std::set<KeptEntryKind> kinds;
        for (const CKeptRecordEntry& entry : entries)
            kinds.insert(entry.kind);
        ASSERT_TRUE(kinds.count(KeptEntryKind::Copy)) << LogText();
        ASSERT_TRUE(kinds.count(KeptEntryKind::TempFile));
        ASSERT_TRUE(kinds.count(KeptEntryKind::TempFolder));
        if (finished) {
            CStepFlags flags = installer->GetStepFlags();
            flags.package_uploaded = true;
            installer->SetStepFlags(flags);
            installer->StartTidy();
            ASSERT_TRUE(WaitForTasks());
        } else {
            EXPECT_EQ(Rollback(), "rollback-done 1") << LogText();
            for (const auto& [rel, data] : kUserFiles)
                EXPECT_EQ(ReadFileOrEmpty(server.HomePath(rel)), data) << rel;
        }
        EXPECT_FALSE(fs::exists(server.HomePath("sample-notes/qvt-work-dir-5"))) << LogText();
        EXPECT_FALSE(fs::exists(LocalCopyFolderFor(wxString::FromUTF8(RecordPath())).utf8_string()));
        EXPECT_FALSE(fs::exists(RecordPath())) << ReadFileOrEmpty(RecordPath());
        EndTestInstaller(installer);
    }
}

}  // namespace
