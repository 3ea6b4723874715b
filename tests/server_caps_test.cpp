// The server capability record: its reset values and its bounded text fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/server_caps.h"

namespace {

// Fills the record with garbage first, so the test shows that ResetServerCaps sets every field
// itself, not only the ones a new record happens to have zeroed.
TEST(ServerCaps, ResetClearsEverythingButThePermissionTexts)
{
    CServerCaps caps;
    // Every byte gets the same nonzero pattern, so any flag, text or number that ResetServerCaps
    // leaves alone reads as true, non-empty or nonzero and fails a check below.
    std::memset(&caps, 0x5A, sizeof caps);
    ResetServerCaps(caps);
    // The flags are gathered into one array so a single loop checks them all; a flag added to the
    // record is only checked once it is listed here too.
    const bool flags[] = {caps.mkdir_ok,      caps.upload_ok,      caps.rmdir_ok,    caps.delete_ok,
                          caps.overwrite_ok,  caps.chmod_quote_path, caps.chmod_tested, caps.thread_safe,
                          caps.cgi,           caps.debug,          caps.safe_mode,   caps.loader_present,
                          caps.loaders_loaded, caps.test_gzip,     caps.test_unzip,  caps.test_dl,
                          caps.extension_dir_exists, caps.test_url_open, caps.can_write, caps.can_append,
                          caps.chmod_works,   caps.bad_ext_dbg,    caps.bad_ext_ixed, caps.rename_ok};
    for (bool flag : flags)
        EXPECT_FALSE(flag);
    EXPECT_STREQ(caps.file_perms, "644");
    EXPECT_STREQ(caps.folder_perms, "755");
    EXPECT_STREQ(caps.server_software, "");
    EXPECT_STREQ(caps.os_name, "");
    EXPECT_STREQ(caps.machine, "");
    EXPECT_STREQ(caps.uname, "");
    EXPECT_STREQ(caps.php_version, "");
    EXPECT_STREQ(caps.extensions_dir, "");
    // The five version numbers are checked together as one sum, which is zero after the reset.
    EXPECT_EQ(caps.loader_major + caps.loader_minor + caps.php_major + caps.php_minor + caps.php_patch, 0);
}

// SetCapsText keeps at most the field's size less one byte, always ends the field with a
// terminator and never cuts a UTF-8 character in two.
TEST(ServerCaps, TextsKeepAtMostTheirSizeLessOne)
{
    struct Case {
        std::string text;
        std::string kept;
    };
    // os_name holds 10 bytes: nine characters and the terminator.
    const Case cases[] = {
        {"", ""},
        {"Linux", "Linux"},
        {"123456789", "123456789"},
        {"1234567890", "123456789"},
        {std::string(5000, 'x'), "xxxxxxxxx"},
        {"12345678\xC3\xA9", "12345678"},  // a two-byte character is not cut in two
        {"1234567\xC3\xA9", "1234567\xC3\xA9"},
    };
    for (const Case& c : cases) {
        CServerCaps caps;
        ResetServerCaps(caps);
        // machine is filled with 'M' and has no terminator, so a write past the end of os_name
        // into the field the test takes as its neighbour would show in machine[0].
        std::memset(caps.machine, 'M', sizeof caps.machine);
        SetCapsText(caps.os_name, c.text);
        EXPECT_EQ(std::string(caps.os_name), c.kept) << c.text;
        // The last byte is the terminator for every case, including the 5000-byte text, which
        // keeps only its first nine characters.
        EXPECT_EQ(caps.os_name[sizeof caps.os_name - 1], '\0');
        EXPECT_EQ(caps.machine[0], 'M');  // the neighbour is untouched
    }
}

// Covers the wxString overload, other fields' sizes, and copying the record by plain assignment.
TEST(ServerCaps, WideTextsAndCopies)
{
    CServerCaps caps;
    ResetServerCaps(caps);
    SetCapsText(caps.server_software, wxString("Apache"));
    // file_perms keeps three characters, so "6440" loses its last digit.
    SetCapsText(caps.file_perms, "6440");
    EXPECT_STREQ(caps.file_perms, "644");
    SetCapsText(caps.uname, std::string(2000, 'u'));
    // uname keeps 1023 characters of the 2000, its 1024th byte being the terminator.
    EXPECT_EQ(std::strlen(caps.uname), 1023u);

    // The copy is a separate record: setting upload_ok on it leaves caps unchanged, while its
    // texts keep the values copied.
    CServerCaps copy = caps;
    copy.upload_ok = true;
    EXPECT_EQ(CapsText(copy.server_software), "Apache");
    EXPECT_FALSE(caps.upload_ok);
}

} // namespace
