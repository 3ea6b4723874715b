// The intro, licence, notes and installation-type pages in a real wizard on a virtual display: the
// list of recorded installations from real state records in a temporary configuration folder, the
// Next rules, forgetting a record, the restore of a picked installation, the licence gate, the
// notes' View button, the type choice reaching the context, and Back and Next through every built
// page. Each state is saved as a screenshot.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "tests/gui/intro_wizard_fixture.h"
#include "wizard/header_panel.h"
#include "wizard/install_loc_page.h"
#include "wizard/intro_page.h"
#include "wizard/license_pages.h"
#include "wizard/page_flow.h"

WX_TEST_APP();

namespace {

WizardPage_Intro* Intro(MyWizard* wizard)
{
    return dynamic_cast<WizardPage_Intro*>(wizard->page_intro);
}

wxString Cell(wxListCtrl* list, long row, int column)
{
    return list->GetItemText(row, column);
}

// Selects a row of the list (the toolkit sends the selection event).
void SelectRow(wxListCtrl* list, long row)
{
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    RunPendingEvents();
}

// A key press on the list, as the list control reports it.
void PressKeyOnList(wxListCtrl* list, int key)
{
    wxListEvent event(wxEVT_LIST_KEY_DOWN, list->GetId());
    event.SetEventObject(list);
    event.m_code = key;
    event.m_itemIndex = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    list->GetEventHandler()->ProcessEvent(event);
    RunPendingEvents();
}

} // namespace

// No records: only the banner, the welcome line and the intro text; Next leads on as a fresh
// install. Then Next and Back through every built page of a local installation: the licence holds
// Next until it is accepted, the type choice reaches the context before the next page shows.
TEST_F(IntroWizardTest, EmptyStoreThenNextAndBackThroughTheBuiltPages)
{
    Build();
    WizardPage_Intro* intro = Intro(wizard);
    ASSERT_NE(nullptr, intro);
    auto* license = dynamic_cast<WizardPage_License*>(wizard->page_license);
    auto* notes = dynamic_cast<WizardPage_IntroFile*>(wizard->page_intro_file);
    auto* type = dynamic_cast<WizardPage_Local_Remote*>(wizard->page_local_remote);
    ASSERT_TRUE(license && notes && type && wizard->page_install_loc);
    bool remote_when_location_showed = true;

    const bool finished = RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            EXPECT_TRUE(intro->NoEarlierInstalls());
            EXPECT_EQ(nullptr, intro->GetFreshRadio());
            EXPECT_EQ(nullptr, intro->GetContinueRadio());
            EXPECT_EQ(nullptr, intro->GetConfigureRadio());
            EXPECT_EQ(nullptr, intro->GetUninstallRadio());
            EXPECT_FALSE(intro->GetList()->IsShown());
            EXPECT_FALSE(intro->GetListLabel()->IsShown());
            EXPECT_EQ("Welcome to the Sample Notes\nInstallation Wizard.", intro->GetWelcomeText()->GetLabel());
            EXPECT_NE(wxNOT_FOUND, intro->GetIntroText()->GetLabel().Find("This wizard will install Sample Notes"));
            EXPECT_EQ(wxFONTFAMILY_SWISS, intro->GetWelcomeText()->GetFont().GetFamily());
            EXPECT_EQ(14, intro->GetWelcomeText()->GetFont().GetPointSize());
            EXPECT_EQ(wxSize(164, 314), wxSize(intro->GetBanner()->GetBitmap().GetWidth(),
                                               intro->GetBanner()->GetBitmap().GetHeight()));
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            EXPECT_FALSE(wizard->GetBackButton()->IsEnabled());
            SaveScreenshot(wizard, "intro_no_records");
            wizard->SimulateNextClick();
            return true;
        },
        WaitFor(PageId::License),
        WaitForFocus([&] { return license->GetPanel()->decline; }),
        [&] {
            EXPECT_EQ(0, installer->GetInstallMode());
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled()) << "not accepted yet";
            EXPECT_TRUE(wizard->GetBackButton()->IsEnabled());
            EXPECT_TRUE(license->GetPanel()->decline->GetValue());
            // The first showing puts the focus on "I do not accept" (given when the page shows).
            EXPECT_EQ(license->GetPanel()->decline, wxWindow::FindFocus());
            EXPECT_NE(wxNOT_FOUND, license->GetPanel()->text->GetValue().Find("licen"))
                << license->GetPanel()->text->GetValue();
            SaveScreenshot(wizard, "licence_not_accepted");
            Choose(license->GetPanel()->accept);
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            SaveScreenshot(wizard, "licence_accepted");
            Choose(license->GetPanel()->decline);
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled());
            Choose(license->GetPanel()->accept);
            wizard->SimulateNextClick();
            return true;
        },
        WaitFor(PageId::IntroFile),
        WaitForFocus([&] { return wizard->GetNextButton(); }),
        [&] {
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            STEP_REQUIRE(notes->GetPanel()->text);
            EXPECT_FALSE(notes->GetPanel()->text->GetValue().empty());
            EXPECT_FALSE(notes->GetPanel()->view->IsShown());
            EXPECT_EQ(wizard->GetNextButton(), wxWindow::FindFocus());
            EXPECT_EQ("Please review the following installation instructions,\nthen click Next to continue.",
                      notes->GetPanel()->label->GetLabel());
            SaveScreenshot(wizard, "notes_in_package");
            wizard->SimulateNextClick();
            return true;
        },
        WaitFor(PageId::LocalRemote),
        [&] {
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            EXPECT_FALSE(type->ThisMachine());
            SaveScreenshot(wizard, "type_remote");
            Choose(type->GetPanel()->this_machine);
            EXPECT_EQ(wizard->page_install_loc, type->GetNext());
            SaveScreenshot(wizard, "type_this_machine");
            wizard->SimulateNextClick();
            return true;
        },
        WaitFor(PageId::InstallLoc),
        [&] {
            remote_when_location_showed = installer->IsRemote();
            PressBack();
            return true;
        },
        WaitFor(PageId::LocalRemote),
        [&] {
            EXPECT_FALSE(installer->IsRemote());
            // Remote again: left backwards, the flag follows too.
            Choose(type->GetPanel()->remote);
            PressBack();
            return true;
        },
        WaitFor(PageId::IntroFile),
        [&] {
            EXPECT_TRUE(installer->IsRemote());
            PressBack();
            return true;
        },
        WaitFor(PageId::License),
        [&] {
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled()) << "the acceptance stays";
            EXPECT_TRUE(license->Accepted());
            PressBack();
            return true;
        },
        WaitFor(PageId::Intro),
        [&] {
            EXPECT_FALSE(wizard->GetBackButton()->IsEnabled());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
    EXPECT_FALSE(finished);
    EXPECT_FALSE(remote_when_location_showed);
    EXPECT_TRUE(dialogs.shown.empty());
}

// Two records, one installed and one not uploaded: both rows with their stages; Fresh, Configure
// (the sample has a configuration file) and Continue are offered; the Next rules.
TEST_F(IntroWizardTest, RecordsFillTheListAndDecideNext)
{
    Build();
    Record("ftp.example.test", "/www/", "uvs");
    Record(wxString(), "/srv/notes/", "");
    WizardPage_Intro* intro = Intro(wizard);

    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            EXPECT_FALSE(intro->NoEarlierInstalls());
            STEP_REQUIRE(intro->GetFreshRadio());
            STEP_REQUIRE(intro->GetContinueRadio());
            STEP_REQUIRE(intro->GetConfigureRadio());
            EXPECT_EQ(nullptr, intro->GetUninstallRadio());
            EXPECT_TRUE(intro->GetFreshRadio()->GetValue());
            EXPECT_TRUE(intro->GetList()->IsShown());
            EXPECT_EQ("A previous installation of this package has been detected.\nChoose an option below to modify "
                      "an existing installation or\ninstall a fresh copy.\n",
                      intro->GetIntroText()->GetLabel());
            wxListCtrl* list = intro->GetList();
            EXPECT_EQ(4, list->GetColumnCount());
            EXPECT_EQ(2, list->GetItemCount());
            std::vector<wxString> rows;
            for (long row = 0; row < list->GetItemCount(); ++row)
                rows.push_back(Cell(list, row, 0) + "|" + Cell(list, row, 1) + "|" + Cell(list, row, 2) + "|" +
                               Cell(list, row, 3));
            std::sort(rows.begin(), rows.end());
            EXPECT_EQ((std::vector<wxString>{"Local Install|/srv/notes/sample-notes||1.0.0 (not uploaded)",
                                             "ftp.example.test|/www/sample-notes|joe|1.0.0 (installed)"}),
                      rows);
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            SaveScreenshot(wizard, "intro_two_records");

            // Continue without a row: Next is disabled; an installed row keeps it so; the
            // unfinished row enables it.
            Choose(intro->GetContinueRadio());
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled());
            long installed = Cell(list, 0, 3).Contains("installed") ? 0 : 1;
            SelectRow(list, installed);
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled());
            SelectRow(list, 1 - installed);
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            SaveScreenshot(wizard, "intro_continue_unfinished_row");
            // Configure with a row: enabled; Fresh: always.
            Choose(intro->GetConfigureRadio());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            Choose(intro->GetFreshRadio());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}

// Each column of the list shows its header and every cell whole, and the four fit the list.
TEST_F(IntroWizardTest, ListColumnsFitTheirWholeText)
{
    Build();
    Record("ftp.example.test", "www/public/", "uvs", "webmaster");
    Record(wxString(), "/srv/notes/apps/", "");
    WizardPage_Intro* intro = Intro(wizard);

    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            wxListCtrl* list = intro->GetList();
            STEP_REQUIRE(list->GetItemCount() == 2);
            RunEventsFor(0.3);  // the toolkit draws the list
            SaveScreenshot(wizard, "intro_list_columns");
            int total = 0;
            for (int column = 0; column < list->GetColumnCount(); ++column) {
                wxListItem header;
                header.SetMask(wxLIST_MASK_TEXT);
                list->GetColumn(column, header);
                SCOPED_TRACE(header.GetText());
                const int width = list->GetColumnWidth(column);
                EXPECT_GE(width, list->GetTextExtent(header.GetText()).x);
                for (long row = 0; row < list->GetItemCount(); ++row)
                    EXPECT_GE(width, list->GetTextExtent(Cell(list, row, column)).x) << Cell(list, row, column);
                total += width;
            }
            EXPECT_LE(total, list->GetClientSize().x);
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}

// Every record finished and no configuration files: nothing to offer, so no choice at all.
TEST_F(IntroWizardTest, NothingToOfferShowsNoChoice)
{
    Build([](CPackageDescription& d) { d.config_files.clear(); });
    Record("ftp.example.test", "/www/", "uvs");
    Record("ftp.example.test", "/other/", "uvsc");
    WizardPage_Intro* intro = Intro(wizard);
    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            EXPECT_TRUE(intro->NoEarlierInstalls());
            EXPECT_EQ(nullptr, intro->GetFreshRadio());
            EXPECT_EQ(nullptr, intro->GetContinueRadio());
            EXPECT_EQ(nullptr, intro->GetConfigureRadio());
            EXPECT_FALSE(intro->GetList()->IsShown());
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            SaveScreenshot(wizard, "intro_nothing_to_offer");
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}

// Delete forgets the selected record at once and selects the row now at its place; Backspace on
// the last row selects the new last row; on the only row it empties the list. Without a selection
// the key does nothing.
TEST_F(IntroWizardTest, DeleteAndBackspaceForgetARecord)
{
    Build();
    Record("a.example.test", "/www/", "u");
    Record("b.example.test", "/www/", "u");
    Record("c.example.test", "/www/", "u");
    ASSERT_EQ(3u, Recorded().size());
    WizardPage_Intro* intro = Intro(wizard);
    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            wxListCtrl* list = intro->GetList();
            STEP_REQUIRE(3 == list->GetItemCount());
            PressKeyOnList(list, WXK_DELETE);  // no row selected
            EXPECT_EQ(3, list->GetItemCount());
            EXPECT_EQ(3u, Recorded().size());

            const wxString first = Cell(list, 0, 0);
            SelectRow(list, 0);
            PressKeyOnList(list, WXK_DELETE);
            EXPECT_EQ(2, list->GetItemCount());
            EXPECT_EQ(2u, Recorded().size());
            EXPECT_EQ(0, intro->SelectedRow()) << "the row that moved up";
            for (long row = 0; row < list->GetItemCount(); ++row)
                EXPECT_NE(first, Cell(list, row, 0));
            SaveScreenshot(wizard, "intro_after_delete");

            SelectRow(list, 1);
            PressKeyOnList(list, WXK_BACK);
            EXPECT_EQ(1, list->GetItemCount());
            EXPECT_EQ(0, intro->SelectedRow()) << "the new last row";

            PressKeyOnList(list, WXK_BACK);
            EXPECT_EQ(0, list->GetItemCount());
            EXPECT_EQ(-1, intro->SelectedRow());
            EXPECT_TRUE(Recorded().empty());
            SaveScreenshot(wizard, "intro_all_forgotten");
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}

// Continue with a picked local installation: Next restores it once (however often the toolkit asks
// for the next page) and leads to the install location page; back on the intro page, Fresh install
// clears the restored target.
TEST_F(IntroWizardTest, ContinueRestoresOnceAndFreshInstallClearsTheTarget)
{
    Build();
    Record(wxString(), "/srv/notes/", "u");
    installer->SetFTPPassword("typed earlier");
    WizardPage_Intro* intro = Intro(wizard);
    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            Choose(intro->GetContinueRadio());
            SelectRow(intro->GetList(), 0);
            EXPECT_TRUE(wizard->GetNextButton()->IsEnabled());
            // The toolkit asks for the next page more than once; the restore runs once.
            EXPECT_EQ(wizard->page_install_loc, intro->GetNext());
            EXPECT_EQ("/srv/notes/", installer->GetLocalDir());
            EXPECT_FALSE(installer->IsRemote());
            EXPECT_TRUE(installer->GetStepFlags().package_uploaded);
            EXPECT_TRUE(installer->GetFTPPassword().empty());
            EXPECT_TRUE(wizard->previous_selected);
            EXPECT_EQ("/srv/notes/", wizard->previous_target.local_dir);
            installer->SetLocalDir("/changed/");
            EXPECT_EQ(wizard->page_install_loc, intro->GetNext());
            EXPECT_EQ("/changed/", installer->GetLocalDir()) << "restored a second time";
            installer->SetLocalDir("/srv/notes/");
            wizard->SimulateNextClick();
            return true;
        },
        WaitFor(PageId::InstallLoc),
        [&] {
            EXPECT_EQ(1, installer->GetInstallMode());
            EXPECT_EQ("/srv/notes/", installer->GetLocalDir()) << "no second restore after the page change";
            auto* location = dynamic_cast<WizardPage_Install_Loc*>(wizard->page_install_loc);
            EXPECT_FALSE(location->GetPanel()->folder_field->IsEditable()) << "continue: read-only";
            SaveScreenshot(wizard, "location_continue_read_only");
            PressBack();
            return true;
        },
        WaitFor(PageId::Intro),
        [&] {
            Choose(intro->GetFreshRadio());
            wizard->SimulateNextClick();
            return true;
        },
        WaitFor(PageId::InstallLoc),  // fresh into the picked target: straight to its page
        [&] {
            EXPECT_EQ(0, installer->GetInstallMode());
            EXPECT_TRUE(installer->GetLocalDir().empty());
            EXPECT_TRUE(installer->GetFTPHost().empty());
            EXPECT_EQ("http://", installer->GetHTTPURL());
            EXPECT_EQ(21, installer->GetFTPPort());
            EXPECT_FALSE(installer->GetStepFlags().package_uploaded) << "a fresh install starts with no step";
            auto* location = dynamic_cast<WizardPage_Install_Loc*>(wizard->page_install_loc);
            EXPECT_TRUE(location->GetPanel()->folder_field->IsEditable());
            EXPECT_FALSE(wizard->GetNextButton()->IsEnabled()) << "empty folder";
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}

// The toolkit asks every page for its neighbours whenever it updates the buttons, as often as it
// likes: once the intro page has restored the picked installation, asking any built page again
// and again gives the same pages and changes nothing in the run.
TEST_F(IntroWizardTest, AskingAPageForItsNeighboursAgainChangesNothing)
{
    Build();
    Record("ftp.example.test", "www/", "u");
    WizardPage_Intro* intro = Intro(wizard);
    auto run_state = [&] {
        const CStepFlags steps = installer->GetStepFlags();
        return CInstallTargetSettings(*installer).GetTargetText() + "|" + installer->GetFTPPassword() + "|" +
               installer->GetWorkFolderName() + "|" + wxString::Format("%d%d%d%d|%d|%d", steps.package_uploaded,
                                                                        steps.product_verified,
                                                                        steps.post_install_script,
                                                                        steps.product_configured,
                                                                        installer->GetInstallMode(),
                                                                        wizard->previous_selected) +
               "|" + wizard->previous_target.GetTargetText();
    };
    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            Choose(intro->GetContinueRadio());
            SelectRow(intro->GetList(), 0);
            STEP_REQUIRE(intro->GetNext() == wizard->page_ftp_account);  // the restore
            installer->SetFTPPassword("typed");
            const wxString before = run_state();
            int pages = 0;
            for (PageId id : AllPageIds()) {
                wxWizardPage* page = wizard->PageFor(id);
                if (!page)
                    continue;
                ++pages;
                SCOPED_TRACE(PageIdName(id));
                wxWizardPage* const next = page->GetNext();
                wxWizardPage* const prev = page->GetPrev();
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(next, page->GetNext());
                    EXPECT_EQ(prev, page->GetPrev());
                }
                EXPECT_EQ(before, run_state());
            }
            EXPECT_EQ(10, pages);
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}

// Notes kept outside the package: no text box, a View button that opens the address.
TEST_F(IntroWizardTest, ExternalNotesShowViewWhichOpensTheAddress)
{
    Build([](CPackageDescription& d) {
        d.intro_url = "http://notes.example.test/install.html";
        d.flags["intro_is_external"] = true;
        d.license.clear();
    });
    auto* notes = dynamic_cast<WizardPage_IntroFile*>(wizard->page_intro_file);
    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            wizard->SimulateNextClick();
            return true;
        },
        WaitFor(PageId::IntroFile),  // no licence: the notes come first
        [&] {
            EXPECT_EQ(nullptr, notes->GetPanel()->text);
            EXPECT_TRUE(notes->GetPanel()->view->IsShown());
            EXPECT_NE(wxNOT_FOUND,
                      notes->GetPanel()->label->GetLabel().Find("Installation notes have been provided"));
            EXPECT_EQ(wizard->page_intro, notes->GetPrev());
            SaveScreenshot(wizard, "notes_external");
            wxCommandEvent click(wxEVT_BUTTON, kNotesViewId);
            click.SetEventObject(notes->GetPanel()->view);
            notes->GetPanel()->view->GetEventHandler()->ProcessEvent(click);
            EXPECT_EQ((std::vector<wxString>{"http://notes.example.test/install.html"}), opener.opened);
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}

// A package's own banner (image 1, PNG) replaces the built-in one; its header image (image 2)
// shows in the panels' headers.
TEST_F(IntroWizardTest, PackageImagesReplaceTheBuiltInOnes)
{
    wxImage banner(164, 314);
    banner.SetRGB(wxRect(0, 0, 164, 314), 200, 230, 200);
    wxImage header(53, 53);
    header.SetRGB(wxRect(0, 0, 53, 53), 250, 120, 20);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    ASSERT_TRUE(banner.SaveFile(dir.File("banner.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(header.SaveFile(dir.File("header.png"), wxBITMAP_TYPE_PNG));
    Build([&](CPackageDescription& d) {
        d.images.push_back({1, true, dir.File("banner.png")});
        d.images.push_back({2, true, dir.File("header.png")});
    });
    WizardPage_Intro* intro = Intro(wizard);
    auto* license = dynamic_cast<WizardPage_License*>(wizard->page_license);
    RunSteps({
        WaitFor(PageId::Intro),
        [&] {
            wxImage shown = intro->GetBanner()->GetBitmap().ConvertToImage();
            STEP_REQUIRE(shown.GetSize() == wxSize(164, 314));
            EXPECT_EQ(200, shown.GetRed(2, 300)) << "the package's colour, below the captions";
            EXPECT_EQ(230, shown.GetGreen(2, 300));
            SaveScreenshot(wizard, "intro_package_banner");
            wizard->ShowPage(license);
            return true;
        },
        WaitFor(PageId::License),
        [&] {
            wxImage image = license->GetPanel()->header->GetImage()->GetBitmap().ConvertToImage();
            STEP_REQUIRE(image.GetSize() == wxSize(53, 53));
            EXPECT_EQ(250, image.GetRed(26, 26));
            SaveScreenshot(wizard, "licence_package_header_image");
            wizard->EndModal(wxID_CANCEL);
            return true;
        },
    });
}
