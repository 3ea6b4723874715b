// Server replies shown in messages lose the line end they came with, and nothing else.
#include <gtest/gtest.h>

#include "transfer/server_text.h"

namespace {

TEST(ServerReplyText, OnlyTheLineEndAtTheEndGoes)
{
    struct Case {
        const char* reply;
        const char* shown;
    } cases[] = {
        {"452 Insufficient storage space in system.\r\n", "452 Insufficient storage space in system."},
        {"550 Denied.\n", "550 Denied."},
        {"550 Denied.\r", "550 Denied."},
        {"550 Denied.\r\n\r\n\n", "550 Denied."},
        {"550-First line.\r\n550 Second line.\r\n", "550-First line.\r\n550 Second line."},
        {"553 Kept blanks.  \r\n", "553 Kept blanks.  "},
        {"\r\n", ""},
        {"", ""},
        {"421 No line end", "421 No line end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerReplyText(wxString::FromUTF8(c.reply)), wxString::FromUTF8(c.shown)) << c.reply;
}

}  // namespace
