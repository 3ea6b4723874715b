/*
 * Tests which written file names count as plug-in libraries, and checks that LoadPluginLibrary
 * loads a real shared object but fails on junk or a missing file and fills in a reason.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include "package/files.h"
#include "package/plugin_loader.h"
#include "tests/support/test_util.h"

TEST(PluginLoading, WhichWrittenFilesAreLibraries)
{
    // A name counts when ".dll" or ".so" appears in it as a whole dot-separated part, in any case;
    // "x.sox", "x.sorted" and a bare "dll" do not count.
    struct Case { const char* name; bool library; } cases[] = {
        {"helper.dll", true},   {"HELPER.DLL", true},     {"helper.dll.bak", true},  {"readme.txt", false},
        {"libx.so", true},      {"libx.so.1", true},      {"LIBX.SO", true},         {"x.sorted", false},
        {"notes.so.txt", true}, {"dll", false},           {"", false},               {"x.sox", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.library, IsPluginLibraryName(c.name)) << c.name;
}

TEST(PluginLoading, RealSharedObjectLoadsAndJunkFailsWithAReason)
{
    // A copy of the zlib shared object this test is linked with serves as a plug-in.
    Dl_info info{};
    // dladdr on a zlib function gives the path of the zlib library already loaded in this process.
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&zlibVersion), &info));
    ASSERT_NE(nullptr, info.dli_fname);
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(info.dli_fname, bytes));
    TempDir dir;
    WriteFileOrDie(dir.File("plugin.so"), bytes);
    WriteFileOrDie(dir.File("junk.dll"), "not a library");
    std::string error;
    EXPECT_TRUE(LoadPluginLibrary(dir.File("plugin.so"), error)) << error;
    EXPECT_FALSE(LoadPluginLibrary(dir.File("junk.dll"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(LoadPluginLibrary(dir.File("missing.so"), error));
}
