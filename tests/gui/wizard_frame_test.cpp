// The wizard frame on a virtual display: its layout, Cancel with pause, question and roll-back,
// the close box while Cancel is disabled, Help, the log-folder gesture and the teardown, with
// scripted tasks on real threads and every question answered by the test's dialog script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "engine/installer.h"
#include "engine/shell_open.h"
#include "engine/task_jobs.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/gui/support/sample_wizard.h"
#include "tests/support/scripted_tasks.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_builder.h"
#include "window_base/events.h"
#include "wizard/wizard.h"

WX_TEST_APP();

namespace {

// The upload passes check points until it is stopped; the roll-back passes them until the test
// releases it with a result, or until it is stopped.
class TestJobs : public CTaskJobs {
public:
    std::atomic<int> upload_checkpoints{0};
    Signal upload_started, upload_ended;
    Signal rollback_started, rollback_release, rollback_ended;
    std::atomic<bool> rollback_result{true};
    std::vector<wxString> rollback_left;  // set before the roll-back starts

    bool UploadPackage(InstallerWorkerThread& task) override
    {
        upload_started.Set();
        while (task.KeepGoing()) {
            ++upload_checkpoints;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        upload_ended.Set();
        return false;
    }
    bool Rollback(InstallerWorkerThread& task) override
    {
        rollback_started.Set();
        bool stopped = false;
        while (!rollback_release.IsSet()) {
            if (!task.KeepGoing()) {
                stopped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        task.GetInstaller()->SetRollbackLeftFiles(rollback_left);
        rollback_ended.Set();
        return stopped ? false : rollback_result.load();
    }
    bool ExtractPackage(InstallerWorkerThread&, archive&) override { return true; }
    void CheckNetwork(InstallerWorkerThread&) override {}
    bool InstallLoader(InstallerWorkerThread&) override { return true; }
    void Tidy(InstallerWorkerThread&) override {}
    bool TestHTTP(InstallerWorkerThread&, int& result_code, int& http_status) override
    {
        result_code = 0;
        http_status = 200;
        return true;
    }
    bool ProbeServer(InstallerWorkerThread&) override { return true; }
    bool RetrieveConfigFiles(InstallerWorkerThread&) override { return true; }
    bool SaveConfigFiles(InstallerWorkerThread&) override { return true; }
    bool RunPostInstallScript(InstallerWorkerThread&, wxString&) override { return true; }
};

class WizardFrameTest : public ::testing::Test, protected SampleWizardParts {
protected:
    void SetUp() override
    {
        EnterSample();
        ASSERT_NO_FATAL_FAILURE(BuildSample());
        MakeInstaller();
        jobs = std::make_shared<TestJobs>();
        installer->SetJobs(jobs);
        MakeWizard();
    }
    void TearDown() override { LeaveSample(); }

    // Runs the wizard modally while the script's steps run; the wizard's result.
    bool RunScripted(std::vector<std::function<bool()>> steps, size_t* steps_done = nullptr)
    {
        ModalSteps script(wizard, std::move(steps), kWaitSeconds);
        const bool result = wizard->Run();
        script.Stop();
        EXPECT_FALSE(script.timed_out) << "the script stopped at step " << script.Done();
        if (steps_done)
            *steps_done = script.Done();
        return result;
    }

    std::shared_ptr<TestJobs> jobs;
    ModalScript dialogs;
};

const wxString kInstallQuestion =
    "Installation is not complete.\nIf you quit now, the application will not be installed.\n\nExit this program?";
const wxString kRollbackQuestion =
    "Rollback is not complete.\nIf you quit now, some installation files may persist.\n\nExit this program?";

} // namespace

TEST_F(WizardFrameTest, FrameHasItsTitleButtonsLabelAndPages)
{
    EXPECT_EQ(kWizardId, wizard->GetId());
    EXPECT_EQ("Installation - Sample Notes", wizard->GetTitle());
    EXPECT_TRUE(wizard->GetExtraStyle() & wxWIZARD_EX_HELPBUTTON);
    struct Button {
        int id;
        const char* label;
    } buttons[] = {{5106, "&Next >"}, {5101, "&Cancel"}, {5009, "&Help"}, {5107, "< &Back"}};
    for (const Button& b : buttons) {
        auto* button = dynamic_cast<wxButton*>(wizard->FindWindow(b.id));
        ASSERT_NE(nullptr, button) << b.id;
        EXPECT_EQ(b.label, button->GetLabel()) << b.id;
    }
    EXPECT_EQ(wizard->FindWindow(5106), wizard->GetNextButton());
    EXPECT_EQ(wizard->FindWindow(5107), wizard->GetBackButton());
    EXPECT_EQ(wizard->FindWindow(5101), wizard->GetCancelButton());
    // Tab order: the buttons were created Next, Cancel, Help, Back.
    std::vector<int> order;
    for (wxWindow* child : wizard->GetChildren())
        if (dynamic_cast<wxButton*>(child))
            order.push_back(child->GetId());
    EXPECT_EQ((std::vector<int>{5106, 5101, 5009, 5107}), order);

    // The product label is the wizard's own child (the pages' labels share its id).
    wxStaticText* label = nullptr;
    for (wxWindow* child : wizard->GetChildren())
        if (child->GetId() == kWizardLabelId && !label)
            label = dynamic_cast<wxStaticText*>(child);
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("Quorbix Package Vantrel", label->GetLabel());
    EXPECT_FALSE(label->IsEnabled());
    EXPECT_EQ(wxPoint(15, 330), label->GetPosition());

    // The intro page is the first page: the first child page, with no page before it. Every
    // filled slot holds a page of the wizard.
    ASSERT_NE(nullptr, wizard->page_intro);
    wxWizardPage* first = nullptr;
    for (wxWindow* child : wizard->GetChildren())
        if ((first = dynamic_cast<wxWizardPage*>(child)))
            break;
    EXPECT_EQ(wizard->page_intro, first);
    EXPECT_EQ(nullptr, wizard->page_intro->GetPrev());
    for (PageId id : AllPageIds()) {
        if (wxWizardPage* page = wizard->PageFor(id)) {
            EXPECT_EQ(wizard, page->GetParent()) << PageIdName(id);
        }
    }

    EXPECT_FALSE(wizard->rollback_started);
    EXPECT_FALSE(wizard->previous_selected);
    EXPECT_EQ(-1, wizard->last_step);
    EXPECT_FALSE(wizard->install_aborted);
    EXPECT_EQ(&run_configurator, wizard->run_configurator);
}

TEST_F(WizardFrameTest, SimulatedNextOnTheLastPageFinishes)
{
    // The last page of the road that the flow gives for this package and context.
    PageId last = PageId::Intro;
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = true;  // no permissions to list on the done page
    installer->SetServerCaps(caps);
    for (PageId next = last; (next = FlowNext(last, wizard->FlowInputs())) != PageId::None;)
        last = next;
    bool label_was_finish = false;
    // A page that proves its settings before it lets Next through (the web server page) finds
    // them proven.
    installer->SetHTTPURL("http://www.example.com/");
    CWorkState state = installer->GetWorkState();
    state.server_probed = true;
    installer->SetWorkState(state);
    const bool finished = RunScripted({[&] {
        if (last != PageId::Intro)
            wizard->ShowPage(wizard->PageFor(last));
        label_was_finish = wizard->GetNextButton()->GetLabel() == "&Finish";
        SaveScreenshot(wizard, "wizard_frame_last_page");
        wizard->SimulateNextClick();
        return true;
    }});
    EXPECT_TRUE(finished);
    EXPECT_EQ(wxID_OK, wizard->GetReturnCode());
    EXPECT_TRUE(label_was_finish);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(WizardFrameTest, CancelAnsweredNoPausesTheTaskAndKeepsTheWizard)
{
    installer->StartUpload();
    ASSERT_TRUE(jobs->upload_started.Wait());
    dialogs.Answer(wxID_NO);
    bool paused_while_asking = false;
    dialogs.on_dialog = [&](const ModalRecord&) {
        // The task waits at its check point while the question shows.
        const int before = jobs->upload_checkpoints.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        paused_while_asking = before == jobs->upload_checkpoints.load();
    };
    int after_question = 0;
    const bool finished = RunScripted({
        [&] {
            PressCancel();
            return true;
        },
        [&] {
            if (dialogs.shown.empty())
                return false;
            after_question = jobs->upload_checkpoints.load();
            EXPECT_TRUE(wizard->IsModal()) << "the wizard stays";
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            EXPECT_FALSE(wizard->GetBackButton()->IsEnabled());
            EXPECT_TRUE(wizard->GetCancelButton()->IsEnabled());
            EXPECT_FALSE(wizard->rollback_started);
            SaveScreenshot(wizard, "wizard_frame_cancel_answered_no");
            return true;
        },
        // Resumed: the task passes further check points.
        [&] { return jobs->upload_checkpoints.load() > after_question + 5; },
        [&] {
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
    EXPECT_FALSE(finished);
    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_EQ("Sample Notes Setup", dialogs.shown[0].caption);
    EXPECT_EQ(kInstallQuestion, dialogs.shown[0].text);
    EXPECT_TRUE(dialogs.shown[0].style & wxYES_NO);
    EXPECT_TRUE(dialogs.shown[0].style & wxICON_QUESTION);
    EXPECT_TRUE(paused_while_asking);
    EXPECT_FALSE(jobs->upload_ended.IsSet());
    EXPECT_FALSE(jobs->rollback_started.IsSet());
}

// Yes stops the task and starts the roll-back: the buttons go grey and the hourglass shows until
// the roll-back ends; a roll-back that could not delete everything says so before the wizard
// closes with wxID_CANCEL.
TEST_F(WizardFrameTest, CancelAnsweredYesRollsBackThenCloses)
{
    // Files from before the installation that the roll-back could not put back are named, ten at
    // most.
    std::vector<wxString> many;
    for (int i = 1; i <= 12; ++i)
        many.push_back(wxString::Format("sample-notes/f%i.php", i));
    wxString many_text;
    for (int i = 1; i <= 10; ++i)
        many_text += wxString::Format("sample-notes/f%i.php\n", i);
    const wxString left_title = "\nThese files were there before the installation and could not be put back as they "
                                "were:\n";
    struct Case {
        bool rollback_ok;
        size_t boxes;
        std::vector<wxString> left;
        wxString left_text;  // after the usual text
    } cases[] = {{true, 1, {}, ""},
                 {false, 2, {}, ""},
                 {false, 2, {"sample-notes/index.php"}, left_title + "sample-notes/index.php\n"},
                 {false, 2, many, left_title + many_text + "and 2 more (see the log)\n"}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rollback_ok ? "roll-back succeeds" : "roll-back fails");
        SCOPED_TRACE(c.left.size());
        if (!first) {
            // A fresh wizard and jobs for the second run.
            delete wizard;
            jobs = std::make_shared<TestJobs>();
            installer->SetJobs(jobs);
            wizard = new MyWizard(nullptr, installer.get(), &config, "driver", "setup.bin", &run_configurator,
                                  nullptr);
        }
        first = false;
        dialogs.Clear();
        dialogs.Answer(wxID_YES).Answer(wxID_OK);
        jobs->rollback_result = c.rollback_ok;
        if (!c.rollback_ok) {
            // As a roll-back on this server leaves it: three items that it could not delete.
            installer->SetFTPAccount("ftp.example.com", "/www/", "user", "secret");
            installer->SetItemsLeft(3);
        }
        jobs->rollback_left = c.left;
        installer->StartUpload();
        ASSERT_TRUE(jobs->upload_started.Wait());
        bool busy_while_rolling_back = false;
        const bool finished = RunScripted({
            [&] {
                PressCancel();
                return true;
            },
            [&] {
                if (!jobs->rollback_started.IsSet())
                    return false;
                EXPECT_TRUE(jobs->upload_ended.IsSet()) << "the task was stopped before the roll-back";
                EXPECT_TRUE(wizard->rollback_started);
                EXPECT_TRUE(ButtonsLocked());
                busy_while_rolling_back = wizard->GetCursor().IsSameAs(*wxHOURGLASS_CURSOR);
                if (c.rollback_ok)
                    SaveScreenshot(wizard, "wizard_frame_rolling_back");
                EXPECT_TRUE(wizard->IsModal());
                jobs->rollback_release.Set();
                return true;
            },
            [] { return false; },  // the roll-back's end closes the wizard
        });
        EXPECT_FALSE(finished);
        EXPECT_EQ(wxID_CANCEL, wizard->GetReturnCode());
        EXPECT_TRUE(busy_while_rolling_back);
        ASSERT_EQ(c.boxes, dialogs.shown.size());
        EXPECT_EQ(kInstallQuestion, dialogs.shown[0].text);
        if (!c.rollback_ok) {
            EXPECT_EQ("Sample Notes Setup", dialogs.shown[1].caption);
            // Where the items are, with the server's address, and how many remain.
            EXPECT_EQ("It was not possible to delete some files or folders\nfrom the folder "
                      "'ftp://ftp.example.com/www/sample-notes'.\n3 items are left there.\n\n"
                      "You may need to delete these items manually.\n" +
                          c.left_text,
                      dialogs.shown[1].text);
            EXPECT_TRUE(dialogs.shown[1].style & wxICON_EXCLAMATION);
        }
        EXPECT_FALSE(wizard->GetCancelButton()->IsEnabled());
        EXPECT_EQ(0u, installer->TaskCount());
    }
}

TEST(RollbackWarning, NamesTheFolderAndHowManyItemsRemain)
{
    struct Case {
        const char* folder;
        int left;
        const char* text;
    } cases[] = {
        {"ftp://ftp.example.com/www/shop", 1,
         "It was not possible to delete some files or folders\nfrom the folder 'ftp://ftp.example.com/www/shop'.\n"
         "1 item is left there.\n\nYou may need to delete these items manually.\n"},
        {"/srv/www/shop", 1533,
         "It was not possible to delete some files or folders\nfrom the folder '/srv/www/shop'.\n"
         "1533 items are left there.\n\nYou may need to delete these items manually.\n"},
        // A failure without a count (the configuration script could not be asked): no count line.
        {"/srv/www/shop", 0,
         "It was not possible to delete some files or folders\nfrom the folder '/srv/www/shop'.\n\n"
         "You may need to delete these items manually.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RollbackWarningText(c.folder, c.left), c.text);
}

// While the roll-back runs, Cancel is disabled; the library would then end the wizard on the
// close box without a cancel event. The close still asks, now about the roll-back: No keeps
// the wizard rolling back, Yes stops the roll-back and ends the wizard at once.
TEST_F(WizardFrameTest, CloseBoxWhileRollingBackAsksAboutTheRollback)
{
    dialogs.Answer(wxID_YES).Answer(wxID_NO).Answer(wxID_YES);
    const bool finished = RunScripted({
        [&] {
            PressCancel();  // no task runs: the question comes all the same, and Yes rolls back
            return true;
        },
        [&] {
            if (!jobs->rollback_started.IsSet())
                return false;
            EXPECT_FALSE(wizard->GetCancelButton()->IsEnabled());
            wizard->Close();  // answered No
            EXPECT_TRUE(wizard->IsModal());
            EXPECT_TRUE(ButtonsLocked());
            EXPECT_FALSE(jobs->rollback_ended.IsSet());
            return true;
        },
        [&] {
            wizard->Close();  // answered Yes
            EXPECT_FALSE(wizard->IsModal());
            return true;
        },
    });
    EXPECT_FALSE(finished);
    EXPECT_EQ(wxID_CANCEL, wizard->GetReturnCode());
    ASSERT_EQ(3u, dialogs.shown.size()) << "the stopped roll-back's end shows no message";
    EXPECT_EQ(kInstallQuestion, dialogs.shown[0].text);
    EXPECT_EQ(kRollbackQuestion, dialogs.shown[1].text);
    EXPECT_EQ(kRollbackQuestion, dialogs.shown[2].text);
    EXPECT_TRUE(jobs->rollback_ended.IsSet()) << "the roll-back was stopped";
    EXPECT_EQ(0u, installer->TaskCount());
    RunEventsFor(0.1);  // the stopped roll-back's end event finds the wizard ended
    EXPECT_EQ(3u, dialogs.shown.size());
}

// With Cancel enabled the close box is the library's Cancel click: the usual question.
TEST_F(WizardFrameTest, CloseBoxWithCancelEnabledAsksTheUsualQuestion)
{
    dialogs.Answer(wxID_NO);
    const bool finished = RunScripted({
        [&] {
            wizard->Close();
            EXPECT_TRUE(wizard->IsModal());
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
    EXPECT_FALSE(finished);
    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_EQ(kInstallQuestion, dialogs.shown[0].text);
    EXPECT_FALSE(jobs->rollback_started.IsSet());
}

TEST_F(WizardFrameTest, HelpOpensTheHelpPageOfTheCurrentPage)
{
    // A page in no slot is none of the ten pages: no help page.
    wxWizardPageSimple* stray = new wxWizardPageSimple(wizard);
    wxWizardEvent on_stray(wxEVT_WIZARD_HELP, kWizardId, true, stray);
    stray->GetEventHandler()->ProcessEvent(on_stray);
    EXPECT_TRUE(opener.opened.empty());

    // A page in the done slot is page 10, in the intro slot page 1.
    wizard->page_done = new wxWizardPageSimple(wizard);
    wizard->page_intro = new wxWizardPageSimple(wizard);
    EXPECT_EQ(10, wizard->HelpPageNumber(wizard->page_done));
    EXPECT_EQ(1, wizard->HelpPageNumber(wizard->page_intro));
    EXPECT_EQ(0, wizard->HelpPageNumber(stray));
    wxWizardEvent on_done(wxEVT_WIZARD_HELP, kWizardId, true, wizard->page_done);
    wizard->page_done->GetEventHandler()->ProcessEvent(on_done);
    ASSERT_EQ(1u, opener.opened.size());
    EXPECT_EQ(installer->GetHelpURL(10), opener.opened[0]);
    EXPECT_NE(wxNOT_FOUND, opener.opened[0].Find("page=")) << opener.opened[0];
}

TEST_F(WizardFrameTest, CtrlShiftClickOnTheWizardOpensTheLogFolder)
{
    struct Case {
        bool ctrl, shift;
        size_t opened;
    } cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 1}};
    for (const Case& c : cases) {
        opener.opened.clear();
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        press.SetEventObject(wizard);
        press.SetControlDown(c.ctrl);
        press.SetShiftDown(c.shift);
        wizard->GetEventHandler()->ProcessEvent(press);
        ASSERT_EQ(c.opened, opener.opened.size()) << c.ctrl << c.shift;
        if (c.opened) {
            EXPECT_EQ(wxString(dir.File("bin/")) + "../", opener.opened[0]);
        }
    }
}

// Tasks report into the wizard and its pages: destroying the wizard ends them first.
TEST_F(WizardFrameTest, DestroyingTheWizardEndsItsTasks)
{
    installer->StartUpload();
    ASSERT_TRUE(jobs->upload_started.Wait());
    installer->StartRollback(wizard->RollbackListener());
    ASSERT_TRUE(jobs->rollback_started.Wait());
    delete wizard;
    wizard = nullptr;
    EXPECT_EQ(0u, installer->TaskCount());
    EXPECT_TRUE(jobs->upload_ended.IsSet());
    EXPECT_TRUE(jobs->rollback_ended.IsSet());
    RunEventsFor(0.1);
    EXPECT_TRUE(dialogs.shown.empty());
}

// The page flow's inputs come from the stored mode, the context and the package; the built set
// holds exactly the filled slots, and PageFor answers null for a page this build lacks.
TEST_F(WizardFrameTest, FlowInputsReflectTheContextAndThePackage)
{
    CPageFlowInputs in = wizard->FlowInputs();
    EXPECT_EQ(0, in.mode);
    EXPECT_TRUE(in.licence);  // the sample has a licence, notes and allows a local installation
    EXPECT_TRUE(in.notes);
    EXPECT_TRUE(in.local_allowed);
    EXPECT_EQ(installer->IsRemote(), in.remote);
    EXPECT_EQ(installer->NeedsWebServer(), in.web);
    EXPECT_FALSE(in.previous_selected);
    EXPECT_FALSE(in.uploaded || in.verified || in.script_done);

    installer->SetRemote(false);
    CStepFlags flags = installer->GetStepFlags();
    flags.package_uploaded = true;
    flags.post_install_script = true;
    installer->SetStepFlags(flags);
    wizard->previous_selected = true;
    in = wizard->FlowInputs();
    EXPECT_FALSE(in.remote);
    EXPECT_TRUE(in.uploaded);
    EXPECT_FALSE(in.verified);
    EXPECT_TRUE(in.script_done);
    EXPECT_TRUE(in.previous_selected);

    EXPECT_EQ(nullptr, wizard->PageFor(PageId::None));
    for (PageId id : AllPageIds()) {
        EXPECT_EQ(in.built.count(id) == 1, wizard->PageFor(id) != nullptr) << PageIdName(id);
        if (wizard->PageFor(id)) {
            EXPECT_EQ(wizard, wizard->PageFor(id)->GetParent());
        }
    }
}

namespace {
// Notes, as it goes, whether its parent is still a whole wizard.
class ProbePage : public wxWizardPageSimple {
public:
    ProbePage(wxWizard* parent, bool* saw_wizard) : wxWizardPageSimple(parent), saw_wizard(saw_wizard) {}
    ~ProbePage() override { *saw_wizard = dynamic_cast<MyWizard*>(GetParent()) != nullptr; }
    bool* saw_wizard;
};
} // namespace

// Pages are destroyed while the wizard is still whole, so that a page's destructor may ask it for
// the installer context.
TEST_F(WizardFrameTest, PagesGoWhileTheWizardIsWhole)
{
    bool saw_wizard = false;
    new ProbePage(wizard, &saw_wizard);
    delete wizard;
    wizard = nullptr;
    EXPECT_TRUE(saw_wizard);
}
