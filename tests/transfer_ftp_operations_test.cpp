// Each FTP operation of the transfer session against a real server: its success, its failure
// codes as this libcurl reports them, and the exact command it sends.
#include <atomic>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ftp_server.h"
#include "tests/support/memory_source.h"
#include "transfer/transfer_session.h"

namespace {

struct OperationCase {
    const char* name;
    const char* user;  // "user" may do everything, "reader" may only list and read
    std::function<int(CTransferSession&, const std::string& base)> run;
    int expected;
    const char* command; // a command line the server must have received, or nullptr
};

std::string Base(const FtpServer& server, const std::string& user)
{
    return server.Url("/", user, user == "user" ? "secret" : "pw");
}

const OperationCase kCases[] = {
    {"GetURL_file", "user", [](CTransferSession& s, const std::string& b) {
         std::string out;
         int r = s.GetURL((b + "file.txt").c_str(), out, true);
         EXPECT_EQ(out, "hello\n");
         return r;
     }, 0, "RETR file.txt"},
    {"GetURL_missing_file", "user", [](CTransferSession& s, const std::string& b) {
         std::string out = "untouched";
         int r = s.GetURL((b + "missing.txt").c_str(), out, true);
         EXPECT_EQ(out, "untouched");
         return r;
     }, 78, nullptr},
    {"GetURLWithProgress_file", "user", [](CTransferSession& s, const std::string& b) {
         std::string out;
         int r = s.GetURLWithProgress((b + "dir/inner.txt").c_str(), nullptr, out, false);
         EXPECT_EQ(out, "inner");
         return r;
     }, 0, "CWD dir"},
    {"FTPList_folder", "user", [](CTransferSession& s, const std::string& b) {
         std::string out;
         int r = s.FTPList(b.c_str(), out, 10, false);
         EXPECT_NE(out.find("file.txt"), std::string::npos);
         return r;
     }, 0, "LIST"},
    {"FTPList_missing_folder", "user", [](CTransferSession& s, const std::string& b) {
         std::string out;
         return s.FTPList((b + "nothere/").c_str(), out, -1, false);
     }, 9, "CWD nothere"},
    {"PutData_new_file", "user", [](CTransferSession& s, const std::string& b) {
         return s.PutData((b + "new.txt").c_str(), "abc", 3, true, false);
     }, 0, "STOR new.txt"},
    {"PutData_denied", "reader", [](CTransferSession& s, const std::string& b) {
         return s.PutData((b + "new.txt").c_str(), "abc", 3, true, false);
     }, 25, "STOR new.txt"},
    {"PutFile_new_file", "user", [](CTransferSession& s, const std::string& b) {
         MemorySource source("file body");
         return s.PutFile((b + "dir/put.txt").c_str(), &source, nullptr, 9, false);
     }, 0, "STOR put.txt"},
    {"PutFile_denied", "reader", [](CTransferSession& s, const std::string& b) {
         MemorySource source("file body");
         return s.PutFile((b + "put.txt").c_str(), &source, nullptr, -1, false);
     }, 25, nullptr},
    {"FTPChDir_folder", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPChDir(b.c_str(), "dir", false);
     }, 0, "CWD dir"},
    {"FTPChDir_missing", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPChDir(b.c_str(), "nothere", false);
     }, 9, "CWD nothere"},
    {"FTPMkDir_new", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPMkDir(b.c_str(), "made", false);
     }, 0, "MKD made/"},
    {"FTPMkDir_existing", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPMkDir(b.c_str(), "dir", false);
     }, 21, "MKD dir/"},
    {"FTPMkDir_denied", "reader", [](CTransferSession& s, const std::string& b) {
         return s.FTPMkDir(b.c_str(), "made", false);
     }, 21, "MKD made/"},
    {"FTPRmDir_nested_adds_slash", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPRmDir(b.c_str(), "dir/empty", false);
     }, 0, "RMD dir/empty/"},
    {"FTPRmDir_keeps_slash", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPRmDir(b.c_str(), "dir/empty/", false);
     }, 0, "RMD dir/empty/"},
    {"FTPRmDir_missing", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPRmDir(b.c_str(), "nothere", false);
     }, 21, "RMD nothere/"},
    {"FTPDelete_file", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPDelete(b.c_str(), "dir/b.php", false);
     }, 0, "DELE dir/b.php"},
    {"FTPDelete_missing", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPDelete(b.c_str(), "nothere.php", false);
     }, 21, "DELE nothere.php"},
    {"FTPDelete_denied", "reader", [](CTransferSession& s, const std::string& b) {
         return s.FTPDelete(b.c_str(), "file.txt", false);
     }, 21, "DELE file.txt"},
    {"FTPSendCommands_in_order", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPSendCommands((b + "dir/").c_str(), {"MKD x", "RMD x"}, false);
     }, 0, "RMD x"},
    {"FTPSendCommands_unknown_command", "user", [](CTransferSession& s, const std::string& b) {
         return s.FTPSendCommands(b.c_str(), {"BOGUS"}, false);
     }, 21, "BOGUS"},
    {"login_refused", "user", [](CTransferSession& s, const std::string& b) {
         std::string out;
         std::string wrong = b;
         wrong.replace(wrong.find(":secret@"), 8, ":wrong@");
         return s.GetURL((wrong + "file.txt").c_str(), out, true);
     }, 67, nullptr},
};

class FtpOperation : public testing::TestWithParam<OperationCase> {};

TEST_P(FtpOperation, ResultAndCommand)
{
    GlobalTransferInit();
    FtpServer::Options options;
    options.users = {FtpUser{"user", "secret"}, FtpUser{"reader", "pw", "elr"}};
    FtpServer server(options);
    std::filesystem::create_directories(server.HomePath("dir/empty"));
    WriteFileOrDie(server.HomePath("file.txt"), "hello\n");
    WriteFileOrDie(server.HomePath("dir/inner.txt"), "inner");
    WriteFileOrDie(server.HomePath("dir/b.php"), "<?php");

    const OperationCase& c = GetParam();
    CTransferSession session;
    int r = c.run(session, Base(server, c.user));
    EXPECT_EQ(r, c.expected) << session.GetErrorText();
    EXPECT_EQ(session.GetResult(), c.expected);
    if (c.command) {
        EXPECT_TRUE(server.HasCommand(c.command)) << c.command;
    }
    // Every failure here is final: one login only.
    EXPECT_EQ(server.CountCommands("USER"), 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, FtpOperation, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OperationCase>& info) { return info.param.name; });

TEST(FtpOperations, FilesLandWhereAsked)
{
    GlobalTransferInit();
    FtpServer server;
    std::filesystem::create_directories(server.HomePath("dir"));
    CTransferSession session;
    MemorySource source("file body");
    ASSERT_EQ(session.PutFile(server.Url("/dir/put.txt").c_str(), &source, nullptr, 9, false), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("dir/put.txt")), "file body");
    ASSERT_EQ(session.PutData(server.Url("/new.txt").c_str(), "abc", 3, false, false), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("new.txt")), "abc");
    ASSERT_EQ(session.FTPMkDir(server.Url("/").c_str(), "dir/sub", false), 0);
    EXPECT_TRUE(std::filesystem::is_directory(server.HomePath("dir/sub")));
    ASSERT_EQ(session.FTPRmDir(server.Url("/").c_str(), "dir/sub/", false), 0);
    EXPECT_FALSE(std::filesystem::exists(server.HomePath("dir/sub")));
    ASSERT_EQ(session.FTPDelete(server.Url("/").c_str(), "new.txt", false), 0);
    EXPECT_FALSE(std::filesystem::exists(server.HomePath("new.txt")));
}

// What a failed folder change or command says about the folder: only the server's own permanent
// refusal counts; a server that went away (421, or nothing listening) tells nothing.
TEST(FtpOperations, OnlyARefusalByTheServerSaysAFolderIsMissingOrACommandDidNothing)
{
    GlobalTransferInit();
    struct Case {
        const char* name;
        std::vector<FtpRule> rules;
        bool stopped;        // the server is down
        const char* folder;  // changed into, then made
        bool chdir_refused;
        bool mkdir_refused;
    } cases[] = {
        {"missing folder", {}, false, "new", true, false},
        {"folder that is there", {}, false, "there", false, true},  // entered: nothing refused
        {"server going away",
         {FtpRule::Reply("CWD", 421, "Closing."), FtpRule::Reply("MKD", 421, "Closing.")},
         false,
         "new",
         false,
         false},
        {"server down", {}, true, "new", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        std::filesystem::create_directories(server.HomePath("there"));
        server.SetRules(c.rules);
        const std::string url = server.Url("/");
        if (c.stopped)
            server.Stop();
        for (const bool kept : {false, true}) {
            SCOPED_TRACE(kept ? "kept handle" : "own handle");
            CTransferSession session;
            if (kept) {
                ASSERT_TRUE(session.CreateHandle());
            }
            const bool there = std::string(c.folder) == "there" && !c.stopped && c.rules.empty();
            EXPECT_EQ(session.FTPChDir(url.c_str(), c.folder, kept) == 0, there);
            EXPECT_EQ(session.FTPChDirRefused(), c.chdir_refused);
            if (!c.mkdir_refused && !c.stopped && c.rules.empty()) {
                EXPECT_EQ(session.FTPMkDir(url.c_str(), c.folder, kept), 0);
                EXPECT_FALSE(session.FTPCommandRefused());
                std::filesystem::remove(server.HomePath(c.folder));
            } else {
                EXPECT_NE(session.FTPMkDir(url.c_str(), c.folder, kept), 0);
                EXPECT_EQ(session.FTPCommandRefused(), c.mkdir_refused);
            }
            if (kept)
                session.DestroyHandle();
        }
    }
}

// Whether an MKD may have made its folder: only when it went out and was not refused, that is
// when the server answered it with success or not at all. A 4xx reply says as much as a 5xx one
// (the command was not carried out), and an MKD that never went out made nothing, however the
// operation failed before it. A try that sent MKD and lost the answer keeps the folder a
// possible one of its own, even when the next try hears "already exists".
TEST(FtpOperations, OnlyAnMKDThatWentOutAndWasNotRefusedMayHaveMadeItsFolder)
{
    GlobalTransferInit();
    // What happens before the MKD, besides the rules.
    enum class Before {
        Nothing,
        ServerDown,
        WrongPassword,
        AddressFolderMissing,  // the operation's address names a folder that is not there
        Stopped,               // the owner stopped the session
        ShortReplyBound,       // one second
        RefusedFolderChange,   // a change into the folder that the server refuses
    };
    // Made, its reply lost; the next try on a new connection hears that it is there.
    const std::vector<FtpRule> reply_lost = {FtpRule::LoseReply("MKD").Times(1)};
    // The server ends the session after refusing the change into the folder, and the new
    // connection that MKD needs is not let in.
    const std::vector<FtpRule> closed_then_login_refused = {
        FtpRule::ReplyAndClose("CWD", 550, "No such folder.").Match("new"), FtpRule::Reply("PASS", 530).Skip(1)};
    struct Case {
        const char* name;
        std::vector<FtpRule> rules;
        bool there;  // the folder is on the server before
        Before before;
        bool sent;  // MKD reached the server
        bool may_have_acted;
        bool refused;  // FTPCommandRefused: a permanent refusal on the first try
    } cases[] = {
        {"made", {}, false, Before::Nothing, true, true, false},
        {"550 already there", {}, true, Before::Nothing, true, false, true},
        {"550 by rule", {FtpRule::Reply("MKD", 550, "Permission denied.")}, false, Before::Nothing, true, false, true},
        {"450", {FtpRule::Reply("MKD", 450, "Busy, try later.")}, true, Before::Nothing, true, false, false},
        {"452", {FtpRule::Reply("MKD", 452, "Insufficient storage.")}, true, Before::Nothing, true, false, false},
        {"421 on every try", {FtpRule::Reply("MKD", 421, "Closing.")}, false, Before::Nothing, true, false, false},
        {"reply lost, then already there", reply_lost, false, Before::Nothing, true, true, false},
        {"no reply on any try", {FtpRule::Drop("MKD")}, false, Before::Nothing, true, true, false},
        {"reply bound ran out", {FtpRule::Delay("MKD", 5)}, false, Before::ShortReplyBound, true, true, false},
        {"server down", {}, false, Before::ServerDown, false, false, false},
        {"login refused", {}, false, Before::WrongPassword, false, false, false},
        {"folder of the address missing", {}, false, Before::AddressFolderMissing, false, false, false},
        {"stopped before", {}, false, Before::Stopped, false, false, false},
        {"closed after the folder change, login refused", closed_then_login_refused, false, Before::RefusedFolderChange,
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool kept : {false, true}) {
            SCOPED_TRACE(kept ? "kept handle" : "own handle");
            FtpServer server;
            if (c.there)
                std::filesystem::create_directories(server.HomePath("new"));
            server.SetRules(c.rules);
            const std::string url = server.Url(c.before == Before::AddressFolderMissing ? "/nothere/" : "/", "user",
                                               c.before == Before::WrongPassword ? "wrong" : "secret");
            if (c.before == Before::ServerDown)
                server.Stop();
            CTransferSession session;
            const std::atomic<bool> stop_now{c.before == Before::Stopped};
            session.abort_flag = &stop_now;
            if (c.before == Before::ShortReplyBound)
                session.response_timeout = 1;
            if (kept) {
                ASSERT_TRUE(session.CreateHandle());
            }
            if (c.before == Before::RefusedFolderChange) {
                ASSERT_NE(session.FTPChDir(url.c_str(), "new", kept), 0);
                ASSERT_TRUE(session.FTPChDirRefused());
            }
            const int rc = session.FTPMkDir(url.c_str(), "new", kept);
            EXPECT_EQ(rc == 0, std::string(c.name) == "made") << rc;
            EXPECT_EQ(session.FTPCommandMayHaveActed(), c.may_have_acted) << rc << " " << session.GetLastFTPResponse();
            EXPECT_EQ(session.FTPCommandRefused(), c.refused) << rc;
            if (c.before != Before::ServerDown) {
                EXPECT_EQ(server.CountCommands("MKD") != 0, c.sent);
            }
            // Whatever came of it, a later operation of the session answers for itself.
            if (c.before == Before::Nothing && c.rules.empty()) {
                EXPECT_NE(session.FTPRmDir(server.Url("/").c_str(), "nothere", kept), 0);
                EXPECT_FALSE(session.FTPCommandMayHaveActed());
            }
            if (kept)
                session.DestroyHandle();
        }
    }
}

TEST(FtpOperations, BinaryDownloadKeepsEveryByte)
{
    GlobalTransferInit();
    FtpServer server;
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += char(i * 7 % 256);
    WriteFileOrDie(server.HomePath("blob.bin"), bytes);
    CTransferSession session;
    std::string out;
    ASSERT_EQ(session.GetURL(server.Url("/blob.bin").c_str(), out, false), 0);
    EXPECT_EQ(out, bytes);
    ASSERT_EQ(session.PutData(server.Url("/copy.bin").c_str(), bytes.data(), int(bytes.size()), false, false), 0);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("copy.bin")), bytes);
}

TEST(FtpOperations, RefusedConnectionIsFinal)
{
    GlobalTransferInit();
    int port;
    {
        FtpServer server;
        port = server.Port();
    } // stopped: nothing listens there now
    CTransferSession session;
    std::string out;
    std::string url = "ftp://user:secret@127.0.0.1:" + std::to_string(port) + "/x";
    EXPECT_EQ(session.GetURL(url.c_str(), out, true), 7);
    EXPECT_EQ(TransferErrorText(7), "Unable to connect to the FTP server.");
}

TEST(FtpOperations, SetPermissionChangesTheMode)
{
    GlobalTransferInit();
    FtpServer server;
    WriteFileOrDie(server.HomePath("a.php"), "x");
    bool old = QuoteChmodPath;
    QuoteChmodPath = false;
    CTransferSession session;
    EXPECT_EQ(session.FTPSetPermission(server.Url("/").c_str(), "a.php", "604", false), 0);
    QuoteChmodPath = old;
    struct stat st {};
    ASSERT_EQ(stat(server.HomePath("a.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_TRUE(server.HasCommand("SITE chmod 604 a.php"));
}

} // namespace
