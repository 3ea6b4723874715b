// The folder browser's decisions, without a window: folder paths, the web-root guess, the busy
// level of the listings the user waits for, and the new folder's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/ftp_browser_dialog.h"
#include "dialogs/ftp_browser_new_dialog.h"

namespace {

std::vector<wxString> Names(std::initializer_list<const char*> names)
{
    std::vector<wxString> out;
    for (const char* name : names)
        out.push_back(wxString::FromUTF8(name));
    return out;
}

TEST(BrowserChoices, FolderPaths)
{
    EXPECT_EQ("/", JoinFolderPath({}));
    EXPECT_EQ("/htdocs", JoinFolderPath(Names({"htdocs"})));
    EXPECT_EQ("/a b/x#y", JoinFolderPath(Names({"a b", "x#y"})));
}

TEST(BrowserChoices, WebRootGuess)
{
    struct Case {
        std::vector<wxString> root;
        int expected;
    } cases[] = {
        {Names({"www", "htdocs"}), 1},                 // htdocs comes first in the list of names
        {Names({"logs", "HTDOCS"}), 1},                // whatever the case on the server
        {Names({"public_html", "www"}), 0},
        {Names({"webroot", "web_root"}), 1},           // web_root is tried before webroot
        {Names({"html_root", "htmlroot", "html"}), 2},
        {Names({"Www", "www"}), 0},                    // the first folder bearing the name
        {Names({"logs", "mail", "wwwx"}), -1},
        {Names({}), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, GuessWebRootIndex(c.root)) << (c.root.empty() ? "" : c.root[0]);
    EXPECT_EQ(10u, WebRootNames().size());
}

TEST(BrowserChoices, OneBusyLevelWhileAnyActivatedListingIsOutstanding)
{
    int a = 0, b = 0;
    CListingWaits waits;
    int level = 0;
    auto apply = [&](int change) {
        level += change;
        EXPECT_GE(level, 0);
        EXPECT_LE(level, 1);
    };
    apply(waits.Wait(&a));
    apply(waits.Wait(&a));     // activated twice: still one level
    apply(waits.Wait(&b));
    EXPECT_EQ(1, level);
    apply(waits.Arrived(&a));
    EXPECT_EQ(1, level);       // b still outstanding
    apply(waits.Arrived(&a));  // a second listing of a: nothing to end
    apply(waits.Arrived(&b));
    EXPECT_EQ(0, level);
    apply(waits.Arrived(&b));  // nothing outstanding: no unmatched end
    EXPECT_EQ(0, level);
    apply(waits.Wait(&b));
    apply(waits.Clear());
    EXPECT_EQ(0, level);
    EXPECT_EQ(0, waits.Clear());
}

TEST(BrowserChoices, NewFolderNames)
{
    struct Case {
        const char* typed;
        bool accepted;
        const char* name;
    } cases[] = {
        {"new", true, "new"},
        {"  two words \t", true, "two words"},
        {"x#y%41", true, "x#y%41"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"", false, ""},
        {"   ", false, ""},         // blanks only
        {"a/b", false, "a/b"},
        {"/", false, "/"},
        {"a\x01" "b", false, "a\x01" "b"},
        {"..", false, ".."},
        {".", false, "."},
    };
    for (const Case& c : cases) {
        wxString name;
        EXPECT_EQ(c.accepted, CheckNewFolderName(wxString::FromUTF8(c.typed), name)) << "[" << c.typed << "]";
        EXPECT_EQ(wxString::FromUTF8(c.name), name) << "[" << c.typed << "]";
    }
}

} // namespace
