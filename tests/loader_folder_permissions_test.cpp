// The tidy-up's permission fix on the loader folder, against a real FTP server.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "support/scripted_tasks.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace {

// The SITE chmod 755 command is expected only when chmod works and the target is remote; an empty
// package folder gives a path of just "quorbix".
TEST(LoaderFolderPermissions, SetsModeOnlyWhenTheServerTakesChmod) {
    GlobalTransferInit();
    struct Case {
        bool chmod_works;
        bool remote;
        const char* package_folder;
        const char* command;  // expected SITE command, or "" for none
    } cases[] = {
        {true, true, "shop", "SITE chmod 755 \"shop/quorbix\""},
        {true, true, "", "SITE chmod 755 \"quorbix\""},
        {false, true, "shop", ""},
        {true, false, "shop", ""},
    };
    for (const Case& c : cases) {
        FtpServer server;
        // The loader folder is made in the FTP home first, so that the command has a folder to act
        // on.
        std::filesystem::create_directories(server.HomePath(std::string(c.package_folder) + "/quorbix"));
        TempDir dir;
        std::filesystem::create_directories(dir.File("bin"));
        auto jobs = std::make_shared<ScriptedJobs>();
        // The tidy job is replaced by just the permission call, made with a new transfer session.
        jobs->tidy = [](InstallerWorkerThread& t) {
            CTransferSession session;
            return t.SetLoaderFolderPermissions(session);
        };
        auto installer = NewTestInstaller(nullptr, nullptr, dir);
        installer->SetJobs(jobs);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
        installer->SetPackageFolderName(c.package_folder);
        CServerCaps caps = installer->GetServerCaps();
        caps.chmod_works = c.chmod_works;
        installer->SetServerCaps(caps);
        installer->SetRemote(c.remote);
        RecordingListener listener;
        installer->SetListener(&listener);
        installer->StartTidy();
        // State 6 is awaited before the installer is ended; the log path is taken before
        // EndTestInstaller and the file is read after it.
        ASSERT_TRUE(listener.WaitFor("state 6"));
        const wxString log_path = installer->GetLog().GetPath();
        EndTestInstaller(installer);
        const std::string log = ReadFileOrEmpty(log_path.utf8_string());
        // A non-empty expected command selects the positive checks.
        if (*c.command) {
            EXPECT_TRUE(server.HasCommand(c.command)) << c.command;
            EXPECT_NE(log.find("] Set 755 permissions on Loader directory.\n"), std::string::npos);
        } else {
            // Without the command, no SITE command of any kind may reach the server and the log
            // must not mention the folder.
            EXPECT_EQ(server.CountCommands("SITE"), 0);
            EXPECT_EQ(log.find("Loader directory"), std::string::npos);
        }
    }
}

}  // namespace
