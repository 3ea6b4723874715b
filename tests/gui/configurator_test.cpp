// The configuration tool as a user meets it, with the real engine against a real FTP server (and
// a local folder): the files are fetched and listed with their states, edited, saved and the
// installation recorded; wrong passwords, failed saves and their retries; the ways out.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "configurator/configurator.h"
#include "configurator/editor.h"
#include "dialogs/http_auth_dialog.h"
#include "engine/installer.h"
#include "engine/shell_open.h"
#include "engine/state_store.h"
#include "package/md5.h"
#include "package/package_config.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/gui/support/modal_script.h"
#include "tests/gui/support/real_keys.h"
#include "tests/gui/support/screenshot.h"
#include "tests/support/config_home.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/php_server.h"
#include "tests/support/recording_opener.h"
#include "tests/support/scripted_tasks.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"

WX_TEST_APP();

namespace fs = std::filesystem;

namespace {

const std::string kSettings = "<?php\n$db_name = 'notes';\n";
const std::string kExtra = "color=blue\r\nsize=3\r\n";

class ConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlobalTransferInit();
        fs::create_directories(dir.File("bin"));
        config.package_name = "Sample Notes";
        config.config_files = {{"config/settings.php", ""}, {"config/extra.ini", ""}};
        config.config_file_digests = {Md5Hex(kSettings.data(), kSettings.size()),
                                      Md5Hex(kExtra.data(), kExtra.size())};
        config.launch_page = "index.php";
        installer = NewTestInstaller(&config, nullptr, dir);
        installer->SetPackageFolderName("notes");
        installer->SetHTTPURL("http://127.0.0.1:1/");
        saved_opener = &DefaultShellOpener();
        SetDefaultShellOpener(&opener);
    }
    void TearDown() override
    {
        if (tool) {
            WaitUntil([&] { return !tool->TaskRunning(); }, kWaitSeconds);
            tool->Destroy();
            RunPendingEvents();
        }
        SetDefaultShellOpener(saved_opener);
        EndTestInstaller(installer);
    }

    void UseServer()
    {
        fs::create_directories(server.HomePath("notes/config"));
        WriteFileOrDie(server.HomePath("notes/config/settings.php"), kSettings);
        WriteFileOrDie(server.HomePath("notes/config/extra.ini"), kExtra);
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(server.Port());
    }

    // Builds the tool (which starts the fetch at once) and shows it.
    void Open()
    {
        tool = new CConfigurator(nullptr, installer.get(), &config);
        tool->Show();
    }
    bool WaitIdle() { return WaitUntil([&] { return !tool->TaskRunning(); }, kWaitSeconds); }
    std::vector<std::string> States()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < config.config_files.size(); ++i) out.push_back(tool->ItemStateText(i).utf8_string());
        return out;
    }
    // Edits item i through the editor as a user would: the editor is answered by the script.
    void Edit(size_t i, const wxString& text, ModalScript& dialogs)
    {
        dialogs.Run([text](wxDialog& d) {
            auto& editor = dynamic_cast<CEditor&>(d);
            editor.GetTextControl()->SetValue(text);
            return wxID_OK;
        });
        tool->EditItem(i);
    }
    // A package whose post-install script (install/post.php, of text) runs after the tool's save,
    // served with PHP from the web address of the installation.
    std::unique_ptr<PhpServer> ServeScriptRunAfterSave(const std::string& text)
    {
        fs::create_directories(dir.File("docroot/notes/install"));
        WriteFileOrDie(dir.File("docroot/notes/install/post.php"), text);
        PhpServer::Options options;
        options.router = SourcePath("tests/support/static_router.php");
        options.docroot = dir.File("docroot");
        auto web = std::make_unique<PhpServer>(options);
        installer->SetHTTPURL(wxString::FromUTF8(web->Url("/")));
        config.post_install_script = "install/post.php";
        config.run_script_after_save = true;
        return web;
    }
    // The installation record as Finish on the done page saved it.
    void RecordAsFinishDid()
    {
        CInstallStateStore store(installer.get(), &config);
        ASSERT_TRUE(store.SaveInstallation());
    }
    bool Recorded() { return RecordedSteps().product_configured; }
    // The step flags of the stored installation record (all false without one).
    CStepFlags RecordedSteps()
    {
        CInstallStateStore store(installer.get(), &config);
        std::vector<wxString> names;
        CStepFlags flags;
        if (store.ListInstallations(names) && !names.empty()) store.ReadSteps(names[0], flags);
        return flags;
    }

    ConfigHome home{true};
    TempDir dir;
    FtpServer server;
    package_config config;
    std::unique_ptr<CInstaller> installer;
    CConfigurator* tool = nullptr;
    RecordingOpener opener;
    CShellOpener* saved_opener = nullptr;
};

TEST_F(ConfiguratorTest, FetchEditSaveAndRecord)
{
    UseServer();
    Open();
    EXPECT_EQ(States(), (std::vector<std::string>{"downloading...", "downloading..."}));
    EXPECT_FALSE(tool->FindWindow(kConfiguratorCloseId)->IsEnabled());
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    EXPECT_EQ(States(), (std::vector<std::string>{"unconfigured", "unconfigured"}));
    EXPECT_EQ(tool->GetTitle(), "Sample Notes Configuration");
    EXPECT_TRUE(tool->FindWindow(kConfiguratorLaunchId)->IsEnabled());
    SaveScreenshot(tool, "configurator_fetched");

    ModalScript dialogs;
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    EXPECT_EQ(States(), (std::vector<std::string>{"unsaved", "unconfigured"}));
    SaveScreenshot(tool, "configurator_unsaved");

    // Cancel in the editor changes nothing.
    dialogs.Answer(wxID_CANCEL);
    tool->EditItem(1);
    EXPECT_EQ(States(), (std::vector<std::string>{"unsaved", "unconfigured"}));

    wxCommandEvent apply(wxEVT_BUTTON, kConfiguratorApplyId);
    tool->GetEventHandler()->ProcessEvent(apply);
    EXPECT_EQ(States(), (std::vector<std::string>{"saving...", "saving..."}));
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    EXPECT_EQ(States(), (std::vector<std::string>{"configured", "unconfigured"}));
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("notes/config/settings.php")), "<?php\n$db_name = 'shop';\n");
    // The file nobody changed keeps its bytes, its CRLF line ends included.
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("notes/config/extra.ini")), kExtra);

    // Not every file is configured: closing records nothing.
    wxCommandEvent close(wxEVT_BUTTON, kConfiguratorCloseId);
    tool->GetEventHandler()->ProcessEvent(close);
    EXPECT_EQ(tool->GetReturnCode(), wxID_OK);
    EXPECT_FALSE(Recorded());
}

TEST_F(ConfiguratorTest, EveryFileConfiguredIsRecordedOnTheWayOut)
{
    UseServer();
    WriteFileOrDie(server.HomePath("notes/config/extra.ini"), "color=red\r\n");
    Open();
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    ModalScript dialogs;
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    // Close with an unsaved edit: Yes saves, and the tool ends once the save has succeeded.
    dialogs.Answer(wxID_YES);
    wxCommandEvent close(wxEVT_BUTTON, kConfiguratorCloseId);
    tool->GetEventHandler()->ProcessEvent(close);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_TRUE(dialogs.shown[1].text.StartsWith("A configuration file has been edited locally"));
    EXPECT_TRUE(tool->TaskRunning());
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    EXPECT_EQ(tool->GetReturnCode(), wxID_OK);
    EXPECT_TRUE(Recorded());
}

TEST_F(ConfiguratorTest, AFailedSaveIsAskedAboutOnceAndRetried)
{
    UseServer();
    Open();
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    ModalScript dialogs;
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    Edit(1, "color=green\n", dialogs);
    // Both uploads are refused once: one question for the failed save, and Yes saves again.
    server.SetRules({FtpRule::Reply("STOR", 553, "Refused by test rule.").Times(2)});
    dialogs.Answer(wxID_YES);
    wxCommandEvent apply(wxEVT_BUTTON, kConfiguratorApplyId);
    tool->GetEventHandler()->ProcessEvent(apply);
    // The tool stops the save as it handles the first refusal: its events wait until the server has
    // seen (and refused) both uploads, so that the retry is the one that finds the server willing.
    ASSERT_TRUE(WaitWithoutEvents([&] { return server.CountCommands("STOR") >= 2; }, kWaitSeconds));
    ASSERT_TRUE(WaitUntil([&] { return dialogs.shown.size() >= 3; }, kWaitSeconds));
    EXPECT_TRUE(dialogs.shown[2].text.EndsWith("\n\nRetry?")) << dialogs.shown[2].text;
    EXPECT_EQ(dialogs.shown[2].caption, "Sample Notes Configuration");
    ASSERT_TRUE(WaitIdle());
    RunEventsFor(0.3);
    EXPECT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(server.CountCommands("STOR"), 4);  // two refused, two saved
    EXPECT_EQ(States(), (std::vector<std::string>{"configured", "configured"}));
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("notes/config/extra.ini")), "color=green\r\n");
}

TEST_F(ConfiguratorTest, GivingUpAfterAFailedSaveEndsWithoutARecord)
{
    UseServer();
    Open();
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    ModalScript dialogs;
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    Edit(1, "color=green\n", dialogs);
    server.SetRules({FtpRule::Reply("STOR", 553)});
    dialogs.Answer(wxID_YES);  // save before closing
    dialogs.Answer(wxID_NO);   // no retry
    wxCommandEvent close(wxEVT_BUTTON, kConfiguratorCloseId);
    tool->GetEventHandler()->ProcessEvent(close);
    ASSERT_TRUE(WaitUntil([&] { return dialogs.shown.size() >= 4; }, kWaitSeconds));
    RunPendingEvents();
    EXPECT_EQ(tool->GetReturnCode(), wxID_CANCEL);
    EXPECT_FALSE(tool->TaskRunning());
    EXPECT_FALSE(Recorded());
}

TEST_F(ConfiguratorTest, AWrongPasswordAsksForTheFtpPassword)
{
    UseServer();
    installer->SetFTPAccount("127.0.0.1", "", "user", "wrong");
    ModalScript dialogs;
    dialogs.Run([](wxDialog& d) {
        auto* login = dynamic_cast<CHTTPAuthDlg*>(&d);
        EXPECT_FALSE(login->GetUserField()->IsEditable());
        login->GetPasswordField()->SetValue("secret");
        // The dialog shows for real and the user presses OK in it.
        login->CallAfter([login] {
            wxCommandEvent ok(wxEVT_BUTTON, kHTTPAuthOkId);
            login->GetEventHandler()->ProcessEvent(ok);
        });
        return wxID_NONE;
    });
    Open();
    ASSERT_TRUE(WaitUntil([&] { return dialogs.shown.size() == 1 && !tool->TaskRunning(); }, kWaitSeconds));
    RunPendingEvents();
    EXPECT_EQ(installer->GetFTPPassword(), "secret");
    EXPECT_EQ(States(), (std::vector<std::string>{"unconfigured", "unconfigured"}));
}

TEST_F(ConfiguratorTest, CancellingTheLoginEndsTheTool)
{
    UseServer();
    installer->SetFTPAccount("127.0.0.1", "", "user", "wrong");
    ModalScript dialogs;
    dialogs.Answer(wxID_CANCEL);
    Open();
    ASSERT_TRUE(WaitUntil([&] { return dialogs.shown.size() == 1; }, kWaitSeconds));
    RunPendingEvents();
    EXPECT_EQ(tool->GetReturnCode(), wxID_CANCEL);
    EXPECT_FALSE(Recorded());
}

// Neither Escape on the keyboard nor the close box ends the tool while a task runs; once it is
// idle, Escape takes the Close road, with its question about unsaved edits.
TEST_F(ConfiguratorTest, NoWayOutWhileATaskRuns)
{
    UseServer();
    // The server holds the fetch of the files until the keys have been tried: the task certainly
    // runs meanwhile.
    server.SetRules({FtpRule::Hold("RETR")});
    Open();
    ASSERT_TRUE(WaitUntil([&] { return tool->IsShownOnScreen(); }));
    ASSERT_TRUE(tool->TaskRunning());
    ModalScript dialogs;
    ASSERT_TRUE(PressRealKey(tool, WXK_ESCAPE));
    EXPECT_FALSE(tool->Close(false));
    EXPECT_TRUE(tool->TaskRunning());
    EXPECT_EQ(tool->GetReturnCode(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    server.SetRules({});
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();

    // An unsaved edit: Escape asks as Close does; Cancel keeps the tool open, No closes it.
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    dialogs.Answer(wxID_CANCEL);
    ASSERT_TRUE(PressRealKey(tool->GetList(), WXK_ESCAPE));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_TRUE(dialogs.shown[1].text.StartsWith("A configuration file has been edited locally"));
    EXPECT_EQ(tool->GetReturnCode(), 0);
    SaveScreenshot(tool, "configurator_after_escape_cancelled");
    dialogs.Answer(wxID_NO);
    ASSERT_TRUE(PressRealKey(tool->GetList(), WXK_ESCAPE));
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(tool->GetReturnCode(), wxID_OK);
    EXPECT_FALSE(tool->TaskRunning());
}

TEST_F(ConfiguratorTest, LaunchOpensTheApplicationAndAsksAboutUnsavedEdits)
{
    UseServer();
    installer->SetHTTPURL("http://127.0.0.1:8080/");
    Open();
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    wxCommandEvent launch(wxEVT_BUTTON, kConfiguratorLaunchId);
    tool->GetEventHandler()->ProcessEvent(launch);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], "http://127.0.0.1:8080/notes/index.php");

    ModalScript dialogs;
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    dialogs.Answer(wxID_YES);  // save before launch
    tool->GetEventHandler()->ProcessEvent(launch);
    EXPECT_EQ(opener.opened.size(), 1u);  // not before the save
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(ReadFileOrEmpty(server.HomePath("notes/config/settings.php")), "<?php\n$db_name = 'shop';\n");
}

TEST_F(ConfiguratorTest, LocalTargetWithoutConfigurationFiles)
{
    config.config_files.clear();
    config.config_file_digests.clear();
    installer->SetRemote(false);
    installer->SetLocalDir(dir.File("site/"));
    Open();
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    EXPECT_EQ(tool->GetList()->GetItemCount(), 0);
    SaveScreenshot(tool, "configurator_local_empty");
    wxCommandEvent close(wxEVT_BUTTON, kConfiguratorCloseId);
    tool->GetEventHandler()->ProcessEvent(close);
    EXPECT_EQ(tool->GetReturnCode(), wxID_OK);
    EXPECT_TRUE(Recorded());
}

// A package that runs its post-install script only after its configuration files are saved: the
// wizard's Finish recorded the installation before the tool ran the script, and the record must
// say that the script has run once the tool's save ran it, whether or not every file ends up
// configured.
TEST_F(ConfiguratorTest, APostInstallScriptRunByTheToolIsRecorded)
{
    UseServer();
    const auto web = ServeScriptRunAfterSave("<?php file_put_contents(__DIR__ . '/ran.txt', 'yes');");
    ASSERT_NO_FATAL_FAILURE(RecordAsFinishDid());
    ASSERT_FALSE(RecordedSteps().post_install_script);

    Open();
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    ModalScript dialogs;
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    wxCommandEvent apply(wxEVT_BUTTON, kConfiguratorApplyId);
    tool->GetEventHandler()->ProcessEvent(apply);
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    EXPECT_EQ(ReadFileOrEmpty(dir.File("docroot/notes/install/ran.txt")), "yes");
    EXPECT_EQ(States(), (std::vector<std::string>{"configured", "unconfigured"}));
    SaveScreenshot(tool, "configurator_script_ran");
    EXPECT_TRUE(RecordedSteps().post_install_script);

    // One file is still unconfigured: closing leaves "product_configured" unset, the script's
    // step stays recorded.
    wxCommandEvent close(wxEVT_BUTTON, kConfiguratorCloseId);
    tool->GetEventHandler()->ProcessEvent(close);
    EXPECT_EQ(tool->GetReturnCode(), wxID_OK);
    const CStepFlags steps = RecordedSteps();
    EXPECT_TRUE(steps.post_install_script);
    EXPECT_FALSE(steps.product_configured);
}

// The post-install script that the tool's save runs fails once (status 500): the tool asks
// "Retry?"; Yes saves every file again and runs the script again, No closes the tool, which then
// records nothing of the script or the configuration.
TEST_F(ConfiguratorTest, AFailedPostInstallScriptIsRetriedWithTheSaveOrEndsTheTool)
{
    UseServer();
    const auto web = ServeScriptRunAfterSave("<?php $n = __DIR__ . '/runs.txt';\n"
                                             "$runs = (int)@file_get_contents($n) + 1;\n"
                                             "file_put_contents($n, $runs);\n"
                                             "if ($runs == 1) { http_response_code(500); echo 'broken'; exit; }\n"
                                             "echo 'Script done';\n");

    const struct {
        const char* name;
        int answer;
        int result;                // the tool's end: wxID_OK after Close, wxID_CANCEL after No
        int stores;                // uploads of the two files
        const char* runs;          // how often the script ran
        bool script_recorded;
        std::vector<std::string> states;
    } cases[] = {
        {"no", wxID_NO, wxID_CANCEL, 2, "1", false, {"saving...", "saving..."}},
        {"yes", wxID_YES, wxID_OK, 4, "2", true, {"configured", "configured"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.File("docroot/notes/install/runs.txt"));
        installer->SetStepFlags(CStepFlags());
        ASSERT_NO_FATAL_FAILURE(RecordAsFinishDid());
        Open();
        ASSERT_TRUE(WaitIdle());
        RunPendingEvents();
        ModalScript dialogs;
        Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
        Edit(1, "color=green\n", dialogs);
        dialogs.Answer(c.answer);  // "Retry?"
        dialogs.Answer(wxID_OK);   // the script's reply after the retry
        const int stores_before = server.CountCommands("STOR");
        wxCommandEvent apply(wxEVT_BUTTON, kConfiguratorApplyId);
        tool->GetEventHandler()->ProcessEvent(apply);
        ASSERT_TRUE(WaitUntil([&] { return dialogs.shown.size() >= 3; }, kWaitSeconds));
        EXPECT_EQ("Unable to execute post-install script:\nThe web server answered with status 500.\n\nRetry?",
                  dialogs.shown[2].text.utf8_string());
        EXPECT_EQ("Sample Notes Configuration", dialogs.shown[2].caption.utf8_string());
        EXPECT_TRUE(dialogs.shown[2].style & wxYES_NO);
        EXPECT_TRUE(dialogs.shown[2].style & wxICON_EXCLAMATION);
        ASSERT_TRUE(WaitIdle());
        RunEventsFor(0.3);
        SaveScreenshot(tool, std::string("configurator_script_failed_") + c.name);
        EXPECT_EQ(c.stores, server.CountCommands("STOR") - stores_before);
        EXPECT_EQ(c.runs, ReadFileOrEmpty(dir.File("docroot/notes/install/runs.txt")));
        EXPECT_EQ(c.states, States());
        if (c.answer == wxID_YES) {
            ASSERT_EQ(4u, dialogs.shown.size());
            EXPECT_EQ("Script done", dialogs.shown[3].text.utf8_string());
            EXPECT_TRUE(tool->IsShown());
            EXPECT_TRUE(tool->FindWindow(kConfiguratorCloseId)->IsEnabled());
            wxCommandEvent close(wxEVT_BUTTON, kConfiguratorCloseId);
            tool->GetEventHandler()->ProcessEvent(close);
        } else {
            EXPECT_EQ(3u, dialogs.shown.size());
        }
        EXPECT_EQ(c.result, tool->GetReturnCode());
        const CStepFlags steps = RecordedSteps();
        EXPECT_EQ(c.script_recorded, steps.post_install_script);
        EXPECT_EQ(c.script_recorded, steps.product_configured);
        tool->Destroy();
        RunPendingEvents();
        tool = nullptr;
    }
}

// The script's reply after a save: its text in a box without an icon, over rows that already
// show the saved states.
TEST_F(ConfiguratorTest, TheScriptsReplyShowsWithoutAnIconOverTheSavedStates)
{
    UseServer();
    fs::create_directories(dir.File("docroot/notes/install"));
    WriteFileOrDie(dir.File("docroot/notes/install/post.php"), "<?php echo \"Settings applied.\\nAll done.\\r\\n\";");
    PhpServer::Options options;
    options.router = SourcePath("tests/support/static_router.php");
    options.docroot = dir.File("docroot");
    PhpServer web(options);
    installer->SetHTTPURL(wxString::FromUTF8(web.Url("/")));
    config.post_install_script = "install/post.php";
    config.run_script_after_save = true;

    Open();
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    ModalScript dialogs;
    Edit(0, "<?php\n$db_name = 'shop';\n", dialogs);
    std::vector<std::string> states_behind;
    dialogs.Run([&](wxDialog&) {
        states_behind = States();
        SaveScreenshot(tool, "configurator_behind_script_reply");
        return wxID_OK;
    });
    wxCommandEvent apply(wxEVT_BUTTON, kConfiguratorApplyId);
    tool->GetEventHandler()->ProcessEvent(apply);
    ASSERT_TRUE(WaitIdle());
    RunPendingEvents();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    const ModalRecord& reply = dialogs.shown[1];
    EXPECT_TRUE(reply.message_box);
    EXPECT_EQ(reply.text, "Settings applied.\nAll done.");
    EXPECT_EQ(reply.caption, "Sample Notes Setup");
    EXPECT_TRUE(reply.style & wxICON_NONE);
    EXPECT_FALSE(reply.style & (wxICON_INFORMATION | wxICON_EXCLAMATION | wxICON_QUESTION | wxICON_ERROR));
    EXPECT_EQ(states_behind, (std::vector<std::string>{"configured", "unconfigured"}));
    EXPECT_EQ(States(), (std::vector<std::string>{"configured", "unconfigured"}));
    SaveScreenshot(tool, "configurator_after_script_reply");
}

}  // namespace
