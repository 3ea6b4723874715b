// The configuration tool's decisions as tables: file states by digest, labels, the launch and
// script addresses, when Launch may be used, how the editor's text is merged back, and what a
// successful save leads to.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configurator/config_tool_logic.h"
#include "engine/config_file_io.h"
#include "package/md5.h"

namespace {

const std::string kPackaged = "<?php $db = 'notes';\n";

std::string Md5(const std::string& s)
{
    return Md5Hex(s.data(), s.size());
}

TEST(ConfigToolLogic, StatesByDigest)
{
    const std::vector<std::string> digests = {Md5(kPackaged)};
    const std::string changed = "<?php $db = 'shop';\n";
    struct Case {
        const char* what;
        wxString edited;
        std::string stored;
        std::vector<std::string> digests;
        size_t index;
        ConfigItemState state;
    };
    const Case cases[] = {
        {"the packaged text", kPackaged, kPackaged, digests, 0, ConfigItemState::Unconfigured},
        {"a saved change", changed, changed, digests, 0, ConfigItemState::Configured},
        {"an edit not saved", changed, kPackaged, digests, 0, ConfigItemState::Unsaved},
        {"edited back to the stored text", kPackaged, kPackaged, digests, 0, ConfigItemState::Unconfigured},
        {"no digest for the file", kPackaged, kPackaged, digests, 1, ConfigItemState::Configured},
        {"no digests at all", kPackaged, kPackaged, {}, 0, ConfigItemState::Configured},
        {"an upper-case digest is another digest", kPackaged, kPackaged, {"ABC"}, 0, ConfigItemState::Configured},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IdleItemState(c.edited, c.stored, c.digests, c.index), c.state) << c.what;
}

TEST(ConfigToolLogic, TextsAndLabels)
{
    EXPECT_EQ(ConfigItemStateText(ConfigItemState::Downloading), "downloading...");
    EXPECT_EQ(ConfigItemStateText(ConfigItemState::Saving), "saving...");
    EXPECT_EQ(ConfigItemStateText(ConfigItemState::Unsaved), "unsaved");
    EXPECT_EQ(ConfigItemStateText(ConfigItemState::Configured), "configured");
    EXPECT_EQ(ConfigItemStateText(ConfigItemState::Unconfigured), "unconfigured");
    EXPECT_EQ(ConfigItemLabel("config/settings.php"), "settings.php");
    EXPECT_EQ(ConfigItemLabel("config\\extra.ini"), "extra.ini");
    EXPECT_EQ(ConfigItemLabel("top.ini"), "top.ini");
    EXPECT_EQ(WelcomeText("Welcome to the *** configuration tool (***)", "Notes"),
              "Welcome to the Notes configuration tool (Notes)");
}

TEST(ConfigToolLogic, Addresses)
{
    EXPECT_EQ(LaunchAddress("http://u:p@host/", "notes", "index.php"), "http://u:p@host/notes/index.php");
    EXPECT_EQ(LaunchAddress("http://host/", "", "index.php"), "http://host/index.php");
    EXPECT_EQ(LaunchAddress("", "notes", "index.php"), "");
    EXPECT_EQ(InteractiveScriptAddress("http://host/", "notes", "install/setup.php", "fr"),
              "http://host/notes/install/setup.php?locale=fr");
    EXPECT_EQ(InteractiveScriptAddress("http://host/", "", "setup.php", ""), "http://host/setup.php");
    // A login typed into the web address stays out: the browser asks for it.
    EXPECT_EQ(InteractiveScriptAddress("http://user:pass@host/", "notes", "setup.php", ""),
              "http://host/notes/setup.php");
    // The package folder's name reaches the browser encoded, as the server's own requests have it.
    EXPECT_EQ(LaunchAddress("http://host/my%20site/", "my notes#2", "index.php"),
              "http://host/my%20site/my%20notes%232/index.php");
    EXPECT_EQ(InteractiveScriptAddress("http://host/", "50%", "install/setup.php", "fr"),
              "http://host/50%25/install/setup.php?locale=fr");
    EXPECT_TRUE(LaunchAllowed("index.php", true, "http://host/"));
    EXPECT_FALSE(LaunchAllowed("", true, "http://host/"));
    EXPECT_FALSE(LaunchAllowed("index.php", false, "http://host/"));
    EXPECT_FALSE(LaunchAllowed("index.php", true, ""));
}

TEST(ConfigToolLogic, EditorTextKeepsLineEnds)
{
    struct Case {
        const char* what;
        wxString given, from_editor, expected;
    };
    const Case cases[] = {
        {"unchanged CRLF text that lost its CRs", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
        {"changed CRLF text gets CRLF", "a\r\nb\r\n", "a\nc\n", "a\r\nc\r\n"},
        {"changed CRLF text that kept its CRs", "a\r\nb\r\n", "a\r\nc\r\n", "a\r\nc\r\n"},
        {"LF text stays LF", "a\nb\n", "a\nc\n", "a\nc\n"},
        {"unchanged LF text", "a\nb\n", "a\nb\n", "a\nb\n"},
        {"emptied", "a\r\n", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MergeEditorText(c.given, c.from_editor), c.expected) << c.what;
}

TEST(ConfigToolLogic, AfterASaveTheScriptThatRanIsRecorded)
{
    struct Case {
        const char* what;
        bool script_set, interactive, run_after_save, http_enabled, script_flag, recorded;
        bool open_script, script_ran, save_record;
    } cases[] = {
        {"the save ran the script", true, false, true, true, true, false, false, true, true},
        {"the record holds it already", true, false, true, true, true, true, false, true, false},
        {"the script failed or was not asked for", true, false, true, true, false, false, false, false, false},
        {"no script: the save marked the step done", false, false, true, true, true, false, false, true, true},
        {"interactive, opened after the save", true, true, true, true, false, false, true, true, true},
        {"interactive, without the web server", true, true, true, false, false, false, false, false, false},
        {"interactive, run by the wizard instead", true, true, false, true, false, false, false, false, false},
        {"interactive, recorded when the wizard opened it", true, true, false, true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        const CAfterSave after =
            AfterSave(c.script_set, c.interactive, c.run_after_save, c.http_enabled, c.script_flag, c.recorded);
        EXPECT_EQ(after.open_script, c.open_script) << c.what;
        EXPECT_EQ(after.script_ran, c.script_ran) << c.what;
        EXPECT_EQ(after.save_record, c.save_record) << c.what;
    }
}

}  // namespace
