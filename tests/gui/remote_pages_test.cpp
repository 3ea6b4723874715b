// The remote road's pages on a virtual display: the login dialog, the FTP account page and the web
// server page, with the network check and the server test running for real against pyftpdlib and
// PHP's built-in server serving the FTP account's files. Every question is answered by the script;
// each state the tests check is saved as a screenshot.
// ctest-labels: servers
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/ftp_browser_dialog.h"
#include "dialogs/http_auth_dialog.h"
#include "dialogs/package_folder_dialog.h"
#include "engine/installer.h"
#include "engine/server_probe.h"
#include "engine/state_store.h"
#include "package/files.h"
#include "package/option_registry.h"
#include "package/package_config.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/support/config_home.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/php_server.h"
#include "tests/support/port80_lock.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"
#include "wizard/ftp_account_page.h"
#include "wizard/header_panel.h"
#include "wizard/http_page.h"
#include "wizard/intro_page.h"
#include "wizard/remote_page_rules.h"
#include "wizard/wizard.h"

WX_TEST_APP();

namespace {

namespace fs = std::filesystem;

using Step = std::function<bool()>;

// Converts a toolkit string to UTF-8 so that EXPECT_EQ can compare it with narrow literals and a
// failure prints readable text.
std::string S(const wxString& text) { return text.utf8_string(); }

// Wraps an action as a step that always reports itself done, so whatever drives the steps runs it
// once and then goes on to the next step.
Step Do(std::function<void()> fn)
{
    return [fn] {
        fn();
        return true;
    };
}

// The condition is itself the step: it is done only once it returns true, so it is asked again
// until then, within the seconds given to the driver.
Step Until(std::function<bool()> cond) { return cond; }

// Counts occurrences that do not overlap, because each search resumes at the end of the last
// match: "aaaa" with part "aa" finds a match at 0 and one at 2, so the count is 2, not 3.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Sets (or, with null, removes) an environment variable for a scope.
class ScopedEnv {
public:
    // Keeps the earlier value in saved, which stays null when the variable was unset, so the
    // destructor can tell whether to put a value back or remove the variable again.
    ScopedEnv(const char* variable, const char* value) : name(variable)
    {
        if (const char* old = std::getenv(variable))
            saved = std::make_unique<std::string>(old);
        if (value)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    }
    // The string's text only has to last through the constructor, since POSIX setenv copies name
    // and value into the environment.
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        // Puts back exactly what was there on entry: the old value if there was one, otherwise no
        // variable at all, even if the constructor had set one.
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    // Copying is deleted because two copies would each restore the variable, and the second
    // restore would overwrite whatever was set after the first.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name's storage must outlive the object; the string literals
    // the tests pass do.
    const char* name;
    std::unique_ptr<std::string> saved;
};

// Reads a helper script from the sample package's sources; the config hands this text to the
// installer as the file that is uploaded.
std::string Script(const std::string& name)
{
    return ReadFileOrEmpty(SourcePath("res/sample-package/scripts/" + name));
}

// Builds one installer and one wizard per test, set up for a remote install with HTTP turned on,
// and stops the wizard after the web server page. The tests use Run to drive it with a list of
// steps.
class RemotePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program path is pointed into the temporary folder, and the wizard below gets the
        // same path; TearDown restores the saved value so later tests see the old path.
        saved_program_path = program_path();
        fs::create_directories(dir.File("bin"));
        program_path() = dir.File("bin/driver");
        // Transfer setup runs before any installer or page can start a transfer; passive FTP mode
        // is chosen before the first connection is made.
        GlobalTransferInit();
        SetFTPActiveMode(false);
        // The installer keeps a pointer to config, so the package settings and scripts are filled
        // in before NewTestInstaller is called.
        config.package_name = "Sample Notes";
        config.arch_pack_folder_name = "sample-notes";
        config.folder_name_changeable = true;
        config.launch_page = "index.php";
        config.helper_script = {"qvt-helper.php", Script("qvt-helper.php")};
        config.encoded_test_script = {"qvt-encoded-test.php", Script("qvt-encoded-test.php")};
        config.config_script = {"qvt-config.php", Script("qvt-config.php")};
        config.untar_helper = {"qvt-untar.php", Script("qvt-untar.php")};
        installer = NewTestInstaller(&config, nullptr, dir);
        installer->SetPackageFolderName("sample-notes");
        installer->SetRemote(true);
        installer->SetHTTPEnabled(true);
        // The page's wait limit is cut from the 120 that TearDown restores to 60. Tests that need
        // a quick give-up lower it further, down to 3.
        SetRemotePageWaitBound(60);
        wizard = new MyWizard(nullptr, installer.get(), &config, wxString(dir.File("bin/driver")), wxString(),
                              &run_configurator, nullptr);
        // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs
        // with a null page pointer.
        ftp = dynamic_cast<WizardPage_FTP_Account*>(wizard->page_ftp_account);
        http = dynamic_cast<WizardPage_HTTP*>(wizard->page_http);
        ASSERT_NE(nullptr, ftp);
        ASSERT_NE(nullptr, http);
        // Each test starts held after the web server page; a test may point stop_after elsewhere,
        // and the bound handler reads the field anew on every event.
        StopAfter(http);
    }

    // A forward page change that page lets through is recorded in left_forward and held there,
    // so that the pages after it (which start tasks of their own) stay out of these tests.
    void StopAfter(wxWizardPage* page)
    {
        // Each call binds one more handler to the current wizard. The tests that build a new
        // wizard call it again, so the fresh wizard gets its own handler.
        stop_after = page;
        left_forward = nullptr;
        wizard->Bind(wxEVT_WIZARD_PAGE_CHANGING, [this](wxWizardEvent& event) {
            // A change counts only when it goes forward from the watched page and is still
            // allowed, so a refusal by the page is never taken for leaving. The veto keeps the
            // wizard on that page, while left_forward records that the page let it go.
            if (event.GetDirection() && event.GetPage() == stop_after && event.IsAllowed()) {
                left_forward = stop_after;
                event.Veto();
                return;
            }
            // Every other page change passes on unchanged.
            event.Skip();
        });
    }
    void TearDown() override
    {
        // The wizard is deleted first because it holds a raw pointer to the installer.
        delete wizard;
        installer.reset();
        SetRemotePageWaitBound(120);
        program_path() = saved_program_path;
    }

    // Sets the install mode that the pages read. The cases below use 0 for a fresh install, 1 to
    // continue an installation and 3 for the configure mode that takes only the password.
    void SetMode(int mode) { installer->GetOptions().get_option(1)->set_int(1, mode); }

    // Runs the wizard from page while the steps drive it; the wizard's result.
    bool Run(wxWizardPage* page, std::vector<Step> steps, double seconds = 120)
    {
        // The last step cancels a wizard that is still modal, so RunWizard returns even when a
        // test's own steps end with the wizard open.
        steps.push_back(Do([this] {
            if (wizard->IsModal())
                wizard->EndModal(wxID_CANCEL);
        }));
        // The driver is made before RunWizard so that it is in place when the modal loop starts.
        // RunWizard returns false when the wizard ends by cancel or close.
        ModalSteps driver(wizard, std::move(steps), seconds);
        const bool result = wizard->RunWizard(page);
        // Done() tells how many steps had finished when the time ran out, which points to the step
        // that never came true.
        EXPECT_FALSE(driver.timed_out) << "the steps stopped at step " << driver.Done();
        return result;
    }

    Step Shot(const std::string& name)
    {
        // Screenshot names get the prefix "remote_"; an empty returned path means the screenshot
        // failed.
        return Do([this, name] {
            RunEventsFor(0.3);  // the toolkit redraws what the last step changed
            EXPECT_FALSE(SaveScreenshot(wizard, "remote_" + name).empty());
        });
    }

    void FillAccount(const FtpServer& server, const std::string& password = "secret", const std::string& folder = "site")
    {
        // QuietPort80 is created the first time only, and the fixture keeps it until the test
        // ends, across every later fill.
        if (!quiet_port80)
            quiet_port80 = std::make_unique<QuietPort80>();
        Wizard_Panel_FTP_Account* p = ftp->GetPanel();
        // ChangeValue sets the text without sending a text-changed event, so the page sees the
        // values only when it reads its fields on Next. The defaults "secret" and "site" match the
        // folders the tests create in the server's home.
        p->host->ChangeValue("127.0.0.1");
        p->port->ChangeValue(wxString::Format("%d", server.Port()));
        p->user->ChangeValue("user");
        p->password->ChangeValue(wxString::FromUTF8(password));
        p->folder->ChangeValue(wxString::FromUTF8(folder));
    }

    // Steps: fill the account, press Next and wait until the web server page shows (a screenshot
    // of the check on the way).
    std::vector<Step> PassFtpPage(const FtpServer& server, const std::string& shot = "")
    {
        // The flag is shared so that it stays the same across copies of the step. It starts true
        // when no screenshot is wanted, which means that branch never runs; otherwise it makes
        // sure the screenshot is taken once.
        auto checking_shot = std::make_shared<bool>(shot.empty());
        return {
            Do([this, &server] {
                FillAccount(server);
                wizard->SimulateNextClick();
            }),
            Until([this, checking_shot, shot] {
                // The screenshot is taken during the check itself: the page is waiting and its
                // step label says "Checking". At that point all three wizard buttons must be off
                // and the host field must be read-only.
                if (!*checking_shot && ftp->IsWaiting() && ftp->GetPanel()->step_label->GetLabel().Contains("Checking")) {
                    *checking_shot = true;
                    EXPECT_TRUE(Locked());
                    EXPECT_FALSE(ftp->GetPanel()->host->IsEditable());
                    RunEventsFor(0.3);  // the toolkit redraws the locked controls
                    EXPECT_FALSE(SaveScreenshot(wizard, "remote_" + shot).empty());
                }
                // The step is finished when the wizard shows the web server page, which happens
                // only after the check has passed.
                return wizard->GetCurrentPage() == http;
            }),
        };
    }

    bool Locked() const
    {
        // True only when Next, Back and Cancel are all disabled, which is how the pages show that
        // a task is running.
        return !wizard->GetNextButton()->IsEnabled() && !wizard->GetBackButton()->IsEnabled() &&
               !wizard->GetCancelButton()->IsEnabled();
    }

    // The path of the work folder on the FTP server, relative to the server's home, under the
    // "site" folder that FillAccount enters by default.
    std::string WorkFolder() const { return "site/" + S(installer->GetWorkPath(false)); }

    // The network check of a target on 127.0.0.1 tries port 80 there, where nothing may answer:
    // taken when a test first fills in the account, and held to its end.
    std::unique_ptr<QuietPort80> quiet_port80;
    TempDir dir;
    std::string saved_program_path;
    package_config config;
    std::unique_ptr<CInstaller> installer;
    bool run_configurator = false;
    MyWizard* wizard = nullptr;
    WizardPage_FTP_Account* ftp = nullptr;
    WizardPage_HTTP* http = nullptr;
    wxWizardPage* stop_after = nullptr;
    wxWizardPage* left_forward = nullptr;
};

// A web server for the FTP account's home: PHP runs the files the check and the probe upload.
PhpServer::Options HomeServer(const FtpServer& server, const std::string& router = "docroot_router.php")
{
    // The PHP document root is the FTP home, so whatever the check uploads over FTP is served at
    // once over HTTP under the same path. The router decides how requests are answered and logged.
    PhpServer::Options php;
    php.router = SourcePath("tests/support/" + router);
    php.docroot = server.Home();
    return php;
}

// ---- the login dialog ----

TEST_F(RemotePages, LoginDialogIsPrefilledAndEndsWithOkOrCancel)
{
    // The dialog fills its fields from this stored FTP account. The expectations after ShowModal
    // show that GetUser and GetPassword stay empty unless OK ends the dialog, even though the
    // fields were prefilled.
    installer->SetFTPAccount("ftp.example.com", "site/", "ftpuser", "ftppass");
    enum Action { kOk, kOkEmpty, kCancel, kEscape, kCloseBox };
    struct Case {
        const char* name;
        bool ftp_only;
        Action action;
        int result;
        const char *user, *password;
    } cases[] = {
        {"http ok", false, kOk, wxID_OK, "ftpuser", "ftppass"},
        {"http ok with empty fields", false, kOkEmpty, wxID_OK, "", ""},
        {"http cancel", false, kCancel, wxID_CANCEL, "", ""},
        {"http escape", false, kEscape, wxID_CANCEL, "", ""},
        {"http close box", false, kCloseBox, wxID_CANCEL, "", ""},
        {"ftp password ok", true, kOk, wxID_OK, "ftpuser", "ftppass"},
        {"ftp password escape", true, kEscape, wxID_CANCEL, "", ""},
    };
    // A new dialog is built for each case, so one case's typing or result cannot carry into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHTTPAuthDlg dialog(wizard, installer.get(), &config, c.ftp_only, kHTTPAuthDlgId, "ignored");
        EXPECT_EQ("Sample Notes Setup", S(dialog.GetTitle()));
        EXPECT_EQ(kHTTPAuthDlgId, dialog.GetId());
        EXPECT_EQ("ftpuser", S(dialog.GetUserField()->GetValue()));
        EXPECT_EQ("ftppass", S(dialog.GetPasswordField()->GetValue()));
        EXPECT_TRUE(dialog.GetPasswordField()->HasFlag(wxTE_PASSWORD));
        // In the FTP-only form the user name is fixed to the account's and only the password can
        // be changed.
        EXPECT_EQ(!c.ftp_only, dialog.GetUserField()->IsEditable());
        EXPECT_EQ(c.ftp_only ? "Please enter the password for this FTP account,\nthen click OK to proceed."
                             : "Authorization is required to obtain access to this web site.\nPlease enter a username "
                               "and password below, then click OK\nto proceed.",
                  S(dialog.GetExplanation()->GetLabel()));
        ModalSteps driver(&dialog, {Do([&] {
                              EXPECT_FALSE(SaveScreenshot(&dialog, c.ftp_only ? "login_dialog_ftp_password"
                                                                              : "login_dialog_http")
                                               .empty());
                              // The click is queued, not sent directly, so the button is handled
                              // by ShowModal's own loop after this step has returned.
                              auto click = [&](int id) {
                                  wxCommandEvent event(wxEVT_BUTTON, id);
                                  event.SetEventObject(dialog.FindWindow(id));
                                  dialog.GetEventHandler()->AddPendingEvent(event);
                              };
                              switch (c.action) {
                              // The fields are cleared before OK, so the expected empty user and
                              // password show that the dialog returns what was typed, not the
                              // stored account.
                              case kOkEmpty:
                                  dialog.GetUserField()->ChangeValue("");
                                  dialog.GetPasswordField()->ChangeValue("");
                                  click(kHTTPAuthOkId);
                                  break;
                              case kOk: click(kHTTPAuthOkId); break;
                              case kCancel: click(kHTTPAuthCancelId); break;
                              case kEscape: {
                                  // Escape is sent as a char-hook event and processed at once,
                                  // which is how the dialog sees the key before any child control
                                  // does.
                                  wxKeyEvent key(wxEVT_CHAR_HOOK);
                                  key.m_keyCode = WXK_ESCAPE;
                                  key.SetEventObject(&dialog);
                                  dialog.GetEventHandler()->ProcessEvent(key);
                                  break;
                              }
                              case kCloseBox: dialog.Close(); break;
                              }
                          })},
                          10);
        EXPECT_EQ(c.result, dialog.ShowModal());
        EXPECT_FALSE(driver.timed_out);
        EXPECT_EQ(c.user, S(dialog.GetUser()));
        EXPECT_EQ(c.password, S(dialog.GetPassword()));
    }
}

// ---- the FTP account page without a network ----

TEST_F(RemotePages, AccountFieldsAreStoredAndCheckedBeforeAnyNetwork)
{
    // The recorder keeps each message box the page shows, with its text, caption and style, so the
    // refusals can be checked in order after the run.
    ModalScript dialogs;
    // The stored user is empty, so the first Next is refused for the missing user, although the
    // host is missing as well.
    installer->SetFTPAccount("ftp.example.com", "www/", "", "pw");
    installer->SetFTPPort(2121);
    Wizard_Panel_FTP_Account* p = ftp->GetPanel();
    Run(ftp, {
                 Do([&] {
                     EXPECT_EQ("ftp.example.com", S(p->host->GetValue()));
                     EXPECT_EQ("2121", S(p->port->GetValue()));
                     EXPECT_EQ("www/", S(p->folder->GetValue()));
                     EXPECT_EQ("pw", S(p->password->GetValue()));
                     EXPECT_EQ("Remote Server Details", S(p->header->GetTitleText()->GetLabel()));
                     EXPECT_EQ("Enter the details of your FTP account and install location",
                               S(p->header->GetSubtitleText()->GetLabel()));
                     EXPECT_EQ("This installer will create an install folder called 'sample-notes'",
                               S(p->description->GetLabel()));
                     EXPECT_EQ("Create install folder in:", S(p->folder_label->GetLabel()));
                     EXPECT_EQ("Click Next to begin uploading, or Cancel to exit this program.",
                               S(p->step_label->GetLabel()));
                     EXPECT_FALSE(p->advanced_button->IsShown());
                     EXPECT_TRUE(p->host->IsEditable());
                     EXPECT_TRUE(p->change_button->IsEnabled());
                     EXPECT_TRUE(p->browse_button->IsEnabled());
                 }),
                 Shot("ftp_account_entry"),
                 // No user: refused before the missing host; the port is stored all the same.
                 Do([&] {
                     // Each field is given an edge case: a host of only a space, an empty port and
                     // a folder with spaces and a backslash. The expectations below trace the
                     // result: the port becomes 21, the folder becomes "web/site/" and the host
                     // becomes empty.
                     p->host->ChangeValue(" ");
                     p->port->ChangeValue("");
                     p->folder->ChangeValue(" web\\site ");
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return dialogs.shown.size() == 1; }),
                 Do([&] {
                     EXPECT_EQ(21, installer->GetFTPPort());
                     EXPECT_EQ("web/site/", S(installer->GetFTPDir()));
                     EXPECT_EQ("", S(installer->GetFTPHost()));
                     p->user->ChangeValue("me");
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return dialogs.shown.size() == 2; }),
                 Do([&] {
                     p->host->ChangeValue("ftp.example.com");
                     // "c:dir" is refused as an absolute folder, which is the third and last
                     // refusal.
                     p->folder->ChangeValue("c:dir");
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return dialogs.shown.size() == 3; }),
                 Shot("ftp_account_refused"),
             });
    ASSERT_EQ(3u, dialogs.shown.size());
    EXPECT_EQ("Please enter a username and password,\nthen try again.", S(dialogs.shown[0].text));
    EXPECT_EQ("Please enter the address of an FTP server,\nthen try again.", S(dialogs.shown[1].text));
    EXPECT_EQ(S(AccountProblemText(AccountProblem::AbsoluteFolder)), S(dialogs.shown[2].text));
    for (const ModalRecord& box : dialogs.shown) {
        EXPECT_EQ("Sample Notes Setup", S(box.caption));
        EXPECT_TRUE(box.style & wxICON_WARNING);
    }
    // No task was ever started: every refusal came from the page's own checks before any network
    // use.
    EXPECT_EQ(0u, installer->TaskCount());
    const std::string log = ReadFileOrEmpty(S(installer->GetLog().GetPath()));
    EXPECT_NE(std::string::npos, log.find("New FTP details: ftp://"));
    EXPECT_EQ(std::string::npos, log.find("pw@"));
}

// Gives each login field a value of a usual length and checks the layout. The fields must share
// the password field's size, each must show its text whole inside its margins, and the columns
// must line up.
TEST_F(RemotePages, LoginFieldsShareOneWidthThatShowsUsualValues)
{
    Wizard_Panel_FTP_Account* p = ftp->GetPanel();
    // What each field shows: a password shows as one dot (U+25CF) per character.
    const wxString dots(wxUniChar(0x25CF), 14);
    const struct {
        const char* name;
        wxTextCtrl* field;
        wxString value, shown;
    } cases[] = {
        {"host", p->host, "ftp.example-host.com", "ftp.example-host.com"},
        {"port", p->port, "65535", "65535"},
        {"user", p->user, "webmaster.example", "webmaster.example"},
        {"password", p->password, "fourteen-chars", dots},
    };
    Run(ftp, {
                 Do([&] {
                     for (const auto& c : cases)
                         c.field->ChangeValue(c.value);
                 }),
                 Shot("ftp_account_field_widths"),
                 Do([&] {
                     for (const auto& c : cases) {
                         SCOPED_TRACE(c.name);
                         EXPECT_EQ(p->password->GetSize().x, c.field->GetSize().x);
                         EXPECT_EQ(p->password->GetSize().y, c.field->GetSize().y);
                         // The text whole, with the field's inner margins (8 pixels a side here).
                         EXPECT_GE(c.field->GetClientSize().x, c.field->GetTextExtent(c.shown).x + 16);
                     }
                     // The rows line up: host above user, port above password.
                     EXPECT_EQ(p->host->GetPosition().x, p->user->GetPosition().x);
                     EXPECT_EQ(p->port->GetPosition().x, p->password->GetPosition().x);
                 }),
             });
}

// In mode 3 every field but the password is read-only, and Next goes on at once without a network
// check, a box or a task.
TEST_F(RemotePages, ConfigureModeTakesOnlyThePasswordAndMovesOnWithoutACheck)
{
    ModalScript dialogs;
    SetMode(3);
    // The handler bound in SetUp reads stop_after, so this one assignment moves the hold to the
    // FTP page.
    stop_after = ftp;
    installer->SetFTPAccount("ftp.example.com", "www/", "me", "");
    Wizard_Panel_FTP_Account* p = ftp->GetPanel();
    Run(ftp, {
                 Do([&] {
                     EXPECT_FALSE(p->host->IsEditable());
                     EXPECT_FALSE(p->port->IsEditable());
                     EXPECT_FALSE(p->user->IsEditable());
                     EXPECT_FALSE(p->folder->IsEditable());
                     EXPECT_TRUE(p->password->IsEditable());
                     EXPECT_EQ("", S(p->step_label->GetLabel()));
                     EXPECT_EQ("Enter your FTP account password, then click Next to continue.",
                               S(p->header->GetSubtitleText()->GetLabel()));
                     p->password->ChangeValue("typed");
                 }),
                 Shot("ftp_account_configure_mode"),
                 Do([&] { wizard->SimulateNextClick(); }),
                 Until([&] { return left_forward == ftp; }),
             });
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ("typed", S(installer->GetFTPPassword()));
    EXPECT_EQ(0u, installer->TaskCount());
}

TEST_F(RemotePages, ChangeRenamesThePackageFolderAndBrowseUsesThePortTypedOnThePage)
{
    // The home gets two folders, so the browser has a choice between them. The check below shows
    // that it selects "/htdocs".
    FtpServer server;
    fs::create_directories(server.HomePath("htdocs"));
    fs::create_directories(server.HomePath("other"));
    // The stored port differs from the port the server runs on, so a browser that used the stored
    // port could not connect. At the end the stored port is still 21, which shows that browsing
    // stores nothing.
    installer->SetFTPPort(21);  // an earlier port: the browser must not use it
    std::unique_ptr<ModalSteps> browser_steps;
    ModalScript dialogs;
    // The answers are taken in the order the dialogs appear. OK goes to the warning for the
    // missing user. The two handlers then take the folder dialog and the browser.
    dialogs.Answer(wxID_OK);  // Browse without a user: the warning
    dialogs.Run([&](wxDialog& d) {
        auto* folder_dialog = dynamic_cast<Package_Folder_Dialog*>(&d);
        EXPECT_NE(nullptr, folder_dialog);
        if (!folder_dialog)
            return wxID_CANCEL;
        EXPECT_EQ("sample-notes", S(folder_dialog->GetNameField()->GetValue()));
        folder_dialog->GetNameField()->ChangeValue("shop");
        wxCommandEvent ok(wxEVT_BUTTON, kPackageFolderOkId);
        ok.SetEventObject(folder_dialog->FindWindow(kPackageFolderOkId));
        folder_dialog->GetEventHandler()->AddPendingEvent(ok);
        // wxID_NONE lets the dialog show modally as usual; the OK queued just before ends it from
        // inside its own loop.
        return wxID_NONE;
    });
    dialogs.Run([&](wxDialog& d) {
        auto* browser = dynamic_cast<CFTPBrowserDlg*>(&d);
        EXPECT_NE(nullptr, browser);
        if (!browser)
            return wxID_CANCEL;
        EXPECT_EQ(10027, browser->GetId());
        EXPECT_EQ("Browse for FTP folder", S(browser->GetTitle()));
        // It connects with the typed port, lists the root and picks the likely web root.
        browser_steps = std::make_unique<ModalSteps>(
            browser,
            std::vector<Step>{
                Until([browser] {
                    return browser->IsConnected() && browser->GetTree()->GetSelection().IsOk() &&
                           browser->GetItemPath(browser->GetTree()->GetSelection()) == "/htdocs";
                }),
                Do([browser] {
                    wxCommandEvent ok(wxEVT_BUTTON, CFTPBrowserDlg::kIdOk);
                    ok.SetEventObject(browser->FindWindow(CFTPBrowserDlg::kIdOk));
                    browser->GetEventHandler()->AddPendingEvent(ok);
                }),
            },
            30);
        return wxID_NONE;
    });
    Wizard_Panel_FTP_Account* p = ftp->GetPanel();
    // The buttons' events are queued so that the wizard's modal loop handles them and each dialog
    // they open runs there.
    auto click = [&](wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->AddPendingEvent(event);
    };
    Run(ftp, {
                 Do([&] {
                     // The user is cleared first, so this Browse is refused with the warning and
                     // the browser does not open.
                     p->user->ChangeValue("");
                     click(p->browse_button);
                 }),
                 Until([&] { return dialogs.shown.size() == 1; }),
                 Do([&] { click(p->change_button); }),
                 Until([&] { return dialogs.shown.size() == 2 && installer->GetPackageFolderName() == "shop"; }),
                 Do([&] {
                     EXPECT_EQ("This installer will create an install folder called 'shop'", S(p->description->GetLabel()));
                     // The folder is left empty, so the wait below can end only when the browser
                     // writes the chosen folder into the field.
                     FillAccount(server, "secret", "");
                     click(p->browse_button);
                 }),
                 Until([&] { return !p->folder->GetValue().empty(); }),
                 Shot("ftp_account_browsed"),
             });
    ASSERT_EQ(3u, dialogs.shown.size());
    EXPECT_EQ("Please enter a username and password,\nthen try again.", S(dialogs.shown[0].text));
    EXPECT_EQ("htdocs", S(p->folder->GetValue()));
    EXPECT_EQ(21, installer->GetFTPPort());  // Browse stores nothing
    ASSERT_TRUE(browser_steps);
    EXPECT_FALSE(browser_steps->timed_out);
    EXPECT_TRUE(server.HasCommand("USER user"));
}

// ---- the FTP account page against a real server ----

TEST_F(RemotePages, GoodAccountAndAddressPassBothChecksAndThePagesMoveOn)
{
    // One slow reply, so that a person sees the check on the way.
    FtpServer::Options options;
    // The first MKD only is held back for one second, so the check stays long enough on its
    // "Checking" step for the screenshot taken during it.
    options.rules = {FtpRule::Delay("MKD", 1.0).Times(1)};
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    WriteFileOrDie(server.HomePath("site/keep.txt"), "mine");
    PhpServer web(HomeServer(server, "probe_router.php"));
    // The real scripts answer; the fifth step's request (uname) is held until the test has seen
    // and checked the page during the probe.
    WriteFileOrDie(web.DumpFile("rule-uname"), "{\"mode\":\"hold\",\"seconds\":60,\"body\":\"Linux\"}");
    ModalScript dialogs;
    std::vector<Step> steps = PassFtpPage(server, "ftp_account_checking");
    std::string labels;
    // These steps run after PassFtpPage's steps have brought the wizard to the web server page.
    const std::vector<Step> more = {
        Do([&] {
            EXPECT_TRUE(installer->GetWorkState().network_check_passed);
            // Nothing serves port 80 here: the FTP account page's search found no web address.
            EXPECT_NE(
                std::string::npos,
                ReadFileOrEmpty(S(installer->GetLog().GetPath())).find("HTTP settings detection callback - failed.\n"));
            Wizard_Panel_HTTP* p = http->GetPanel();
            EXPECT_EQ("Web Server Settings", S(p->header->GetTitleText()->GetLabel()));
            EXPECT_EQ("You entered 'site/' for the install location on your FTP server.\nPlease enter the URL of "
                      "the install location on your web server.",
                      S(p->instructions->GetLabel()));
            EXPECT_EQ("http://", S(p->url_field->GetValue()));
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
        }),
        Shot("http_entry"),
        Do([&] {
            http->GetPanel()->url_field->ChangeValue(wxString::Format("127.0.0.1:%d/site", web.Port()));
            wizard->SimulateNextClick();
        }),
        // The probe cannot go past its fifth step until the test lets the held request go.
        Until(
            [&] { return http->IsWaiting() && http->GetPanel()->status_label->GetLabel().Contains("(step 5 of 23)"); }),
        Do([&] {
            EXPECT_TRUE(Locked());
            EXPECT_FALSE(http->GetPanel()->url_field->IsEditable());
            EXPECT_EQ(nullptr, left_forward);
        }),
        Shot("http_testing"),
        Do([&] { WriteFileOrDie(web.DumpFile("release-uname"), ""); }),
        Until([&] { return left_forward == http || !wizard->IsModal(); }),
    };
    steps.insert(steps.end(), more.begin(), more.end());
    Run(ftp, steps);

    for (const ModalRecord& box : dialogs.shown)
        ADD_FAILURE() << "unexpected box: " << S(box.text);
    // After the run the stored URL is the completed one, and the probe is recorded as complete
    // with all 23 steps done.
    EXPECT_EQ(wxString::Format("http://127.0.0.1:%d/site/", web.Port()), installer->GetHTTPURL());
    EXPECT_TRUE(installer->GetWorkState().server_probed);
    EXPECT_TRUE(installer->IsProbeComplete());
    EXPECT_EQ(23, http->StepNumber());
    // The check left the helper script in the work folder, and the user's own keep.txt is still
    // there unchanged.
    EXPECT_TRUE(fs::exists(server.HomePath(WorkFolder() + "/qvt-helper.php")));
    EXPECT_EQ("mine", ReadFileOrEmpty(server.HomePath("site/keep.txt")));
    const std::string requests = ReadFileOrEmpty(web.DumpFile("requests"));
    EXPECT_NE(std::string::npos, requests.find("qvt-helper.php?cmd=ping"));
    EXPECT_NE(std::string::npos, requests.find("cmd=uname"));
    const std::string log = ReadFileOrEmpty(S(installer->GetLog().GetPath()));
    EXPECT_NE(std::string::npos, log.find("HTTP settings detection callback - failed.\n"));
}

// The search of the web address runs through an HTTP proxy (PHP's built-in server serves absolute
// request targets by their path), where the helper's "pong" would come only after the page's
// 5-second timer has given up: the page moves on without an address and stops the check, which
// neither waits for the answer nor stores it, and a result that comes late changes nothing.
TEST_F(RemotePages, AddressSearchThatOutlastsTheTimerIsGivenUpAndItsLateAnswerIgnored)
{
    // The proxy points at PHP's server, so the address search goes through it. The ping rule
    // answers "pong" only after 9 seconds, later than the page's 5-second timer.
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    PhpServer web(HomeServer(server, "probe_router.php"));
    WriteFileOrDie(web.DumpFile("rule-ping"), "{\"mode\":\"slow\",\"seconds\":9,\"body\":\"pong\"}");
    ScopedEnv proxy("http_proxy", "http://" + web.Host());
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    // Kept so the test can show that the late answer did not change the stored URL.
    const wxString url_before = installer->GetHTTPURL();
    ModalScript dialogs;
    auto log = [&] { return ReadFileOrEmpty(S(installer->GetLog().GetPath())); };
    auto ping_sent = [&] {
        return ReadFileOrEmpty(web.DumpFile("requests")).find("qvt-helper.php?cmd=ping") != std::string::npos;
    };
    Run(ftp, {
                 Do([&] {
                     FillAccount(server);
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return wizard->GetCurrentPage() == http; }),
                 Do([&] {
                     // Given up while the helper had not answered yet.
                     EXPECT_TRUE(ping_sent());
                     EXPECT_NE(std::string::npos, log().find("HTTP settings detection timed out.\n"));
                     // The FTP part of the check still passed: only the address search was given
                     // up, and no callback line was logged for it.
                     EXPECT_TRUE(installer->GetWorkState().network_check_passed);
                     EXPECT_EQ(std::string::npos, log().find("HTTP settings detection callback"));
                     EXPECT_EQ("http://", S(http->GetPanel()->url_field->GetValue()));
                     EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
                 }),
                 Shot("http_after_detection_time_out"),
                 // The stopped check has ended without waiting for the helper, and a result that
                 // comes late, as from the check's thread, changes nothing.
                 Do([&] {
                     EXPECT_EQ(0u, installer->TaskCount());
                     // The late answer is sent by hand, and a second is given for anything it
                     // would start. The checks after the run show that the page, the URL and the
                     // field stay as they were.
                     ftp->OnWebServerFound(true);
                     RunEventsFor(1.0);
                 }),
             },
        60);
    for (const ModalRecord& box : dialogs.shown)
        ADD_FAILURE() << "unexpected box: " << S(box.text);
    EXPECT_EQ(http, wizard->GetCurrentPage());
    EXPECT_EQ(nullptr, left_forward);
    EXPECT_EQ(url_before, installer->GetHTTPURL());
    EXPECT_EQ("http://", S(http->GetPanel()->url_field->GetValue()));
    EXPECT_EQ(std::string::npos, log().find("HTTP settings detection callback"));
    // Exactly one ping went out, which shows that the given-up search was not tried again.
    EXPECT_EQ(1u, CountOf(ReadFileOrEmpty(web.DumpFile("requests")), "cmd=ping"));
}

TEST_F(RemotePages, WrongPasswordIsReportedAndTheCorrectedAccountPasses)
{
    // FillAccount is first called with "wrong", which the server refuses. The retry with "secret"
    // then succeeds.
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    ModalScript dialogs;
    Wizard_Panel_FTP_Account* p = ftp->GetPanel();
    Run(ftp, {
                 Do([&] {
                     FillAccount(server, "wrong");
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return dialogs.shown.size() == 1 && !ftp->IsWaiting(); }),
                 Do([&] { RunEventsFor(0.3); }),  // the toolkit settles the focus after the box
                 Do([&] {
                     EXPECT_TRUE(p->password->IsEditable());
                     EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
                     EXPECT_TRUE(wizard->GetCancelButton()->IsEnabled());
                     EXPECT_FALSE(installer->GetWorkState().network_check_passed);
                     // The person retypes the password at once: it has the focus, its text selected.
                     EXPECT_EQ(p->password, wxWindow::FindFocus());
                     // The selection covers the whole password: for "wrong" it runs from 0 to its
                     // last position, which is 5.
                     long from = -1, to = -1;
                     p->password->GetSelection(&from, &to);
                     EXPECT_EQ(0, from);
                     EXPECT_EQ(long(p->password->GetLastPosition()), to);
                     EXPECT_EQ(5, to);  // "wrong"
                 }),
                 Shot("ftp_account_after_failure"),
                 Do([&] {
                     p->password->ChangeValue("secret");
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return wizard->GetCurrentPage() == http; }),
             });
    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_EQ("FTP password incorrect.\n\nPlease check settings then click Next to try again.",
              S(dialogs.shown[0].text));
    EXPECT_TRUE(dialogs.shown[0].style & wxICON_WARNING);
    EXPECT_TRUE(installer->GetWorkState().network_check_passed);
    // The check that passed also uploaded the untar helper into the work folder.
    EXPECT_TRUE(fs::exists(server.HomePath(WorkFolder() + "/qvt-untar.php")));
}

// Next with the account the page was entered with keeps what the run has done; a changed account
// (here the password or the package folder name) clears the step flags and two work-state flags
// that the check and the server test would set again (clash accepted, server probed), keeps the
// others, and takes a new work-folder name before its roll-back.
TEST_F(RemotePages, AChangedAccountClearsTheStepsAndTakesANewWorkFolder)
{
    // Every login takes a moment, so that the page still waits for its tasks when the test looks.
    FtpServer::Options options;
    // This delay has no Times limit, so every login waits 1.5 seconds, which keeps the page busy
    // long enough to be seen waiting.
    options.rules = {FtpRule::Delay("USER", 1.5)};
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    // One case leaves the account as it was on entry. The other two change the password or the
    // package folder name, and each change counts as a changed account.
    const struct {
        const char* name;
        std::function<void(Wizard_Panel_FTP_Account*, CInstaller*)> change;
        bool changed;
    } cases[] = {
        {"nothing", [](Wizard_Panel_FTP_Account*, CInstaller*) {}, false},
        {"the password", [](Wizard_Panel_FTP_Account* p, CInstaller*) { p->password->ChangeValue("other"); }, true},
        {"the package folder name", [](Wizard_Panel_FTP_Account*, CInstaller* in) { in->SetPackageFolderName("shop"); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier pass of the page (or a restored installation) left.
        installer->SetPackageFolderName("sample-notes");
        installer->SetFTPAccount("127.0.0.1", "site/", "user", "secret");
        installer->SetFTPPort(server.Port());
        installer->SetStepFlags({true, true, true, true});
        installer->SetWorkState({true, true, true, true, true, 0, {}});
        installer->NewWorkDirName();
        const wxString work_folder = installer->GetWorkFolderName();
        // A new wizard is built on every pass because the page compares with the account it was
        // entered with. The FTP page pointer and its stop handler are renewed together with it.
        delete wizard;
        wizard = new MyWizard(nullptr, installer.get(), &config, wxString(dir.File("bin/driver")), wxString(),
                              &run_configurator, nullptr);
        ftp = dynamic_cast<WizardPage_FTP_Account*>(wizard->page_ftp_account);
        ASSERT_NE(nullptr, ftp);
        StopAfter(ftp);  // the wizard stays on the page, whatever the page decides
        ModalScript dialogs;  // a failed check's warning is answered OK
        bool locked_for_rollback = false;
        Run(ftp, {
                     Do([&] {
                         // FillAccount is not used here, so QuietPort80 is taken directly.
                         if (!quiet_port80)
                             quiet_port80 = std::make_unique<QuietPort80>();
                         c.change(ftp->GetPanel(), installer.get());
                         wizard->SimulateNextClick();
                     }),
                     Until([&] { return ftp->IsWaiting() || left_forward == ftp; }),
                     Do([&] {
                         // Only a changed account makes the page wait for its roll-back; the
                         // expectation after Run requires exactly that.
                         locked_for_rollback = ftp->IsWaiting();
                         const CStepFlags& steps = installer->GetStepFlags();
                         // All four step flags must be cleared for a changed account and kept for
                         // the same one.
                         for (bool done : {steps.package_uploaded, steps.product_verified, steps.post_install_script,
                                           steps.product_configured})
                             EXPECT_EQ(!c.changed, done);
                         const CWorkState& work = installer->GetWorkState();
                         EXPECT_EQ(!c.changed, work.clash_accepted);
                         EXPECT_EQ(!c.changed, work.server_probed);
                         // loader_relay_failed stays set in every case, as one of the work-state
                         // flags a changed account keeps.
                         EXPECT_TRUE(work.loader_relay_failed);
                         // A changed account takes a new work-folder name, while the unchanged one
                         // keeps the old name. The name is never empty in either case.
                         EXPECT_EQ(c.changed, installer->GetWorkFolderName() != work_folder)
                             << S(installer->GetWorkFolderName());
                         EXPECT_FALSE(installer->GetWorkFolderName().empty());
                     }),
                     // Whatever the check then finds, the page ends up open or on the next page.
                     Until([&] { return !ftp->IsWaiting() && installer->TaskCount() == 0; }),
                 });
        EXPECT_EQ(c.changed, locked_for_rollback);
        EXPECT_EQ(c.changed, installer->GetWorkFolderName() != work_folder);
    }
}

TEST_F(RemotePages, ClashAsksAndNoKeepsThePageYesChecksAgain)
{
    // A folder named like the package, with a file in it, is already on the server, so the check
    // finds a clash and asks whether to overwrite.
    FtpServer server;
    fs::create_directories(server.HomePath("site/sample-notes"));
    WriteFileOrDie(server.HomePath("site/sample-notes/index.php"), "old");
    ModalScript dialogs;
    // The first question is answered No and the second Yes. The expectations check each box's text
    // and that its style is Yes/No with a question icon.
    dialogs.Answer(wxID_NO).Answer(wxID_YES);
    Run(ftp, {
                 Do([&] {
                     FillAccount(server);
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return dialogs.shown.size() == 1 && !ftp->IsWaiting(); }),
                 Do([&] {
                     EXPECT_TRUE(ftp->GetPanel()->host->IsEditable());
                     EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
                     // After No the page is open again and the clash is not recorded as accepted,
                     // so the next Next asks the same question again.
                     EXPECT_FALSE(installer->GetWorkState().clash_accepted);
                 }),
                 Shot("ftp_account_after_clash_no"),
                 Do([&] { wizard->SimulateNextClick(); }),
                 Until([&] { return wizard->GetCurrentPage() == http; }),
             });
    ASSERT_EQ(2u, dialogs.shown.size());
    for (const ModalRecord& box : dialogs.shown) {
        EXPECT_EQ("The folder 'sample-notes' already exists on the server.\nOverwrite the previous installation?",
                  S(box.text));
        EXPECT_EQ(wxYES_NO | wxICON_QUESTION, box.style & (wxYES_NO | wxICON_QUESTION));
    }
    EXPECT_TRUE(installer->GetWorkState().clash_accepted);
    EXPECT_TRUE(installer->GetWorkState().network_check_passed);
    // Accepting the clash changes nothing on the server during the check: the old file still holds
    // "old".
    EXPECT_EQ("old", ReadFileOrEmpty(server.HomePath("site/sample-notes/index.php")));
}

TEST_F(RemotePages, ServerThatNeverAnswersIsGivenUpAndThePageOpensAgain)
{
    FtpServer::Options options;
    // Every login is held for 60 seconds while the wait limit is 3, so the page gives up long
    // before the server answers.
    options.rules = {FtpRule::Delay("USER", 60)};
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    SetRemotePageWaitBound(3);
    ModalScript dialogs;
    Run(ftp, {
                 Do([&] {
                     FillAccount(server);
                     wizard->SimulateNextClick();
                 }),
                 Until([&] { return ftp->IsWaiting(); }),
                 Do([&] { EXPECT_TRUE(Locked()); }),
                 Shot("ftp_account_waiting"),
                 Until([&] { return dialogs.shown.size() == 1 && !ftp->IsWaiting(); }),
                 Do([&] {
                     EXPECT_TRUE(ftp->GetPanel()->host->IsEditable());
                     EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
                     // When the page opens again no task is left running. A second later there is
                     // still only one box.
                     EXPECT_EQ(0u, installer->TaskCount());
                 }),
                 Shot("ftp_account_no_answer"),
                 // Nothing of the stopped check arrives later.
                 Do([&] { RunEventsFor(1.0); }),
             });
    ASSERT_EQ(1u, dialogs.shown.size());
    // The warning is the no-answer text placed inside the page's check-failure message.
    EXPECT_EQ(S(CheckFailureWarning(NoAnswerWarning())), S(dialogs.shown[0].text));
    EXPECT_FALSE(installer->GetWorkState().network_check_passed);
}

TEST_F(RemotePages, ClosingTheWizardDuringTheCheckRollsBackAndDropsTheCheck)
{
    FtpServer::Options options;
    // The login is held for 60 seconds, so Close arrives while the check is still running.
    options.rules = {FtpRule::Delay("USER", 60)};
    FtpServer server(options);
    fs::create_directories(server.HomePath("site"));
    ModalScript dialogs;  // Yes to "Exit this program?"
    const bool finished = Run(ftp, {
                                       Do([&] {
                                           FillAccount(server);
                                           wizard->SimulateNextClick();
                                       }),
                                       Until([&] { return ftp->IsWaiting(); }),
                                       Do([&] { wizard->Close(); }),
                                       Until([&] { return !wizard->IsModal(); }),
                                   });
    // Run returns false because closing ends the wizard without finishing.
    EXPECT_FALSE(finished);
    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_NE(std::string::npos, S(dialogs.shown[0].text).find("Exit this program?"));
    EXPECT_TRUE(wizard->rollback_started);
    // Once the roll-back's tasks end, half a second more of events brings no new box, so the check
    // that was dropped never reports.
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 20));
    RunEventsFor(0.5);
    EXPECT_EQ(1u, dialogs.shown.size());
}

// ---- the web server page ----

TEST_F(RemotePages, HttpLoginIsAskedForAndTheTestRunsAgainWithIt)
{
    // The router asks for a login and accepts only the pair given in env. The first login dialog
    // is cancelled, and on the second the handler types that pair.
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    PhpServer::Options php = HomeServer(server, "login_router.php");
    php.env = {{"LOGIN_USER", "web"}, {"LOGIN_PASSWORD", "pass"}};
    PhpServer web(php);
    ModalScript dialogs;
    dialogs.Answer(wxID_CANCEL);
    dialogs.Run([&](wxDialog& d) {
        auto* login = dynamic_cast<CHTTPAuthDlg*>(&d);
        EXPECT_NE(nullptr, login);
        if (!login)
            return wxID_CANCEL;
        // The login dialog is prefilled with the FTP account's login, and the handler replaces it
        // with the web login.
        EXPECT_EQ("user", S(login->GetUserField()->GetValue()));  // the FTP login comes first
        EXPECT_EQ("secret", S(login->GetPasswordField()->GetValue()));
        login->GetUserField()->ChangeValue("web");
        login->GetPasswordField()->ChangeValue("pass");
        wxCommandEvent ok(wxEVT_BUTTON, kHTTPAuthOkId);
        ok.SetEventObject(login->FindWindow(kHTTPAuthOkId));
        login->GetEventHandler()->AddPendingEvent(ok);
        return wxID_NONE;  // shows, and the queued OK ends it
    });
    std::vector<Step> steps = PassFtpPage(server);
    const std::vector<Step> more = {
        Do([&] {
            http->GetPanel()->url_field->ChangeValue(wxString::Format("http://127.0.0.1:%d/site/", web.Port()));
            wizard->SimulateNextClick();
        }),
        // Cancel in the login dialog: the page is as on entry and no test runs.
        Until([&] { return dialogs.shown.size() == 1 && !http->IsWaiting(); }),
        Do([&] {
            EXPECT_TRUE(http->GetPanel()->url_field->IsEditable());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            // Cancelling stores no HTTP user and starts no task.
            EXPECT_TRUE(installer->GetHTTPUser().empty());
            EXPECT_EQ(0u, installer->TaskCount());
        }),
        Shot("http_after_login_cancel"),
        Do([&] { wizard->SimulateNextClick(); }),
        Until([&] { return left_forward == http || !wizard->IsModal(); }),
    };
    steps.insert(steps.end(), more.begin(), more.end());
    Run(ftp, steps);
    ASSERT_EQ(2u, dialogs.shown.size());
    EXPECT_EQ("Sample Notes Setup", S(dialogs.shown[0].caption));
    // The first recorded dialog is the login dialog itself, not a message box.
    EXPECT_FALSE(dialogs.shown[0].message_box);
    EXPECT_EQ("web", S(installer->GetHTTPUser()));
    EXPECT_EQ("pass", S(installer->GetHTTPPassword()));
    EXPECT_TRUE(installer->GetWorkState().server_probed);
    const std::string requests = ReadFileOrEmpty(web.DumpFile("requests"));
    // The request log shows a ping without a login, then a ping and uname sent with the login
    // "web".
    EXPECT_NE(std::string::npos, requests.find("cmd=ping auth=\n"));
    EXPECT_NE(std::string::npos, requests.find("cmd=ping auth=web\n"));
    EXPECT_NE(std::string::npos, requests.find("cmd=uname auth=web\n"));
}

TEST_F(RemotePages, ProbeThatStopsEarlyIsNotRecordedAndNotRunningMovesOn)
{
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    PhpServer web(HomeServer(server, "probe_router.php"));
    // uname gets a 404, so the probe stops before its end. The answers queued below go to the
    // warning, to the first not-running question and to the second.
    WriteFileOrDie(web.DumpFile("rule-uname"), "{\"status\":404,\"body\":\"404 Not Found\"}");
    ModalScript dialogs;
    dialogs.Answer(wxID_OK).Answer(wxID_CANCEL).Answer(wxID_OK);
    std::vector<Step> steps = PassFtpPage(server);
    const std::vector<Step> more = {
        Do([&] {
            http->GetPanel()->url_field->ChangeValue(wxString::Format("127.0.0.1:%d/site/", web.Port()));
            wizard->SimulateNextClick();
        }),
        Until([&] { return dialogs.shown.size() == 1 && !http->IsWaiting(); }),
        Do([&] {
            // An incomplete probe is not recorded, and the page opens again for a new address.
            EXPECT_FALSE(installer->GetWorkState().server_probed);
            EXPECT_TRUE(http->GetPanel()->url_field->IsEditable());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
        }),
        Shot("http_probe_incomplete"),
        // Tick "not running": the field goes off; Cancel in the question keeps the page.
        Do([&] {
            // SetValue does not send an event, so the tick event is built and processed here.
            // Processing it at once lets the next line see the field already disabled.
            http->GetPanel()->not_running->SetValue(true);
            wxCommandEvent tick(wxEVT_CHECKBOX, kHttpNotRunningId);
            tick.SetEventObject(http->GetPanel()->not_running);
            tick.SetInt(1);
            http->GetPanel()->not_running->GetEventHandler()->ProcessEvent(tick);
            EXPECT_FALSE(http->GetPanel()->url_field->IsEnabled());
        }),
        Shot("http_not_running"),
        Do([&] { wizard->SimulateNextClick(); }),
        Until([&] { return dialogs.shown.size() == 2; }),
        Do([&] {
            EXPECT_EQ(http, wizard->GetCurrentPage());
            // Cancel on the question keeps both the page and the HTTP setting. The later OK turns
            // HTTP off, and the wizard leaves the page without a probe.
            EXPECT_TRUE(installer->IsHTTPEnabled());
            wizard->SimulateNextClick();
        }),
        Until([&] { return left_forward == http || !wizard->IsModal(); }),
    };
    steps.insert(steps.end(), more.begin(), more.end());
    Run(ftp, steps);
    ASSERT_EQ(3u, dialogs.shown.size());
    EXPECT_EQ(S(ProbeIncompleteWarning()), S(dialogs.shown[0].text));
    EXPECT_EQ(S(NotRunningQuestion("Sample Notes")), S(dialogs.shown[1].text));
    EXPECT_EQ(wxOK | wxCANCEL | wxICON_INFORMATION, dialogs.shown[1].style & (wxOK | wxCANCEL | wxICON_INFORMATION));
    EXPECT_FALSE(installer->IsHTTPEnabled());
    EXPECT_FALSE(installer->GetWorkState().server_probed);
    EXPECT_FALSE(installer->IsProbeComplete());
}

TEST_F(RemotePages, ServerTestThatNeverAnswersIsGivenUpAndThePageOpensAgain)
{
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    PhpServer web(HomeServer(server, "probe_router.php"));
    // The ping's "pong" is delayed by 50 seconds, while the wait limit set below is 3.
    WriteFileOrDie(web.DumpFile("rule-ping"), "{\"mode\":\"slow\",\"seconds\":50,\"body\":\"pong\"}");
    ModalScript dialogs;
    std::vector<Step> steps = PassFtpPage(server);
    const std::vector<Step> more = {
        Do([&] {
            // The limit is lowered only after the FTP page has passed, so the check on that page
            // still has the 60 set in SetUp.
            SetRemotePageWaitBound(3);
            http->GetPanel()->url_field->ChangeValue(wxString::Format("127.0.0.1:%d/site/", web.Port()));
            wizard->SimulateNextClick();
        }),
        Until([&] { return http->IsWaiting(); }),
        Until([&] { return dialogs.shown.size() == 1 && !http->IsWaiting(); }),
        Do([&] {
            EXPECT_TRUE(http->GetPanel()->url_field->IsEditable());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            EXPECT_EQ(0u, installer->TaskCount());
        }),
        Shot("http_no_answer"),
        Do([&] { RunEventsFor(1.0); }),
    };
    steps.insert(steps.end(), more.begin(), more.end());
    Run(ftp, steps);
    ASSERT_EQ(1u, dialogs.shown.size());
    // Unlike the FTP page's give-up warning, the text here is the no-answer text as it is.
    EXPECT_EQ(S(NoAnswerWarning()), S(dialogs.shown[0].text));
    EXPECT_FALSE(installer->GetWorkState().server_probed);
}

TEST_F(RemotePages, ClosingTheWizardDuringTheServerTestDropsItsResult)
{
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    PhpServer web(HomeServer(server, "probe_router.php"));
    // uname answers only after 30 seconds. The wait for step 5 or later makes sure Close comes
    // while the test is still running.
    WriteFileOrDie(web.DumpFile("rule-uname"), "{\"mode\":\"slow\",\"seconds\":30,\"body\":\"Linux\"}");
    ModalScript dialogs;  // Yes to "Exit this program?"
    std::vector<Step> steps = PassFtpPage(server);
    const std::vector<Step> more = {
        Do([&] {
            http->GetPanel()->url_field->ChangeValue(wxString::Format("127.0.0.1:%d/site/", web.Port()));
            wizard->SimulateNextClick();
        }),
        Until([&] { return http->IsWaiting() && http->StepNumber() >= 5; }),
        Do([&] { wizard->Close(); }),
        Until([&] { return !wizard->IsModal(); }),
    };
    steps.insert(steps.end(), more.begin(), more.end());
    EXPECT_FALSE(Run(ftp, steps));
    // The tasks must end within 30 seconds. After that, only the exit question has been shown, and
    // no probe result has been recorded.
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 30));
    RunEventsFor(0.5);
    ASSERT_EQ(1u, dialogs.shown.size());
    EXPECT_NE(std::string::npos, S(dialogs.shown[0].text).find("Exit this program?"));
    EXPECT_FALSE(installer->GetWorkState().server_probed);
}

// The network check has left its work folder and helper scripts in the web folder; the server
// test then fails (nothing answers at the address) and the user closes the wizard: the roll-back
// takes the helper scripts and the work folder away with the rest of the run's items.
TEST_F(RemotePages, ClosingTheWizardAfterAFailedServerTestLeavesNoHelperScripts)
{
    // keep.txt stands for the user's own file, which the roll-back must leave alone.
    FtpServer server;
    fs::create_directories(server.HomePath("site"));
    WriteFileOrDie(server.HomePath("site/keep.txt"), "mine");
    ModalScript dialogs;  // OK to the failure, Yes to "Exit this program?"
    std::vector<Step> steps = PassFtpPage(server);
    std::string work;
    const std::vector<Step> more = {
        Do([&] {
            work = WorkFolder();
            EXPECT_TRUE(fs::exists(server.HomePath(work + "/qvt-helper.php")));
            // Port 1 has no listener, so the server test fails to connect. Its box is answered OK,
            // and then the wizard is closed.
            http->GetPanel()->url_field->ChangeValue("127.0.0.1:1/site/");  // nothing listens there
            wizard->SimulateNextClick();
        }),
        Until([&] { return dialogs.shown.size() == 1 && !http->IsWaiting(); }),
        Shot("http_failed_before_close"),
        Do([&] { wizard->Close(); }),
        Until([&] { return !wizard->IsModal(); }),
    };
    steps.insert(steps.end(), more.begin(), more.end());
    EXPECT_FALSE(Run(ftp, steps));
    EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 30));
    ASSERT_EQ(2u, dialogs.shown.size());
    EXPECT_NE(std::string::npos, S(dialogs.shown[0].text).find("Unable to connect to the host"))
        << S(dialogs.shown[0].text);
    EXPECT_NE(std::string::npos, S(dialogs.shown[1].text).find("Exit this program?"));
    EXPECT_TRUE(wizard->rollback_started);
    ASSERT_FALSE(work.empty());
    EXPECT_FALSE(fs::exists(server.HomePath(work)));
    std::vector<std::string> left;
    // The home holds a single top-level folder, and a recursive directory iterator lists a folder
    // before its contents. That makes the order of "site" then "site/keep.txt" fixed without
    // sorting.
    for (const auto& e : fs::recursive_directory_iterator(server.Home()))
        left.push_back(fs::relative(e.path(), server.Home()).string());
    EXPECT_EQ(left, (std::vector<std::string>{"site", "site/keep.txt"}));
}

// A recorded installation (uploaded and verified) and a new run over it: the FTP account page's
// network check puts the run's work folder and helper scripts on the server, the user goes back to
// the intro page, continues the recorded installation and reaches the done page straight from the
// web server page, without the actions page and its tidy-up. Either way out of the done page, the
// close box as Finish, takes the helper scripts and the work folder away before the wizard ends.
TEST_F(RemotePages, EveryWayOutOfTheDonePageTakesTheHelperScriptsAway)
{
    // Each way out runs in a setting of its own: its own config home, FTP server, PHP server,
    // installer and wizard.
    struct Case {
        const char* name;
        bool close_box;
    } cases[] = {{"close_box", true}, {"finish", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHome home(true);  // the state records of this case only
        FtpServer server;
        fs::create_directories(server.HomePath("site/sample-notes"));
        WriteFileOrDie(server.HomePath("site/keep.txt"), "mine");
        WriteFileOrDie(server.HomePath("site/sample-notes/index.php"), "installed");
        PhpServer web(HomeServer(server));

        // A context of this case's own (the other case's items stay out of it).
        delete wizard;
        wizard = nullptr;
        installer.reset();
        installer = NewTestInstaller(&config, nullptr, dir);
        installer->SetPackageFolderName("sample-notes");
        installer->SetRemote(true);
        installer->SetHTTPEnabled(true);
        // The length of the log before this case is kept, and the search for the tidy-up line
        // below starts at that offset, so only this case's part of the log counts.
        const size_t log_before = ReadFileOrEmpty(S(installer->GetLog().GetPath())).size();

        // What an earlier run installed and recorded, and the context as a new run starts it.
        installer->SetFTPAccount("127.0.0.1", "site/", "user", "secret");
        installer->SetFTPPort(server.Port());
        installer->SetHTTPURL(wxString::FromUTF8(web.Url("/site/").c_str()));
        CStepFlags steps;
        steps.package_uploaded = true;
        steps.product_verified = true;
        installer->SetStepFlags(steps);
        // The recorded installation says uploaded and verified. Afterwards the flags, the URL and
        // the work folder are reset, so the new run starts empty while the record keeps the
        // earlier state.
        ASSERT_TRUE(CInstallStateStore(installer.get(), &config).SaveInstallation());
        installer->SetStepFlags(CStepFlags());
        installer->SetHTTPURL("http://");
        installer->NewWorkDirName();
        SetMode(0);
        config.local_install_allowed = false;
        wizard = new MyWizard(nullptr, installer.get(), &config, wxString(dir.File("bin/driver")), wxString(),
                              &run_configurator, nullptr);
        ftp = dynamic_cast<WizardPage_FTP_Account*>(wizard->page_ftp_account);
        http = dynamic_cast<WizardPage_HTTP*>(wizard->page_http);
        auto* intro = dynamic_cast<WizardPage_Intro*>(wizard->page_intro);
        ASSERT_TRUE(ftp && http && intro);
        // Back is queued, not processed at once, so the wizard's modal loop handles the page
        // change.
        auto press_back = [this] {
            wxCommandEvent click(wxEVT_BUTTON, kWizardBackButtonId);
            click.SetEventObject(wizard->GetBackButton());
            wizard->GetEventHandler()->AddPendingEvent(click);
        };
        // SetValue does not send an event, so the selection event is sent by hand for the intro
        // page to react to.
        auto choose = [](wxRadioButton* radio) {
            radio->SetValue(true);
            wxCommandEvent selected(wxEVT_RADIOBUTTON, radio->GetId());
            selected.SetEventObject(radio);
            selected.SetInt(1);
            radio->GetEventHandler()->ProcessEvent(selected);
        };

        ModalScript dialogs;
        // Only the clash question is answered here. Any later box counts as a failure in the check
        // after the run.
        dialogs.Answer(wxID_YES);  // the package folder is there: overwrite it
        std::string work;
        std::vector<Step> road = {
            Until([&] { return wizard->GetCurrentPage() == intro && intro->IsShownOnScreen(); }),
            Do([&] { wizard->SimulateNextClick(); }),  // a fresh install
            Until([&] { return wizard->GetCurrentPage() == ftp; }),
        };
        const std::vector<Step> account = PassFtpPage(server);
        road.insert(road.end(), account.begin(), account.end());
        const std::vector<Step> rest = {
            Do([&] {
                work = WorkFolder();
                EXPECT_TRUE(fs::exists(server.HomePath(work + "/qvt-helper.php")));
                EXPECT_TRUE(fs::exists(server.HomePath(work + "/qvt-untar.php")));
                EXPECT_TRUE(installer->HasTemporaryItems());
                press_back();
            }),
            Until([&] { return wizard->GetCurrentPage() == ftp; }),
            Do([&] { press_back(); }),
            Until([&] { return wizard->GetCurrentPage() == intro; }),
            Do([&] {
                ASSERT_NE(nullptr, intro->GetContinueRadio());
                choose(intro->GetContinueRadio());
                // The first listed installation is selected and focused, and the queued events are
                // then handled so the intro page has seen the choice before Next.
                intro->GetList()->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
                RunPendingEvents();
            }),
            Shot(std::string("done_road_continue_") + c.name),
            Do([&] { wizard->SimulateNextClick(); }),
            Until([&] { return wizard->GetCurrentPage() == http; }),
            Do([&] { wizard->SimulateNextClick(); }),  // uploaded and verified: no test
            Until([&] { return wizard->GetCurrentPage() == wizard->page_done; }),
            Do([&] {
                EXPECT_EQ(1, installer->GetInstallMode());
                EXPECT_FALSE(wizard->tidy_done);
                EXPECT_FALSE(wizard->GetCancelButton()->IsEnabled());
            }),
            Shot(std::string("done_road_before_") + c.name),
            Do([&] {
                // Both ways out are sent synchronously, so the lines right after them already see
                // the tidy-up start with the wizard still modal and all buttons off.
                if (c.close_box) {
                    wizard->Close();
                } else {
                    wxCommandEvent click(wxEVT_BUTTON, kWizardNextButtonId);
                    click.SetEventObject(wizard->GetNextButton());
                    wizard->GetEventHandler()->ProcessEvent(click);
                }
                // The tidy-up runs first: the wizard stays, its buttons off.
                EXPECT_TRUE(wizard->IsModal());
                EXPECT_TRUE(Locked());
                // The buttons are drawn as they are now (the tidy-up's end waits: no thread events).
                if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
                    loop->YieldFor(wxEVT_CATEGORY_UI);
                EXPECT_FALSE(SaveScreenshot(wizard, std::string("remote_done_road_tidying_") + c.name).empty());
            }),
            Until([&] { return !wizard->IsModal(); }),
        };
        road.insert(road.end(), rest.begin(), rest.end());
        // Finish ends the wizard with true, while the close box ends it with false.
        EXPECT_EQ(!c.close_box, Run(intro, road));

        EXPECT_TRUE(WaitUntil([&] { return installer->TaskCount() == 0; }, 30));
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_NE(std::string::npos, S(dialogs.shown[0].text).find("already exists on the server"));
        for (size_t i = 1; i < dialogs.shown.size(); ++i)
            ADD_FAILURE() << "unexpected box: " << S(dialogs.shown[i].text);
        EXPECT_TRUE(wizard->tidy_done);
        ASSERT_FALSE(work.empty());
        EXPECT_FALSE(fs::exists(server.HomePath(work)));
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(server.Home()))
            left.push_back(fs::relative(e.path(), server.Home()).string());
        // The four paths are sorted first, since the order of sibling entries from the iterator is
        // not fixed.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"site", "site/keep.txt", "site/sample-notes",
                                                  "site/sample-notes/index.php"}));
        const std::string log = ReadFileOrEmpty(S(installer->GetLog().GetPath()));
        EXPECT_NE(std::string::npos,
                  log.find("Removing the run's temporary items before the wizard ends\n", log_before));
        // The tidy-up removes only the run's temporary items. The recorded installation is still
        // listed afterwards.
        std::vector<wxString> recorded;
        CInstallStateStore(installer.get(), &config).ListInstallations(recorded);
        EXPECT_FALSE(recorded.empty());
    }
}

TEST_F(RemotePages, ProbedAddressAndContinuedInstallationMoveOnWithoutATest)
{
    // The two cases cover the two ways the page can skip its test: a fresh install whose address
    // was already probed, and a continued installation that is already uploaded and verified with
    // the same address as before.
    struct Case {
        const char* name;
        int mode;
        bool probed, uploaded_and_verified, previous_address;
        const char* typed;
        bool editable;
    } cases[] = {
        {"fresh, probed and unchanged", 0, true, false, false, "http://127.0.0.1:1/x/", true},
        {"continue, uploaded and verified", 1, false, true, true, "http://127.0.0.1:1/x/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete wizard;
        // The mode is set before the new wizard is built. The URL, the flags and the earlier
        // target are set after that, before Run shows the page.
        SetMode(c.mode);
        wizard = new MyWizard(nullptr, installer.get(), &config, wxString(dir.File("bin/driver")), wxString(),
                              &run_configurator, nullptr);
        // What the intro page would have restored.
        installer->SetHTTPURL("http://127.0.0.1:1/x/");
        CWorkState state = installer->GetWorkState();
        state.server_probed = c.probed;
        installer->SetWorkState(state);
        CStepFlags flags = installer->GetStepFlags();
        flags.package_uploaded = c.uploaded_and_verified;
        flags.product_verified = c.uploaded_and_verified;
        installer->SetStepFlags(flags);
        http = dynamic_cast<WizardPage_HTTP*>(wizard->page_http);
        ASSERT_NE(nullptr, http);
        StopAfter(http);
        if (c.previous_address)
            wizard->previous_target.http_url = "http://127.0.0.1:1/x/";
        ModalScript dialogs;
        Run(http, {
                      Do([&] {
                          // In the continued installation the address and the not-running box are
                          // locked. In the fresh one both can still be changed.
                          EXPECT_EQ(c.editable, http->GetPanel()->url_field->IsEditable());
                          EXPECT_EQ(c.editable, http->GetPanel()->not_running->IsEnabled());
                          http->GetPanel()->url_field->ChangeValue(c.typed);
                          wizard->SimulateNextClick();
                      }),
                      Until([&] { return left_forward == http || !wizard->IsModal(); }),
                  },
            20);
        for (const ModalRecord& box : dialogs.shown)
            ADD_FAILURE() << "unexpected box: " << S(box.caption) << ": " << S(box.text);
        // Moving on started no task and showed no box, so no test ran.
        EXPECT_EQ(0u, installer->TaskCount());
    }
}

}  // namespace
