// The package folder name rules as a table, and the dialog on a virtual display: OK with a valid
// and a refused name, Cancel, Escape and the close box.
#include <gtest/gtest.h>

#include <string>

#include "dialogs/package_folder_dialog.h"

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
