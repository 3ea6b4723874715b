// The setup caption (the package name and the translation of " Setup") is one text wherever a
// window shows it: the installer context builds it, and the login dialog's title and the done
// page's boxes take it from there, so a translated run shows the translated caption everywhere.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/translation.h>

#include "dialogs/http_auth_dialog.h"
#include "tests/gui/intro_wizard_fixture.h"
#include "tests/gui/support/modal_script.h"
#include "tests/gui/support/screenshot.h"
#include "tools/lib/mo_catalog.h"
#include "wizard/review_done_pages.h"

WX_TEST_APP();

namespace {

// A German catalog of the domain "driver" that translates " Setup", in use while the scope lives.
class GermanSetupCatalog {
public:
    GermanSetupCatalog()
    {
        const std::string folder = dir.Path() + "/de/LC_MESSAGES";
        std::filesystem::create_directories(folder);
        const MessageMap messages = {{"", "Content-Type: text/plain; charset=UTF-8\n"}, {" Setup", " Einrichtung"}};
        std::ofstream(folder + "/driver.mo", std::ios::binary) << WriteMo(messages);
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(dir.Path()));
        auto* translations = new wxTranslations;
        translations->SetLanguage("de");
        loaded = translations->AddCatalog("driver");
        wxTranslations::Set(translations);
    }
    ~GermanSetupCatalog() { wxTranslations::Set(nullptr); }
    GermanSetupCatalog(const GermanSetupCatalog&) = delete;
    GermanSetupCatalog& operator=(const GermanSetupCatalog&) = delete;

    bool loaded = false;

private:
    TempDir dir;
};

class SetupCaptionTest : public IntroWizardTest {};

TEST_F(SetupCaptionTest, TheLoginAndTheDonePageShowTheTranslatedCaption)
{
    Build();
    GermanSetupCatalog german;
    ASSERT_TRUE(german.loaded);
    EXPECT_EQ("Sample Notes Einrichtung", installer->GetSetupCaption().utf8_string());

    {
        CHTTPAuthDlg login(wizard, installer.get(), &config, false);
        login.Show();
        RunEventsFor(0.2);
        EXPECT_FALSE(SaveScreenshot(&login, "setup_caption_login").empty());
        EXPECT_EQ("Sample Notes Einrichtung", login.GetTitle().utf8_string());
    }

    // An aborted remote installation on a server without chmod: the done page tells of the
    // permissions in a box of its own.
    installer->SetRemote(true);
    installer->SetFTPAccount("ftp.example.test", "public_html/", "anna", "abc");
    wizard->install_aborted = true;
    CServerCaps caps = installer->GetServerCaps();
    caps.chmod_works = false;
    installer->SetServerCaps(caps);
    ModalSteps script(wizard,
                      {[&] { return wizard->GetCurrentPage() == wizard->page_done && wizard->page_done->IsShown(); },
                       [&] { return dialogs.shown.size() == 1; },
                       [&] {
                           EXPECT_FALSE(SaveScreenshot(wizard, "setup_caption_done").empty());
                           Press(wizard->GetNextButton());
                           return true;
                       }},
                      30);
    wizard->RunWizard(wizard->page_done);
    EXPECT_FALSE(script.timed_out) << "the steps stopped at step " << script.Done();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ("Sample Notes Einrichtung", dialogs.shown[0].caption.utf8_string());
}

}  // namespace
