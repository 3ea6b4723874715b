// The error dialog, the contact details dialog and the error report on a virtual display: the
// dialogs show for real and are clicked from inside their modal loops; the report goes to PHP's
// built-in server with the report router, which keeps each post whole.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/contact_details_dialog.h"
#include "dialogs/error_dialog.h"
#include "engine/installer.h"
#include "engine/vendor_hosts.h"
#include "engine/worker_task.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/gui/support/real_keys.h"
#include "tests/gui/support/sample_wizard.h"
#include "tests/support/php_server.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_builder.h"
#include "window_base/events.h"
#include "wizard/wizard.h"

WX_TEST_APP();

namespace {

// Clicks a button of a dialog as the user would: its command event goes to the dialog's table.
void Click(wxDialog& dialog, int id)
{
    // FindWindow looks the id up among the dialog's children. An ASSERT in a void function returns
    // at once, so a missing button fails the test without the null pointer being used.
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(nullptr, button) << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    // ProcessEvent runs the button's handlers before Click returns. When this is called from a
    // LiveDialog step, that means it runs inside the dialog's own modal loop.
    button->GetEventHandler()->ProcessEvent(click);
}

// Lets a modal dialog show for real and, once it is on screen, saves its picture and hands it to
// act, which ends it (by a click) from inside its modal loop.
class LiveDialog {
public:
    // The returned function is meant for ModalScript::Run. It runs when the dialog is about to be
    // shown, sets up polling steps for it and returns at once, so the dialog then shows itself.
    std::function<int(wxDialog&)> Then(const std::string& screenshot, std::function<void(wxDialog&)> act)
    {
        return [this, screenshot, act](wxDialog& dialog) {
            // The count is shared so that it survives between polls of the step. It only grows
            // once the dialog is on screen, because of the short-circuit, so the step goes on at
            // the tenth poll after the dialog appears.
            auto ticks = std::make_shared<int>(0);
            // The steps are kept in the member so that they live on after this function returns,
            // for as long as the modal loop runs. Each dialog run through the same LiveDialog
            // replaces the previous dialog's steps.
            steps = std::make_unique<ModalSteps>(
                &dialog, std::vector<std::function<bool()>>{[this, &dialog, screenshot, act, ticks] {
                    if (!dialog.IsShownOnScreen() || ++*ticks < 10)
                        return false;
                    if (!screenshot.empty())
                        SaveScreenshot(&dialog, screenshot);
                    // The script is stopped first because act ends the modal loop from inside
                    // this, its only step.
                    steps->Stop();
                    act(dialog);
                    return true;
                }});
            // wxID_NONE is no scripted answer: the dialog goes on to show for real.
            return static_cast<int>(wxID_NONE);
        };
    }
    // There is one slot for every Then function of this object, and the last dialog that started
    // owns it.
    std::unique_ptr<ModalSteps> steps;
};

// Lets a modal dialog show for real and presses Escape on the keyboard once it is on screen. A
// dialog that Escape does not end is ended with wxID_ABORT after a bound, so the test fails
// instead of hanging.
std::function<int(wxDialog&)> EscapeLive(std::unique_ptr<ModalSteps>& steps, const std::string& screenshot)
{
    // The steps are captured by reference, so the caller's pointer must outlive the dialog run.
    // The caller checks timed_out through it afterwards.
    return [&steps, screenshot](wxDialog& dialog) {
        auto ticks = std::make_shared<int>(0);
        steps = std::make_unique<ModalSteps>(
            &dialog,
            std::vector<std::function<bool()>>{[&dialog, screenshot, ticks] {
                                                   if (!dialog.IsShownOnScreen() || ++*ticks < 10)
                                                       return false;
                                                   if (!screenshot.empty())
                                                       SaveScreenshot(&dialog, screenshot);
                                                   // This is a real key press, unlike Click's synthetic
                                                   // event, so the toolkit's own Escape handling is
                                                   // what ends the dialog.
                                                   PressRealKey(&dialog, WXK_ESCAPE);
                                                   // Returning true moves the script on to the second
                                                   // step. That step never finishes, so only Escape
                                                   // ends the dialog before the bound.
                                                   return true;
                                               },
                                               [] { return false; }},  // only Escape may end it
            5);
        return static_cast<int>(wxID_NONE);
    };
}

// A loader job that asks in retry mode until it is told to give up, and records the answers.
class AskingJobs : public CTaskJobs {
public:
    // The answers are written on the worker thread in the order they come back. The test reads
    // them only after ended is set.
    std::vector<int> answers;
    // This is atomic because it is set on the worker thread and polled from the test thread.
    std::atomic<bool> ended{false};
    bool InstallLoader(InstallerWorkerThread& task) override
    {
        for (;;) {
            // The fourth argument is the retry-mode flag that OnMessage receives, so each question
            // here is counted by QuestionCounter.
            task.AskUser(5, "The download site cannot be reached.", false, true, -1);
            // The worker thread blocks here until the error dialog's result is handed back to it.
            const int answer = task.WaitForAnswer();
            answers.push_back(answer);
            // In the retry test a Retry answer comes back as 0 and a Cancel answer as 2, giving
            // answers {0, 2}. Only 2 breaks the loop.
            if (answer == 2)
                break;
        }
        ended = true;
        return false;
    }
    // The remaining jobs are stubs: only InstallLoader is run by the retry test.
    bool UploadPackage(InstallerWorkerThread&) override { return true; }
    bool ExtractPackage(InstallerWorkerThread&, archive&) override { return true; }
    void CheckNetwork(InstallerWorkerThread&) override {}
    bool Rollback(InstallerWorkerThread&) override { return true; }
    void Tidy(InstallerWorkerThread&) override {}
    bool TestHTTP(InstallerWorkerThread&, int&, int&) override { return false; }
    bool ProbeServer(InstallerWorkerThread&) override { return true; }
    bool RetrieveConfigFiles(InstallerWorkerThread&) override { return true; }
    bool SaveConfigFiles(InstallerWorkerThread&) override { return true; }
    bool RunPostInstallScript(InstallerWorkerThread&, wxString&) override { return true; }
};

// Counts the questions that reach the context's listener.
class QuestionCounter : public CInstallerListener {
public:
    // This is atomic because it is raised on the thread that calls the listener and read by the
    // test's WaitUntil.
    std::atomic<int> questions{0};
    void OnStep(int) override {}
    void OnProgress(int, int, int, int, int, int, const wxString&, int, int) override {}
    void OnState(int, const wxString&) override {}
    void OnMessage(int, const wxString&, bool, bool retry_mode, int) override
    {
        // Only retry-mode messages are counted, which are the ones AskingJobs sends.
        if (retry_mode)
            ++questions;
    }
};

class ErrorReportTest : public ::testing::Test, protected SampleWizardParts {
protected:
    void SetUp() override
    {
        // This clears the run-wide record of whether an error dialog was shown and the report
        // question asked. Every test relies on its first dialog being the first of the run,
        // because only that dialog offers the log.
        ResetErrorDialogFlags();
        // The hosts are saved before any test changes them, so that TearDown can put them back.
        saved_hosts = GetVendorHosts();
        EnterSample();
        // If building the sample fails, SetUp stops here rather than making an installer from a
        // missing package.
        ASSERT_NO_FATAL_FAILURE(BuildSample());
        MakeInstaller();
        // The report test looks for this line inside the posted log, proving the real log was
        // sent.
        installer->Log("A line of the run's log.\n");
        MakeWizard();
    }
    void TearDown() override
    {
        LeaveSample();
        SetVendorHosts(saved_hosts);
        ResetErrorDialogFlags();
    }

    // The report goes first to a port where nothing listens, then to the router.
    void PointHostsAt(const PhpServer& server)
    {
        // Starting from a copy of the saved hosts leaves every other host as it was.
        CVendorHosts hosts = saved_hosts;
        // Nothing listens on port 1, so the primary fails at once and the router at the secondary
        // address is tried next. The failure text names the primary.
        hosts.download_primary = "127.0.0.1:1";
        hosts.download_secondary = server.Host();
        SetVendorHosts(hosts);
    }

    // This builds the event as the worker's question would arrive. The 5 and -1 match AskUser's
    // first and last arguments, offer fills offer_send_log and retry fills retry_mode.
    static CMessageEvent Message(const wxString& text, bool offer, bool retry)
    {
        CMessageEvent event(kMessageEventId, 5, -1, text);
        event.offer_send_log = offer;
        event.retry_mode = retry;
        return event;
    }

    CVendorHosts saved_hosts;
    ModalScript dialogs;
    LiveDialog live;
};

// When the log is offered, the dialog's text is the message, a blank line, this question and a
// final newline.
const char kQuestion[] =
    "Would you like to send a log of this setup procedure\nto the provider of this installer in order to report "
    "this event?";

TEST(ContactDetailsText, TrimsOnlyWhiteSpaceAndControlCharacters)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Ann Lee  ", "Ann Lee"},
        {"\t\r\nJosé\x01\x7f", "José"},
        {"   ", ""},
        {"", ""},
        {"Zoë Ørsted", "Zoë Ørsted"},
        {"\xc2\xa0" "Anna" "\xc2\xa0", "Anna"},  // no-break spaces
        {"a\tb", "a\tb"},                      // inside the text nothing changes
        {"\xc2\x85x\xc2\x9f", "x"},            // C1 controls
        {"日本語 ", "日本語"},
    };
    // The cases show that only the ends are trimmed: ASCII blanks, C0 controls, DEL, no-break
    // spaces and C1 controls. Anything inside the text, such as a tab, and any non-ASCII letters
    // stay.
    for (const Case& c : cases)
        EXPECT_EQ(TrimContactText(wxString::FromUTF8(c.in)), wxString::FromUTF8(c.out)) << c.in;
}

TEST_F(ErrorReportTest, FirstOfferSendsTheEightFieldsToTheSecondAddressWhenTheFirstFails)
{
    // The router writes each post it receives to request-N files in the server's dump folder.
    PhpServer server(ReportRouterOptions());
    PointHostsAt(server);
    wxString shown_text, ok_label;
    bool box_shown = false, box_ticked = false, view_shown = false, cancel_shown = true;
    // The first scripted dialog is the error dialog. Its widget states are captured before OK ends
    // it.
    dialogs.Run(live.Then("error_dialog_offering_the_log", [&](wxDialog& d) {
        auto& error = dynamic_cast<CErrorDlg&>(d);
        shown_text = error.error_text->GetLabel();
        box_shown = error.send_log_box->IsShown();
        box_ticked = error.send_log_box->GetValue();
        view_shown = error.view_log_button->IsShown();
        ok_label = error.ok_button->GetLabel();
        cancel_shown = error.cancel_button->IsShown();
        Click(d, kOkRetryButtonId);
    }));
    dialogs.Run(live.Then("contact_details_dialog", [&](wxDialog& d) {
        auto& details = dynamic_cast<CContactDetailsDlg&>(d);
        // Padding and control characters go into each field so that the posted values show the
        // trimming.
        details.name_field->SetValue(wxString::FromUTF8("  José Núñez \t"));
        details.email_field->SetValue(" jose@example.com\n");
        details.tel_field->SetValue("\x01+34 600 000 000 ");
        Click(d, kContactSendButtonId);
    }));
    // This answers the third dialog, the box about the report's outcome, without showing it. Its
    // text and style are still recorded.
    dialogs.Answer(wxID_OK);

    // With the offer accepted and the report sent, ShowErrorDialog returns true.
    EXPECT_TRUE(wizard->ShowErrorDialog(Message("The loader could not be installed.", true, false)));

    EXPECT_EQ("The loader could not be installed.\n\n" + wxString(kQuestion) + "\n", shown_text);
    EXPECT_TRUE(box_shown);
    EXPECT_TRUE(box_ticked);
    EXPECT_TRUE(view_shown);
    EXPECT_EQ("OK", ok_label);
    EXPECT_FALSE(cancel_shown);
    ASSERT_EQ(3u, dialogs.shown.size());
    EXPECT_TRUE(dialogs.shown[2].message_box);
    EXPECT_EQ("The report was sent successfully.", dialogs.shown[2].text);
    EXPECT_EQ("Sample Notes Setup", dialogs.shown[2].caption);
    EXPECT_TRUE(dialogs.shown[2].style & wxICON_INFORMATION);
    EXPECT_TRUE(ErrorDialogShown());
    EXPECT_TRUE(ReportQuestionAsked());
    // After a successful send, no folder is opened.
    EXPECT_TRUE(opener.opened.empty());

    // One post reached the router: the eight fields in their order, the message without the question.
    ASSERT_TRUE(std::filesystem::exists(server.DumpFile("request-0.body")));
    // The primary never answered, so the router's single request-0 holds the only post.
    EXPECT_FALSE(std::filesystem::exists(server.DumpFile("request-1.body")));
    EXPECT_EQ("POST", ReadFileOrEmpty(server.DumpFile("request-0.method")));
    std::vector<FormPart> parts;
    // The recorded Content-Type carries the multipart boundary that splits the body into named
    // parts.
    ASSERT_TRUE(ParseMultipart(ReadFileOrEmpty(server.DumpFile("request-0.type")),
                               ReadFileOrEmpty(server.DumpFile("request-0.body")), parts));
    std::string log;
    // The posted log must equal the installer's log byte for byte.
    ASSERT_TRUE(installer->GetLog().ReadAll(log));
    const std::pair<std::string, std::string> expected[] = {
        {"name", "José Núñez"},
        {"email", "jose@example.com"},
        {"tel", "+34 600 000 000"},
        {"msg", "The loader could not be installed."},
        {"log", log},
        {"package-name", "Sample Notes"},
        {"manufacturer", "not set"},
        {"manufacturer-email", "support@example.com"},
    };
    ASSERT_EQ(8u, parts.size());
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(expected[i].first, parts[i].name);
        EXPECT_EQ(expected[i].second, parts[i].data) << parts[i].name;
    }
    // This guards against an empty log on both sides passing the comparison above.
    EXPECT_NE(std::string::npos, parts[4].data.find("A line of the run's log."));
}

TEST_F(ErrorReportTest, BothAddressesFailingNameThePrimaryAndOpenTheLogFolder)
{
    PhpServer server(ReportRouterOptions());
    // Because the reply is not exactly "OK", the secondary also counts as failed, so both
    // addresses fail.
    WriteFileOrDie(server.DumpFile("reply"), "OK\n");  // not exactly "OK": refused
    PointHostsAt(server);
    // An empty screenshot name saves no picture.
    dialogs.Run(live.Then("", [&](wxDialog& d) { Click(d, kOkRetryButtonId); }));
    dialogs.Run(live.Then("", [&](wxDialog& d) { Click(d, kContactSendButtonId); }));
    dialogs.Answer(wxID_OK);

    EXPECT_TRUE(wizard->ShowErrorDialog(Message("Post-install script failed.", true, false)));

    ASSERT_EQ(3u, dialogs.shown.size());
    const wxString text = dialogs.shown[2].text;
    // The next two checks test pieces of the text directly, so a wrong ReportFailureText cannot
    // hide a wrong message.
    EXPECT_EQ(ReportFailureText("http://127.0.0.1:1/mailer.php", installer->GetLog().GetPath()), text);
    EXPECT_TRUE(text.StartsWith("There was a problem sending the error report to:\nhttp://127.0.0.1:1/mailer.php\n\n"));
    EXPECT_NE(wxString::npos, text.find("'" + wxFileName(installer->GetLog().GetPath()).GetFullName() + "'"));
    EXPECT_TRUE(dialogs.shown[2].style & wxICON_EXCLAMATION);
    ASSERT_EQ(1u, opener.opened.size());
    // When both addresses fail, the folder above the program folder is opened for the user.
    EXPECT_EQ(installer->GetProgramFolder() + "../", opener.opened[0]);
    // The secondary got the post and refused it through its reply.
    EXPECT_TRUE(std::filesystem::exists(server.DumpFile("request-0.body")));  // the secondary was tried
}

TEST_F(ErrorReportTest, TheLogIsOfferedOnceAndAnUntickedBoxSendsNothing)
{
    PhpServer server(ReportRouterOptions());
    PointHostsAt(server);
    wxString second_text;
    bool second_box = true, second_view = true;
    dialogs.Run(live.Then("", [&](wxDialog& d) {
        // Unticking before OK means no contact details and no report follow.
        dynamic_cast<CErrorDlg&>(d).send_log_box->SetValue(false);
        Click(d, kOkRetryButtonId);
    }));
    // This is the second error dialog of the run: the log is not offered again.
    dialogs.Run(live.Then("error_dialog_second_of_the_run", [&](wxDialog& d) {
        auto& error = dynamic_cast<CErrorDlg&>(d);
        second_text = error.error_text->GetLabel();
        second_box = error.send_log_box->IsShown();
        second_view = error.view_log_button->IsShown();
        Click(d, kOkRetryButtonId);
    }));

    EXPECT_TRUE(wizard->ShowErrorDialog(Message("First failure.", true, false)));
    EXPECT_TRUE(wizard->ShowErrorDialog(Message("Second failure.", true, false)));

    ASSERT_EQ(2u, dialogs.shown.size());  // no contact details, no report box
    // Only the message and one newline are shown, with no question.
    EXPECT_EQ("Second failure.\n", second_text);
    EXPECT_FALSE(second_box);
    EXPECT_FALSE(second_view);
    EXPECT_FALSE(std::filesystem::exists(server.DumpFile("request-0.body")));
}

TEST_F(ErrorReportTest, ClosingTheDialogReadsTheBoxLikeCancel)
{
    PhpServer server(ReportRouterOptions());
    PointHostsAt(server);
    dialogs.Run(live.Then("", [&](wxDialog& d) {
        dynamic_cast<CErrorDlg&>(d).send_log_box->SetValue(false);
        // The close box is another way out: the result is read as Cancel would be, with the box
        // unticked.
        d.Close();  // the close box
    }));
    EXPECT_TRUE(wizard->ShowErrorDialog(Message("Closed by its box.", true, false)));
    EXPECT_EQ(1u, dialogs.shown.size());  // no contact details: the unticked box holds
    EXPECT_FALSE(std::filesystem::exists(server.DumpFile("request-0.body")));
}

// Escape on the keyboard ends the error dialog as Cancel, with or without a Cancel button, and
// ends the contact details as their Cancel does.
TEST_F(ErrorReportTest, EscapeEndsTheDialogsAsCancel)
{
    PhpServer server(ReportRouterOptions());
    PointHostsAt(server);
    struct Case {
        const char* what;
        bool retry, offer, untick;
        bool result;
        // This is the error dialog alone, or the error dialog plus the contact details when the
        // box stays ticked.
        size_t dialogs;  // error dialog, then contact details when the box stays ticked
    } cases[] = {
        {"retry mode", true, false, false, true, 1},
        {"no Cancel button, box unticked", false, true, true, true, 1},
        {"box ticked, Escape in the contact details too", false, true, false, true, 2},
    };
    // Both pointers stay null until a dialog's function fills them. In the first two cases the
    // contact details never show, so second stays null and its check passes without a run.
    std::unique_ptr<ModalSteps> first, second;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting in each case makes each error dialog the first of the run, so offer takes
        // effect.
        ResetErrorDialogFlags();
        // This clears what the previous case left, so shown counts only this case's dialogs.
        dialogs.Clear();
        // The names are escape_retry, escape_unticked and escape_ticked.
        const std::string name = std::string("escape_") + (c.retry ? "retry" : c.untick ? "unticked" : "ticked");
        if (c.untick)
            dialogs.Run([&](wxDialog& d) {
                // The box is unticked before EscapeLive's steps begin, so it is unticked when
                // Escape arrives.
                dynamic_cast<CErrorDlg&>(d).send_log_box->SetValue(false);
                return EscapeLive(first, "error_dialog_" + name)(d);
            });
        else
            dialogs.Run(EscapeLive(first, "error_dialog_" + name));
        dialogs.Run(EscapeLive(second, "contact_details_" + name));
        EXPECT_EQ(wizard->ShowErrorDialog(Message("Escaped.", c.offer, c.retry)), c.result);
        // A non-null pointer whose script timed out means the bound, not Escape, ended the dialog.
        EXPECT_FALSE(first && first->timed_out) << "Escape did not end the error dialog";
        EXPECT_FALSE(second && second->timed_out) << "Escape did not end the contact details";
        EXPECT_EQ(dialogs.shown.size(), c.dialogs);  // no box about a report
        // The pointers are reset so the next case's checks see only its own dialogs.
        first.reset();
        second.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(server.DumpFile("request-0.body")));
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ErrorReportTest, CancelledContactDetailsSendNothing)
{
    PhpServer server(ReportRouterOptions());
    PointHostsAt(server);
    dialogs.Run(live.Then("", [&](wxDialog& d) { Click(d, kOkRetryButtonId); }));
    // Cancelling the contact details drops the report after the error dialog was accepted.
    dialogs.Run(live.Then("", [&](wxDialog& d) { Click(d, kContactCancelButtonId); }));
    EXPECT_TRUE(wizard->ShowErrorDialog(Message("Not sent.", true, false)));
    EXPECT_EQ(2u, dialogs.shown.size());  // no box about the report
    EXPECT_FALSE(std::filesystem::exists(server.DumpFile("request-0.body")));
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ErrorReportTest, ADialogWithoutTheOfferUsesUpTheCheckBox)
{
    bool first_box = true, second_box = true;
    wxString second_text;
    dialogs.Run(live.Then("error_dialog_without_offer", [&](wxDialog& d) {
        // A dialog without the offer shows no check box.
        first_box = dynamic_cast<CErrorDlg&>(d).send_log_box->IsShown();
        Click(d, kOkRetryButtonId);
    }));
    dialogs.Run(live.Then("", [&](wxDialog& d) {
        second_box = dynamic_cast<CErrorDlg&>(d).send_log_box->IsShown();
        second_text = dynamic_cast<CErrorDlg&>(d).error_text->GetLabel();
        Click(d, kOkRetryButtonId);
    }));
    EXPECT_TRUE(wizard->ShowErrorDialog(Message("No offer.", false, false)));
    EXPECT_TRUE(wizard->ShowErrorDialog(Message("Now with the offer.", true, false)));
    EXPECT_FALSE(first_box);
    // The second dialog still carries the question in its text, but without the box. Its OK leads
    // to no contact details, as the count of two dialogs shows.
    EXPECT_FALSE(second_box);
    EXPECT_EQ("Now with the offer.\n\n" + wxString(kQuestion) + "\n", second_text);
    EXPECT_EQ(2u, dialogs.shown.size());
}

TEST_F(ErrorReportTest, RetryModeAnswersTheWaitingTask)
{
    auto jobs = std::make_shared<AskingJobs>();
    QuestionCounter counter;
    // The jobs are shared so that the test can still read answers and ended after the task
    // finishes.
    installer->SetJobs(jobs);
    // The counter is a local passed as a raw pointer, so it is unset at the end before it goes out
    // of scope.
    installer->SetListener(&counter);
    installer->StartLoaderInstall();

    wxString ok_label;
    bool cancel_shown = false;
    dialogs.Run(live.Then("error_dialog_retry_mode", [&](wxDialog& d) {
        auto& error = dynamic_cast<CErrorDlg&>(d);
        ok_label = error.ok_button->GetLabel();
        cancel_shown = error.cancel_button->IsShown();
        Click(d, kOkRetryButtonId);
    }));
    // The second retry-mode dialog is ended by Cancel, which hands the task the answer 2.
    dialogs.Run(live.Then("", [&](wxDialog& d) { Click(d, kErrorCancelButtonId); }));

    // The dialog is shown only once the worker is waiting on its question. That way the answer
    // meets WaitForAnswer, and the second question is asked only after the first answer.
    ASSERT_TRUE(WaitUntil([&] { return counter.questions >= 1; }, 20));
    // Retry makes ShowErrorDialog return false, and the task receives 0 and asks again.
    EXPECT_FALSE(wizard->ShowErrorDialog(Message("The download site cannot be reached.", false, true)));
    ASSERT_TRUE(WaitUntil([&] { return counter.questions >= 2; }, 20));
    EXPECT_TRUE(wizard->ShowErrorDialog(Message("The download site cannot be reached.", false, true)));
    // After the loop breaks, InstallLoader returns and the task count drops to zero.
    ASSERT_TRUE(WaitUntil([&] { return jobs->ended.load() && installer->TaskCount() == 0; }, 20));

    EXPECT_EQ("Retry", ok_label);
    EXPECT_TRUE(cancel_shown);
    EXPECT_EQ((std::vector<int>{0, 2}), jobs->answers);
    installer->SetListener(nullptr);
}

}  // namespace
