// The review and done pages in the real wizard on the sample package: the summary and the
// "Install" label, the done page's texts in each of its states, what Finish records and opens, and
// the close box on the done page.
#include <string>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/state_store.h"
#include "package/option_registry.h"
#include "tests/support/php_server.h"
#include "wizard/intro_page.h"
#include "tests/gui/intro_wizard_fixture.h"
#include "tests/gui/support/modal_script.h"
#include "tests/gui/support/screenshot.h"
#include "transfer/text_bytes.h"
#include "wizard/review_done_pages.h"

WX_TEST_APP();

namespace {

// Adds typed access to the review and done pages, a remote target setup, and helpers that run
// scripted steps while RunWizard blocks in its modal loop.
class ReviewDoneTest : public IntroWizardTest {
protected:
    // dynamic_cast yields null if the page has another type; the tests use the result without a
    // check.
    WizardPage_Done* Done() { return dynamic_cast<WizardPage_Done*>(wizard->page_done); }
    WizardPage_Review* Review() { return dynamic_cast<WizardPage_Review*>(wizard->page_review); }

    // FTP on port 2121 with package folder sample-notes, so the summary's directory becomes
    // public_html/sample-notes. Each test then sets chmod_works on the server caps to choose
    // whether the permission notice appears.
    void RemoteTarget()
    {
        installer->SetRemote(true);
        installer->SetFTPAccount("ftp.example.test", "public_html/", "anna", "abc");
        installer->SetFTPPort(2121);
        installer->SetPackageFolderName("sample-notes");
        installer->SetHTTPURL("http://www.example.test/");
    }

    // Runs the wizard from page with the steps inside its loop.
    bool RunFrom(wxWizardPage* page, std::vector<std::function<bool()>> steps)
    {
        // The steps run in order inside the modal loop, and a step that returns false acts as a
        // wait. timed_out reports a step that never finished, and Done() gives its index for the
        // message.
        ModalSteps script(wizard, std::move(steps), 30);
        const bool result = wizard->RunWizard(page);
        EXPECT_FALSE(script.timed_out) << "the steps stopped at step " << script.Done();
        return result;
    }
    // Waits until the page is both current and on screen, so the checks that follow read the
    // page's own state.
    std::function<bool()> Shown(wxWizardPage* page)
    {
        return [this, page] { return wizard->GetCurrentPage() == page && page->IsShownOnScreen(); };
    }
    // Wraps an action as a step that finishes on its first run.
    std::function<bool()> Do(std::function<void()> fn)
    {
        return [fn] {
            fn();
            return true;
        };
    }
};

TEST_F(ReviewDoneTest, ReviewShowsTheSummaryUnderInstall)
{
    Build();
    RemoteTarget();
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = true;
    installer->SetServerCaps(caps);
    wxString summary;
    RunFrom(wizard->page_review,
            {Shown(wizard->page_review), Do([&] {
                 // The text is copied while the page is shown, and the checks on its contents run
                 // after RunWizard returns.
                 wxTextCtrl* text = Review()->GetPanel()->summary;
                 summary = text->GetValue();
                 EXPECT_EQ(wizard->GetNextButton()->GetLabel(), "Install");
                 EXPECT_FALSE(text->IsEditable());
                 RunEventsFor(0.3);  // the toolkit lays out the text
                 SaveScreenshot(wizard, "review_remote");
                 // The FTP settings' values start at one x, as a column.
                 std::vector<int> starts;
                 for (const char* value : {"ftp.example.test", "anna", "***", "public_html/"}) {
                     const int at = summary.Find(value);
                     ASSERT_NE(wxNOT_FOUND, at) << value;
                     // PositionToCoords gives the x of each value's first character. Equal x
                     // values show the tabs line the values up, and starts[0] > 0 shows the column
                     // is indented.
                     starts.push_back(text->PositionToCoords(at).x);
                 }
                 EXPECT_GT(starts[0], 0);
                 for (int x : starts)
                     EXPECT_EQ(starts[0], x);
             }),
             Do([&] { PressBack(); }), [&] { return wizard->GetCurrentPage() != wizard->page_review; },
             Do([&] {
                 EXPECT_EQ(wizard->GetNextButton()->GetLabel(), "&Next >");
                 wizard->EndModal(wxID_CANCEL);
             })});
    EXPECT_NE(summary.Find("\tHost:\t\tftp.example.test:2121\n"), wxNOT_FOUND) << summary;
    EXPECT_NE(summary.Find("\tPassword:\t***\n"), wxNOT_FOUND) << summary;
    // The stored password "abc" must not appear anywhere in the control's text.
    EXPECT_EQ(summary.Find("abc"), wxNOT_FOUND) << summary;
    EXPECT_NE(summary.Find("\tDirectory:\tpublic_html/sample-notes\n"), wxNOT_FOUND) << summary;
    EXPECT_NE(summary.Find("\tSet Permissions:\tyes"), wxNOT_FOUND) << summary;
}

// On the done page after a remote install with working chmod, Cancel and Back are disabled and
// both boxes show, with the tool ticked. Finish then makes RunWizard return true, sets
// run_configurator, records once, opens nothing and shows no dialog.
TEST_F(ReviewDoneTest, FinishRecordsAndAsksForTheConfigurationTool)
{
    Build();
    RemoteTarget();
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = true;
    installer->SetServerCaps(caps);
    const bool finished = RunFrom(
        wizard->page_done, {Shown(wizard->page_done), Do([&] {
                                EXPECT_FALSE(wizard->GetCancelButton()->IsEnabled());
                                EXPECT_FALSE(wizard->GetBackButton()->IsEnabled());
                                EXPECT_TRUE(Done()->GetRunConfigurationTool()->IsShown());
                                EXPECT_TRUE(Done()->GetRunConfigurationTool()->GetValue());
                                EXPECT_TRUE(Done()->GetViewReadme()->IsShown());
                                EXPECT_TRUE(Done()->GetBodyText()->GetLabel().Contains(
                                    "The application must be configured before use."));
                                SaveScreenshot(wizard, "done_configure_next");
                                Press(wizard->GetNextButton());
                            })});
    EXPECT_TRUE(finished);
    EXPECT_TRUE(run_configurator);
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Configure mode: the Run Configuration Tool box shows (ticked, disabled) only for a package that
// has configuration files.
TEST_F(ReviewDoneTest, ConfigureModeShowsTheToolBoxOnlyWithConfigurationFiles)
{
    // Each pass destroys the previous wizard and runs pending events so the window is gone before
    // Build makes a new one.
    for (const bool with_files : {true, false}) {
        SCOPED_TRACE(with_files ? "with configuration files" : "without configuration files");
        if (wizard) {
            wizard->Destroy();
            RunPendingEvents();
            wizard = nullptr;
        }
        Build([&](CPackageDescription& d) {
            if (!with_files)
                d.config_files.clear();
        });
        RemoteTarget();
        CServerCaps caps = installer->GetServerCaps();
        caps.chmod_works = true;
        installer->SetServerCaps(caps);
        // The option set here puts the done page into the state whose body starts with the
        // configure text checked below.
        installer->GetOptions().get_option(1)->set_int(1, 3);
        // The starting values are the opposite of what the page should give, so a step that never
        // ran fails the checks.
        bool shown = !with_files, ticked = false, enabled = true;
        RunFrom(wizard->page_done,
                {Shown(wizard->page_done), Do([&] {
                     wxCheckBox* box = Done()->GetRunConfigurationTool();
                     shown = box->IsShown();
                     ticked = box->GetValue();
                     enabled = box->IsEnabled();
                     EXPECT_TRUE(Done()->GetBodyText()->GetLabel().StartsWith(
                         "Please click Finish to exit this wizard and configure"));
                     SaveScreenshot(wizard, with_files ? "done_configure_mode" : "done_configure_mode_no_files");
                     Press(wizard->GetNextButton());
                 })});
        EXPECT_EQ(shown, with_files);
        // The ticked and enabled states are only checked when the box is expected to show.
        if (with_files) {
            EXPECT_TRUE(ticked);
            EXPECT_FALSE(enabled);
        }
        EXPECT_EQ(run_configurator, with_files);
        // run_configurator belongs to the fixture and outlives the pass, so it is reset for the
        // next one.
        run_configurator = false;
    }
}

// A manual-permission path that is not UTF-8 reaches the notice byte for byte.
TEST_F(ReviewDoneTest, ThePermissionNoticeShowsAPathThatIsNotUtf8)
{
    // The literal is split so that "es" is not read as more hex digits of the \xE9 escape.
    const std::string path = "donn\xE9"
                             "es/cache";
    Build([&](CPackageDescription& d) {
        d.flags["enable_perms_warning"] = true;
        d.manual_permissions = {{path, "777"}};
    });
    RemoteTarget();
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = false;
    installer->SetServerCaps(caps);
    // The permission notice appears as a dialog on the done page, so the script waits for it
    // before pressing Finish.
    RunFrom(wizard->page_done, {Shown(wizard->page_done), [&] { return dialogs.shown.size() == 1; },
                                Do([&] { Press(wizard->GetNextButton()); })});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The expected tail uses TextFromBytes on the raw path, the same step the logic test checks
    // byte for byte.
    EXPECT_TRUE(dialogs.shown[0].text.EndsWith("'chmod' command:\n\n" + TextFromBytes(path) + " 777\n"))
        << dialogs.shown[0].text;
}

// With the readme ticked and the tool unticked, Finish opens exactly one file. Its name contains
// Installer-Readme- and its contents equal the installer's readme text. The test removes the file
// afterwards.
TEST_F(ReviewDoneTest, TheReadmeOpensAsAPrivateCopy)
{
    Build();
    RemoteTarget();
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = true;
    installer->SetServerCaps(caps);
    RunFrom(wizard->page_done, {Shown(wizard->page_done), Do([&] {
                                    Done()->GetViewReadme()->SetValue(true);
                                    Done()->GetRunConfigurationTool()->SetValue(false);
                                    Press(wizard->GetNextButton());
                                })});
    EXPECT_FALSE(run_configurator);
    ASSERT_EQ(opener.opened.size(), 1u);
    const std::string path = opener.opened[0].utf8_string();
    EXPECT_NE(path.find("Installer-Readme-"), std::string::npos) << path;
    EXPECT_EQ(ReadFileOrEmpty(path), installer->GetReadmeText().utf8_string());
    std::remove(path.c_str());
}

TEST_F(ReviewDoneTest, AnAbortedInstallationIsRecordedAndOpensNothing)
{
    Build();
    RemoteTarget();
    // The abort flag is set on the wizard directly, without running an installation.
    wizard->install_aborted = true;
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = false;  // the permission notice comes all the same
    installer->SetServerCaps(caps);
    RunFrom(wizard->page_done,
            {Shown(wizard->page_done), [&] { return dialogs.shown.size() == 1; }, Do([&] {
                 EXPECT_TRUE(Done()->GetBodyText()->GetLabel().StartsWith("A problem occured during installation."));
                 EXPECT_FALSE(Done()->GetViewReadme()->IsShown());
                 EXPECT_FALSE(Done()->GetRunConfigurationTool()->IsShown());
                 SaveScreenshot(wizard, "done_aborted");
                 Press(wizard->GetNextButton());
             })});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].caption, "Sample Notes Setup");
    // The sample package's one manual entry is data with mode 777, which is why the notice ends
    // with that line.
    EXPECT_TRUE(dialogs.shown[0].text.EndsWith("'chmod' command:\n\ndata 777\n")) << dialogs.shown[0].text;
    EXPECT_FALSE(run_configurator);
    // Even an aborted run is recorded once.
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ReviewDoneTest, TheCloseBoxOnTheDonePageRecordsAndOpensNothing)
{
    Build();
    RemoteTarget();
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = true;
    installer->SetServerCaps(caps);
    // Ticking the readme before closing shows that the close box skips the readme as well as the
    // configurator.
    RunFrom(wizard->page_done, {Shown(wizard->page_done), Do([&] {
                                    Done()->GetViewReadme()->SetValue(true);
                                    wizard->Close();
                                })});
    EXPECT_TRUE(dialogs.shown.empty());  // no "Exit this program?" question
    EXPECT_FALSE(run_configurator);
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_TRUE(opener.opened.empty());
}

// A local road that reaches the done page without the actions page's tidy-up (a continued
// installation, past the install location page's check): the run's work folder with its helper
// scripts is still in the web folder. Finish and the close box alike remove it before the wizard
// ends, and show the same warning when something of someone else's keeps the folder there; the
// installation stays.
TEST_F(ReviewDoneTest, EveryWayOutOfTheDonePageRemovesTheLocalWorkFolder)
{
    // Each case pairs one way out (close box or Finish) with whether a file not made by the
    // installer sits in the work folder.
    struct Case {
        const char* name;
        bool close_box;
        bool stray_file;
    } cases[] = {
        {"close_box", true, false},
        {"finish", false, false},
        {"close_box_folder_kept", true, true},
        {"finish_folder_kept", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool close_box = c.close_box;
        if (wizard) {
            wizard->Destroy();
            RunPendingEvents();
            wizard = nullptr;
        }
        Build();
        // Each case gets its own web folder, named after the case, so leftovers from one pass
        // cannot affect the next.
        const std::string www = dir.File(std::string("www-") + c.name);
        installer->SetRemote(false);
        installer->SetLocalDir(wxString::FromUTF8(www + "/"));
        installer->SetPackageFolderName("sample-notes");
        const wxString work = installer->GetWorkPath(false);
        // Builds the state after an install whose work folder was never tidied: a tmp subfolder, a
        // helper script, and the installed index.php beside them.
        std::filesystem::create_directories(www + "/" + work.utf8_string() + "/tmp");
        WriteFileOrDie(www + "/sample-notes/index.php", "installed");
        WriteFileOrDie(www + "/" + work.utf8_string() + "/qvt-helper.php", "<?php");
        if (c.stray_file)
            WriteFileOrDie(www + "/" + work.utf8_string() + "/notes.txt", "not the installer's");
        // Registering the folders and the helper makes them the installer's temporary items, which
        // the tidy-up is expected to remove.
        installer->AddCreatedFolder(work, true);
        installer->AddCreatedFolder(work + "/tmp", true);
        installer->AddCreatedFile(work + "/qvt-helper.php", true);
        // Compared after the run, so only the record made by this pass counts.
        const size_t recorded_before = Recorded().size();
        bool waited = false;
        const bool finished =
            RunFrom(wizard->page_done, {Shown(wizard->page_done), Do([&] {
                                            Done()->GetRunConfigurationTool()->SetValue(false);
                                            SaveScreenshot(wizard, std::string("done_local_") + c.name);
                                            if (close_box) {
                                                wizard->Close();
                                            } else {
                                                // The click goes straight to the wizard's event
                                                // handler. The next line runs in the same step, so
                                                // waited captures the state right after the click,
                                                // while the wizard is still modal with Next
                                                // disabled.
                                                wxCommandEvent click(wxEVT_BUTTON, kWizardNextButtonId);
                                                click.SetEventObject(wizard->GetNextButton());
                                                wizard->GetEventHandler()->ProcessEvent(click);
                                            }
                                            // The tidy-up runs first, with the buttons off.
                                            waited = wizard->IsModal() && !wizard->GetNextButton()->IsEnabled();
                                        }),
                                        [&] { return !wizard->IsModal(); }});
        // Finish makes RunWizard return true and the close box makes it return false.
        EXPECT_EQ(finished, !close_box);
        EXPECT_TRUE(waited);
        // Waits for the installer's tasks to drain before the files are checked.
        EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 30));
        // With a stray file there is exactly one warning and the stray file survives. Otherwise no
        // dialog appears, the work folder is gone and no temporary items remain. In both cases the
        // helper is deleted and the installation is untouched.
        if (c.stray_file) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].caption, "Sample Notes Setup");
            EXPECT_TRUE(dialogs.shown[0].text.StartsWith(
                "It was not possible to delete some temporary files or folders\nin the server's working folder"))
                << dialogs.shown[0].text;
            EXPECT_TRUE(std::filesystem::exists(www + "/" + work.utf8_string() + "/notes.txt"));
        } else {
            for (const ModalRecord& box : dialogs.shown)
                ADD_FAILURE() << "unexpected box: " << box.text;
            EXPECT_FALSE(std::filesystem::exists(www + "/" + work.utf8_string()));
            EXPECT_FALSE(installer->HasTemporaryItems());
        }
        EXPECT_FALSE(std::filesystem::exists(www + "/" + work.utf8_string() + "/qvt-helper.php"));
        EXPECT_EQ(ReadFileOrEmpty(www + "/sample-notes/index.php"), "installed");
        EXPECT_EQ(Recorded().size(), recorded_before + 1);
        EXPECT_TRUE(opener.opened.empty());
        // Clears the recorded dialogs so the next pass counts only its own.
        dialogs.Clear();
    }
}

TEST_F(ReviewDoneTest, InstallFromTheReviewPageToTheDonePageOnALocalFolder)
{
    Build();
    std::filesystem::create_directories(dir.File("www"));
    // A local PHP server serves the www folder through the test router, and its URL becomes the
    // HTTP URL, so the install can reach the files over the web.
    PhpServer::Options options;
    options.router = SourcePath("tests/support/static_router.php");
    options.docroot = dir.File("www");
    PhpServer web(options);
    installer->SetRemote(false);
    installer->SetLocalDir(wxString::FromUTF8(dir.File("www/")));
    installer->SetHTTPURL(web.Url("/"));
    CWorkState state = installer->GetWorkState();
    // The work state is marked as already probed before the wizard starts at the review page.
    state.server_probed = true;
    installer->SetWorkState(state);

    const bool finished = RunFrom(
        wizard->page_review,
        {Shown(wizard->page_review), Do([&] { Press(wizard->GetNextButton()); }),
         // The sample installs so fast that the actions page may be gone by the next tick.
         [&] { return wizard->GetCurrentPage() == wizard->page_done; }, Do([&] {
             SaveScreenshot(wizard, "done_after_local_install");
             Done()->GetRunConfigurationTool()->SetValue(false);
             Press(wizard->GetNextButton());
         })});
    EXPECT_TRUE(finished);
    // The streamed message is built only when the check fails, which is the only time shown[0]
    // exists.
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
    EXPECT_TRUE(std::filesystem::exists(dir.File("www/sample-notes/index.php")));
    ASSERT_EQ(Recorded().size(), 1u);

    // The intro page of the next run lists the recorded installation.
    wizard->Destroy();
    RunPendingEvents();
    wizard = new MyWizard(nullptr, installer.get(), &config, wxString(dir.File("bin/driver")),
                          wxString(dir.File("setup.bin")), &run_configurator, nullptr);
    auto* intro = dynamic_cast<WizardPage_Intro*>(wizard->page_intro);
    ASSERT_NE(intro, nullptr);
    // Starts at -1 so that a step that never ran fails the row-count check.
    int rows = -1;
    RunSteps({WaitFor(PageId::Intro), Do([&] {
                  rows = intro->GetList()->GetItemCount();
                  SaveScreenshot(wizard, "intro_after_local_install");
                  wizard->EndModal(wxID_CANCEL);
              })});
    EXPECT_EQ(rows, 1);
}

}  // namespace
