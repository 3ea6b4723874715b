/*
 * Builds installer packages from a fully populated source tree and reads them back the way the
 * driver does at start-up, checking every configuration field, the files written beside the driver
 * and the application archive. PackageSource writes the tree and its settings text, BuildPackage
 * or the make_package tool turns them into one output file, and LoadedPackage reads the trailer,
 * unpacks the configuration section, extracts locale files and loads the configuration.
 * ReadArchive then walks the archive section the trailer locates. Because LoadedPackage repoints
 * the process-wide program_path, the fixture and the sample test put it back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "package/files.h"
#include "package/locale_files.h"
#include "package/md5.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "tests/support/test_util.h"
#include "tools/lib/mo_catalog.h"
#include "tools/lib/package_builder.h"

namespace {
// The mkdir result is ignored and parents are not created, so callers must list a parent before
// its children.
void MakeFolder(const std::string& path)
{
    mkdir(path.c_str(), 0755);
}

// A package source with every item the builder writes.
struct PackageSource {
    TempDir dir;
    std::string settings;
    PackageSource(const std::string& archive_format)
    {
        const std::string s = dir.Path() + "/src";
        // The empty entry creates src itself first; the order of this list matters because
        // MakeFolder creates one level at a time.
        for (const char* folder : {"", "/app", "/app/config", "/app/data", "/app/sub", "/app/sub/deep", "/scripts",
                                   "/images", "/catalogs", "/locale", "/locale/fr", "/locale/de", "/plug"})
            MakeFolder(s + folder);
        WriteFileOrDie(s + "/app/index.php", "<?php echo 'hi';");
        WriteFileOrDie(s + "/app/config/settings.php", "<?php return ['a' => 1];\n");
        // The explicit length of 13 keeps the embedded NUL bytes; built from the literal alone the
        // string would stop at the first NUL.
        WriteFileOrDie(s + "/app/sub/deep/data.bin", std::string("\0\x01\x02zero\0bytes", 13));
        // Gives index.php mode 640 so its tar.gz entry differs from the 644 recorded for the other
        // files.
        chmod((s + "/app/index.php").c_str(), 0640);
        WriteFileOrDie(s + "/license.txt", "Licence text");
        WriteFileOrDie(s + "/readme.txt", "Readme text");
        WriteFileOrDie(s + "/intro.txt", "Intro text");
        WriteFileOrDie(s + "/scripts/helper.php", "<?php echo 'pong';");
        WriteFileOrDie(s + "/scripts/encoded.php", std::string("enc\0oded", 8));
        WriteFileOrDie(s + "/scripts/config.php", "<?php // config");
        WriteFileOrDie(s + "/scripts/untar.php", "<?php // untar");
        WriteFileOrDie(s + "/images/side.png", "\x89PNG side");
        WriteFileOrDie(s + "/images/header.png", "\x89PNG header");
        // The .po text is compiled by the builder, while de.mo is copied as it stands; both are
        // checked beside the driver.
        WriteFileOrDie(s + "/catalogs/fr.po", "msgid \" Setup\"\nmsgstr \" - Installation\"\n");
        WriteFileOrDie(s + "/catalogs/de.mo", "raw mo bytes");
        WriteFileOrDie(s + "/locale/fr/license.txt", "Licence FR");
        WriteFileOrDie(s + "/locale/de/readme.txt", "Readme DE");
        WriteFileOrDie(s + "/plug/notes.txt", "plug-in notes");
        settings = s + "/package.txt";
        // Repeated keys (image, catalog, config_file, manual_permission, plugin) build lists in
        // the order given. Paths for images, scripts and catalogs are relative to src, while
        // config_file and manual_permission names are relative to the application folder app.
        WriteFileOrDie(settings,
                       "name = Test Package\n"
                       "product_version = 2.5.1\n"
                       "vantrel_version = 3.0\n"
                       "package_id = 77\n"
                       "folder_name = testpkg\n"
                       "application = app\n"
                       "archive = " + archive_format + "\n"
                       "launch_page = index.php\n"
                       "help_url = http://help.example/\n"
                       "manufacturer_email = maker@example.com\n"
                       "post_install_script = install/post.php\n"
                       "license = license.txt\nreadme = readme.txt\nintro = intro.txt\n"
                       "helper_script = scripts/helper.php\nencoded_test_script = scripts/encoded.php\n"
                       "config_script = scripts/config.php\nuntar_helper = scripts/untar.php\n"
                       "encoded_files = yes\nall_binary = no\nupload_as_archive = yes\n"
                       "post_install_interactive = yes\nenable_perms_warning = yes\nuse_server_perms = yes\n"
                       "run_script_after_save = yes\nrelay_loaders_via_client = yes\n"
                       "folder_name_changeable = yes\nhide_image_captions = yes\nchmod_in_one_pass = yes\n"
                       "intro_is_external = yes\n"
                       "image = 1 yes images/side.png\nimage = 2 no images/header.png\n"
                       "catalog = fr catalogs/fr.po\ncatalog = de catalogs/de.mo\n"
                       "default_language = fr\n"
                       "locale_files = locale\n"
                       "config_file = config/settings.php 666\nconfig_file = index.php\n"
                       "manual_permission = data 777\nmanual_permission = sub 755\n"
                       "plugin = tools plug/notes.txt\n");
    }
};

// Everything the driver takes from an installation executable at start-up.
struct LoadedPackage {
    package_trailer trailer;
    locale_files locales;
    package_config config;
    std::string inst;
    // The trailer is read first because its offsets locate the other sections, and locales are
    // extracted before config.load, which takes them. program_path is pointed at a driver inside
    // inst so files written beside the driver land in the test folder.
    explicit LoadedPackage(const std::string& installer, const std::string& driver_folder) : trailer(installer)
    {
        inst = driver_folder;
        MakeFolder(inst);
        program_path() = inst + "/driver";
        EXPECT_TRUE(trailer.read());
        EXPECT_TRUE(unpack_config_section(config.unpack_path, installer, trailer.config_offset, trailer.config_length));
        EXPECT_TRUE(locales.extract(installer, trailer.locale_offset, trailer.locale_length, inst + "/"));
        EXPECT_TRUE(config.load(locales));
    }
};

struct Entry {
    std::string name, data, perm;
    bool operator==(const Entry& o) const { return name == o.name && data == o.data && perm == o.perm; }
};
// Lets gtest print an Entry in failure messages by name, size and permission instead of dumping
// raw bytes that may hold NULs.
void PrintTo(const Entry& e, std::ostream* os)
{
    *os << e.name << " (" << e.data.size() << " bytes, " << e.perm << ")";
}

// Opens only the archive section given by the trailer's offset and length, then collects each
// entry's name, bytes and permission text. Entries without a stream, such as folders, keep empty
// data. Each entry's declared size must match the bytes read, and Failed is checked after the loop
// so an error that ends iteration early is still reported.
std::vector<Entry> ReadArchive(archive& a, const std::string& path, const package_trailer& t)
{
    std::vector<Entry> out;
    EXPECT_TRUE(a.OpenSection(path, t.archive_offset, t.archive_length));
    archive_entry e;
    while (a.Next(e)) {
        Entry x{e.name, "", e.perm_text};
        if (archive_stream* s = a.GetEntryStream()) {
            char buf[4096];
            size_t n;
            while ((n = s->read(buf, sizeof buf)) > 0)
                x.data.append(buf, n);
        }
        EXPECT_EQ(static_cast<size_t>(e.size), x.data.size()) << e.name;
        out.push_back(x);
    }
    EXPECT_FALSE(a.Failed()) << a.Error();
    a.Close();
    return out;
}
}  // namespace

// Saves and restores program_path around each test because LoadedPackage changes it.
class PackageBuilder : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { saved = program_path(); }
    void TearDown() override { program_path() = saved; }
    std::string saved;
};

TEST_P(PackageBuilder, FullPackageLoadsBackFieldByField)
{
    PackageSource src(GetParam());
    const std::string out = src.dir.Path() + "/installer.bin";
    CPackageDescription d;
    std::string error;
    ASSERT_TRUE(ReadPackageDescription(src.settings, d, error)) << error;
    ASSERT_TRUE(BuildPackage(d, out, "STUB", error)) << error;
    // The builder writes the given leading bytes first, so the file must start with them.
    EXPECT_EQ("STUB", ReadFileOrEmpty(out).substr(0, 4));

    LoadedPackage p(out, src.dir.Path() + "/inst");
    const package_config& c = p.config;
    EXPECT_EQ("Test Package", c.package_name);
    EXPECT_EQ("2.5.1", c.product_version);
    EXPECT_EQ("3.0", c.vantrel_version);
    EXPECT_EQ("index.php", c.launch_page);
    EXPECT_EQ("http://help.example/", c.help_url);
    EXPECT_EQ("testpkg", c.arch_pack_folder_name);
    EXPECT_EQ("license.txt", c.license_file.name);
    EXPECT_EQ("Licence text", c.license_file.content);
    EXPECT_EQ("readme.txt", c.readme_file.name);
    EXPECT_EQ("Readme text", c.readme_file.content);
    EXPECT_EQ("intro.txt", c.intro_file.name);
    EXPECT_EQ("Intro text", c.intro_file.content);
    EXPECT_TRUE(c.intro_is_external);
    EXPECT_EQ("helper.php", c.helper_script.name);
    EXPECT_EQ("<?php echo 'pong';", c.helper_script.content);
    EXPECT_EQ("encoded.php", c.encoded_test_script.name);
    EXPECT_EQ(std::string("enc\0oded", 8), c.encoded_test_script.content);
    EXPECT_EQ("config.php", c.config_script.name);
    EXPECT_EQ("untar.php", c.untar_helper.name);
    EXPECT_EQ("<?php // untar", c.untar_helper.content);
    EXPECT_EQ(77, c.package_id);
    // Only the three files count, not folders; total_bytes is their summed sizes, 16 + 25 + 13 =
    // 54.
    EXPECT_EQ(3, c.item_count);  // files only
    EXPECT_EQ(16 + 25 + 13, c.total_bytes);  // index.php, settings.php, data.bin
    EXPECT_TRUE(c.encoded_files);
    EXPECT_FALSE(c.all_binary);
    EXPECT_TRUE(c.upload_as_archive);
    EXPECT_TRUE(c.post_install_interactive);
    EXPECT_TRUE(c.enable_perms_warning);
    EXPECT_TRUE(c.use_server_perms);
    EXPECT_TRUE(c.run_script_after_save);
    EXPECT_TRUE(c.relay_loaders_via_client);
    EXPECT_TRUE(c.folder_name_changeable);
    EXPECT_TRUE(c.local_install_allowed);
    EXPECT_TRUE(c.hide_image_captions);
    EXPECT_TRUE(c.chmod_in_one_pass);
    EXPECT_EQ(kMailerUrl, c.mailer_url);
    EXPECT_EQ("maker@example.com", c.manufacturer_email);
    EXPECT_EQ("install/post.php", c.post_install_script);
    EXPECT_EQ("fr", c.default_language);
    EXPECT_EQ((std::vector<std::string>{"fr", "de"}), c.catalog_languages);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Pairs{{"data", "777"}, {"sub", "755"}}), c.manual_permissions);
    // The 666 from the settings does not stay in config_files: it moves to config_file_perms, and
    // each digest is the MD5 hex of that file's content, in listed order.
    EXPECT_EQ((Pairs{{"config/settings.php", ""}, {"index.php", ""}}), c.config_files);
    const std::string settings_php = "<?php return ['a' => 1];\n", index_php = "<?php echo 'hi';";
    EXPECT_EQ((std::vector<std::string>{Md5Hex(settings_php.data(), settings_php.size()),
                                        Md5Hex(index_php.data(), index_php.size())}),
              c.config_file_digests);
    EXPECT_EQ((std::vector<std::string>{"666", ""}), c.config_file_perms);
    package_config& mc = p.config;
    // get_image is called on a non-const reference; image 1 was marked yes and image 2 no in the
    // settings.
    EXPECT_TRUE(mc.get_image(1).flag);
    EXPECT_EQ("\x89PNG side", mc.get_image(1).bytes);
    EXPECT_FALSE(mc.get_image(2).flag);
    EXPECT_EQ("\x89PNG header", mc.get_image(2).bytes);

    // Written beside the driver: plug-in, catalogs (the .po compiled), locale files.
    EXPECT_EQ("plug-in notes", ReadFileOrEmpty(p.inst + "/Plugins/tools/notes.txt"));
    // WriteMo builds the bytes the compiled French catalog must equal.
    EXPECT_EQ(WriteMo({{" Setup", " - Installation"}}), ReadFileOrEmpty(p.inst + "/locale/fr/LC_MESSAGES/driver.mo"));
    EXPECT_EQ("raw mo bytes", ReadFileOrEmpty(p.inst + "/locale/de/LC_MESSAGES/driver.mo"));
    // Listed as de then fr, not in the catalog order fr, de given in the settings.
    EXPECT_EQ((std::vector<std::string>{"de", "fr"}), p.locales.languages);
    std::string text;
    // A region suffix such as _CA still finds the plain language folder.
    EXPECT_TRUE(p.locales.load_text("fr_CA", "license.txt", text));
    EXPECT_EQ("Licence FR", text);
    EXPECT_TRUE(p.locales.load_text("de_AT", "readme.txt", text));
    EXPECT_EQ("Readme DE", text);
    // No German licence: the default language's (French) copy.
    EXPECT_TRUE(p.locales.load_text("de", "license.txt", text));
    EXPECT_EQ("Licence FR", text);

    // The application archive below the package's top folder.
    std::vector<Entry> expected = {
        {"testpkg/", "", "755"},
        {"testpkg/config/", "", "755"},
        {"testpkg/config/settings.php", settings_php, "644"},
        {"testpkg/data/", "", "755"},
        {"testpkg/index.php", index_php, "640"},
        {"testpkg/sub/", "", "755"},
        {"testpkg/sub/deep/", "", "755"},
        {"testpkg/sub/deep/data.bin", std::string("\0\x01\x02zero\0bytes", 13), "644"},
    };
    // Zip entries here report no permission text, so the expected permissions are blanked before
    // comparing.
    if (GetParam() == "zip") {
        for (Entry& e : expected)
            e.perm = "";
        zip_archive a;
        EXPECT_EQ(expected, ReadArchive(a, out, p.trailer));
    } else {
        tgz_archive a;
        EXPECT_EQ(expected, ReadArchive(a, out, p.trailer));
    }
}

// Test names must be identifiers, so the dotted tar.gz parameter is shown as tar_gz.
INSTANTIATE_TEST_SUITE_P(Formats, PackageBuilder, testing::Values("tar.gz", "zip"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "zip" ? "zip" : "tar_gz";
                         });

TEST(PackageBuilderTool, BuildsFromTheCommandLineAndReportsFaults)
{
    PackageSource src("tar.gz");
    const std::string tool = BuildPath("tools/make_package");
    ProcessResult ok = RunProcess({tool, src.settings, src.dir.Path() + "/out.bin"}, 60);
    EXPECT_EQ(0, ok.exit_code) << ok.output;
    EXPECT_TRUE(file_exists(src.dir.Path() + "/out.bin"));

    WriteFileOrDie(src.dir.Path() + "/bad.txt", "application = nowhere\n");
    ProcessResult bad = RunProcess({tool, src.dir.Path() + "/bad.txt", src.dir.Path() + "/bad.bin"}, 60);
    // A fault exits with 1, prints a message naming the cause and leaves no output file behind.
    EXPECT_EQ(1, bad.exit_code);
    EXPECT_NE(std::string::npos, bad.output.find("nowhere")) << bad.output;
    EXPECT_FALSE(file_exists(src.dir.Path() + "/bad.bin"));

    // Names the driver would skip or refuse are refused when building.
    const std::string good = ReadFileOrEmpty(src.settings);
    struct Bad { std::string line, message; } bads[] = {
        {"plugin = .. plug/notes.txt\n", "unsafe plug-in folder"},
        {"catalog = ../fr catalogs/de.mo\n", "unsafe catalog language"},
    };
    for (const Bad& b : bads) {
        // Each case rewrites the settings from the good copy so only one fault is present at a
        // time.
        WriteFileOrDie(src.settings, good + b.line);
        ProcessResult r = RunProcess({tool, src.settings, src.dir.Path() + "/b.bin"}, 60);
        EXPECT_EQ(1, r.exit_code) << b.line;
        EXPECT_NE(std::string::npos, r.output.find(b.message)) << r.output;
    }
    WriteFileOrDie(src.settings, good);
    // A backslash in an application file name is refused at build time; the file is removed
    // afterwards so later builds do not fail on it.
    WriteFileOrDie(src.dir.Path() + "/src/app/bad\\name.php", "x");
    ProcessResult r = RunProcess({tool, src.settings, src.dir.Path() + "/b.bin"}, 60);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.output.find("the driver would refuse the entry")) << r.output;
    std::remove((src.dir.Path() + "/src/app/bad\\name.php").c_str());

    // A configuration file that the application does not hold is refused.
    std::string settings = ReadFileOrEmpty(src.settings) + "config_file = missing.php\n";
    WriteFileOrDie(src.settings, settings);
    ProcessResult missing = RunProcess({tool, src.settings, src.dir.Path() + "/m.bin"}, 60);
    EXPECT_EQ(1, missing.exit_code);
    EXPECT_NE(std::string::npos, missing.output.find("missing.php")) << missing.output;
}

TEST(PackageBuilderTool, SamplePackageLoads)
{
    TempDir dir;
    const std::string out = dir.Path() + "/sample-installer.bin";
    ProcessResult r = RunProcess({BuildPath("tools/make_package"), SourcePath("res/sample-package/package.txt"), out}, 60);
    ASSERT_EQ(0, r.exit_code) << r.output;
    // This test has no fixture, so it saves program_path itself and restores it after the
    // LoadedPackage block ends.
    const std::string saved = program_path();
    {
        LoadedPackage p(out, dir.Path() + "/inst");
        EXPECT_EQ("Sample Notes", p.config.package_name);
        EXPECT_EQ("sample-notes", p.config.arch_pack_folder_name);
        EXPECT_EQ("qvt-helper.php", p.config.helper_script.name);
        EXPECT_EQ("qvt-config.php", p.config.config_script.name);
        EXPECT_EQ(1u, p.config.config_files.size());
        EXPECT_EQ(std::vector<std::string>{"fr"}, p.config.catalog_languages);
        std::string text;
        EXPECT_TRUE(p.locales.load_text("fr_FR", p.config.license_file.name, text));
        EXPECT_NE(std::string::npos, text.find("Licence de Sample Notes"));
        // No English copy: the wizard shows the packaged (English) text.
        EXPECT_EQ("en", p.config.default_language);
        // No English copy exists and English is the default language, so load_text finds nothing
        // and the text packed into the configuration is what remains.
        EXPECT_FALSE(p.locales.load_text("en_US", p.config.license_file.name, text));
        EXPECT_NE(std::string::npos, p.config.license_file.content.find("Sample Notes licence"));
    }
    program_path() = saved;
}
