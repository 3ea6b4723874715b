// The package folder name rules as a table, and the dialog on a virtual display: OK with a valid
// and a refused name, Cancel, Escape and the close box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/textctrl.h>

#include "dialogs/package_folder_dialog.h"
#include "tests/gui/support/gui_harness.h"

WX_TEST_APP();

namespace {

// The script's answer that lets a dialog show for real.
int ShowForReal(wxDialog&)
{
    return wxID_NONE;
}

// Runs the dialog modally while steps run inside its loop (the script must let it show: its first
// step is ShowForReal); the message boxes it shows are answered by the later steps of dialogs.
int RunDialog(Package_Folder_Dialog& dialog, ModalScript& dialogs, std::vector<std::function<bool()>> steps)
{
    ModalSteps script(&dialog, std::move(steps), 20);
    const int result = dialog.ShowModal();
    EXPECT_FALSE(script.timed_out) << "stopped at step " << script.Done();
    return result;
}

void Click(wxDialog& dialog, int id)
{
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(nullptr, button);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->AddPendingEvent(click);
}

} // namespace

TEST(PackageFolderName, ValidateFolderNameCleansAndDecides)
{
    struct Case {
        const char* name;
        bool accepted;
        const char* cleaned;  // for accepted names
    } cases[] = {
        {"my_folder", true, "my_folder"},
        {"  my_folder \t", true, "my_folder"},
        {"", true, ""},
        {"   ", true, ""},
        {"/", true, ""},
        {"\\", true, ""},
        {"//", true, ""},  // the first goes as leading, the second as trailing separator
        {"/my_folder", true, "my_folder"},
        {"\\my_folder", true, "my_folder"},
        {"my_folder/", true, "my_folder"},
        {"my_folder\\", true, "my_folder"},
        {"/my_folder/", true, "my_folder"},
        {"//my_folder", false, nullptr},  // the second separator remains
        {"my_folder//", false, nullptr},
        {"a/b", false, nullptr},
        {"a\\b", false, nullptr},
        {".", false, nullptr},
        {"..", false, nullptr},
        {"/../", false, nullptr},
        {"my.folder", true, "my.folder"},
        {"...", true, "..."},
        {".hidden", true, ".hidden"},
        {"my folder", false, nullptr},
        {"my\"folder", false, nullptr},
        {"my'folder", false, nullptr},
        {"my*folder", false, nullptr},
        {"c:folder", false, nullptr},
        {"my<folder", false, nullptr},
        {"my>folder", false, nullptr},
        {"what?", false, nullptr},
        {"a|b", false, nullptr},
        {"dossier-\xc3\xa9t\xc3\xa9", true, "dossier-\xc3\xa9t\xc3\xa9"},  // UTF-8 of "dossier-été"
        {"tab\tinside", true, "tab\tinside"},  // only blanks at the ends go; a tab inside is allowed
    };
    for (const Case& c : cases) {
        wxString name = wxString::FromUTF8(c.name);
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        EXPECT_EQ(c.accepted, ValidateFolderName(name));
        if (c.accepted) {
            EXPECT_EQ(wxString::FromUTF8(c.cleaned), name);
        }
    }
}

// OK with a valid name ends the dialog with the cleaned name; a refused name is explained in a
// warning titled "Validation Error" and the dialog stays with the text as typed.
TEST(PackageFolderDialog, OkAcceptsACleanedNameAndRefusesABadOne)
{
    ModalScript dialogs;
    Package_Folder_Dialog dialog("sample-notes", nullptr);
    EXPECT_EQ("Package Folder", dialog.GetTitle());
    EXPECT_EQ(kPackageFolderDialogId, dialog.GetId());
    EXPECT_EQ("sample-notes", dialog.GetNameField()->GetValue());
    dialogs.Run(ShowForReal).Answer(wxID_OK);  // the dialog, then the warning
    const int result = RunDialog(dialog, dialogs, {
        [&] {
            SaveScreenshot(&dialog, "package_folder_dialog");
            dialog.GetNameField()->SetValue("my folder");
            Click(dialog, kPackageFolderOkId);
            return true;
        },
        [&] { return dialogs.shown.size() == 2; },
        [&] {
            EXPECT_TRUE(dialog.IsModal()) << "the dialog stays";
            EXPECT_EQ("my folder", dialog.GetNameField()->GetValue());
            SaveScreenshot(&dialog, "package_folder_dialog_refused_name");
            dialog.GetNameField()->SetValue("  /my_folder/ ");
            Click(dialog, kPackageFolderOkId);
            return true;
        },
    });
    EXPECT_EQ(wxID_OK, result);
    EXPECT_EQ("my_folder", dialog.GetFolderName());
    ASSERT_EQ(2u, dialogs.shown.size());
    EXPECT_EQ("Validation Error", dialogs.shown[1].caption);
    EXPECT_EQ("Please enter a valid name for the package folder.\nThe name can be empty or a short string like "
              "'my_folder'.",
              dialogs.shown[1].text);
    EXPECT_TRUE(dialogs.shown[1].style & wxICON_WARNING);
}

// Cancel, Escape and the close box end the dialog with wxID_CANCEL, and the name handed in stays.
TEST(PackageFolderDialog, CancelEscapeAndCloseBoxCancel)
{
    const std::vector<std::pair<const char*, std::function<void(Package_Folder_Dialog&)>>> ways = {
        {"Cancel", [](Package_Folder_Dialog& d) { Click(d, kPackageFolderCancelId); }},
        {"Escape",
         [](Package_Folder_Dialog& d) {
             wxKeyEvent key(wxEVT_CHAR_HOOK);
             key.m_keyCode = WXK_ESCAPE;
             key.SetEventObject(d.GetNameField());
             d.GetNameField()->GetEventHandler()->ProcessEvent(key);
         }},
        {"close box", [](Package_Folder_Dialog& d) { d.Close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        ModalScript dialogs;
        Package_Folder_Dialog dialog("sample-notes", nullptr);
        dialogs.Run(ShowForReal);
        const int result = RunDialog(dialog, dialogs, {
            [&] {
                dialog.GetNameField()->SetValue("other");
                way.second(dialog);
                return true;
            },
        });
        EXPECT_EQ(wxID_CANCEL, result);
        EXPECT_EQ("sample-notes", dialog.GetFolderName());
        EXPECT_EQ(1u, dialogs.shown.size()) << "no message";
    }
}
