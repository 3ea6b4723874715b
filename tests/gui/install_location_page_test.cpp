// The install location page in a real wizard on a virtual display: the real local check on a
// temporary folder (created level by level after one question, and removed again by the
// roll-back), the refusals that keep the page (not absolute, the root folder, a file in the way,
// No to the question), a failing check that shows its text and resets the page, and Cancel while
// the check runs, after which a late result does nothing. Each state is saved as a screenshot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <wx/dirdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/package_folder_dialog.h"
#include "tests/gui/intro_wizard_fixture.h"
#include "tests/support/scripted_tasks.h"
#include "wizard/install_loc_page.h"

WX_TEST_APP();

namespace {

const wxString kTryAgain = "\n\nPlease check settings then click Next to try again.";

class InstallLocationTest : public IntroWizardTest {
protected:
    void BuildLocal()
    {
        Build();
        installer->SetRemote(false);  // as the type page leaves it for "Install to this machine"
        page = dynamic_cast<WizardPage_Install_Loc*>(wizard->page_install_loc);
        ASSERT_NE(nullptr, page);
    }

    // A step that shows the page and types folder into its field.
    std::function<bool()> ShowPageWith(const wxString& folder)
    {
        return [this, folder] {
            if (wizard->GetCurrentPage() != page)
                wizard->ShowPage(page);
            page->GetPanel()->folder_field->SetValue(folder);
            return true;
        };
    }

    WizardPage_Install_Loc* page = nullptr;
};

// Ends a roll-back wait.
class RollbackWaiter : public CRollbackListener {
public:
    void OnRollbackDone(bool ok) override
    {
        result = ok;
        done.Set();
    }
    std::atomic<bool> result{false};
    Signal done;
};

} // namespace

// A folder three levels below an existing one: one question, the levels created in order, the real
// local check writes the package folder and moves on; the folders the page made are on the
// roll-back's list, and the roll-back removes everything the run created.
TEST_F(InstallLocationTest, RealLocalCheckOnANewFolderThenRollBack)
{
    BuildLocal();
    const wxString base = wxString::FromUTF8(dir.File("www"));
    std::filesystem::create_directories(dir.File("www"));
    const wxString folder = base + "/new/level/site";
    dialogs.Answer(wxID_YES);
    bool was_enabled = false;
    wxWizardPage* expected_next = nullptr;
    wxWizardPage* reached = nullptr;

    const bool finished = RunSteps({
        ShowPageWith(folder),
        WaitForFocus([&] { return page->GetPanel()->folder_field; }),
        [&] {
            was_enabled = wizard->GetNextButton()->IsEnabled();
            EXPECT_EQ(page->GetPanel()->folder_field, wxWindow::FindFocus());
            EXPECT_EQ("This installer will create an install folder called 'sample-notes'",
                      page->GetPanel()->description->GetLabel());
            EXPECT_EQ("Create install folder in:", page->GetPanel()->folder_label->GetLabel());
            EXPECT_TRUE(page->GetPanel()->change_button->IsShown());
            SaveScreenshot(wizard, "location_new_folder_typed");
            expected_next = page->GetNext();
            wizard->SimulateNextClick();
            return true;
        },
        // The check ends and the page presses Next itself: the wizard shows the page after it.
        [&] { return wizard->GetCurrentPage() != page; },
        [&] {
            reached = wizard->GetCurrentPage();
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
    EXPECT_FALSE(finished);
    ASSERT_NE(nullptr, expected_next);
    EXPECT_EQ(expected_next, reached) << "the page moved on after the check";
    // A later page may have started its own task: it ends before the roll-back starts.
    for (int left = 64; left > 0 && installer->TaskCount() > 0; --left)
        installer->StopTask();
    EXPECT_TRUE(was_enabled);
    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_EQ("Sample Notes Setup", dialogs.shown[0].caption);
    EXPECT_EQ(folder + "/ does not exist.\nWould you like to create this folder?", dialogs.shown[0].text);
    EXPECT_TRUE(dialogs.shown[0].style & wxYES_NO);

    EXPECT_EQ(folder + "/", installer->GetLocalDir());
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("www/new/level/site/sample-notes")));
    std::vector<wxString> listed;
    for (const CCreatedItem& item : installer->GetCreatedFolders())
        listed.push_back(item.path);
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ((std::vector<wxString>{base + "/new", base + "/new/level", base + "/new/level/site"}),
              std::vector<wxString>(listed.begin(), listed.begin() + 3));

    RollbackWaiter waiter;
    installer->StartRollback(&waiter);
    ASSERT_TRUE(waiter.done.Wait());
    EXPECT_TRUE(waiter.result.load());
    EXPECT_FALSE(std::filesystem::exists(dir.File("www/new"))) << "the roll-back removes the folders made here";
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("www")));
}

// What keeps the page without starting the check: each refusal with its message; the page stays
// as it was, unlocked, and no task runs.
TEST_F(InstallLocationTest, RefusalsKeepThePage)
{
    BuildLocal();
    WriteFileOrDie(dir.File("a-file"), "in the way");
    const wxString file = wxString::FromUTF8(dir.File("a-file"));
    struct Case {
        const char* name;
        wxString typed;
        int answer;  // to the question, when one is asked
        std::vector<wxString> texts;
    } cases[] = {
        {"relative", "www/site", wxID_NONE, {"Please enter an absolute path."}},
        {"empty after trimming", "   ", wxID_NONE, {"Please enter an absolute path."}},
        {"the root folder", "/", wxID_NONE, {"Please choose a folder other than the root folder."}},
        {"the root folder in disguise", "/tmp/..", wxID_NONE, {"Please choose a folder other than the root folder."}},
        {"a file in the way",
         file + "/site",
         wxID_YES,
         {file + "/site/ does not exist.\nWould you like to create this folder?",
          "Unable to create folder:\n" + file + "\nNot a directory" + kTryAgain}},
        {"No to the question",
         wxString::FromUTF8(dir.File("not-made/site")),
         wxID_NO,
         {wxString::FromUTF8(dir.File("not-made/site")) + "/ does not exist.\nWould you like to create this folder?"}},
    };
    std::vector<std::function<bool()>> steps;
    for (size_t index = 0; index < sizeof(cases) / sizeof(cases[0]); ++index) {
        steps.push_back([&, index] {
            const Case& k = cases[index];
            dialogs.Clear();
            if (k.answer != wxID_NONE)
                dialogs.Answer(k.answer);
            if (wizard->GetCurrentPage() != page)
                wizard->ShowPage(page);
            page->GetPanel()->folder_field->SetValue(k.typed);
            wizard->SimulateNextClick();
            return true;
        });
        steps.push_back([&, index] {
            const Case& k = cases[index];
            if (dialogs.shown.size() < k.texts.size())
                return false;
            SCOPED_TRACE(k.name);
            std::vector<wxString> texts;
            for (const ModalRecord& r : dialogs.shown)
                texts.push_back(r.text);
            EXPECT_EQ(k.texts, texts);
            EXPECT_TRUE(dialogs.shown.back().style & (k.answer == wxID_NO ? wxICON_QUESTION : wxICON_WARNING));
            EXPECT_EQ(wizard->page_install_loc, wizard->GetCurrentPage());
            EXPECT_FALSE(page->CheckStarted());
            EXPECT_EQ(0u, installer->TaskCount());
            EXPECT_EQ(!k.typed.empty(), wizard->GetNextButton()->IsEnabled());  // blanks count as text
            EXPECT_TRUE(wizard->GetBackButton()->IsEnabled());
            EXPECT_TRUE(wizard->GetCancelButton()->IsEnabled());
            return true;
        });
    }
    steps.push_back([&] {
        SaveScreenshot(wizard, "location_refused");
        wizard->EndModal(wxID_CANCEL);
        return true;
    });
    RunSteps(steps);
    EXPECT_FALSE(std::filesystem::exists(dir.File("not-made")));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("a-file")));
    wxString log;
    ASSERT_TRUE(installer->GetLog().ReadAll(log));
    EXPECT_NE(wxNOT_FOUND, log.Find("MKDIR failed:\nUnable to create folder:\n" + file)) << log;
}

// The check itself fails (the package folder's place holds a file, which stops root too): its text
// is shown with the advice, and the page is open again for another folder.
TEST_F(InstallLocationTest, AFailedCheckShowsItsTextAndResetsThePage)
{
    BuildLocal();
    std::filesystem::create_directories(dir.File("site"));
    WriteFileOrDie(dir.File("site/sample-notes"), "a file where the package folder goes");
    dialogs.Answer(wxID_OK);
    RunSteps({
        ShowPageWith(wxString::FromUTF8(dir.File("site"))),
        [&] {
            wizard->SimulateNextClick();
            return true;
        },
        [&] { return !dialogs.shown.empty(); },
        [&] {
            // The message box has been answered; the page is reset.
            EXPECT_TRUE(dialogs.shown[0].text.EndsWith(kTryAgain)) << dialogs.shown[0].text;
            EXPECT_GT(dialogs.shown[0].text.length(), kTryAgain.length());
            EXPECT_TRUE(dialogs.shown[0].style & wxICON_WARNING);
            EXPECT_FALSE(page->CheckStarted());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            EXPECT_TRUE(wizard->GetBackButton()->IsEnabled());
            EXPECT_TRUE(wizard->GetCancelButton()->IsEnabled());
            EXPECT_TRUE(page->GetPanel()->folder_field->IsEditable());
            EXPECT_EQ(wizard->page_install_loc, wizard->GetCurrentPage());
            SaveScreenshot(wizard, "location_check_failed");
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
    ASSERT_EQ(1u, dialogs.shown.size());
}

// The work folder goes with the install folder: Next again on the same folder (after a failed
// check) keeps the work-folder name, another folder takes a new one.
TEST_F(InstallLocationTest, TheSameFolderKeepsItsWorkFolderNameAnotherMakesANewOne)
{
    BuildLocal();
    for (const char* folder : {"one", "two"}) {
        std::filesystem::create_directories(dir.File(folder));
        // The check fails on each: a file where the package folder goes.
        WriteFileOrDie(dir.File(std::string(folder) + "/sample-notes"), "in the way");
    }
    installer->NewWorkDirName();
    std::vector<wxString> names = {installer->GetWorkFolderName()};
    std::vector<std::function<bool()>> steps;
    size_t boxes = 0;
    for (const char* folder : {"one", "one", "two"}) {
        ++boxes;  // each Next ends in the failed check's box
        steps.push_back(ShowPageWith(wxString::FromUTF8(dir.File(folder))));
        steps.push_back([&] {
            wizard->SimulateNextClick();
            return true;
        });
        steps.push_back([&, boxes] { return dialogs.shown.size() >= boxes && !page->CheckStarted(); });
        steps.push_back([&] {
            names.push_back(installer->GetWorkFolderName());
            return true;
        });
    }
    steps.push_back([&] {
        SaveScreenshot(wizard, "location_second_folder_failed");
        wizard->EndModal(wxID_CANCEL);
        return true;
    });
    RunSteps(steps);
    ASSERT_EQ(3u, dialogs.shown.size());
    ASSERT_EQ(4u, names.size());
    EXPECT_NE(names[0], names[1]) << "a folder other than the context's: a new name";
    EXPECT_EQ(names[1], names[2]) << "the same folder again: the name is kept";
    EXPECT_NE(names[2], names[3]) << "another folder: a new name";
    for (const wxString& name : names)
        EXPECT_FALSE(name.empty());
}

// While the check runs the page is locked. The close box asks; No lets the check finish and the
// page move on. Yes stops the check and rolls back; the result that the stopped check still sends
// does nothing, and the wizard ends cancelled.
TEST_F(InstallLocationTest, CancelDuringTheCheck)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes: stop and roll back" : "No: the check goes on");
        if (wizard) {
            wizard->Destroy();
            RunPendingEvents();
            wizard = nullptr;
            installer.reset();
        }
        BuildLocal();
        auto jobs = std::make_shared<ScriptedJobs>();
        Signal running, release;
        std::atomic<bool> reported{false};
        jobs->check = [&](InstallerWorkerThread& task) {
            running.Set();
            while (!release.IsSet() && task.KeepGoing())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Stopped or released, it reports as a late check would.
            task.GetCheckListener()->OnWebServerFound(false);
            reported = true;
            return true;
        };
        installer->SetJobs(jobs);
        std::filesystem::create_directories(dir.File("site"));
        dialogs.Clear();
        dialogs.Answer(yes ? wxID_YES : wxID_NO);
        bool locked = false;
        bool moved_on = false;

        const bool finished = RunSteps({
            ShowPageWith(wxString::FromUTF8(dir.File("site"))),
            [&] {
                wizard->SimulateNextClick();
                return true;
            },
            [&] { return running.IsSet(); },
            [&] {
                locked = ButtonsLocked() && page->CheckRunning();
                if (!yes)
                    SaveScreenshot(wizard, "location_checking");
                wizard->Close();  // the close box: Cancel is disabled, the question comes all the same
                return true;
            },
            [&] {
                STEP_REQUIRE(dialogs.shown.size() == 1u);
                if (!yes)
                    release.Set();  // the check goes on and ends
                return true;
            },
            // No: the page moves on (to the next built page, or the wizard finishes).
            [&] { return yes || !wizard->IsModal() || wizard->GetCurrentPage() != page; },
            [&] {
                moved_on = !yes;
                if (!yes && wizard->IsModal())
                    wizard->EndModal(wxID_OK);
                return true;
            },
        });
        EXPECT_TRUE(locked);
        EXPECT_EQ("Installation is not complete.\nIf you quit now, the application will not be installed.\n\nExit "
                  "this program?",
                  dialogs.shown.at(0).text);
        EXPECT_TRUE(reported.load());
        if (yes) {
            EXPECT_FALSE(finished);
            EXPECT_EQ(wxID_CANCEL, wizard->GetReturnCode());
            EXPECT_TRUE(wizard->rollback_started);
        } else {
            EXPECT_TRUE(finished || moved_on) << "the check's end moved the page on";
            EXPECT_FALSE(wizard->rollback_started);
        }
    }
}

// Change opens the package folder dialog and takes its name; Browse fills the field with the chosen
// folder; an empty field disables Next and typing enables it again.
TEST_F(InstallLocationTest, ChangeBrowseAndTheEmptyField)
{
    BuildLocal();
    const wxString chosen = wxString::FromUTF8(dir.File("chosen"));
    RunSteps({
        ShowPageWith(wxString()),
        [&] {
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled());
            page->GetPanel()->folder_field->SetValue("/s");
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            page->GetPanel()->folder_field->SetValue(wxString());
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled());

            dialogs.Run([](wxDialog& dialog) {
                auto* folder_dialog = dynamic_cast<Package_Folder_Dialog*>(&dialog);
                EXPECT_NE(nullptr, folder_dialog);
                return wxID_CANCEL;
            });
            wxCommandEvent change(wxEVT_BUTTON, kInstallLocChangeId);
            change.SetEventObject(page->GetPanel()->change_button);
            page->GetPanel()->change_button->GetEventHandler()->ProcessEvent(change);
            EXPECT_EQ("sample-notes", installer->GetPackageFolderName()) << "Cancel keeps the name";

            // Browse shows the toolkit's folder dialog; cancelled, it leaves the field alone.
            dialogs.Run([&](wxDialog& dialog) {
                EXPECT_NE(nullptr, dynamic_cast<wxDirDialog*>(&dialog));
                return wxID_CANCEL;
            });
            page->GetPanel()->folder_field->SetValue(chosen);
            wxCommandEvent browse(wxEVT_BUTTON, kInstallLocBrowseId);
            browse.SetEventObject(page->GetPanel()->browse_button);
            page->GetPanel()->browse_button->GetEventHandler()->ProcessEvent(browse);
            EXPECT_EQ(chosen, page->GetPanel()->folder_field->GetValue());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            SaveScreenshot(wizard, "location_folder_chosen");

            // Back stores the typed folder without any check.
            PressBack();
            return true;
        },
        [&] { return wizard->GetCurrentPage() != page; },
        [&] {
            EXPECT_EQ(chosen + "/", installer->GetLocalDir());
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
    ASSERT_EQ(2u, dialogs.shown.size());
    EXPECT_EQ("Package Folder", dialogs.shown[0].caption);
}
