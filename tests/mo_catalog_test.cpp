/*
 * Checks WriteMo, which turns a MessageMap into a binary catalog, and ParsePo, which fills one
 * from PO source text. A small reader here follows the written header and offset tables back into
 * a map. The round trip, the header words and the sort order are therefore checked from the bytes
 * themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/lib/mo_catalog.h"

namespace {
// Reads four bytes at pos, least significant first: the bytes de 12 04 95 give 0x950412de.
uint32_t U32(const std::string& s, size_t pos)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[pos + i]);
    return v;
}

// Reads the strings of a .mo file back the way a catalog reader does.
MessageMap ReadMo(const std::string& mo)
{
    MessageMap out;
    // The string count is at offset 8, then come the offsets of the original and translation
    // tables. Each table entry is 8 bytes: a length followed by an offset.
    uint32_t n = U32(mo, 8), orig = U32(mo, 12), trans = U32(mo, 16);
    for (uint32_t i = 0; i < n; ++i) {
        std::string id = mo.substr(U32(mo, orig + 8 * i + 4), U32(mo, orig + 8 * i));
        std::string text = mo.substr(U32(mo, trans + 8 * i + 4), U32(mo, trans + 8 * i));
        out[id] = text;
    }
    return out;
}
}  // namespace

TEST(MoCatalog, WritesSortedStringsReadableBack)
{
    MessageMap messages = {{"", "Content-Type: text/plain; charset=UTF-8\n"}, {"Retry?", "R\xC3\xA9" "essayer ?"},
                            {" Setup", " - Installation"}};
    std::string mo = WriteMo(messages);
    EXPECT_EQ(0x950412deu, U32(mo, 0));
    EXPECT_EQ(0u, U32(mo, 4));
    EXPECT_EQ(3u, U32(mo, 8));
    EXPECT_EQ(messages, ReadMo(mo));
    // Originals are sorted (the catalog reader searches them by bisection) and zero-terminated.
    uint32_t orig = U32(mo, 12);
    EXPECT_EQ("", mo.substr(U32(mo, orig + 4), U32(mo, orig)));
    // Byte order sorts the empty header id first, and " Setup", which starts with a space, before
    // "Retry?". It is therefore the second entry, at orig+8, and its six bytes are followed by a
    // zero.
    EXPECT_EQ(" Setup", mo.substr(U32(mo, orig + 12), U32(mo, orig + 8)));
    EXPECT_EQ('\0', mo[U32(mo, orig + 12) + 6]);
    EXPECT_EQ(MessageMap(), ReadMo(WriteMo({})));
}

TEST(MoCatalog, ParsesPoSources)
{
    struct Case { const char* po; bool ok; MessageMap expected; } cases[] = {
        {"msgid \"a\"\nmsgstr \"b\"\n", true, {{"a", "b"}}},
        {"# comment\n\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n", true,
         {{"", "Content-Type: text/plain; charset=UTF-8\n"}}},
        {"msgid \"long \"\n\"id\"\nmsgstr \"x\\ty\\\"z\\\\\"\r\n", true, {{"long id", "x\ty\"z\\"}}},
        {"msgid \"untranslated\"\nmsgstr \"\"\n", true, {}},
        {"msgid \"a\"\nmsgstr \"b\"\nmsgid \"c\"\nmsgstr \"d\"\n", true, {{"a", "b"}, {"c", "d"}}},
        {"msgid \"a\nmsgstr \"b\"\n", false, {}},
        {"msgid \"a\" junk\nmsgstr \"b\"\n", false, {}},
        {"msgid \"a\\q\"\nmsgstr \"b\"\n", false, {}},
        {"msgstr \"b\"\n", false, {}},
        {"msgid_plural \"x\"\n", false, {}},
    };
    for (const Case& c : cases) {
        MessageMap messages;
        std::string error;
        EXPECT_EQ(c.ok, ParsePo(c.po, messages, error)) << c.po;
        if (c.ok)
            EXPECT_EQ(c.expected, messages) << c.po;
        else
            EXPECT_FALSE(error.empty());
    }
}
