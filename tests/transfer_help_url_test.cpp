// The help page address for each wizard page and the configuration tool.
#include <gtest/gtest.h>

#include "engine/error_report.h"
#include "engine/vendor_hosts.h"

namespace {

CHelpContext Package()
{
    CHelpContext c;
    c.help_url = "http://help.example.invalid/pkg/help.php";
    c.vantrel_version = "4.2.1";
    return c;
}

// Pages are numbered from 1, so page n reads names[n - 1]. For example, page 5 expects "loc" and
// "...help.php?page=loc&version=4.2.1&type=local". Page 7 is only checked for its name here,
// because its address also carries FTP keys.
TEST(HelpUrl, PageNames)
{
    const char* names[] = {"intro", "license", "introfile", "localremote", "loc", "ftp",
                           "http", "review", "actions", "done", "configure"};
    for (int page = 1; page <= 11; ++page) {
        EXPECT_EQ(HelpPageName(page), names[page - 1]);
        if (page == 7)
            continue; // carries the FTP keys as well; see below
        EXPECT_EQ(GetHelpURL(page, Package()),
                  wxString("http://help.example.invalid/pkg/help.php?page=") + names[page - 1] +
                      "&version=4.2.1&type=local");
    }
}

// Any number outside 1 to 11, whether zero, negative or too large, gives the base address with no
// query at all.
TEST(HelpUrl, OtherNumbersGiveTheBareBase)
{
    for (int page : {0, 12, -1, 1000})
        EXPECT_EQ(GetHelpURL(page, Package()), "http://help.example.invalid/pkg/help.php") << page;
}

// With an empty package address, the base is built from the third host of the vendor hosts plus
// "/qvt/index.php". Page 12 still gives that base with no query.
TEST(HelpUrl, DefaultPageOnTheHelpHost)
{
    // The vendor hosts are global state that other tests read, so they are saved here and put back
    // at the end. A failing EXPECT does not leave the test, so the restore still runs.
    CVendorHosts saved = GetVendorHosts();
    SetVendorHosts(CVendorHosts{"a.invalid", "b.invalid", "help-host.invalid"});
    CHelpContext c = Package();
    c.help_url.clear();
    EXPECT_EQ(GetHelpURL(1, c), "http://help-host.invalid/qvt/index.php?page=intro&version=4.2.1&type=local");
    EXPECT_EQ(GetHelpURL(12, c), "http://help-host.invalid/qvt/index.php");
    SetVendorHosts(saved);
}

// A query already in the package address is kept as it is, and the page query is appended after it
// starting with "?".
TEST(HelpUrl, PackageAddressWithAQueryStillGetsPage)
{
    CHelpContext c = Package();
    c.help_url = "http://x.invalid/h.php?lang=de";
    EXPECT_EQ(GetHelpURL(5, c), "http://x.invalid/h.php?lang=de?page=loc&version=4.2.1&type=local");
}

// Only the text before the first blank goes into the version key: "4.2.1 (build 77) beta" becomes
// "4.2.1".
TEST(HelpUrl, VersionUpToTheFirstBlank)
{
    CHelpContext c = Package();
    c.vantrel_version = "4.2.1 (build 77) beta";
    EXPECT_EQ(GetHelpURL(1, c), "http://help.example.invalid/pkg/help.php?page=intro&version=4.2.1&type=local");
}

// The optional keys follow in a fixed order: type, locale, introfile, license. type becomes
// "remote" once remote is set. Both file keys carry 0 here; the file names themselves do not
// appear in the address.
TEST(HelpUrl, OptionalKeysInOrder)
{
    CHelpContext c = Package();
    c.remote = true;
    c.locale_name = "de_DE";
    c.intro_file = "intro.txt";
    c.license_file = "license.txt";
    EXPECT_EQ(GetHelpURL(2, c), "http://help.example.invalid/pkg/help.php?page=license&version=4.2.1&type=remote"
                                "&locale=de_DE&introfile=0&license=0");
}

// Only page 7 ("http") gets the FTP keys. Their values are percent-encoded even for '.' and '/',
// so "/public html/shop" becomes "%2Fpublic%20html%2Fshop". The loop confirms that no other page
// mentions either key.
TEST(HelpUrl, FtpKeysOnlyForTheWebServerPage)
{
    CHelpContext c = Package();
    c.remote = true;
    c.ftp_host = "ftp.example.invalid";
    c.ftp_dir = "/public html/shop";
    EXPECT_EQ(GetHelpURL(7, c), "http://help.example.invalid/pkg/help.php?page=http&version=4.2.1&type=remote"
                                "&ftp_host=ftp%2Eexample%2Einvalid&ftp_dir=%2Fpublic%20html%2Fshop");
    for (int page = 1; page <= 11; ++page) {
        if (page != 7) {
            EXPECT_EQ(GetHelpURL(page, c).Find("ftp_host"), wxNOT_FOUND) << page;
            EXPECT_EQ(GetHelpURL(page, c).Find("ftp_dir"), wxNOT_FOUND) << page;
        }
    }
}

// Empty FTP fields still produce both keys on page 7, with empty values.
TEST(HelpUrl, EmptyFtpFieldsStillGiveTheKeys)
{
    CHelpContext c = Package();
    EXPECT_EQ(GetHelpURL(7, c), "http://help.example.invalid/pkg/help.php?page=http&version=4.2.1&type=local"
                                "&ftp_host=&ftp_dir=");
}

} // namespace
