/*
 * Tests ParsePackageDescription, which reads key = value lines into a CPackageDescription and
 * reports problems through an error string. One test feeds a description that uses every kind of
 * key and checks the parsed fields; the other feeds single faulty lines and expects each to fail
 * with a message.
 */
#include <gtest/gtest.h>

#include "tools/lib/package_description.h"

TEST(PackageDescription, ReadsEveryKindOfKey)
{
    // Comment lines and lines of only spaces are skipped; repeated keys such as catalog and
    // config_file add entries in order.
    const char* text =
        "# comment\n"
        "name = Sample Notes\n"
        "product_version = 1.0.0\n"
        "package_id = 42\n"
        "application = app\n"
        "archive = zip\n"
        "license = license.txt\n"
        "upload_as_archive = yes\n"
        "local_install_allowed = no\n"
        "image = 2 yes images/header.png\n"
        "catalog = fr catalogs/fr.po\n"
        "catalog = de catalogs/de.mo\n"
        "config_file = config/settings.php 666\n"
        "config_file = config/other.php\n"
        "manual_permission = data 777\n"
        "plugin = tools lib/tool.so\n"
        "  \n";
    CPackageDescription d;
    std::string error;
    ASSERT_TRUE(ParsePackageDescription(text, "/src", d, error)) << error;
    EXPECT_EQ("Sample Notes", d.name);
    EXPECT_EQ("1.0.0", d.product_version);
    EXPECT_EQ(42, d.package_id);
    EXPECT_EQ("zip", d.archive);
    // Resolve joins a relative name to the base folder given to the parser, "/src", and leaves an
    // absolute path unchanged.
    EXPECT_EQ("/src/license.txt", d.Resolve(d.license));
    EXPECT_EQ("/abs", d.Resolve("/abs"));
    // flags holds only the yes/no keys that appear; all_binary was not given, so it has no entry.
    EXPECT_TRUE(d.flags.at("upload_as_archive"));
    EXPECT_FALSE(d.flags.at("local_install_allowed"));
    EXPECT_EQ(0u, d.flags.count("all_binary"));
    ASSERT_EQ(1u, d.images.size());
    // Image lines read as id, flag and file, and the file stays relative as written.
    EXPECT_EQ(2, d.images[0].id);
    EXPECT_TRUE(d.images[0].flag);
    EXPECT_EQ("images/header.png", d.images[0].file);
    ASSERT_EQ(2u, d.catalogs.size());
    EXPECT_EQ("de", d.catalogs[1].first);
    ASSERT_EQ(2u, d.config_files.size());
    // A config file's permissions are optional and empty when left out.
    EXPECT_EQ("666", d.config_files[0].perms);
    EXPECT_EQ("", d.config_files[1].perms);
    ASSERT_EQ(1u, d.manual_permissions.size());
    EXPECT_EQ("777", d.manual_permissions[0].second);
    ASSERT_EQ(1u, d.plugin_files.size());
    EXPECT_EQ("tools", d.plugin_files[0].first);
}

TEST(PackageDescription, RefusesFaultyLines)
{
    // Each case is one faulty line: no "=", an unknown key, a malformed or empty number, a flag
    // other than yes or no, a refused image id, missing fields, an unknown archive type and an
    // empty value.
    const char* cases[] = {
        "nonsense\n",         "unknown_key = 1\n",   "package_id = 4x\n", "package_id = \n",
        "all_binary = maybe\n", "image = 3 yes a.png\n", "image = 1 yes\n", "catalog = fr\n",
        "archive = rar\n",    "config_file = \n",
    };
    for (const char* text : cases) {
        CPackageDescription d;
        std::string error;
        EXPECT_FALSE(ParsePackageDescription(text, "", d, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}
