// The FTP folder browser's window against the real test server: the web-root guess, expanding and
// activating folders, a refused folder, making a folder, OK and the ways out, and a refused
// connection with its retry question. Screenshots of each state go to <build>/screenshots/.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/textctrl.h>

#include "dialogs/ftp_browser_dialog.h"
#include "dialogs/ftp_browser_new_dialog.h"
#include "engine/installer_log.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_util.h"
#include "transfer/transfer_session.h"

WX_TEST_APP();

namespace {

// This is the bound, in seconds, for each ModalSteps script against the real server. It is long
// enough to outlast the 30-second delayed USER reply.
const double kStepSeconds = 40;

// A scripted answer that lets the dialog show as usual.
int ShowForReal(wxDialog&)
{
    // Returning wxID_NONE lets the scripted dialog show as usual.
    return wxID_NONE;
}

class BrowserWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // Transfers are initialised and passive mode is chosen before any dialog connects.
        GlobalTransferInit();
        SetFTPActiveMode(false);
        // The log lives in the fixture, so it outlives every dialog that holds a pointer to it.
        ASSERT_TRUE(log.Open(log_dir.File("QuorbixInstallerLog_1.txt")));
    }

    void MakeFolders(FtpServer& server, std::initializer_list<const char*> names)
    {
        // Each name is made under the server's home, so a parent must come before its children, as
        // "a b" before "a b/inner x".
        for (const char* name : names)
            ASSERT_EQ(0, mkdir(server.HomePath(name).c_str(), 0755)) << name;
    }

    // The start path is what GetPath returns when the dialog is left without choosing by OK, as
    // the "/keep" cases show.
    std::unique_ptr<CFTPBrowserDlg> Open(FtpServer& server, const char* start = "/", const char* password = "secret")
    {
        return std::make_unique<CFTPBrowserDlg>(nullptr, "127.0.0.1", server.Port(), "user", password, start, &log,
                                                "Sample Setup");
    }

    // Runs the dialog modally with steps driving it from inside; returns ShowModal's result.
    int RunModal(CFTPBrowserDlg& dialog, std::vector<std::function<bool()>> steps)
    {
        // The steps run inside ShowModal's loop. Each step is polled until it returns true, then
        // the next one begins.
        ModalSteps script(&dialog, std::move(steps), kStepSeconds);
        const int result = dialog.ShowModal();
        // Stopping after ShowModal returns keeps any step from running against a finished dialog.
        // Done reports how far the script got if it timed out.
        script.Stop();
        EXPECT_FALSE(script.timed_out) << "the script stopped at step " << script.Done();
        return result;
    }

    // The names are sorted so that comparisons do not depend on the order of the server's listing.
    static std::vector<std::string> ChildNames(CFTPBrowserDlg& dialog, const wxTreeItemId& parent)
    {
        std::vector<std::string> names;
        wxTreeItemIdValue cookie;
        wxTreeCtrl* tree = dialog.GetTree();
        for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
            names.push_back(tree->GetItemText(c).utf8_string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool RootListed(CFTPBrowserDlg& dialog)
    {
        const CFTPBrowserItemData* data = dialog.ItemData(dialog.GetTree()->GetRootItem());
        // A root counts as listed when the dialog is connected, the root's data exists and is
        // populated, and no listing is still awaited.
        return dialog.IsConnected() && data && data->populated && !dialog.IsBusy();
    }

    static bool Listed(CFTPBrowserDlg& dialog, const wxTreeItemId& item)
    {
        const CFTPBrowserItemData* data = dialog.ItemData(item);
        return data && data->populated;
    }

    // What a double click or Enter on a tree row sends.
    static void Activate(CFTPBrowserDlg& dialog, const wxTreeItemId& item)
    {
        wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, dialog.GetTree(), item);
        // This is processed at once, so the status text can be checked right after the call.
        dialog.GetTree()->GetEventHandler()->ProcessEvent(event);
    }

    // A click on a button, queued as the toolkit queues it.
    static void Press(wxDialog& dialog, int id)
    {
        wxWindow* button = dialog.FindWindow(id);
        ASSERT_NE(nullptr, button);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        // The clone is queued and handled later by the event loop. The step that presses OK
        // therefore returns before the dialog ends, unlike Click's immediate handling.
        button->GetEventHandler()->QueueEvent(click.Clone());
    }

    TempDir log_dir;
    CInstallerLog log;
};

TEST_F(BrowserWindow, GuessesTheWebRootExpandsAFolderAndReturnsTheChosenOne)
{
    FtpServer server;
    MakeFolders(server, {"www", "htdocs", "htdocs/sub", "logs", "a b", "a b/inner x"});
    WriteFileOrDie(server.HomePath("readme.txt"), "not a folder");
    // The link to a folder is listed with the link icon. The link to a file, like readme.txt
    // itself, is not listed at all.
    ASSERT_EQ(0, symlink("htdocs", server.HomePath("site").c_str()));
    ASSERT_EQ(0, symlink("readme.txt", server.HomePath("file_link").c_str()));

    auto dialog = Open(server);
    wxTreeCtrl* tree = dialog->GetTree();
    const wxTreeItemId root = tree->GetRootItem();
    wxTreeItemId folder;
    // Predicate steps wait, for example for the root's listing and the guess's selection. Action
    // steps return true at once.
    const int result = RunModal(*dialog, {
        [&] { return RootListed(*dialog) && tree->GetSelection().IsOk(); },
        [&] {
            EXPECT_EQ("127.0.0.1", tree->GetItemText(root));
            EXPECT_EQ("htdocs", tree->GetItemText(tree->GetSelection()));  // htdocs is tried before www
            EXPECT_EQ((std::vector<std::string>{"a b", "htdocs", "logs", "site", "www"}), ChildNames(*dialog, root));
            EXPECT_EQ(CFTPBrowserDlg::kIconLink, tree->GetItemImage(dialog->FindChild(root, "site")));
            EXPECT_EQ(CFTPBrowserDlg::kIconFolder, tree->GetItemImage(dialog->FindChild(root, "www")));
            EXPECT_TRUE(tree->IsExpanded(root));
            SaveScreenshot(dialog.get(), "ftp_browser_web_root_guessed");
            folder = dialog->FindChild(root, "a b");
            Activate(*dialog, folder);
            EXPECT_EQ("Listing /a b", dialog->GetStatusText());
            return true;
        },
        [&] { return Listed(*dialog, folder) && tree->IsExpanded(folder) && !dialog->IsBusy(); },
        [&] {
            EXPECT_EQ((std::vector<std::string>{"inner x"}), ChildNames(*dialog, folder));
            // The status text is cleared once the listing has arrived.
            EXPECT_EQ("", dialog->GetStatusText());
            tree->SelectItem(dialog->FindChild(folder, "inner x"));
            SaveScreenshot(dialog.get(), "ftp_browser_folder_expanded");
            Press(*dialog, CFTPBrowserDlg::kIdOk);
            return true;
        },
    });
    EXPECT_EQ(wxID_OK, result);
    // The chosen path joins the names as they are, spaces included.
    EXPECT_EQ("/a b/inner x", dialog->GetPath());
}

TEST_F(BrowserWindow, RefusedFolderAndANewFolder)
{
    FtpServer server;
    MakeFolders(server, {"htdocs", "locked"});
    // Only a CWD into "locked" is refused, with a 550 reply.
    server.SetRules({FtpRule::Reply("CWD", 550, "Permission denied.").Match("locked")});

    auto dialog = Open(server);
    wxTreeCtrl* tree = dialog->GetTree();
    const wxTreeItemId root = tree->GetRootItem();
    wxTreeItemId htdocs;
    wxTreeItemId locked;

    ModalScript dialogs;
    std::unique_ptr<ModalSteps> naming;
    // The script entries must follow the order in which the dialogs appear: the browser, the
    // refusal box, the naming dialog, then the box refusing "a/b".
    dialogs.Run(ShowForReal);  // the browser itself
    dialogs.Answer(wxID_OK);   // the refused folder's message
    dialogs.Run([&](wxDialog& shown) {
        auto* named = dynamic_cast<CFTPBrowserNewDlg*>(&shown);
        EXPECT_NE(nullptr, named);
        if (!named)
            return int(wxID_CANCEL);
        EXPECT_EQ("/htdocs", named->GetParentPath());
        // The click is handled at once, so the refusal box for "a/b" is answered inside the step.
        auto click_ok = [named] {
            wxCommandEvent click(wxEVT_BUTTON, CFTPBrowserNewDlg::kIdOk);
            named->GetEventHandler()->ProcessEvent(click);
        };
        naming = std::make_unique<ModalSteps>(named, std::vector<std::function<bool()>>{
            [=] {
                SaveScreenshot(named, "ftp_browser_new_folder");
                named->GetNameControl()->SetValue("a/b");
                click_ok();  // refused: the dialog stays open
                return true;
            },
            [&, named, click_ok] {
                EXPECT_TRUE(named->IsModal());
                named->GetNameControl()->SetValue("  new folder  ");
                click_ok();
                naming->Stop();
                return true;
            },
        }, kStepSeconds);
        return int(wxID_NONE);  // shown for real, driven by the steps above
    });
    dialogs.Answer(wxID_OK);  // the refusal of "a/b"

    const int result = RunModal(*dialog, {
        [&] { return RootListed(*dialog); },
        [&] {
            htdocs = dialog->FindChild(root, "htdocs");
            locked = dialog->FindChild(root, "locked");
            Activate(*dialog, locked);
            return true;
        },
        [&] { return dialogs.shown.size() == 2 && !dialog->IsBusy(); },
        [&] {
            EXPECT_EQ("Setup", dialogs.shown[1].caption);
            EXPECT_EQ("You do not have permission to access to the folder /locked\n", dialogs.shown[1].text);
            EXPECT_EQ(CFTPBrowserDlg::kIconRefused, tree->GetItemImage(locked));
            tree->SelectItem(htdocs);
            Press(*dialog, CFTPBrowserDlg::kIdNew);
            return true;
        },
        [&] { return dialog->FindChild(htdocs, "new folder").IsOk(); },
        [&] {
            EXPECT_TRUE(tree->IsExpanded(htdocs));
            SaveScreenshot(dialog.get(), "ftp_browser_folder_made");
            // Its listing, which holds the new folder too, adds nothing twice.
            Activate(*dialog, htdocs);
            return true;
        },
        [&] { return Listed(*dialog, htdocs) && !dialog->IsBusy(); },
        [&] {
            EXPECT_EQ((std::vector<std::string>{"new folder"}), ChildNames(*dialog, htdocs));
            Press(*dialog, CFTPBrowserDlg::kIdCancel);
            return true;
        },
    });
    EXPECT_EQ(wxID_CANCEL, result);
    // Cancel leaves the path at the start path "/".
    EXPECT_EQ("/", dialog->GetPath());
    ASSERT_EQ(4u, dialogs.shown.size());
    EXPECT_EQ("New FTP Folder", dialogs.shown[2].caption);
    EXPECT_EQ("Setup", dialogs.shown[3].caption);
    EXPECT_EQ("Please enter a valid folder name and try again.", dialogs.shown[3].text);
    struct stat st;
    EXPECT_EQ(0, stat(server.HomePath("htdocs/new folder").c_str(), &st));
    // A single MKD shows that the refused "a/b" never reached the server.
    EXPECT_EQ(1, server.CountCommands("MKD"));
}

TEST_F(BrowserWindow, ANewFolderIsSelectedAndOkTakesIt)
{
    struct Case {
        const char* name;
        std::vector<const char*> folders;
        const char* open;    // activated and listed first ("" for none)
        const char* select;  // the folder the user is in ("" for the root, null for the web-root guess)
        const char* made;
        const char* path;  // what OK gives
    } cases[] = {
        {"in the guessed web root", {"htdocs", "logs"}, "", nullptr, "new one", "/htdocs/new one"},
        {"in the root", {"alpha"}, "", "", "top", "/top"},
        {"two levels down", {"a b", "a b/inner"}, "a b", "a b/inner", "deep x", "/a b/inner/deep x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server;
        for (const char* folder : c.folders)
            ASSERT_EQ(0, mkdir(server.HomePath(folder).c_str(), 0755)) << folder;
        auto dialog = Open(server);
        wxTreeCtrl* tree = dialog->GetTree();
        const wxTreeItemId root = tree->GetRootItem();
        // This walks a slash-separated path from the root, and "" gives the root. For "a b/inner",
        // slash is 3, giving "a b" and then start 4. The next find gives npos, so substr takes
        // "inner" and the loop breaks.
        auto item_at = [&](const std::string& path) {
            wxTreeItemId at = root;
            for (size_t start = 0; !path.empty() && at.IsOk();) {
                const size_t slash = path.find('/', start);
                at = dialog->FindChild(at, wxString::FromUTF8(path.substr(start, slash - start)));
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
            return at;
        };

        ModalScript dialogs;
        std::unique_ptr<ModalSteps> naming;
        dialogs.Run(ShowForReal);  // the browser itself
        dialogs.Run([&](wxDialog& shown) {
            auto* named = dynamic_cast<CFTPBrowserNewDlg*>(&shown);
            EXPECT_NE(nullptr, named);
            if (!named)
                return int(wxID_CANCEL);
            naming = std::make_unique<ModalSteps>(named, std::vector<std::function<bool()>>{[named, &c] {
                named->GetNameControl()->SetValue(c.made);
                // The OK click is queued, so the naming dialog ends after this step returns.
                Press(*named, CFTPBrowserNewDlg::kIdOk);
                return true;
            }}, kStepSeconds);
            return int(wxID_NONE);
        });

        wxTreeItemId parent;
        const int result = RunModal(*dialog, {
            [&] { return RootListed(*dialog) && (c.select || tree->GetSelection().IsOk()); },
            [&] {
                if (*c.open)
                    Activate(*dialog, item_at(c.open));
                return true;
            },
            [&] { return !*c.open || (Listed(*dialog, item_at(c.open)) && !dialog->IsBusy()); },
            [&] {
                parent = c.select ? item_at(c.select) : tree->GetSelection();
                EXPECT_TRUE(parent.IsOk());
                tree->SelectItem(parent);
                Press(*dialog, CFTPBrowserDlg::kIdNew);
                return true;
            },
            [&] { return dialog->FindChild(parent, wxString::FromUTF8(c.made)).IsOk(); },
            [&] {
                // A short run of events lets the tree draw the new row before visibility and the
                // screenshot are checked.
                RunEventsFor(0.3);  // the toolkit draws the new row
                const wxTreeItemId made = dialog->FindChild(parent, wxString::FromUTF8(c.made));
                EXPECT_TRUE(tree->GetSelection() == made) << "selected: " << tree->GetItemText(tree->GetSelection());
                EXPECT_TRUE(tree->IsExpanded(parent));
                EXPECT_TRUE(tree->IsVisible(made));
                // The case's index, 0 to 2, keeps each picture's name apart.
                SaveScreenshot(dialog.get(), "ftp_browser_new_folder_selected_" + std::to_string(&c - cases));
                Press(*dialog, CFTPBrowserDlg::kIdOk);
                return true;
            },
        });
        EXPECT_EQ(wxID_OK, result);
        EXPECT_EQ(c.path, dialog->GetPath().utf8_string());
        struct stat st;
        // Skipping the leading slash turns the path into one under the server's home.
        EXPECT_EQ(0, stat(server.HomePath(c.path + 1).c_str(), &st));
    }
}

TEST_F(BrowserWindow, TheWebRootGuessLeavesTheUsersChoiceAlone)
{
    FtpServer server;
    MakeFolders(server, {"www", "htdocs", "logs"});
    // The connection's own listing passes; of the root's two listings, the first takes a moment,
    // so that the user asks for the root again before it arrives (even when the test's step runs
    // late on a loaded machine), and the second arrives well after the user chose a folder.
    server.SetRules({FtpRule::Delay("LIST", 1.0).Skip(1).Times(1), FtpRule::Delay("LIST", 2.5).Skip(1)});
    auto dialog = Open(server);
    wxTreeCtrl* tree = dialog->GetTree();
    const wxTreeItemId root = tree->GetRootItem();
    std::chrono::steady_clock::time_point second_sent;
    const int result = RunModal(*dialog, {
        [&] { return dialog->IsConnected(); },
        [&] {
            // This second request for the root goes out while the first listing is still delayed.
            Activate(*dialog, root);  // before the first listing of the root arrived
            return true;
        },
        [&] { return Listed(*dialog, root) && tree->GetSelection().IsOk() && tree->GetSelection() != root; },
        [&] {
            EXPECT_EQ("htdocs", tree->GetItemText(tree->GetSelection()));
            tree->SelectItem(dialog->FindChild(root, "www"));  // the user's choice
            return true;
        },
        [&] {
            // The third LIST is the root's second listing, counting the connection's own.
            if (server.CountCommands("LIST") < 3)
                return false;
            second_sent = std::chrono::steady_clock::now();
            return true;
        },
        // The second listing has had its time and has arrived.
        [&] {
            // After 3.5 seconds the 2.5-second delay has passed, so the late listing has been
            // handled.
            return std::chrono::steady_clock::now() - second_sent > std::chrono::milliseconds(3500) &&
                   !dialog->IsBusy();
        },
        [&] {
            EXPECT_EQ("www", tree->GetItemText(tree->GetSelection()));
            // The pool is still running while the dialog is open.
            EXPECT_TRUE(dialog->HasRunningPool());
            // Two listings of the root add no duplicate rows.
            EXPECT_EQ((std::vector<std::string>{"htdocs", "logs", "www"}), ChildNames(*dialog, root));
            EXPECT_FALSE(dialog->IsBusy());
            Press(*dialog, CFTPBrowserDlg::kIdOk);
            return true;
        },
    });
    EXPECT_EQ(wxID_OK, result);
    EXPECT_EQ("/www", dialog->GetPath());
}

TEST_F(BrowserWindow, EveryWayOutStopsThePool)
{
    FtpServer server;
    MakeFolders(server, {"alpha", "beta"});  // no web-root name: the root stays selected
    struct Case {
        const char* way;
        int expected;
        const char* path;
        std::function<void(CFTPBrowserDlg&)> leave;
    } cases[] = {
        {"OK on the root", wxID_OK, "/", [](CFTPBrowserDlg& d) { Press(d, CFTPBrowserDlg::kIdOk); }},
        {"Cancel", wxID_CANCEL, "/keep", [](CFTPBrowserDlg& d) { Press(d, CFTPBrowserDlg::kIdCancel); }},
        {"close box", wxID_CANCEL, "/keep", [](CFTPBrowserDlg& d) { d.Close(); }},
        {"Escape", wxID_CANCEL, "/keep",
         [](CFTPBrowserDlg& d) {
             // Escape arrives as a char hook event at the dialog, handled at once.
             wxKeyEvent key(wxEVT_CHAR_HOOK);
             key.m_keyCode = WXK_ESCAPE;
             key.SetEventObject(&d);
             d.GetEventHandler()->ProcessEvent(key);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        auto dialog = Open(server, "/keep");
        const int result = RunModal(*dialog, {
            [&] { return RootListed(*dialog); },
            [&] {
                wxTreeCtrl* tree = dialog->GetTree();
                // With no web-root name, either nothing or the root is selected.
                EXPECT_TRUE(!tree->GetSelection().IsOk() || tree->GetSelection() == tree->GetRootItem());
                if (std::string(c.way) == "Cancel")
                    SaveScreenshot(dialog.get(), "ftp_browser_no_web_root");
                c.leave(*dialog);
                return true;
            },
        });
        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(c.path, dialog->GetPath());
        // Whichever way out is taken, the dialog is no longer busy and its pool has stopped.
        EXPECT_FALSE(dialog->IsBusy());
        EXPECT_FALSE(dialog->HasRunningPool());
    }
}

TEST_F(BrowserWindow, CancelWhileConnectingEndsPromptly)
{
    FtpServer server;
    // The 30-second delay is far longer than the 3 seconds the cancel below is allowed.
    server.SetRules({FtpRule::Delay("USER", 30)});  // a server that takes its time to answer
    auto dialog = Open(server, "/keep");
    std::chrono::steady_clock::time_point pressed;
    const int result = RunModal(*dialog, {
        [&] { return server.CountCommands("USER") == 1; },
        [&] {
            EXPECT_TRUE(dialog->IsBusy());
            EXPECT_EQ("Connecting to server..", dialog->GetStatusText());
            pressed = std::chrono::steady_clock::now();
            Press(*dialog, CFTPBrowserDlg::kIdCancel);
            return true;
        },
    });
    // The time is measured from the queued press to ShowModal's return.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_EQ(wxID_CANCEL, result);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ("/keep", dialog->GetPath());
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_FALSE(dialog->HasRunningPool());
}

TEST_F(BrowserWindow, RefusedConnectionAsksWhetherToRetry)
{
    FtpServer server;
    ModalScript dialogs;
    // The browser shows for real. The first retry question is answered Yes and the second No,
    // which ends the dialog with Cancel.
    dialogs.Run(ShowForReal).Answer(wxID_YES).Answer(wxID_NO);
    auto dialog = Open(server, "/", "wrong");
    // Before the dialog shows, it already reports connecting and keeps the tree disabled.
    EXPECT_EQ("Connecting to server..", dialog->GetStatusText());
    EXPECT_FALSE(dialog->GetTree()->IsEnabled());
    // The only step saves a picture. The refused login and the No answer end the dialog.
    const int result = RunModal(*dialog, {
        [&] {
            SaveScreenshot(dialog.get(), "ftp_browser_connecting");
            return true;
        },
    });
    EXPECT_EQ(wxID_CANCEL, result);
    ASSERT_EQ(3u, dialogs.shown.size());  // the browser, then the question twice
    for (size_t i = 1; i < dialogs.shown.size(); ++i) {
        const ModalRecord& question = dialogs.shown[i];
        EXPECT_EQ("Sample Setup", question.caption);
        EXPECT_EQ("Error connecting to FTP server:\nFTP password incorrect.\nRetry?", question.text);
        EXPECT_TRUE(question.style & wxYES_NO);
        EXPECT_TRUE(question.style & wxICON_EXCLAMATION);
    }
    // One USER for the first attempt and one for the Yes retry.
    EXPECT_EQ(2, server.CountCommands("USER"));
    EXPECT_FALSE(dialog->IsBusy());
}

} // namespace
