// The layers go one way: package <- transfer <- engine <- window_base <- dialogs <- wizard <-
// configurator <- app. A file may include its own layer and the layers below it, never one above:
// the wizard opens dialogs, the configuration tool opens dialogs and comes after the wizard, and
// window_base holds what all three share. package/, transfer/ and engine/ run without a display
// and include no wx GUI header.
// An include of the project's folders is judged the same way whether it is quoted or in angle
// brackets: every library exports the tree's root, so <wizard/wizard.h> compiles anywhere.
// The rules are a plain function, checked first against a table of example lines (whose files are
// files of the tree) and then against every include line of the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer of a top folder of the tree; -1 for a folder that is no layer.
int LayerOf(const std::string& folder)
{
    static const std::map<std::string, int> kLayers = {
        {"package", 0}, {"transfer", 1}, {"engine", 2},       {"window_base", 3},
        {"dialogs", 4}, {"wizard", 5},   {"configurator", 6}, {"app", 7},
    };
    const auto it = kLayers.find(folder);
    return it == kLayers.end() ? -1 : it->second;
}

// wxBase headers that the layers without a display may include. A header joins this list only
// when it belongs to wxBase (it declares nothing that needs the GUI library).
const std::set<std::string>& WxBaseHeaders()
{
    static const std::set<std::string> kHeaders = {
        // in use
        "wx/confbase.h",
        "wx/fileconf.h",
        "wx/filename.h",
        "wx/intl.h",
        "wx/log.h",
        "wx/mstream.h",
        "wx/sstream.h",
        "wx/string.h",
        "wx/thread.h",
        "wx/tokenzr.h",
        "wx/utils.h",
        "wx/wxcrt.h",
        // other wxBase headers of files, text and time
        "wx/arrstr.h",
        "wx/datetime.h",
        "wx/dir.h",
        "wx/ffile.h",
        "wx/file.h",
        "wx/stdpaths.h",
        "wx/textfile.h",
        "wx/wfstream.h",
    };
    return kHeaders;
}

// The first folder of a path relative to the tree ("engine/jobs.h" -> "engine"); "" without one.
std::string TopFolder(const std::string& path)
{
    const size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folders of the tree that an include line may name: the layers, the tools, the images and the
// tests.
bool IsTreeFolder(const std::string& folder)
{
    return LayerOf(folder) >= 0 || folder == "tools" || folder == "res" || folder == "tests";
}

// Why the include line breaks the layering, or "" when it does not (or is no include line).
// file is the including file's path relative to the tree, such as "engine/jobs.h".
std::string IncludeViolation(const std::string& file, const std::string& line)
{
    static const std::regex kIncludeLine(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::smatch m;
    if (!std::regex_search(line, m, kIncludeLine))
        return std::string();
    const bool quoted = m[1] == "\"";
    const std::string target = m[2];
    const std::string own_folder = TopFolder(file);
    const int own = LayerOf(own_folder);
    const std::string folder = TopFolder(target);
    // The target as the line writes it, for the messages.
    const std::string named = quoted ? "\"" + target + "\"" : "<" + target + ">";

    if (!quoted && !IsTreeFolder(folder)) {
        // System and library headers: only wx's GUI part is refused, and only below the windows.
        if (own >= 0 && own <= LayerOf("engine") && target.rfind("wx/", 0) == 0 && WxBaseHeaders().count(target) == 0)
            return file + " includes <" + target + ">, which is not a wxBase header: " + own_folder +
                   "/ runs without a display";
        return std::string();
    }

    if (folder.empty())
        return std::string();  // beside the including file: its own layer
    if (own_folder == "tools") {
        // The tools build on the layers without a display, and on their own writers.
        if (folder == "tools" || (LayerOf(folder) >= 0 && LayerOf(folder) <= LayerOf("engine")))
            return std::string();
        return file + " includes " + named + ": the tools use package/, transfer/ and engine/ only";
    }
    if (own < 0)
        return std::string();  // tests and other folders may include anything
    if (folder == "res")
        return own >= LayerOf("window_base") ? std::string()
                                             : file + " includes " + named + ": images belong to the windows";
    const int theirs = LayerOf(folder);
    if (theirs < 0)
        return file + " includes " + named + ", which is outside the program's layers";
    if (theirs > own)
        return file + " includes " + named + " from " + folder + "/, a layer above " + own_folder + "/";
    return std::string();
}

struct IncludeCase {
    const char* file;
    const char* line;
    bool refused;
};

const IncludeCase kIncludeCases[] = {
    // downwards and sideways: accepted
    {"engine/jobs.h", "#include \"transfer/transfer_session.h\"", false},
    {"engine/jobs.h", "#include \"package/archive.h\"", false},
    {"engine/jobs.h", "#include \"engine/listeners.h\"", false},
    {"transfer/transfer_session.cpp", "#include \"package/byte_stream.h\"", false},
    {"wizard/wizard.cpp", "#include \"dialogs/hyperlink.h\"", false},
    {"dialogs/hyperlink.cpp", "#include \"window_base/events.h\"", false},
    {"dialogs/ftp_browser_dialog.h", "#include \"window_base/busy_cursor.h\"", false},
    {"window_base/listener_events.h", "#include \"engine/listeners.h\"", false},
    {"wizard/task_wait_page.h", "#include \"window_base/busy_cursor.h\"", false},
    {"wizard/wizard.cpp", "#include \"dialogs/error_dialog.h\"", false},
    {"configurator/configurator.cpp", "#include \"dialogs/http_auth_dialog.h\"", false},
    {"configurator/configurator.cpp", "#include \"window_base/listener_events.h\"", false},
    {"app/configurator_step.cpp", "#include \"configurator/configurator.h\"", false},
    {"dialogs/error_dialog.cpp", "#include \"res/driver.xpm\"", false},
    {"configurator/configurator.cpp", "#include \"engine/config_file.h\"", false},
    {"app/startup.cpp", "#include \"wizard/wizard.h\"", false},
    {"wizard/wizard.cpp", "#include \"res/driver.xpm\"", false},
    {"wizard/wizard.cpp", "  #  include \"engine/installer.h\"  // spaced", false},
    {"tools/make_package.cpp", "#include \"tools/lib/package_builder.h\"", false},
    {"tools/bench_upload.cpp", "#include \"engine/ftp_upload_engine.h\"", false},
    {"tests/gui/wizard_frame_test.cpp", "#include \"app/startup.h\"", false},
    {"engine/jobs.h", "// #include \"wizard/wizard.h\" is a comment", false},
    {"engine/jobs.h", "int x = 1;", false},
    // upwards: refused
    {"transfer/transfer_session.h", "#include \"engine/listeners.h\"", true},
    {"package/archive.h", "#include \"transfer/url_text.h\"", true},
    {"package/archive.h", "#include \"engine/jobs.h\"", true},
    {"engine/jobs.h", "#include \"window_base/events.h\"", true},
    {"engine/jobs.h", "#include \"wizard/page_flow.h\"", true},
    {"window_base/listener_events.cpp", "#include \"wizard/wizard.h\"", true},
    {"window_base/events.h", "#include \"dialogs/hyperlink.h\"", true},
    {"window_base/busy_cursor.h", "#include \"configurator/configurator.h\"", true},
    {"dialogs/error_dialog.cpp", "#include \"wizard/flow_page.h\"", true},
    {"dialogs/ftp_browser_dialog.h", "#include \"wizard/task_wait_page.h\"", true},
    {"dialogs/http_auth_dialog.cpp", "#include \"configurator/config_tool_logic.h\"", true},
    {"wizard/review_done_logic.cpp", "#include \"configurator/config_tool_logic.h\"", true},
    {"engine/jobs.h", "#include \"dialogs/hyperlink.h\"", true},
    {"transfer/url_text.cpp", "#include \"configurator/configurator.h\"", true},
    {"wizard/wizard.cpp", "#include \"app/startup.h\"", true},
    {"dialogs/hyperlink.cpp", "#include \"app/driver_app.h\"", true},
    {"engine/jobs.h", "#include \"res/driver.xpm\"", true},
    {"engine/jobs.h", "#include \"tests/support/ftp_server.h\"", true},
    {"app/startup.cpp", "#include \"tools/lib/installer_writer.h\"", true},
    {"tools/make_package.cpp", "#include \"wizard/wizard.h\"", true},
    // wx: wxBase below the windows, anything in the windows
    {"engine/installer.cpp", "#include <wx/intl.h>", false},
    {"engine/installer.cpp", "#include <wx/thread.h>", false},
    {"package/files.cpp", "#include <wx/filename.h>", false},
    {"wizard/wizard.cpp", "#include <wx/wizard.h>", false},
    {"app/driver_app.cpp", "#include <wx/app.h>", false},
    {"engine/installer.cpp", "#include <string>", false},
    {"engine/installer.cpp", "#include <wx/window.h>", true},
    {"engine/installer.cpp", "#include <wx/msgdlg.h>", true},
    {"transfer/transfer_session.cpp", "#include <wx/wx.h>", true},
    {"package/files.cpp", "#include <wx/image.h>", true},
    {"engine/installer.cpp", "#  include <wx/event.h>", true},
    // the project's folders in angle brackets: judged as the quoted includes
    {"wizard/wizard.cpp", "#include <dialogs/hyperlink.h>", false},
    {"engine/jobs.h", "#include <package/archive.h>", false},
    {"tests/gui/wizard_frame_test.cpp", "#include <app/startup.h>", false},
    {"wizard/wizard.cpp", "#include <gtest/gtest.h>", false},
    {"dialogs/error_dialog.cpp", "#include <wizard/wizard.h>", true},
    {"engine/jobs.h", "#  include <window_base/events.h>", true},
    {"window_base/events.h", "#include <configurator/configurator.h>", true},
    {"engine/jobs.h", "#include <res/driver.xpm>", true},
    {"app/startup.cpp", "#include <tools/lib/installer_writer.h>", true},
    {"tools/make_package.cpp", "#include <wizard/wizard.h>", true},
};

TEST(LayeringTest, ExampleLinesAreJudgedByTheRules)
{
    for (const IncludeCase& c : kIncludeCases) {
        const std::string why = IncludeViolation(c.file, c.line);
        EXPECT_EQ(!why.empty(), c.refused) << c.file << ": " << c.line << "\n" << why;
    }
}

// The example lines are lines that files of the tree could hold: each including file is a file of
// the tree, and so is each file of the tree's folders that a line includes.
TEST(LayeringTest, ExampleLinesNameFilesOfTheTree)
{
    const fs::path root(DRIVER_SOURCE_DIR);
    static const std::regex kTarget(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
    for (const IncludeCase& c : kIncludeCases) {
        EXPECT_TRUE(fs::is_regular_file(root / c.file)) << c.file << " is no file of the tree";
        std::smatch m;
        const std::string line = c.line;
        if (std::regex_search(line, m, kTarget) && IsTreeFolder(TopFolder(m[1]))) {
            EXPECT_TRUE(fs::is_regular_file(root / std::string(m[1]))) << c.line << ": no such file in the tree";
        }
    }
}

TEST(LayeringTest, NoFileOfTheTreeIncludesAboveItsLayer)
{
    const fs::path root(DRIVER_SOURCE_DIR);
    const char* folders[] = {"package", "transfer",     "engine", "window_base", "dialogs",
                             "wizard",  "configurator", "app",    "tools"};
    std::vector<std::string> violations;
    int files = 0;
    for (const char* folder : folders) {
        if (!fs::is_directory(root / folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                continue;
            ++files;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                const std::string why = IncludeViolation(relative, line);
                if (!why.empty())
                    violations.push_back(why + " (line " + std::to_string(number) + ")");
            }
        }
    }
    EXPECT_GT(files, 50) << "the source tree was not found at " << root;
    for (const std::string& v : violations)
        ADD_FAILURE() << v;
}

}  // namespace
