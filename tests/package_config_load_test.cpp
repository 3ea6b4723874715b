/*
 * Exercises package_config::load against item stores built in a temporary folder, checking the
 * fields it fills, the plug-in and catalog files it writes under the driver folder, and the lines
 * it sends to the package log. The fixture points program_path at a fresh driver folder and
 * captures the log. Each test creates a store, adds items with the builder helpers, then calls
 * Load, which finishes the store before loading. The builders write file and catalog contents as
 * blobs into that same store, so the store must be created before any builder runs.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <zlib.h>

#include "package/files.h"
#include "package/item_store.h"
#include "package/locale_files.h"
#include "package/package_config.h"
#include "package/package_log.h"
#include "tests/support/test_util.h"

namespace {
// A driver folder in a temporary folder: program_path points into it while the fixture lives,
// and the package log is collected.
class PackageConfigLoad : public testing::Test {
protected:
    void SetUp() override
    {
        // program_path() is assignable, so its old value is kept here and put back in TearDown;
        // otherwise later tests would keep pointing into this test's temporary folder.
        saved_path = program_path();
        driver_folder = dir.Path() + "/inst";
        // The result of mkdir is not checked; the loader itself is expected to create Plugins and
        // locale inside this folder, as MissingStoreGivesAnEmptyConfiguration shows.
        mkdir(driver_folder.c_str(), 0755);
        program_path() = driver_folder + "/driver";
        // Each log line is appended with a newline so tests can search the whole text with find;
        // the sink returned here is the previous one, restored in TearDown.
        saved_sink = SetPackageLogSink([this](const std::string& line) { log += line + "\n"; });
    }
    void TearDown() override
    {
        program_path() = saved_path;
        SetPackageLogSink(saved_sink);
    }

    // A store whose items the test adds; finished and loaded by load().
    std::string StorePath() const { return dir.Path() + "/store"; }
    bool Load(item_store& store)
    {
        // The store must be finished before load reads it from unpack_path; EXPECT_TRUE rather
        // than ASSERT lets the load still run and report its own result.
        EXPECT_TRUE(store.Finish());
        config.unpack_path = StorePath();
        return config.load(locales);
    }
    std::string InDriverFolder(const std::string& rel) const { return driver_folder + "/" + rel; }
    bool Exists(const std::string& path) const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    TempDir dir;
    // driver_folder is dir.Path() plus "/inst"; log gathers every package log line written during
    // the test.
    std::string driver_folder, log;
    package_config config;
    locale_files locales;

private:
    // Both hold the values replaced in SetUp until TearDown restores them.
    std::string saved_path;
    PackageLogSink saved_sink;
};

item TextItem(int32_t id, const std::string& text)
{
    return item(id, item_value::OfText(text));
}

item BlobItem(item_store& store, int32_t id, const std::string& bytes, int32_t encoding = blob_ref::kZlib)
{
    // Writes the bytes into the store as a blob with the given encoding, zlib unless stated, and
    // returns an item with the given id that refers to it; a failed write is reported but an item
    // is still returned.
    blob_ref ref;
    EXPECT_TRUE(store.WriteBlob(bytes, encoding, ref));
    return item(id, item_value::OfBlob(ref));
}

// A plug-in element: child 1 its folder, child 2 its files (value the content, child 0 the name).
item Plugin(item_store& store, int32_t index, const std::string& folder,
            const std::vector<std::pair<std::string, std::string>>& files)
{
    item element(index);
    element.add_child(TextItem(1, folder));
    item list(2);
    // Each file becomes a blob item whose id is its position and whose child 0 holds its name, so
    // {{"a.txt","x"}} gives list 2 holding item 0 with blob "x" and child 0 "a.txt".
    for (size_t i = 0; i < files.size(); ++i) {
        item f = BlobItem(store, static_cast<int32_t>(i), files[i].second);
        f.id = static_cast<int32_t>(i);
        f.add_child(TextItem(0, files[i].first));
        list.add_child(f);
    }
    element.add_child(list);
    return element;
}

item Catalog(item_store& store, int32_t index, const std::string& language, const std::string& bytes)
{
    item element(index);
    // An empty catalog writes no blob and gets a zeroed reference instead; EdgeCases expects such
    // a catalog to be skipped, with no locale folder made for it.
    if (bytes.empty())
        element.add_child(item(1, item_value::OfBlob(blob_ref{0, 0, 0, 0})));
    else
        element.add_child(BlobItem(store, 1, bytes));
    element.add_child(TextItem(2, language));
    return element;
}

item TextList(int32_t id, const std::vector<std::string>& values)
{
    item list(id);
    // Children are numbered by position, so {"a","b"} gives child 0 "a" and child 1 "b".
    for (size_t i = 0; i < values.size(); ++i)
        list.add_child(TextItem(static_cast<int32_t>(i), values[i]));
    return list;
}

std::string SharedObjectBytes()
{
    Dl_info info{};
    // dladdr finds the file that holds zlibVersion in this process; its bytes form an object file
    // the loader can really open, used as a plug-in that should load without a failure line.
    EXPECT_NE(0, dladdr(reinterpret_cast<void*>(&zlibVersion), &info));
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(info.dli_fname, bytes));
    return bytes;
}
}  // namespace

TEST(PackageConfigDefaults, NeverLoaded)
{
    // A package_config that was never loaded allows local installation, has empty texts, id 0 and
    // no config files, and image 1 is unset and empty.
    package_config c;
    EXPECT_TRUE(c.local_install_allowed);
    EXPECT_EQ("", c.get_package_name());
    EXPECT_EQ("", c.mailer_url);
    EXPECT_EQ(0, c.package_id);
    EXPECT_FALSE(c.intro_is_external);
    EXPECT_TRUE(c.config_files.empty());
    EXPECT_FALSE(c.get_image(1).flag);
    EXPECT_TRUE(c.get_image(1).bytes.empty());
}

TEST_F(PackageConfigLoad, MissingStoreGivesAnEmptyConfiguration)
{
    // A store path that does not exist still loads successfully; load's own default for
    // local_install_allowed differs from the constructor's, and the Plugins and locale folders are
    // still created.
    config.unpack_path = dir.Path() + "/no-such-store";
    EXPECT_TRUE(config.load(locales));
    EXPECT_EQ("", config.package_name);
    EXPECT_FALSE(config.local_install_allowed);  // a package without item 1090
    EXPECT_EQ(kMailerUrl, config.mailer_url);
    EXPECT_NE(std::string::npos, config.mailer_url.find("/mailer.php"));
    EXPECT_TRUE(Exists(InDriverFolder("Plugins")));
    EXPECT_TRUE(Exists(InDriverFolder("locale")));
}

TEST_F(PackageConfigLoad, EdgeCases)
{
    item_store store(nullptr, item_store::kCreateMode);
    ASSERT_TRUE(store.Create(StorePath()));
    // Image 1 with its flag, image 2 with a size of 0.
    item image1(1);
    // Image 1's blob is stored uncompressed, so its bytes must come back exactly as "PNG1".
    image1.add_child(BlobItem(store, 1, "PNG1", blob_ref::kStored));
    image1.add_child(item(2, item_value::OfInt8(1)));
    store.FindItem(package_item::images)->add_child(image1);
    item image2(2);
    image2.add_child(item(1, item_value::OfBlob(blob_ref{0, 0, 0, 0})));
    image2.add_child(item(2, item_value::OfInt32(0)));
    store.FindItem(package_item::images)->add_child(image2);
    store.add_item(TextItem(package_item::package_name, "Caf\xE9 Notes"));  // Windows-1252
    // The length 8 keeps the zero byte and the trailing junk in the stored text, so only a cut at
    // the first zero byte gives "2.0".
    store.add_item(TextItem(package_item::product_version, std::string("2.0\0junk", 8)));
    store.add_item(TextItem(package_item::kIntroName, "http://example.com/intro.html"));
    store.add_item(item(package_item::intro_is_external, item_value::OfInt8(0)));
    // A nonzero value, here -1 in an 8-bit item, is expected to read as true, and a 16-bit 0 as
    // false.
    store.add_item(item(package_item::upload_as_archive, item_value::OfInt8(-1)));
    store.add_item(item(package_item::use_server_perms, item_value::OfInt16(0)));
    // No item 1090: local installation is not allowed.
    item plugins(package_item::kPlugins);
    // Five files cover a fake library with an upper-case .DLL, plain text, .dll in the middle of a
    // name, a real shared object and an empty file.
    plugins.add_child(Plugin(store, 0, "tools",
                             {{"HELPER.DLL", "not a library"}, {"notes.txt", "text"}, {"x.dll.bak", "junk"},
                              {"libreal.so", SharedObjectBytes()}, {"empty.txt", ""}}));
    store.add_item(plugins);
    item catalogs(package_item::kCatalogs);
    catalogs.add_child(Catalog(store, 0, "de", ""));  // empty: left out
    catalogs.add_child(Catalog(store, 1, "fr", "MO-FR"));
    store.add_item(catalogs);
    store.add_item(TextItem(package_item::default_language, "fr"));
    // Three paths but only two permission texts, to check how the two lists are paired.
    store.add_item(TextList(package_item::kManualPermissionPaths, {"a", "b", "c"}));
    store.add_item(TextList(package_item::kManualPermissionTexts, {"777", "755"}));
    store.add_item(TextList(package_item::config_files, {"config.php", "db.php"}));
    // The digest and permission lists differ in length from the file list; the checks at the end
    // expect each to keep its own length.
    store.add_item(TextList(package_item::config_file_digests, {"d41d8cd98f00b204e9800998ecf8427e"}));
    store.add_item(TextList(package_item::config_file_perms, {"666", "644", "600"}));
    ASSERT_TRUE(Load(store));

    // The single Windows-1252 byte 0xE9 becomes the two UTF-8 bytes 0xC3 0xA9.
    EXPECT_EQ("Caf\xC3\xA9 Notes", config.package_name);
    EXPECT_EQ("2.0", config.product_version);  // up to the first zero byte
    EXPECT_TRUE(config.intro_is_external);     // an http:// name overrides item 1064
    EXPECT_TRUE(config.upload_as_archive);
    EXPECT_FALSE(config.use_server_perms);
    EXPECT_FALSE(config.local_install_allowed);

    EXPECT_TRUE(config.get_image(1).flag);
    EXPECT_EQ("PNG1", config.get_image(1).bytes);
    EXPECT_FALSE(config.get_image(2).flag);
    EXPECT_TRUE(config.get_image(2).bytes.empty());
    EXPECT_FALSE(config.get_image(7).flag);
    config.get_image(7).flag = true;  // a caller's change does not stick to the shared entry
    EXPECT_FALSE(config.get_image(7).flag);

    // Libraries: ".dll" in any case and anywhere in the name, ".so"; junk fails and is logged.
    const std::string tools = InDriverFolder("Plugins/tools/");
    // Every file is written, including the libraries that fail to load and the empty file.
    for (const char* name : {"HELPER.DLL", "notes.txt", "x.dll.bak", "libreal.so", "empty.txt"})
        EXPECT_TRUE(Exists(tools + name)) << name;
    EXPECT_EQ("text", ReadFileOrEmpty(tools + "notes.txt"));
    EXPECT_NE(std::string::npos, log.find(tools + "HELPER.DLL did not load"));
    EXPECT_NE(std::string::npos, log.find(tools + "x.dll.bak did not load"));
    // Files without a library suffix, and the real shared object, leave no failure line.
    EXPECT_EQ(std::string::npos, log.find("notes.txt did not load"));
    EXPECT_EQ(std::string::npos, log.find("libreal.so did not load"));

    // Only fr is listed because de had no content; fr's catalog lands in
    // locale/fr/LC_MESSAGES/driver.mo, and the default language is passed on to locales.
    EXPECT_EQ(std::vector<std::string>{"fr"}, config.catalog_languages);
    EXPECT_EQ("MO-FR", ReadFileOrEmpty(InDriverFolder("locale/fr/LC_MESSAGES/driver.mo")));
    EXPECT_FALSE(Exists(InDriverFolder("locale/de")));
    EXPECT_EQ("fr", config.default_language);
    EXPECT_EQ("fr", locales.language);

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Paths and texts are paired by position; the third path has no text and gets an empty one.
    EXPECT_EQ((Pairs{{"a", "777"}, {"b", "755"}, {"c", ""}}), config.manual_permissions);
    // Config files are paired with an empty second value, while digests and permissions stay in
    // their own lists at their own lengths, 1 and 3.
    EXPECT_EQ((Pairs{{"config.php", ""}, {"db.php", ""}}), config.config_files);
    EXPECT_EQ(1u, config.config_file_digests.size());
    EXPECT_EQ(3u, config.config_file_perms.size());
}

// Texts that name files keep their exact bytes (an archive entry "app/caf\xE9.php" must be the
// file that the configuration-file path "caf\xE9.php" names); display texts are decoded.
TEST_F(PackageConfigLoad, PathsKeepTheirBytesAndDisplayTextsAreDecoded)
{
    item_store store(nullptr, item_store::kCreateMode);
    ASSERT_TRUE(store.Create(StorePath()));
    const std::string latin1 = "caf\xE9";
    store.add_item(TextItem(package_item::package_name, latin1 + " Notes"));
    store.add_item(TextItem(package_item::manufacturer_email, latin1 + "@example.com"));
    store.add_item(TextItem(package_item::arch_pack_folder_name, latin1));
    store.add_item(TextItem(package_item::post_install_script, "install/" + latin1 + ".php"));
    store.add_item(TextItem(package_item::launch_page, latin1 + "/index.php"));
    store.add_item(TextList(package_item::config_files, {latin1 + ".php", "ok.php"}));
    store.add_item(TextList(package_item::kManualPermissionPaths, {"data/" + latin1}));
    store.add_item(TextList(package_item::kManualPermissionTexts, {"777"}));
    ASSERT_TRUE(Load(store));

    // Only the package name and manufacturer email are decoded; the folder name, script, launch
    // page, config files and permission paths below must equal the raw bytes.
    EXPECT_EQ("caf\xC3\xA9 Notes", config.package_name);
    EXPECT_EQ("caf\xC3\xA9@example.com", config.manufacturer_email);
    EXPECT_EQ(latin1, config.arch_pack_folder_name);
    EXPECT_EQ("install/" + latin1 + ".php", config.post_install_script);
    EXPECT_EQ(latin1 + "/index.php", config.launch_page);
    ASSERT_EQ(2u, config.config_files.size());
    EXPECT_EQ(latin1 + ".php", config.config_files[0].first);
    ASSERT_EQ(1u, config.manual_permissions.size());
    EXPECT_EQ("data/" + latin1, config.manual_permissions[0].first);
}

TEST_F(PackageConfigLoad, HostileNamesAreSkippedAndTheRestIsLoaded)
{
    item_store store(nullptr, item_store::kCreateMode);
    ASSERT_TRUE(store.Create(StorePath()));
    item plugins(package_item::kPlugins);
    // Each unsafe folder gets one file, and none of these files may be written anywhere.
    const char* bad_folders[] = {"", ".", "..", "../escape", "a/b", "a\\b", "/tmp", "x\ny"};
    int32_t index = 0;
    for (const char* folder : bad_folders)
        plugins.add_child(Plugin(store, index++, folder, {{"p.txt", "bad"}}));
    // A valid folder holding unsafe file names: only ok.txt should be written.
    plugins.add_child(Plugin(store, index++, "good",
                             {{"../../escape.txt", "bad"}, {"..", "bad"}, {"", "bad"}, {"sub/x.txt", "bad"},
                              {"ok.txt", "fine"}}));
    store.add_item(plugins);
    item catalogs(package_item::kCatalogs);
    // Each unsafe language gets a catalog; only fr should be written and listed.
    const char* bad_languages[] = {"", ".", "..", "../../x", "fr/../..", "a\\b", "/abs"};
    index = 0;
    for (const char* language : bad_languages)
        catalogs.add_child(Catalog(store, index++, language, "BAD"));
    catalogs.add_child(Catalog(store, index++, "fr", "GOOD"));
    store.add_item(catalogs);
    store.add_item(TextItem(package_item::default_language, "fr"));
    store.add_item(TextList(package_item::config_files, {"config.php"}));
    ASSERT_TRUE(Load(store));

    EXPECT_EQ("fine", ReadFileOrEmpty(InDriverFolder("Plugins/good/ok.txt")));
    EXPECT_EQ("GOOD", ReadFileOrEmpty(InDriverFolder("locale/fr/LC_MESSAGES/driver.mo")));
    EXPECT_EQ(std::vector<std::string>{"fr"}, config.catalog_languages);
    EXPECT_EQ("fr", config.default_language);
    EXPECT_EQ(1u, config.config_files.size());
    // Nothing outside the driver's folder, nothing beside the expected files inside it.
    EXPECT_FALSE(Exists(dir.Path() + "/escape"));
    EXPECT_FALSE(Exists(dir.Path() + "/escape.txt"));
    EXPECT_FALSE(Exists(dir.Path() + "/x"));
    EXPECT_FALSE(Exists(dir.Path() + "/LC_MESSAGES"));
    EXPECT_FALSE(Exists(InDriverFolder("Plugins/p.txt")));
    EXPECT_FALSE(Exists(InDriverFolder("Plugins/a")));
    EXPECT_FALSE(Exists(InDriverFolder("Plugins/x")));
    EXPECT_FALSE(Exists(InDriverFolder("LC_MESSAGES")));
    // A /tmp/p.txt left there by something else is tolerated; the check fails only if it holds
    // this test's "bad" content.
    EXPECT_FALSE(Exists("/tmp/p.txt") && ReadFileOrEmpty("/tmp/p.txt") == "bad");
    // Names in log lines are quoted with control characters escaped, so the newline in "x\ny"
    // appears as \x0a.
    EXPECT_NE(std::string::npos, log.find("unsafe folder name \"x\\x0ay\""));
    EXPECT_NE(std::string::npos, log.find("unsafe language name \"../../x\""));
}

TEST_F(PackageConfigLoad, PluginsFolderThatCannotBeMadeKeepsTheLaterItems)
{
    // A plain file named Plugins stops that folder from being made; load then returns false, yet
    // the name, catalogs, flags, permissions and config files are still read.
    WriteFileOrDie(InDriverFolder("Plugins"), "a file in the way");
    item_store store(nullptr, item_store::kCreateMode);
    ASSERT_TRUE(store.Create(StorePath()));
    store.add_item(TextItem(package_item::package_name, "P"));
    item plugins(package_item::kPlugins);
    plugins.add_child(Plugin(store, 0, "tools", {{"a.txt", "x"}}));
    store.add_item(plugins);
    item catalogs(package_item::kCatalogs);
    catalogs.add_child(Catalog(store, 0, "fr", "MO"));
    store.add_item(catalogs);
    store.add_item(TextItem(package_item::default_language, "fr"));
    store.add_item(item(package_item::chmod_in_one_pass, item_value::OfInt8(1)));
    store.add_item(TextList(package_item::kManualPermissionPaths, {"data"}));
    store.add_item(TextList(package_item::config_files, {"config.php"}));
    EXPECT_FALSE(Load(store));  // reported
    EXPECT_EQ("P", config.package_name);
    EXPECT_EQ(std::vector<std::string>{"fr"}, config.catalog_languages);
    EXPECT_EQ("MO", ReadFileOrEmpty(InDriverFolder("locale/fr/LC_MESSAGES/driver.mo")));
    EXPECT_EQ("fr", config.default_language);
    EXPECT_EQ("fr", locales.language);
    EXPECT_TRUE(config.chmod_in_one_pass);
    EXPECT_EQ(1u, config.manual_permissions.size());
    EXPECT_EQ(1u, config.config_files.size());
    EXPECT_NE(std::string::npos, log.find("Cannot create the folder " + InDriverFolder("Plugins")));
}

TEST_F(PackageConfigLoad, FailedPluginDoesNotDropTheNextOnes)
{
    item_store store(nullptr, item_store::kCreateMode);
    ASSERT_TRUE(store.Create(StorePath()));
    mkdir(InDriverFolder("Plugins").c_str(), 0755);
    // A file named blocked stands where that plug-in's folder would be made, so its files cannot
    // be written.
    WriteFileOrDie(InDriverFolder("Plugins/blocked"), "a file where the plug-in's folder goes");
    item plugins(package_item::kPlugins);
    plugins.add_child(Plugin(store, 0, "blocked", {{"a.dll", "x"}}));
    // The bad library comes before after.txt in the same plug-in, so a load failure must not stop
    // the rest of its files.
    plugins.add_child(Plugin(store, 1, "broken", {{"bad.dll", "not a library"}, {"after.txt", "after"}}));
    plugins.add_child(Plugin(store, 2, "last", {{"last.txt", "last"}}));
    store.add_item(plugins);
    // Unlike a Plugins folder that cannot be made, failures inside single plug-ins still leave
    // load returning true.
    ASSERT_TRUE(Load(store));
    EXPECT_EQ("after", ReadFileOrEmpty(InDriverFolder("Plugins/broken/after.txt")));
    EXPECT_EQ("last", ReadFileOrEmpty(InDriverFolder("Plugins/last/last.txt")));
    EXPECT_NE(std::string::npos, log.find("bad.dll did not load"));
}
