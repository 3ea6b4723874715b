// The folder browser's FTP threads against the real test server: listing, links, odd names,
// refusals, the passive-to-active fallback, making folders, stopping and starting again. Needs no
// display (the threads report through a plain receiver), so it runs under ThreadSanitizer too.
// ctest-labels: tsan
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/ftp_browser_pool.h"
#include "engine/installer_log.h"
#include "tests/support/ftp_server.h"
#include "tests/support/scripted_tasks.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

FTPBrowserItem Item(uintptr_t n)
{
    return reinterpret_cast<FTPBrowserItem>(n);
}

// Records what the threads report; every wait has a bound.
class Recorder : public CFTPBrowserReceiver {
public:
    struct Listing {
        int thread;
        std::vector<std::string> names;  // "name" for folders, "name@" for links
        FTPBrowserItem item;
    };
    struct Connection {
        int thread;
        bool connected;
        std::string message;
    };
    struct Folder {
        int thread;
        std::string name;
        FTPBrowserItem item;
    };
    struct Error {
        int thread;
        std::string message;
        int code;
        bool show;
        int type;
        FTPBrowserItem item;
    };

    void OnBrowserListing(int thread, const FTPListEntries& entries, FTPBrowserItem item) override
    {
        Listing listing{thread, {}, item};
        for (const FTPListEntry& e : entries)
            listing.names.push_back(e.name.utf8_string() + (e.kind == FTPListEntry::kKindLink ? "@" : ""));
        Add([&] { listings.push_back(listing); });
    }
    void OnBrowserConnection(int thread, bool connected, const wxString& message) override
    {
        Add([&] { connections.push_back({thread, connected, message.utf8_string()}); });
    }
    void OnBrowserFolderCreated(int thread, const wxString& name, FTPBrowserItem item) override
    {
        Add([&] { folders.push_back({thread, name.utf8_string(), item}); });
    }
    void OnBrowserError(int thread, const wxString& message, int code, bool show, int type,
                        FTPBrowserItem item) override
    {
        Add([&] { errors.push_back({thread, message.utf8_string(), code, show, type, item}); });
    }

    // Checks done (under the lock) whenever a report comes and every 20 ms, for conditions
    // that do not depend on reports alone.
    bool WaitFor(const std::function<bool()>& done, double seconds = 20)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::unique_lock<std::mutex> guard(lock);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            changed.wait_for(guard, std::chrono::milliseconds(20));
        }
        return true;
    }
    bool MainConnected(double seconds = 20)
    {
        bool ok = false;
        WaitFor([&] {
            for (const Connection& c : connections)
                if (c.thread == -1) {
                    ok = c.connected;
                    return true;
                }
            return false;
        }, seconds);
        return ok;
    }
    const Listing* ListingOf(FTPBrowserItem item)
    {
        for (const Listing& l : listings)
            if (l.item == item)
                return &l;
        return nullptr;
    }
    template <class T> T Copy(const T& field)
    {
        std::lock_guard<std::mutex> guard(lock);
        return field;
    }

    std::mutex lock;
    std::vector<Listing> listings;
    std::vector<Connection> connections;
    std::vector<Folder> folders;
    std::vector<Error> errors;

private:
    void Add(const std::function<void()>& add)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            add();
        }
        changed.notify_all();
    }
    std::condition_variable changed;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class BrowserPool : public testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        SetFTPActiveMode(false);
        ASSERT_TRUE(log.Open(log_dir.File("QuorbixInstallerLog_1.txt")));
    }
    void TearDown() override { SetFTPActiveMode(false); }

    std::unique_ptr<CFTPBrowserPool> MakePool(FtpServer& server, const std::string& password = "secret")
    {
        return std::make_unique<CFTPBrowserPool>(&recorder, &log, "127.0.0.1", "user", wxString::FromUTF8(password),
                                                 server.Port());
    }
    // Connects the main thread and starts the workers; true when all five connected.
    bool Connect(CFTPBrowserPool& pool)
    {
        pool.CreateThreads();
        pool.StartMainThread();
        if (!recorder.MainConnected())
            return false;
        pool.StartWorkers();
        return recorder.WaitFor([&] { return recorder.connections.size() == 5; });
    }
    std::string LogText()
    {
        std::string all;
        log.ReadAll(all);
        return all;
    }
    void MakeFolder(FtpServer& server, const std::string& relative)
    {
        ASSERT_EQ(0, mkdir(server.HomePath(relative).c_str(), 0755)) << relative;
    }

    Recorder recorder;
    TempDir log_dir;
    CInstallerLog log;
};

TEST(BrowserFolderNames, WhatCanBeMadeAsAFolder)
{
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"htdocs", true},       {"a b", true},      {"x#y%41", true},  {"fichier-\xC3\xA9t\xC3\xA9", true},
        {"", false},            {".", false},       {"..", false},     {"a/b", false},
        {"/", false},           {"a\tb", false},    {"a\rb", false},   {"a\nb", false},
        {"a\x7f", false},       {"...", true},      {" lead", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, IsValidFTPFolderName(wxString::FromUTF8(c.name))) << "[" << c.name << "]";
}

TEST(BrowserFolderNames, AddressesEncodeEverySegment)
{
    ExpectLibraryStarted();
    CFTPBrowserPool pool(nullptr, nullptr, "ftp.example.com", "me@home", "p:ss/w#rd", 2121);
    CFTPBrowserNotifier notifier(nullptr, 0);
    CFTPBrowserThread thread(&notifier, &pool, "ftp.example.com", "me@home", "p:ss/w#rd", 2121, 0);
    struct Case {
        const char* path;
        const char* url;
    } cases[] = {
        {"/", "ftp://me%40home:p%3Ass%2Fw%23rd@ftp.example.com:2121/"},
        {"/a b/x#y", "ftp://me%40home:p%3Ass%2Fw%23rd@ftp.example.com:2121/a%20b/x%23y"},
        {"/p%41/q?r", "ftp://me%40home:p%3Ass%2Fw%23rd@ftp.example.com:2121/p%2541/q%3Fr"},
        {"/my site/50%/a+b/", "ftp://me%40home:p%3Ass%2Fw%23rd@ftp.example.com:2121/my%20site/50%25/a%2Bb/"},
        {"/\xC3\xA9 \xC3\xBC", "ftp://me%40home:p%3Ass%2Fw%23rd@ftp.example.com:2121/%C3%A9%20%C3%BC"},
    };
    for (const Case& c : cases) {
        std::string url;
        EXPECT_TRUE(thread.BuildURL(wxString::FromUTF8(c.path), url));
        EXPECT_EQ(c.url, url);
    }
    std::string url = "x";
    EXPECT_FALSE(thread.BuildURL("/a\r\nDELE b", url));
    EXPECT_TRUE(url.empty());
}

TEST(BrowserQueue, FrontRequestsGoBeforeEarlierBackRequests)
{
    CFTPBrowserPool pool(nullptr, nullptr, "127.0.0.1", "user", "secret", 21);
    pool.RequestListing("/a", Item(1), false);
    pool.RequestListing("/b", Item(2), false);
    pool.RequestListing("/c", Item(3), true);
    pool.RequestMakeFolder("/d", "n", Item(4), true);
    std::vector<std::string> order;
    CFTPBrowserRequest request;
    while (pool.QueuedRequests() > 0 && pool.TakeRequest(request))
        order.push_back(request.path.utf8_string());
    EXPECT_EQ((std::vector<std::string>{"/d", "/c", "/a", "/b"}), order);
    EXPECT_EQ(kBrowserListFolder, request.type);
}

TEST_F(BrowserPool, ListsFoldersAndUsableLinksWithOddNames)
{
    FtpServer server;
    for (const char* name : {"htdocs", "a b", "x#y", "p%41", "htdocs/inner"})
        MakeFolder(server, name);
    WriteFileOrDie(server.HomePath("readme.txt"), "hello");
    WriteFileOrDie(server.HomePath("x#y/file.txt"), "hello");
    ASSERT_EQ(0, symlink("htdocs", server.HomePath("to_folder").c_str()));
    ASSERT_EQ(0, symlink("readme.txt", server.HomePath("to_file").c_str()));
    ASSERT_EQ(0, symlink("missing", server.HomePath("dangling").c_str()));

    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    pool->RequestListing("/", Item(1), true);
    pool->RequestListing("/x#y", Item(2), false);
    pool->RequestListing("/a b", Item(3), false);
    pool->RequestListing("/to_folder", Item(4), false);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.listings.size() == 4; }));
    pool->Stop();

    std::vector<std::string> root = recorder.ListingOf(Item(1))->names;
    std::sort(root.begin(), root.end());
    EXPECT_EQ((std::vector<std::string>{"a b", "htdocs", "p%41", "to_folder@", "x#y"}), root);
    EXPECT_TRUE(recorder.ListingOf(Item(2))->names.empty());  // a file only: an empty listing is reported
    EXPECT_TRUE(recorder.ListingOf(Item(3))->names.empty());
    EXPECT_EQ((std::vector<std::string>{"inner"}), recorder.ListingOf(Item(4))->names);
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_FALSE(FTPActiveMode.load());
}

TEST_F(BrowserPool, RefusedFolderReportsPermissionAndLogsIt)
{
    FtpServer server;
    MakeFolder(server, "locked");
    MakeFolder(server, "open");
    server.SetRules({FtpRule::Reply("CWD", 550, "Permission denied.").Match("locked")});
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    pool->RequestListing("/locked", Item(7), true);
    pool->RequestListing("/open", Item(8), false);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.errors.size() == 1 && recorder.listings.size() == 1; }));
    pool->Stop();

    const Recorder::Error& error = recorder.errors[0];
    EXPECT_EQ(9, error.code);
    EXPECT_TRUE(error.show);
    EXPECT_EQ(kBrowserListFolder, error.type);
    EXPECT_EQ(Item(7), error.item);
    EXPECT_EQ("You do not have permission to access to the folder /locked\n", error.message);
    EXPECT_NE(std::string::npos, LogText().find("You do not have permission to access to the folder /locked"));
    EXPECT_EQ(Item(8), recorder.listings[0].item);
}

TEST_F(BrowserPool, BackgroundFailureIsNotShownButLogged)
{
    FtpServer server;
    MakeFolder(server, "gone");
    server.SetRules({FtpRule::Reply("LIST", 451, "Local error.").Skip(1)});
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    pool->RequestListing("/gone", Item(5), false);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.errors.size() == 1; }));
    pool->Stop();
    EXPECT_FALSE(recorder.errors[0].show);
    EXPECT_NE(std::string::npos, recorder.errors[0].message.find("An error occured while listing a folder.\n"
                                                                 "The FTP server returned the following response:\n"
                                                                 "451 Local error."));
    EXPECT_NE(std::string::npos, LogText().find("An error occured while listing a folder."));
}

TEST_F(BrowserPool, PassiveReplyToAClosedPortSwitchesToActive)
{
    FtpServer server;
    MakeFolder(server, "htdocs");
    server.SetRules(ClosedPassivePortRules());
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    EXPECT_TRUE(FTPActiveMode.load());
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("FTP Browser unable to connect. Firewall problem? Switching mode"));
    EXPECT_EQ(std::string::npos, text.find("Increasing timeout"));

    // The workers list in active mode too.
    server.ClearLog();
    for (uintptr_t i = 1; i <= 6; ++i)
        pool->RequestListing("/htdocs", Item(i), false);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.listings.size() == 6; }));
    pool->Stop();
    EXPECT_EQ(0, server.CountCommands("EPSV") + server.CountCommands("PASV"));
    EXPECT_EQ(6, server.CountCommands("EPRT") + server.CountCommands("PORT"));
}

TEST_F(BrowserPool, NeitherModeGivesUpAfterThreeTries)
{
    FtpServer server;
    server.SetRules({FtpRule::Reply("EPSV", 229, "Entering extended passive mode (|||1|)."),
                     FtpRule::Reply("PASV", 227, "Entering passive mode (127,0,0,1,0,1)."),
                     FtpRule::Reply("EPRT", 500), FtpRule::Reply("PORT", 500)});
    auto pool = MakePool(server);
    pool->CreateThreads();
    pool->StartMainThread();
    EXPECT_FALSE(recorder.MainConnected(60));
    pool->Stop();
    EXPECT_FALSE(FTPActiveMode.load());  // the last try was passive
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("Firewall problem? Switching mode"));
    EXPECT_NE(std::string::npos, text.find("FTP Browser: Unable to connect. Increasing timeout, switching mode"));
    ASSERT_EQ(1u, recorder.connections.size());
    EXPECT_FALSE(recorder.connections[0].message.empty());
}

TEST_F(BrowserPool, RefusedLoginEndsWithoutSwitchingMode)
{
    FtpServer server;
    auto pool = MakePool(server, "wrong");
    pool->CreateThreads();
    pool->StartMainThread();
    EXPECT_FALSE(recorder.MainConnected());
    pool->Stop();
    EXPECT_FALSE(FTPActiveMode.load());
    EXPECT_EQ(std::string::npos, LogText().find("Switching mode"));
    ASSERT_EQ(1u, recorder.connections.size());
    EXPECT_EQ("FTP password incorrect.", recorder.connections[0].message);
}

TEST_F(BrowserPool, MakesFoldersAndReportsARefusal)
{
    FtpServer server;
    MakeFolder(server, "htdocs");
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    pool->RequestMakeFolder("/htdocs", "new one #1", Item(3), true);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.folders.size() == 1; }));
    struct stat st;
    EXPECT_EQ(0, stat(server.HomePath("htdocs/new one #1").c_str(), &st));
    EXPECT_EQ("new one #1", recorder.folders[0].name);
    EXPECT_EQ(Item(3), recorder.folders[0].item);

    server.ClearLog();
    server.SetRules({FtpRule::Reply("MKD", 550, "Not allowed here.")});
    pool->RequestMakeFolder("/", "other", Item(1), true);
    pool->RequestMakeFolder("/", "a\tb", Item(1), true);  // refused without a command
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.errors.size() == 2; }));
    pool->Stop();
    EXPECT_EQ(1u, recorder.folders.size());
    bool server_refusal = false;
    for (const Recorder::Error& e : recorder.errors) {
        EXPECT_TRUE(e.show);
        EXPECT_EQ(kBrowserMakeFolder, e.type);
        EXPECT_EQ(0u, e.message.find("An error occured while creating a folder.\n"));
        server_refusal = server_refusal || e.message.find("550 Not allowed here.") != std::string::npos;
    }
    EXPECT_TRUE(server_refusal);
    EXPECT_EQ(1, server.CountCommands("MKD"));  // the bad name never reached the server
    EXPECT_EQ(std::string::npos, LogText().find("creating a folder"));  // not logged
}

TEST_F(BrowserPool, WorkersThatCannotConnectLeaveTheOthersServing)
{
    FtpServer::Options options;
    options.max_cons_per_ip = 3;
    FtpServer server(options);
    MakeFolder(server, "a");
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    int refused = 0;
    for (const Recorder::Connection& c : recorder.Copy(recorder.connections))
        refused += c.connected ? 0 : 1;
    EXPECT_EQ(2, refused);
    for (uintptr_t i = 1; i <= 10; ++i)
        pool->RequestListing("/a", Item(i), false);
    EXPECT_TRUE(recorder.WaitFor([&] { return recorder.listings.size() == 10; }));
    pool->Stop();
}

TEST_F(BrowserPool, StopRightAfterStartIsPrompt)
{
    FtpServer server;
    server.SetRules({FtpRule::Delay("USER", 20)});
    auto pool = MakePool(server);
    const auto start = std::chrono::steady_clock::now();
    pool->CreateThreads();
    pool->Stop();  // nothing started
    pool->CreateThreads();
    pool->StartMainThread();
    pool->Stop();  // the main thread is connecting
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_FALSE(pool->HasThreads());
    EXPECT_TRUE(recorder.connections.empty());
}

TEST_F(BrowserPool, StopDuringASlowListingIsPromptAndReportsNothing)
{
    FtpServer server;
    MakeFolder(server, "slow");
    server.SetRules({FtpRule::Delay("LIST", 25).Skip(1)});  // the connection's own listing passes
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    pool->RequestListing("/slow", Item(2), true);
    pool->RequestListing("/slow", Item(3), false);
    ASSERT_TRUE(recorder.WaitFor([&] { return server.CountCommands("LIST") >= 3; }, 20));
    const auto start = std::chrono::steady_clock::now();
    pool->Stop();
    EXPECT_LT(SecondsSince(start), 4.0);
    EXPECT_TRUE(recorder.listings.empty());
    EXPECT_TRUE(recorder.errors.empty());
}

// A server that freezes (connections open, nothing answered): the connection of a new browser and
// a listing of a connected one are reported as failed after one reply bound (2 s here, the
// program's 20 s divided by ten), not after a try in every mode, so well within the bound the
// program promises (120 s, here 12 s); a stop meanwhile is prompt.
TEST_F(BrowserPool, FrozenServerIsReportedInTimeAndStopIsPrompt)
{
    const CTransferTimeouts saved = GetTransferTimeouts();
    CTransferTimeouts tenth;
    tenth.connect = tenth.reply = 2;
    tenth.stall = 3;
    SetTransferTimeouts(tenth);
    constexpr double kBound = 12;     // the program's 120 s, divided by ten as the time-outs are
    constexpr double kOneWait = 3.5;  // one reply bound and some
    {
        SCOPED_TRACE("connecting");
        FtpServer server;
        server.SetRules({FtpRule::Freeze("USER")});
        auto pool = MakePool(server);
        const auto start = std::chrono::steady_clock::now();
        pool->CreateThreads();
        pool->StartMainThread();
        EXPECT_FALSE(recorder.MainConnected(3 * kBound));
        EXPECT_LT(SecondsSince(start), kOneWait);
        EXPECT_EQ(server.CountCommands("USER"), 1);  // not asked again in another mode
        pool->Stop();
    }
    recorder.connections.clear();
    {
        SCOPED_TRACE("listing");
        FtpServer server;
        MakeFolder(server, "a");
        auto pool = MakePool(server);
        ASSERT_TRUE(Connect(*pool));
        server.SetRules({FtpRule::Freeze("CWD")});
        const auto start = std::chrono::steady_clock::now();
        pool->RequestListing("/a", Item(1), true);
        EXPECT_TRUE(recorder.WaitFor([&] { return !recorder.errors.empty(); }, 3 * kBound)) << LogText();
        EXPECT_LT(SecondsSince(start), kOneWait);
        pool->RequestListing("/a", Item(2), true);
        pool->RequestListing("/a", Item(3), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto stopping = std::chrono::steady_clock::now();
        pool->Stop();
        EXPECT_LT(SecondsSince(stopping), 2.0);
        EXPECT_TRUE(recorder.listings.empty());
    }
    SetTransferTimeouts(saved);
}

TEST_F(BrowserPool, ConnectsAgainAfterStop)
{
    FtpServer server;
    MakeFolder(server, "b");
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    pool->RequestListing("/", Item(1), true);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.listings.size() == 1; }));
    pool->Stop();
    pool->RequestListing("/", Item(1), true);  // dropped: nothing runs
    EXPECT_EQ(0u, pool->QueuedRequests());

    recorder.connections.clear();
    ASSERT_TRUE(Connect(*pool));
    pool->RequestListing("/b", Item(2), true);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.listings.size() == 2; }));
    EXPECT_EQ(Item(2), recorder.listings[1].item);
}

TEST_F(BrowserPool, ManyRequestsFromEveryThread)
{
    FtpServer server;
    for (int i = 0; i < 8; ++i)
        MakeFolder(server, "f" + std::to_string(i));
    auto pool = MakePool(server);
    ASSERT_TRUE(Connect(*pool));
    const size_t k_requests = 80;
    for (size_t i = 0; i < k_requests; ++i)
        pool->RequestListing(i % 2 ? "/" : wxString::Format("/f%d", int(i % 8)), Item(i + 1), i % 5 == 0);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.listings.size() == k_requests; }, 60));
    std::vector<int> threads;
    for (const Recorder::Listing& l : recorder.Copy(recorder.listings))
        threads.push_back(l.thread);
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    EXPECT_GE(threads.size(), 2u);
    // The pool's destructor stops the threads.
}

} // namespace
