// Configuration files keep their bytes through the tool: a text that is not UTF-8 is shown decoded
// and, saved back unchanged, is written with the bytes it was fetched with; a changed text keeps
// the file's encoding where it can. Checked as a table and through the real save task, locally
// and against a real FTP server.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/byte_strings.h"
#include "engine/installer.h"
#include "package/package_config.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/scripted_tasks.h"
#include "tests/support/test_util.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

WX_BASE_TEST_ENVIRONMENT();

namespace fs = std::filesystem;

namespace {

// The \xE9 bytes each stand alone before a quote or CR, which is not valid UTF-8, so this text can
// only be shown by decoding it another way.
const std::string kLatin1 = "name='Jos\xE9'\r\nsite='caf\xE9'\r\n";   // Latin-1 with CRLF
const std::string kUtf8 = "name='Jos\xC3\xA9'\n";                      // UTF-8

// One table row: the bytes the file was fetched with, the text as it is on screen after editing,
// and the bytes the save must write.
struct BytesCase {
    const char* what;
    std::string original;
    wxString edited;
    std::string expected;
};

// BytesForEditedText(edited, original) picks the output bytes by comparing the edit with the
// original. An unchanged text gives back the original bytes exactly. A changed text is written in
// the original's encoding while that encoding can hold every character, and otherwise as UTF-8.
TEST(BytesForEditedText, Table) {
    const wxString latin1_shown = DisplayTextFromBytes(kLatin1);
    wxString latin1_changed = latin1_shown;
    // Only "caf" becomes "bar". The \xE9 after it and both CRLF line ends must come back as the
    // same Latin-1 bytes.
    latin1_changed.Replace("caf", "bar");
    // Appending a character that has no Latin-1 byte forces the whole text out as UTF-8, so the
    // expected bytes come from BytesOf.
    wxString latin1_with_euro = latin1_shown + wxString::FromUTF8("\xE2\x82\xAC");
    const BytesCase cases[] = {
        {"unchanged Latin-1 keeps its bytes", kLatin1, latin1_shown, kLatin1},
        {"changed Latin-1 stays Latin-1", kLatin1, latin1_changed, "name='Jos\xE9'\r\nsite='bar\xE9'\r\n"},
        {"a character Latin-1 lacks gives UTF-8", kLatin1, latin1_with_euro, BytesOf(latin1_with_euro)},
        {"unchanged UTF-8", kUtf8, DisplayTextFromBytes(kUtf8), kUtf8},
        {"changed UTF-8 stays UTF-8", kUtf8, wxString::FromUTF8("name='Ren\xC3\xA9'\n"), "name='Ren\xC3\xA9'\n"},
        {"an empty original takes UTF-8", "", wxString::FromUTF8("caf\xC3\xA9"), "caf\xC3\xA9"},
        {"emptied text", kLatin1, wxString(), ""},
    };
    // Each row's label is streamed with its failure, so a broken row names itself.
    for (const BytesCase& c : cases) EXPECT_EQ(BytesForEditedText(c.edited, c.original), c.expected) << c.what;
}

class ConfigFileBytes : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalTransferInit();
        fs::create_directories(dir.File("bin"));
        fs::create_directories(dir.File("site/shop/config"));
        installer = NewTestInstaller(&config, nullptr, dir);
        installer->SetListener(&listener);
        installer->SetPackageFolderName("shop");
        installer->SetLocalDir(dir.File("site"));
        installer->SetRemote(false);
        // The second member holds the file's fetched bytes. It starts empty and is filled by the
        // fetch task.
        config.config_files = {{"config/settings.php", ""}};
    }
    void TearDown() override { EndTestInstaller(installer); }
    // Starts a fetch (save false) or a save, then polls the listener's reports added after this
    // call. A "message " report fails the test at once, the expected end line returns true, and
    // nothing within kWaitSeconds fails it.
    bool RunTask(bool save, const std::string& end) {
        // Counting the existing reports first lets a second task in the same test look only at its
        // own reports.
        const size_t before = listener.Lines().size();
        // The save sends back the text exactly as the fetch displayed it, so it is an unchanged
        // edit and the fetched bytes must be written back.
        if (save)
            installer->StartSaveConfigFiles({DisplayTextFromBytes(config.config_files[0].second)});
        else
            installer->StartRetrieveConfigFiles();
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
        while (std::chrono::steady_clock::now() < until) {
            const auto lines = listener.Lines();
            for (size_t i = before; i < lines.size(); ++i) {
                if (lines[i].rfind("message ", 0) == 0) {
                    ADD_FAILURE() << lines[i];
                    return false;
                }
                if (lines[i] == end) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no end report";
        return false;
    }

    TempDir dir;
    package_config config;
    RecordingListener listener;
    std::unique_ptr<CInstaller> installer;
};

TEST_F(ConfigFileBytes, LocalFileThatIsNotUtf8SurvivesAnUnchangedSave) {
    const std::string path = dir.File("site/shop/config/settings.php");
    WriteFileOrDie(path, kLatin1);
    // "state 9 ''" ends a fetch and "state 10 ''" ends a save.
    ASSERT_TRUE(RunTask(false, "state 9 ''"));
    // The stored text keeps the raw file bytes, not a UTF-8 conversion of them.
    EXPECT_EQ(config.config_files[0].second, kLatin1);
    ASSERT_TRUE(RunTask(true, "state 10 ''"));
    EXPECT_EQ(ReadFileOrEmpty(path), kLatin1);
}

TEST_F(ConfigFileBytes, FtpFileThatIsNotUtf8SurvivesAnUnchangedSave) {
    FtpServer server;
    fs::create_directories(server.HomePath("shop/config"));
    WriteFileOrDie(server.HomePath("shop/config/settings.php"), kLatin1);
    installer->SetRemote(true);
    // An empty FTP folder means the package folder "shop" is looked for directly in the account's
    // home.
    installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
    installer->SetFTPPort(server.Port());
    ASSERT_TRUE(RunTask(false, "state 9 ''"));
    ASSERT_TRUE(RunTask(true, "state 10 ''"));
    // The check reads the server's disk, so it sees the bytes the upload actually stored.
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("shop/config/settings.php")), kLatin1);
}

}  // namespace
