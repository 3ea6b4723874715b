// A run of the installer context that moves files of the user's aside on a real FTP server, and
// the runs that come after it on the same target (the one before ended without a word): for the
// tests of the record of kept files and of the put-back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "tests/support/config_home.h"
#include "tests/support/ftp_server.h"
#include "tests/support/job_fixture.h"
#include "tests/support/proftpd_server.h"
#include "tests/support/test_util.h"

// The files of an earlier installation that the user edited, and one of the user's own.
const std::vector<std::pair<std::string, std::string>> kUserFiles = {
    {"sample-notes/index.php", "the user's edited index"},
    {"sample-notes/.htaccess", "the user's rules"},
    {"sample-notes/lib/a.php", "the user's a"},
    {"sample-notes/mine.txt", "the user's own file"},
};

class KeptRecordRun : public JobFixture {
public:
    // Each case's records start empty.
    ConfigHome config_home{true};
    void SetUp() override
    {
        JobFixture::SetUp();
        GlobalTransferInit();
        AppFile("index.php", "<?php echo 'new';");
        AppFile(".htaccess", "new rules");
        AppFile("lib/a.php", "<?php // new a");
        AppFile("lib/deep/b.txt", "b");
        BuildPackage("tar.gz");
    }
    template <class Server>
    void PutUserFiles(const Server& server)
    {
        for (const auto& [rel, data] : kUserFiles) {
            std::filesystem::create_directories(std::filesystem::path(server.HomePath(rel)).parent_path());
            WriteFileOrDie(server.HomePath(rel), data);
        }
    }
    // A new run of the driver (the one before ended without a word) on the same target.
    void NewRun(int port, const std::string& work_folder, int connections)
    {
        EndTestInstaller(installer);
        Construct(dir.File("setup.bin"), &config);
        UseFtpServer(port);
        installer->SetPackageFolderName("sample-notes");
        installer->SetWorkFolderName(wxString::FromUTF8(work_folder));
        installer->SetConnectionCount(connections);
        RecordPath();
    }
    // The user's files in the local folder (below www).
    void PutLocalUserFiles()
    {
        for (const auto& [rel, data] : kUserFiles) {
            const std::string path = dir.File("www/" + rel);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteFileOrDie(path, data);
        }
    }
    // A new run of the driver on the local folder (the one before ended without a word).
    void NewLocalRun(const char* work_folder)
    {
        EndTestInstaller(installer);
        Construct(dir.File("setup.bin"), &config);
        installer->SetPackageFolderName("sample-notes");
        installer->SetWorkFolderName(work_folder);
        RecordPath();
    }
    // The record of the current run's target (of the last run's, once it has ended).
    std::string RecordPath()
    {
        if (installer)
            last_record = KeptRecordPath(CInstallTargetSettings(*installer), &config).utf8_string();
        return last_record;
    }
    std::string last_record;
    // The network check of the new run, up to its first answer about the target (the package
    // folder is there: a clash, which the page asks the user about).
    void Check()
    {
        Mark();
        installer->StartNetworkCheck(&listener);
        ASSERT_TRUE(WaitForTasks(60));
    }
    // The kept-aside files below home.
    static std::vector<std::string> KeptBelow(const std::string& home)
    {
        std::vector<std::string> out;
        for (const auto& [rel, item] : ReadTree(home))
            if (IsKeptAsideName(wxString::FromUTF8(rel).AfterLast('/')))
                out.push_back(rel);
        return out;
    }
    template <class Server>
    std::vector<std::string> KeptOnServer(const Server& server)
    {
        return KeptBelow(server.Home());
    }
    // Every file of the user's is back below home with its bytes, and nothing is aside.
    static void ExpectUserFilesBackIn(const std::string& home)
    {
        for (const auto& [rel, data] : kUserFiles)
            EXPECT_EQ(ReadFileOrEmpty(home + "/" + rel), data) << rel;
        EXPECT_TRUE(KeptBelow(home).empty());
    }
    template <class Server>
    void ExpectUserFilesBack(const Server& server)
    {
        ExpectUserFilesBackIn(server.Home());
    }
    // The server of a case, the test server or proftpd, with the user's files in its home.
    struct CaseServer {
        std::unique_ptr<FtpServer> test_server;
        std::unique_ptr<ProftpdServer> proftpd;
        int port = 0;
        std::string home;
    };
    CaseServer StartWithUserFiles(bool on_proftpd)
    {
        CaseServer server;
        if (on_proftpd) {
            EXPECT_TRUE(ProftpdServer::Installed());
            server.proftpd = std::make_unique<ProftpdServer>();
            PutUserFiles(*server.proftpd);
            server.port = server.proftpd->Port();
            server.home = server.proftpd->Home();
        } else {
            server.test_server = std::make_unique<FtpServer>();
            PutUserFiles(*server.test_server);
            server.port = server.test_server->Port();
            server.home = server.test_server->Home();
        }
        return server;
    }
};

