// The actions page on a virtual display with the real engine: the wizard is built, the installer
// context gets the target that the earlier pages would set, and the wizard runs from the actions
// page. Local installations go into a temporary folder served by PHP's built-in server; remote
// ones go to the test FTP server (pyftpdlib) whose home the PHP server serves. Questions and
// dialogs are answered by a script; each state worth looking at is saved as a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "dialogs/error_dialog.h"
#include "engine/installer.h"
#include "engine/listeners.h"
#include "engine/vendor_hosts.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/gui/support/sample_wizard.h"
#include "tests/support/ftp_server.h"
#include "tests/support/php_server.h"
#include "tests/support/port80_lock.h"
#include "tests/support/scripted_tasks.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"
#include "transfer/transfer_session.h"
#include "window_base/events.h"
#include "wizard/actions_page.h"
#include "wizard/wizard.h"

WX_TEST_APP();

namespace {

constexpr double kBound = 90;  // seconds for one wizard run

class ActionsPageTest : public ::testing::Test, protected SampleWizardParts {
protected:
    void SetUp() override
    {
        ResetErrorDialogFlags();
        saved_hosts = GetVendorHosts();
        // Nothing listens on port 1: a loader download site that cannot be reached.
        CVendorHosts hosts = saved_hosts;
        hosts.download_primary = "127.0.0.1:1";
        hosts.download_secondary = "127.0.0.1:1";
        SetVendorHosts(hosts);
        EnterSample();
        std::filesystem::create_directories(dir.File("www"));
    }
    void TearDown() override
    {
        QuoteChmodPath = true;
        if (HasFailure())
            for (const ModalRecord& r : dialogs.shown)
                std::fprintf(stderr, "dialog \"%s\": %s\n", r.caption.utf8_str().data(), r.text.utf8_str().data());
        LeaveSample();
        SetVendorHosts(saved_hosts);
        ResetErrorDialogFlags();
    }

    // The sample package, or the sample with its settings text changed by edit; big_files adds
    // files of 2 MiB to its application, so that a transfer takes a while.
    void Build(const std::function<void(std::string&)>& edit = nullptr, int big_files = 0)
    {
        std::string text = ReadFileOrEmpty(SourcePath("res/sample-package/package.txt"));
        if (edit)
            edit(text);
        std::string source = SourcePath("res/sample-package");
        if (big_files > 0) {
            source = dir.File("package");
            std::filesystem::copy(SourcePath("res/sample-package"), source, std::filesystem::copy_options::recursive);
            std::string bytes(2 << 20, '\0');
            unsigned state = 12345;
            for (char& c : bytes)
                c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
            for (int i = 0; i < big_files; ++i)
                WriteFileOrDie(source + "/app/data/big-" + std::to_string(i) + ".bin", bytes);
        }
        CPackageDescription d;
        std::string error;
        ASSERT_TRUE(ParsePackageDescription(text, source, d, error)) << error;
        ASSERT_NO_FATAL_FAILURE(BuildInstallationFile(d));
        MakeInstaller();
        MakeWizard();
        page = dynamic_cast<WizardPage_Actions*>(wizard->page_actions);
        ASSERT_NE(nullptr, page);
    }

    // The target that the install location page would set.
    void LocalTarget(const PhpServer& web)
    {
        installer->SetRemote(false);
        installer->SetLocalDir(wxString::FromUTF8(dir.File("www")));
        installer->SetHTTPURL(web.Url("/"));
    }

    // The target that the FTP account and web server pages would set.
    void RemoteTarget(const FtpServer& ftp, const PhpServer& web)
    {
        installer->SetRemote(true);
        installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
        installer->SetFTPPort(ftp.Port());
        installer->SetHTTPURL(web.Url("/"));
        CServerCaps caps = installer->GetServerCaps();
        caps.overwrite_ok = true;
        // The web server page proved the address: Next there goes on without a new test.
        CWorkState state = installer->GetWorkState();
        state.network_check_passed = true;
        state.server_probed = true;
        installer->SetWorkState(state);
        // As the network check finds on this server: permissions can be set with a bare path, so
        // the done page lists none to set by hand.
        caps.chmod_works = true;
        caps.chmod_quote_path = false;
        installer->SetServerCaps(caps);
        QuoteChmodPath = false;
    }

    static PhpServer::Options Serving(const std::string& folder)
    {
        PhpServer::Options options;
        options.router = SourcePath("tests/support/static_router.php");
        options.docroot = folder;
        return options;
    }

    // Runs the wizard from the actions page while steps run; then waits until the page has
    // handed over (pressed Next) and ends the wizard if a later page holds it. The run's result.
    bool RunFromActions(std::vector<std::function<bool()>> steps = {})
    {
        steps.push_back([this] {
            if (wizard->GetCurrentPage() == page)
                return false;
            if (wizard->IsModal())
                wizard->EndModal(wxID_OK);
            return true;
        });
        ModalSteps script(wizard, std::move(steps), kBound);
        const bool result = wizard->RunWizard(page);
        EXPECT_FALSE(script.timed_out) << "stopped at step " << script.Done();
        return result;
    }

    wxString Log()
    {
        wxString text;
        installer->GetLog().ReadAll(text);
        return text;
    }

    bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // Mid-transfer: the package is being sent and the overall gauge has moved but not to its end.
    // The gauge alone also sits mid-way during the steps after the transfer.
    bool MidTransfer() const
    {
        const int v = page->GetPanel()->overall_gauge->GetValue();
        return v > 0 && v < kActionsGaugeRange && page->GetPanel()->task_value->GetLabel() == "Transferring Package";
    }

    // The upload runs and has begun to send files (the server saw a STOR).
    bool Uploading(const FtpServer& ftp) const
    {
        return installer->TaskCount() > 0 && wizard->last_step == 1 && ftp.CountCommands("STOR") > 0;
    }

    // With one connection, the transfer of the file whose name ends with name has ended once the
    // server has been sent a later STOR.
    static bool SentBeforeAnotherStore(const FtpServer& ftp, const std::string& name)
    {
        bool sent = false;
        for (const std::string& line : ftp.CommandLines()) {
            if (line.rfind("STOR ", 0) != 0)
                continue;
            if (sent)
                return true;
            sent = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
        }
        return false;
    }

    // What the FTP account page's network check leaves on the server: the work folder with the
    // helper scripts and its tmp folder, registered as the run's temporary items. The check runs
    // for real (its web-address search tries port 80, which is kept quiet meanwhile).
    void NetworkCheck(const FtpServer& ftp)
    {
        QuietPort80 quiet;
        RecordingListener check;
        installer->StartNetworkCheck(&check);
        ASSERT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 120));
        const std::string work = installer->GetWorkPath(false).utf8_string();
        ASSERT_TRUE(Exists(ftp.HomePath(work + "/qvt-helper.php"))) << Log();
        ASSERT_TRUE(Exists(ftp.HomePath(work + "/tmp")));
        ASSERT_TRUE(installer->HasTemporaryItems());
        // The target as the pages that follow leave it.
        RemoteTargetPages();
    }
    void RemoteTargetPages()
    {
        CWorkState state = installer->GetWorkState();
        state.network_check_passed = true;
        state.server_probed = true;
        installer->SetWorkState(state);
    }

    // The run's work folders and helper scripts found anywhere below the FTP home.
    static std::vector<std::string> HelperLeftovers(const FtpServer& ftp)
    {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(ftp.Home())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("qvt-", 0) == 0)
                found.push_back(std::filesystem::relative(e.path(), ftp.Home()).string());
        }
        return found;
    }

    CVendorHosts saved_hosts;
    WizardPage_Actions* page = nullptr;
    ModalScript dialogs;
};

TEST_F(ActionsPageTest, LocalInstallationRunsToItsEnd)
{
    Build();
    PhpServer web(Serving(dir.File("www")));
    LocalTarget(web);
    bool shown_unpacking = false;
    EXPECT_TRUE(RunFromActions({[&] {
        shown_unpacking = shown_unpacking || page->GetPanel()->task_value->GetLabel() == "Unpacking files";
        return true;
    }}));

    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    EXPECT_TRUE(Exists(dir.File("www/sample-notes/index.php")));
    EXPECT_TRUE(Exists(dir.File("www/sample-notes/install/post-install.php")));
    EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
    EXPECT_TRUE(installer->GetStepFlags().product_verified);
    EXPECT_FALSE(wizard->install_aborted);
    EXPECT_EQ(2, wizard->last_step);
    EXPECT_NE(wxString::npos, Log().find("Starting tidy"));
    // The package runs its script only after its configuration files are saved.
    EXPECT_EQ(wxString::npos, Log().find("Executing non-interactive post-install script"));
    EXPECT_EQ("Removing temporary files", page->GetPanel()->task_value->GetLabel());
    EXPECT_FALSE(page->GetPanel()->overall_gauge->IsEnabled());
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));  // the last task removes itself
}

TEST_F(ActionsPageTest, PostInstallScriptRunsAfterTheUploadAndItsTextIsShown)
{
    Build([](std::string& text) { text.replace(text.find("run_script_after_save = yes"), 27, "run_script_after_save = no"); });
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    dialogs.Answer(wxID_OK);
    EXPECT_TRUE(RunFromActions());

    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes/index.php")));
    EXPECT_NE(wxString::npos, Log().find("Executing non-interactive post-install script"));
    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_EQ("Sample Notes Setup", dialogs.shown[0].caption);
    EXPECT_FALSE(dialogs.shown[0].text.empty());
    EXPECT_TRUE(installer->GetStepFlags().post_install_script);
    EXPECT_FALSE(wizard->install_aborted);
}

TEST_F(ActionsPageTest, RefusedUploadHalvesTheConnectionsThenAsksAndRetries)
{
    Build();
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    ftp.SetRules({FtpRule::Reply("STOR", 550, "Refused by test rule.").Match("index.php")});
    dialogs.Run([&](wxDialog&) {
        ftp.SetRules({});  // the next attempt goes through
        return static_cast<int>(wxID_YES);
    });
    EXPECT_TRUE(RunFromActions());

    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_TRUE(dialogs.shown[0].text.EndsWith("\nRetry?")) << dialogs.shown[0].text;
    EXPECT_TRUE(dialogs.shown[0].style & wxYES_NO);
    EXPECT_TRUE(dialogs.shown[0].style & wxICON_EXCLAMATION);
    EXPECT_EQ("Sample Notes Setup", dialogs.shown[0].caption);
    const wxString log = Log();
    EXPECT_NE(wxString::npos, log.find("Too many FTP connections (5)... silently dropping to 2 connections"));
    EXPECT_NE(wxString::npos, log.find("Too many FTP connections (2)... silently dropping to 1 connections"));
    EXPECT_NE(wxString::npos, log.find("FTP error:"));
    EXPECT_EQ(1, installer->GetConnectionCount());
    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes/index.php")));
    EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
    EXPECT_FALSE(wizard->install_aborted);
}

TEST_F(ActionsPageTest, RefusedPermissionsAskWithTheServersReplyAndNoEndsTheInstallation)
{
    Build();
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = true;
    installer->SetServerCaps(caps);
    ftp.SetRules({FtpRule::Reply("SITE CHMOD", 550, "Permission change refused.")});
    wxString task_while_asking;
    dialogs.Run([&](wxDialog&) {
        task_while_asking = page->GetPanel()->task_value->GetLabel();
        return static_cast<int>(wxID_NO);
    });
    EXPECT_TRUE(RunFromActions());

    ASSERT_EQ(1u, dialogs.shown.size());
    const wxString text = dialogs.shown[0].text;
    EXPECT_TRUE(text.StartsWith("An error was encountered while setting permissions on the FTP server.\nThe server "
                                "returned the following response:\n\n"))
        << text;
    EXPECT_TRUE(text.EndsWith("\nRetry?"));
    EXPECT_NE(wxString::npos, text.find("Permission change refused."));
    EXPECT_EQ("Setting package file and folder permissions", task_while_asking);
    EXPECT_EQ(160, wizard->last_step);
    EXPECT_TRUE(wizard->install_aborted);
    EXPECT_FALSE(installer->GetStepFlags().package_uploaded);
    EXPECT_NE(wxString::npos, Log().find("Starting tidy"));  // giving up tidies up
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));
}

TEST_F(ActionsPageTest, TooManyConnectionsAreHalvedWithoutAQuestion)
{
    Build();
    FtpServer::Options options;
    options.max_cons_per_ip = 3;
    FtpServer ftp(options);
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    EXPECT_TRUE(RunFromActions());

    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    EXPECT_NE(wxString::npos, Log().find("Too many FTP connections (5)... silently dropping to 2 connections"));
    EXPECT_LE(installer->GetConnectionCount(), 2);
    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes/index.php")));
    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes/config/settings.php")));
    EXPECT_FALSE(wizard->install_aborted);
}

TEST_F(ActionsPageTest, CancelAnsweredNoPausesTheUploadAndItGoesOn)
{
    Build(nullptr, 3);
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    installer->SetMultiConnection(false);
    // The server holds the last large file until the question has been answered: the transfer
    // is certainly running when a timer tick sees it, and while the question shows.
    ftp.SetRules({FtpRule::Hold("STOR").Match("big-2")});
    bool saw_question = false;
    dialogs.Run([&](wxDialog&) {
        saw_question = true;
        return static_cast<int>(wxID_NO);
    });
    EXPECT_TRUE(RunFromActions({
        [&] {
            if (!MidTransfer())
                return false;
            SaveScreenshot(wizard, "actions_page_mid_transfer");
            EXPECT_EQ("Transferring Package", page->GetPanel()->task_value->GetLabel());
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled());
            PressCancel();
            return true;
        },
        [&] {
            if (!saw_question)
                return false;
            ftp.SetRules({});
            return true;
        },
    }));

    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_EQ("Installation is not complete.\nIf you quit now, the application will not be installed.\n\nExit this "
              "program?",
              dialogs.shown[0].text);
    EXPECT_FALSE(wizard->rollback_started);
    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes/config/settings.php")));
    EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
    EXPECT_FALSE(wizard->install_aborted);
}

TEST_F(ActionsPageTest, EventsWaitWhileTheCancelQuestionIsOpen)
{
    Build(nullptr, 3);
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    installer->SetMultiConnection(false);
    // The server holds the last large file until the question has been answered: the upload is
    // certainly running when a timer tick first sees it moving.
    ftp.SetRules({FtpRule::Hold("STOR").Match("big-2")});
    size_t boxes_while_asking = 99;
    dialogs.Run([&](wxDialog&) {
        // A message that reaches the page while the question is open waits for its end.
        CMessageEvent note(kMessageEventId, 6, -1, "Something was left on the server.");
        page->GetEventHandler()->AddPendingEvent(note);
        RunEventsFor(0.3);
        boxes_while_asking = dialogs.shown.size();
        return static_cast<int>(wxID_NO);
    });
    dialogs.Answer(wxID_OK);
    EXPECT_TRUE(RunFromActions({
        [&] {
            if (!MidTransfer())
                return false;
            PressCancel();
            return true;
        },
        [&] {
            if (dialogs.shown.empty())
                return false;
            ftp.SetRules({});
            return true;
        },
    }));

    EXPECT_EQ(1u, boxes_while_asking);  // the question itself
    ASSERT_EQ(2u, dialogs.shown.size());
    EXPECT_TRUE(dialogs.shown[0].text.StartsWith("Installation is not complete."));
    EXPECT_EQ("Something was left on the server.", dialogs.shown[1].text);
    EXPECT_TRUE(dialogs.shown[1].style & wxICON_EXCLAMATION);
    EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
    EXPECT_FALSE(wizard->install_aborted);
}

TEST_F(ActionsPageTest, TheQuestionAboutEarlierSettingsIsAnsweredAndBackWaitsForIt)
{
    Build();
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    // An earlier upload of this run went to another folder of the server.
    CInstallTargetSettings earlier(*installer);
    earlier.ftp_dir = "elsewhere";
    installer->GetLog().AddJournalEntry(kJournalFTP, kJournalFile, "elsewhere/sample-notes/index.php", earlier, 111);
    bool back_enabled = true;
    dialogs.Run([&](wxDialog&) {
        back_enabled = wizard->GetBackButton()->IsEnabled();
        return static_cast<int>(wxID_NO);
    });
    EXPECT_TRUE(RunFromActions());

    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_EQ("Settings changed.\nDelete installation files created with previous settings?", dialogs.shown[0].text);
    EXPECT_TRUE(dialogs.shown[0].style & wxYES_NO);
    EXPECT_TRUE(dialogs.shown[0].style & wxICON_QUESTION);
    EXPECT_FALSE(back_enabled);
    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes/index.php")));
    EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
    std::vector<CJournalEntry> entries;
    installer->GetLog().CollectEntries(kJournalFTP, entries);
    for (const CJournalEntry& e : entries)
        EXPECT_NE("elsewhere/sample-notes/index.php", e.path);  // No keeps the files, drops the entries
}

TEST_F(ActionsPageTest, BackStopsTheUploadAndShowingThePageAgainResumesIt)
{
    Build(nullptr, 3);
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    installer->SetMultiConnection(false);
    // The server holds the second large file until the page is shown again: Back certainly comes
    // while the transfer runs.
    ftp.SetRules({FtpRule::Hold("STOR").Match("big-1")});
    bool stopped_at_once = false;
    // The wizard runs from its first page, as a user's run does; the test then shows the actions
    // page as Next on the pages before it would, with the target those pages would set.
    ModalSteps script(wizard,
                      {
                          [&] {
                              RemoteTarget(ftp, web);
                              wizard->ShowPage(page, true);
                              return true;
                          },
                          [&] {
                              // Back while the transfer runs, after big-0.bin has been sent whole.
                              if (!MidTransfer() || !SentBeforeAnotherStore(ftp, "big-0.bin"))
                                  return false;
                              SaveScreenshot(wizard, "actions_page_before_back");
                              EXPECT_TRUE(wizard->GetBackButton()->IsEnabled());
                              wxCommandEvent click(wxEVT_BUTTON, wxID_BACKWARD);
                              click.SetEventObject(wizard->GetBackButton());
                              wizard->GetEventHandler()->ProcessEvent(click);
                              // Back stopped the upload before the page changed.
                              stopped_at_once = installer->TaskCount() == 0;
                              return true;
                          },
                          [&] {
                              EXPECT_NE(page, wizard->GetCurrentPage());
                              EXPECT_EQ(page->GetPrev(), wizard->GetCurrentPage());
                              EXPECT_FALSE(installer->GetStepFlags().package_uploaded);
                              RunEventsFor(0.5);  // nothing that the stopped upload queued acts now
                              EXPECT_TRUE(dialogs.shown.empty());
                              ftp.SetRules({});
                              wizard->ShowPage(page, true);
                              return true;
                          },
                          [&] {
                              if (wizard->GetCurrentPage() == page)
                                  return false;
                              if (wizard->IsModal())
                                  wizard->EndModal(wxID_OK);
                              return true;
                          },
                      },
                      kBound);
    wizard->RunWizard(wizard->page_intro);
    EXPECT_FALSE(script.timed_out) << "stopped at step " << script.Done();

    EXPECT_TRUE(stopped_at_once);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes/data/big-2.bin")));
    // The file finished before Back is not sent again.
    int big0 = 0;
    for (const std::string& line : ftp.CommandLines())
        if (line.rfind("STOR", 0) == 0 && line.find("big-0.bin") != std::string::npos)
            ++big0;
    EXPECT_EQ(1, big0);
}

// Giving up after an upload error still removes the run's work folder and helper scripts from the
// web server (they would stay there for good: the next run makes a new work folder); the package
// files that were uploaded stay for a later run.
TEST_F(ActionsPageTest, RefusedUploadOnOneConnectionGivenUpTidiesUpThenEnds)
{
    Build();
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    ASSERT_NO_FATAL_FAILURE(NetworkCheck(ftp));
    installer->SetMultiConnection(false);  // one connection: nothing to halve, whatever the count says
    ftp.SetRules({FtpRule::Reply("STOR", 550, "Refused by test rule.").Match("index.php")});
    dialogs.Answer(wxID_NO);
    bool done_shown = false;
    EXPECT_TRUE(RunFromActions({[&] {
        if (wizard->GetCurrentPage() != wizard->page_done)
            return false;
        RunEventsFor(0.3);
        SaveScreenshot(wizard, "actions_page_given_up_tidied");
        done_shown = true;
        return true;
    }}));

    ASSERT_EQ(1u, dialogs.shown.size()) << dialogs.shown.back().text;
    EXPECT_TRUE(dialogs.shown[0].text.EndsWith("\nRetry?"));
    EXPECT_TRUE(done_shown);
    EXPECT_EQ(wxString::npos, Log().find("Too many FTP connections"));
    EXPECT_EQ(5, installer->GetConnectionCount());
    EXPECT_TRUE(wizard->install_aborted);
    EXPECT_FALSE(installer->GetStepFlags().package_uploaded);
    EXPECT_NE(wxString::npos, Log().find("Starting tidy"));
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));  // the last task removes itself
    EXPECT_EQ(HelperLeftovers(ftp), std::vector<std::string>{});
    EXPECT_FALSE(installer->HasTemporaryItems());
    // What was uploaded before the error stays for a later run.
    EXPECT_TRUE(Exists(ftp.HomePath("sample-notes")));
}

// A server that freezes in the middle of the upload (connections stay open, nothing is answered):
// the user sees each restart with fewer connections, then the Retry question, all within the
// bound. The transfer time-outs are a tenth of the program's, so is the bound (120 s).
TEST_F(ActionsPageTest, FrozenServerIsShownThroughTheRestartsThenAsked)
{
    Build();
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    const CTransferTimeouts saved = GetTransferTimeouts();
    CTransferTimeouts tenth;
    tenth.connect = tenth.reply = 2;
    tenth.stall = 3;
    tenth.script_stall = 7;
    SetTransferTimeouts(tenth);
    ftp.SetRules({FtpRule::Freeze("STOR").Skip(1)});

    std::vector<std::string> seen;  // "task | step" each time the pair changes
    auto note = [&] {
        const std::string now = page->GetPanel()->task_value->GetLabel().utf8_string() + " | " +
                                page->GetPanel()->file_value->GetLabel().utf8_string();
        if (seen.empty() || seen.back() != now) {
            seen.push_back(now);
            if (now.find("Trying again with 1 connection.") != std::string::npos)
                SaveScreenshot(wizard, "actions_page_frozen_server_restart");
        }
    };
    std::chrono::steady_clock::time_point frozen{}, asked{};
    dialogs.Run([&](wxDialog&) {
        if (asked == std::chrono::steady_clock::time_point{}) {
            note();
            asked = std::chrono::steady_clock::now();
            return static_cast<int>(wxID_NO);
        }
        return static_cast<int>(wxID_OK);
    });
    EXPECT_TRUE(RunFromActions({[&] {
        if (frozen == std::chrono::steady_clock::time_point{} && ftp.CountCommands("STOR") >= 2)
            frozen = std::chrono::steady_clock::now();
        note();
        return !dialogs.shown.empty();
    }}));
    SetTransferTimeouts(saved);

    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_TRUE(dialogs.shown[0].text.EndsWith("\nRetry?")) << dialogs.shown[0].text;
    EXPECT_NE(wxString::npos, dialogs.shown[0].text.find("The FTP connection timed out.")) << dialogs.shown[0].text;
    auto shown = [&](const std::string& text) {
        for (const std::string& line : seen)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    std::string all;
    for (const std::string& line : seen)
        all += line + "\n";
    EXPECT_TRUE(shown("Transferring Package (attempt 2) | Trying again with 2 connections.")) << all;
    EXPECT_TRUE(shown("Transferring Package (attempt 3) | Trying again with 1 connection.")) << all;
    ASSERT_NE(frozen, std::chrono::steady_clock::time_point{});
    EXPECT_LT(std::chrono::duration<double>(asked - frozen).count(), 12.0) << all;
    std::printf("[ figures  ] Retry question %.1f s after the freeze; shown:\n%s",
                std::chrono::duration<double>(asked - frozen).count(), all.c_str());
    EXPECT_EQ(1, installer->GetConnectionCount());
    EXPECT_TRUE(wizard->install_aborted);
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 30));
}

// The close box during the upload asks as Cancel does; Yes rolls back what the run created, the
// work folder and the helper scripts with it.
TEST_F(ActionsPageTest, CloseBoxDuringTheUploadRemovesTheHelperScripts)
{
    Build(nullptr, 2);
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    ASSERT_NO_FATAL_FAILURE(NetworkCheck(ftp));
    installer->SetMultiConnection(false);
    // The server holds the last large file: the close certainly comes during the upload.
    ftp.SetRules({FtpRule::Hold("STOR").Match("big-1")});
    dialogs.Answer(wxID_YES);
    const bool finished = [&] {
        ModalSteps script(wizard,
                          {[&] {
                               if (!Uploading(ftp))
                                   return false;
                               SaveScreenshot(wizard, "actions_page_before_close_box");
                               wizard->Close();
                               return true;
                           },
                           [] { return false; }},  // the roll-back's end closes the wizard
                          kBound);
        const bool result = wizard->RunWizard(page);
        EXPECT_FALSE(script.timed_out);
        return result;
    }();

    EXPECT_FALSE(finished);
    ASSERT_EQ(1u, dialogs.shown.size()) << dialogs.shown.back().text;
    EXPECT_TRUE(dialogs.shown[0].text.StartsWith("Installation is not complete.")) << dialogs.shown[0].text;
    EXPECT_TRUE(wizard->rollback_started);
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));
    EXPECT_EQ(HelperLeftovers(ftp), std::vector<std::string>{});
    EXPECT_FALSE(Exists(ftp.HomePath("sample-notes")));
}

// A road that reaches the done page without the actions page's tidy-up (a continued installation
// whose files are in place): Finish removes the run's work folder first and then ends the wizard;
// when the server keeps something, the warning names the folder and how much is left. The close
// box during that tidy-up waits for it too, and then closes the wizard instead of finishing.
TEST_F(ActionsPageTest, FinishRemovesTheHelperScriptsThatAreStillThere)
{
    struct Case {
        const char* name;
        std::vector<FtpRule> rules;
        size_t boxes;
        bool close_while_waiting = false;  // the close box during the tidy-up: closes when it has ended
    } cases[] = {
        {"all deleted", {FtpRule::Delay("DELE", 1.5).Times(1)}, 0},  // a slow reply: the wait can be seen
        {"the helper script refused",
         {FtpRule::Reply("DELE", 550, "Permission denied.").Match("qvt-helper.php"),
          FtpRule::Delay("RMD", 1.5).Times(1)},
         1},
        {"closed while waiting", {FtpRule::Delay("DELE", 3).Times(1)}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (wizard) {
            delete wizard;
            wizard = nullptr;
            installer.reset();
            dialogs.Clear();
        }
        Build();
        FtpServer ftp;
        PhpServer web(Serving(ftp.Home()));
        RemoteTarget(ftp, web);
        ASSERT_NO_FATAL_FAILURE(NetworkCheck(ftp));
        const std::string work = installer->GetWorkPath(false).utf8_string();
        ftp.SetRules(c.rules);
        dialogs.Answer(wxID_OK);
        bool locked = false;
        std::chrono::steady_clock::time_point closed_at;
        ModalSteps script(wizard,
                          {[&] {
                               Press(wizard->GetNextButton());  // Finish
                               return true;
                           },
                           [&] {
                               if (!locked && !wizard->GetNextButton()->IsEnabled() &&
                                   !wizard->GetCancelButton()->IsEnabled()) {
                                   locked = true;
                                   if (c.boxes == 0 && !c.close_while_waiting)
                                       SaveScreenshot(wizard, "done_page_finish_tidying_up");
                                   if (c.close_while_waiting) {
                                       closed_at = std::chrono::steady_clock::now();
                                       wizard->Close();
                                   }
                               }
                               return false;  // the wizard ends after the tidy-up
                           }},
                          kBound);
        const bool finished = wizard->RunWizard(wizard->page_done);
        const auto ended_at = std::chrono::steady_clock::now();
        EXPECT_FALSE(script.timed_out);
        // The close box on the done page ends the wizard as it stands (its record is saved).
        EXPECT_EQ(finished, !c.close_while_waiting);
        EXPECT_TRUE(locked);
        if (c.close_while_waiting) {
            // Not at once: the tidy-up that was under way has ended (within its bound) before the
            // wizard went, so a run that ends with the wizard cannot cut it short.
            EXPECT_LT(ended_at - closed_at, std::chrono::seconds(kFinalTidySeconds));
            EXPECT_EQ(HelperLeftovers(ftp), std::vector<std::string>{});
        }
        EXPECT_NE(wxString::npos, Log().find("Starting tidy"));
        ASSERT_EQ(c.boxes, dialogs.shown.size());
        EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));
        if (c.boxes == 0) {
            // Also after a close: the tidy-up that was under way ends before the wizard goes.
            EXPECT_EQ(HelperLeftovers(ftp), std::vector<std::string>{});
        } else {
            const wxString& text = dialogs.shown[0].text;
            EXPECT_TRUE(text.StartsWith("It was not possible to delete some temporary files or folders\nin the "
                                        "server's working folder 'ftp://127.0.0.1:" +
                                        std::to_string(ftp.Port()) + "/" + work + "'.\n\n2 items are left there."))
                << text;
            EXPECT_TRUE(dialogs.shown[0].style & wxICON_EXCLAMATION);
            EXPECT_TRUE(Exists(ftp.HomePath(work + "/qvt-helper.php")));
            EXPECT_FALSE(Exists(ftp.HomePath(work + "/tmp")));
        }
        EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));
    }
}

TEST_F(ActionsPageTest, CancelAnsweredYesStopsTheUploadAndRollsItBack)
{
    Build(nullptr, 3);
    FtpServer ftp;
    PhpServer web(Serving(ftp.Home()));
    RemoteTarget(ftp, web);
    installer->SetMultiConnection(false);
    // The server holds the last large file: the Cancel certainly comes during the upload.
    ftp.SetRules({FtpRule::Hold("STOR").Match("big-2")});
    dialogs.Answer(wxID_YES);
    bool saw_rollback = false;
    const bool finished = [&] {
        ModalSteps script(wizard,
                          {[&] {
                               if (!Uploading(ftp))
                                   return false;
                               PressCancel();
                               return true;
                           },
                           [&] {
                               saw_rollback = saw_rollback ||
                                              page->GetPanel()->task_value->GetLabel() == "Removing partial installation";
                               return false;  // the roll-back's end closes the wizard
                           }},
                          kBound);
        const bool result = wizard->RunWizard(page);
        EXPECT_FALSE(script.timed_out);
        return result;
    }();

    EXPECT_FALSE(finished);
    EXPECT_EQ(wxID_CANCEL, wizard->GetReturnCode());
    EXPECT_TRUE(wizard->rollback_started);
    // The roll-back's label shows between two polls only when the roll-back takes longer than a
    // timer tick; what it leaves behind is checked either way.
    if (!saw_rollback)
        std::fprintf(stderr, "the roll-back ended between two polls of its label\n");
    EXPECT_FALSE(installer->GetStepFlags().package_uploaded);
    EXPECT_FALSE(Exists(ftp.HomePath("sample-notes/index.php")));
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));  // the last task removes itself
}

TEST_F(ActionsPageTest, LoaderFailureOpensTheErrorDialogAndGivingUpEndsTheInstallation)
{
    // An encoded package needs the loader; its download site cannot be reached.
    Build([](std::string& text) { text += "encoded_files = yes\n"; });
    PhpServer web(Serving(dir.File("www")));
    LocalTarget(web);
    bool retry_mode = false, cancel_shown = false, buttons_off = false;
    wxString text, ok_label;
    dialogs.Run([&](wxDialog& dialog) {
        auto* error = dynamic_cast<CErrorDlg*>(&dialog);
        EXPECT_NE(nullptr, error);
        if (!error)
            return static_cast<int>(wxID_CANCEL);
        text = error->error_text->GetLabel();
        retry_mode = error->retry_mode;
        ok_label = error->ok_button->GetLabel();
        cancel_shown = error->cancel_button->IsShown();
        buttons_off = !wizard->GetCancelButton()->IsEnabled() && !wizard->GetBackButton()->IsEnabled() &&
                      !wizard->GetNextButton()->IsEnabled();
        dialog.Show();
        RunEventsFor(0.3);
        SaveScreenshot(&dialog, "actions_page_loader_error_dialog");
        dialog.Hide();
        return static_cast<int>(wxID_CANCEL);
    });
    EXPECT_TRUE(RunFromActions());

    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_TRUE(text.StartsWith("An Quorbix Loader is required to complete installation.\n")) << text;
    EXPECT_TRUE(retry_mode);
    EXPECT_EQ("Retry", ok_label);
    EXPECT_TRUE(cancel_shown);
    EXPECT_TRUE(buttons_off);
    EXPECT_EQ(128, wizard->last_step);  // the download site was tried last
    EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
    EXPECT_FALSE(installer->GetStepFlags().product_verified);
    EXPECT_TRUE(wizard->install_aborted);
    EXPECT_NE(wxString::npos, Log().find("Starting tidy"));
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));  // the last task removes itself
}

// The loader helper page opens in the user's browser without the HTTP login, whether it was set
// on the web server page or typed into the web address: another program's command line is there
// for every local user to read, and the browser asks for the login itself.
TEST_F(ActionsPageTest, TheLoaderHelperPageOpensWithoutTheLogin)
{
    Build([](std::string& text) { text += "encoded_files = yes\n"; });
    PhpServer web(Serving(dir.File("www")));
    LocalTarget(web);
    installer->SetHTTPURL("http://typed:in-the-address@" + web.Host() + "/");
    installer->SetHTTPUser("web-user");
    installer->SetHTTPPassword("web-pass");
    // The loader installation ends with the manual-install message, as it does when the loaders
    // were transferred but do not work.
    auto jobs = std::make_shared<ScriptedJobs>();
    jobs->loader = [](InstallerWorkerThread& task) {
        task.AskUser(kMessageLoaderOrScript, "A page has been uploaded to your server which helps install the Loader.\n",
                     false, false, kLoaderHelperPage);
        return false;
    };
    installer->SetJobs(jobs);
    opener.opened.clear();  // the fixture's opener is the run's
    dialogs.Run([](wxDialog&) { return static_cast<int>(wxID_OK); });
    RunFromActions();

    ASSERT_FALSE(opener.opened.empty());
    EXPECT_EQ(opener.opened[0], web.Url("/") + "sample-notes/quorbix/quorbix-loader-helper.php");
    for (const wxString& opened : opener.opened) {
        EXPECT_EQ(opened.find("web-user"), wxString::npos) << opened;
        EXPECT_EQ(opened.find("web-pass"), wxString::npos) << opened;
        EXPECT_EQ(opened.find("typed"), wxString::npos) << opened;
    }
}

}  // namespace
