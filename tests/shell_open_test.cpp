// The shared opener hands another program no login: an address goes without the user and password
// written into it (the program's command line is there for every local user to read, and a
// browser keeps what it opened in its history); paths and addresses without one pass unchanged.
#include <gtest/gtest.h>

#include "engine/shell_open.h"
#include "tests/support/recording_opener.h"

namespace {

TEST(ShellOpener, AddressesGoWithoutTheirLogin)
{
    const struct {
        const char* asked;
        const char* opened;
    } cases[] = {
        {"http://user:pass@example.com/shop/quorbix/quorbix-loader-helper.php",
         "http://example.com/shop/quorbix/quorbix-loader-helper.php"},
        {"http://us%40er:p%3Ass@127.0.0.1:8080/notes/index.php?locale=fr",
         "http://127.0.0.1:8080/notes/index.php?locale=fr"},
        {"http://user@example.com/", "http://example.com/"},
        {"ftp://user:pass@ftp.example.com:21/www/", "ftp://ftp.example.com:21/www/"},
        {"http://example.com/", "http://example.com/"},
        {"/tmp/Installer-Readme-1.txt", "/tmp/Installer-Readme-1.txt"},
        {"mailto:sales@example.invalid", "mailto:sales@example.invalid"},
    };
    for (const auto& c : cases) {
        RecordingOpener opener;
        EXPECT_TRUE(opener.Open(c.asked));
        ASSERT_EQ(opener.opened.size(), 1u);
        EXPECT_EQ(opener.opened[0], c.opened) << c.asked;
    }
}

}  // namespace
