#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <type_traits>

#include "package/files.h"
#include "package/item_store.h"
#include "tests/support/test_util.h"
#include "tools/lib/installer_writer.h"

namespace {

// Hand-written store bytes, little-endian.
struct Bytes {
    std::string s;
    Bytes& u8(uint32_t v)
    {
        s.push_back(char(v & 0xff));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(const std::string& t)
    {
        s += t;
        return *this;
    }
    Bytes& text(const std::string& t) { return u32(uint32_t(t.size())).raw(t); }
    // An item's id and flags, with the child count when given.
    Bytes& head(uint32_t id, uint32_t flags) { return u32(id).u8(flags); }
    Bytes& head(uint32_t id, uint32_t flags, uint32_t children) { return u32(id).u8(flags | 0x80).u16(children); }
    Bytes& blob(uint32_t offset, uint32_t stored, uint32_t size) { return u32(offset).u32(stored).u32(size); }
};

// [blob data][0, count, items][index offset]
std::string store_file(const std::string& data, uint32_t count, const Bytes& items)
{
    return Bytes().raw(data).u8(0).u32(count).raw(items.s).u32(uint32_t(data.size())).s;
}

std::string catch_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "(nothing thrown)";
}

// Depth of the deepest chain below an item (1 for an item without children).
int depth_of(const item& it)
{
    int deepest = 0;
    for (const item& c : it.children())
        deepest = std::max(deepest, depth_of(c));
    return deepest + 1;
}

void expect_same(const item& want, const item& got, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(want.id, got.id);
    EXPECT_EQ(want.value.type, got.value.type);
    EXPECT_EQ(as_int(want.value), as_int(got.value));
    EXPECT_EQ(want.value.text, got.value.text);
    EXPECT_EQ(want.value.blob.offset, got.value.blob.offset);
    EXPECT_EQ(want.value.blob.stored_size, got.value.blob.stored_size);
    EXPECT_EQ(want.value.blob.size, got.value.blob.size);
    EXPECT_EQ(want.value.blob.encoding, got.value.blob.encoding);
    EXPECT_EQ(want.has_child_list(), got.has_child_list());
    ASSERT_EQ(want.child_count(), got.child_count());
    for (size_t i = 0; i < want.child_count(); ++i) {
        expect_same(want.children()[i], got.children()[i], where + "/" + std::to_string(i));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

void read_every_blob(const item_store& store, const item& it)
{
    if (it.value.type == item_value::blob_type) {
        auto bytes = store.read_blob(it.value.blob);
        if (bytes) {
            EXPECT_EQ(it.value.blob.size, bytes->size());
        }
    }
    for (const item& c : it.children())
        read_every_blob(store, c);
}

struct EdgeCase {
    const char* name;
    std::string file;
    std::function<void(const item_store&)> check;
};

std::string nested_chain(int levels, uint32_t id)
{
    Bytes b;
    for (int i = 1; i < levels; ++i)
        b.head(id, 0, 1);
    b.head(id, 0);
    return b.s;
}

std::vector<EdgeCase> edge_cases()
{
    std::vector<EdgeCase> cases;
    const std::string hello_z = zlib_compress("hello world");

    cases.push_back({"count of 0 gives the shared empties", store_file("", 0, Bytes()), [](const item_store& s) {
                         EXPECT_TRUE(s.items().empty());
                         EXPECT_EQ(&empty_item(), &s.get_item(1));
                         EXPECT_EQ(&empty_value(), &s.get_value(1));
                         EXPECT_EQ("get_item:: not found", catch_text([&] { s.get_item(1, true); }));
                         EXPECT_EQ("get_value:: not found", catch_text([&] { s.get_value(1, true); }));
                     }});
    cases.push_back({"negative count gives no items", store_file("", 0xFFFFFFFF, Bytes().head(1, 0)),
                     [](const item_store& s) { EXPECT_TRUE(s.items().empty()); }});
    cases.push_back({"duplicate ids: the first wins",
                     store_file("", 2, Bytes().head(7, 3).u32(1).head(7, 3).u32(2)), [](const item_store& s) {
                         ASSERT_EQ(2u, s.items().size());
                         EXPECT_EQ(1, as_int(s.get_value(7)));
                         EXPECT_EQ(&s.items()[0], &s.get_item(7));
                     }});
    cases.push_back({"child count 0 gives no child list",
                     store_file("", 2, Bytes().head(9, 0, 0).head(10, 0, 1).head(0, 0)), [](const item_store& s) {
                         const item& none = s.get_item(9);
                         EXPECT_FALSE(none.has_child_list());
                         EXPECT_EQ(&empty_item(), &none.get_item(1, true));
                         EXPECT_EQ(&empty_value(), &none.get_value(1, true));
                         const item& one = s.get_item(10);
                         ASSERT_TRUE(one.has_child_list());
                         EXPECT_EQ(1u, one.child_count());
                         EXPECT_EQ("get_item:: not found", catch_text([&] { one.get_item(1, true); }));
                         EXPECT_EQ("get_value:: not found", catch_text([&] { one.get_value(1, true); }));
                         EXPECT_EQ(&empty_item(), &one.get_item(1));
                     }});
    {
        Bytes b;
        b.head(11, 0, 40000);
        for (uint32_t i = 0; i < 40000; ++i)
            b.head(i, 3).u32(i * 2);
        cases.push_back({"40000 children", store_file("", 1, b), [](const item_store& s) {
                             const item& list = s.get_item(11);
                             EXPECT_EQ(40000u, list.child_count());
                             EXPECT_EQ(79998, as_int(list.get_value(39999)));
                         }});
    }
    cases.push_back({"blob of size 0 and stored blob of size 5",
                     store_file("hello", 2, Bytes().head(1, 5).blob(0, 5, 5).head(2, 5).blob(0, 0, 0)),
                     [](const item_store& s) {
                         auto five = s.read_blob(as_blob(s.get_value(1)));
                         ASSERT_TRUE(five);
                         EXPECT_EQ("hello", *five);
                         EXPECT_EQ('\0', five->c_str()[5]);
                         EXPECT_FALSE(s.read_blob(as_blob(s.get_value(2))));
                     }});
    cases.push_back({"text of length 0", store_file("", 1, Bytes().head(3, 4).text("")), [](const item_store& s) {
                         EXPECT_EQ(item_value::text_type, s.get_value(3).type);
                         EXPECT_EQ("", as_text(s.get_value(3)));
                     }});
    cases.push_back({"integers are sign-extended",
                     store_file("", 3, Bytes().head(1, 1).u8(0xFF).head(2, 2).u16(0x8000).head(3, 3).u32(0xFFFFFFFF)),
                     [](const item_store& s) {
                         EXPECT_EQ(-1, as_int(s.get_value(1)));
                         EXPECT_EQ(-32768, as_int(s.get_value(2)));
                         EXPECT_EQ(-1, as_int(s.get_value(3)));
                         EXPECT_EQ("", as_text(s.get_value(1)));
                         EXPECT_EQ(-1, as_blob(s.get_value(1)).signed_size());
                     }});
    cases.push_back({"types above 5 carry no payload but keep their children",
                     store_file("", 3, Bytes().head(1, 6).head(2, 31, 1).head(0, 4).text("x").head(3, 1).u8(5)),
                     [](const item_store& s) {
                         ASSERT_EQ(3u, s.items().size());
                         EXPECT_EQ(item_value::none, s.get_value(1).type);
                         EXPECT_EQ(item_value::none, s.get_value(2).type);
                         EXPECT_EQ("x", as_text(s.get_item(2).get_value(0)));
                         EXPECT_EQ(5, as_int(s.get_value(3)));
                     }});

    // Cut and hostile files.
    cases.push_back({"file shorter than 4 bytes", "\x01\x02", [](const item_store& s) { EXPECT_TRUE(s.items().empty()); }});
    cases.push_back({"index offset past the end", Bytes().u8(0).u32(1).head(1, 0).u32(100).s,
                     [](const item_store& s) { EXPECT_TRUE(s.items().empty()); }});
    cases.push_back({"index offset at the trailer", Bytes().raw("abcd").u32(4).s,
                     [](const item_store& s) { EXPECT_TRUE(s.items().empty()); }});
    cases.push_back({"item count larger than the data keeps the items read",
                     store_file("", 3, Bytes().head(1, 3).u32(42)), [](const item_store& s) {
                         ASSERT_EQ(1u, s.items().size());
                         EXPECT_EQ(42, as_int(s.get_value(1)));
                     }});
    cases.push_back({"text length larger than the data",
                     store_file("", 2, Bytes().head(1, 4).text("ok").head(2, 4).u32(0xFFFFFFF0).raw("short")),
                     [](const item_store& s) {
                         ASSERT_EQ(1u, s.items().size());
                         EXPECT_EQ("ok", as_text(s.get_value(1)));
                     }});
    cases.push_back({"child count larger than the data drops the unfinished item",
                     store_file("", 2, Bytes().head(1, 0).head(2, 0, 65535).head(0, 0).head(1, 0)),
                     [](const item_store& s) {
                         ASSERT_EQ(1u, s.items().size());
                         EXPECT_EQ(1, s.items()[0].id);
                     }});
    cases.push_back({"nesting deeper than the cap stops the reading",
                     store_file("", 3,
                                Bytes()
                                    .raw(nested_chain(kMaxItemDepth, 1))
                                    .raw(nested_chain(kMaxItemDepth + 1, 2))
                                    .raw(nested_chain(1, 3))),
                     [](const item_store& s) {
                         ASSERT_EQ(1u, s.items().size());
                         EXPECT_EQ(kMaxItemDepth, depth_of(s.get_item(1)));
                     }});
    {
        // Blob data "hello" then the zlib stream of "hello world".
        const std::string data = "hello" + hello_z;
        const uint32_t z = 5, zn = uint32_t(hello_z.size());
        std::string corrupt = hello_z;
        corrupt[zn / 2] ^= 0x55;
        Bytes b;
        b.head(1, 5).blob(0, 5, 5);                       // whole stored blob
        b.head(2, 5).blob(1, 5, 5);                       // any 5 bytes inside the file
        b.head(3, 5).blob(100000, 1, 1);                  // offset past the end
        b.head(4, 5).blob(0xFFFFFFF0u, 0x20, 0x10);       // offset + stored size wraps 32 bits
        b.head(5, 5).blob(0, 5, 0xFFFFFFFFu);             // size -1
        b.head(6, 5).blob(0, 3, 5);                       // fewer stored bytes than the size
        b.head(7, 0x45).blob(0, 5, 5);                    // encoding 2
        b.head(8, 0x65).blob(0, 5, 5);                    // encoding 3
        b.head(9, 0x25).blob(z, zn, 11);                  // whole zlib blob
        b.head(10, 0x25).blob(z, zn, 10);                 // inflates to more than its size
        b.head(11, 0x25).blob(z, zn, 12);                 // inflates to less than its size
        b.head(12, 0x25).blob(z, zn - 3, 11);             // cut stream
        b.head(13, 0x25).blob(z, zn, 0x7FFFFFFF);         // size above the cap
        b.head(14, 0x25).blob(0, 5, 5);                   // not a zlib stream
        b.head(15, 5).blob(0, 0xFFFFFFFFu, 5);            // stored size -1
        const std::string file = store_file(data, 15, b);
        cases.push_back({"blob references are bounded by the file and their size", file, [](const item_store& s) {
                             EXPECT_EQ("hello", s.read_blob(as_blob(s.get_value(1))).value_or("?"));
                             EXPECT_EQ("ello\x78", s.read_blob(as_blob(s.get_value(2))).value_or("?"));
                             for (int id : {3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}) {
                                 SCOPED_TRACE(id);
                                 EXPECT_FALSE(s.read_blob(as_blob(s.get_value(id))));
                             }
                             auto text = s.read_blob(as_blob(s.get_value(9)));
                             ASSERT_TRUE(text);
                             EXPECT_EQ("hello world", *text);
                             EXPECT_STREQ("hello world", text->c_str());
                         }});
        Bytes bad;
        bad.head(1, 0x25).blob(z, zn, 11);
        cases.push_back({"zlib blob with a data error reads as none",
                         store_file("hello" + corrupt, 1, bad), [](const item_store& s) {
                             EXPECT_FALSE(s.read_blob(as_blob(s.get_value(1))));
                         }});
    }
    return cases;
}

// A small store with every type, written by the store itself.
std::string small_store(const TempDir& dir)
{
    const std::string path = dir.file("small");
    {
        item_store s(nullptr, item_store::create_mode);
        EXPECT_TRUE(s.create(path));
        blob_ref stored, packed;
        EXPECT_TRUE(s.write_blob("stored", blob_ref::stored, stored));
        EXPECT_TRUE(s.write_blob(std::string(300, 'z'), blob_ref::zlib, packed));
        item image(1);
        image.add_child(item(1, item_value::of_blob(packed)));
        image.add_child(item(2, item_value::of_int8(1)));
        s.find_item(1280)->add_child(image);
        s.add_item(item(1000, item_value::of_text("name")));
        item list(1067, item_value::of_int16(-3));
        list.add_child(item(0, item_value::of_blob(stored)));
        list.add_child(item(1, item_value::of_int32(70000)));
        s.add_item(list);
        s.add_item(item(5));
        EXPECT_TRUE(s.finish());
    }
    return ReadFileOrEmpty(path);
}

} // namespace

TEST(ItemStore, EdgeCases)
{
    TempDir dir;
    for (const EdgeCase& c : edge_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("store");
        WriteFileOrDie(path, c.file);
        item_store s;
        EXPECT_FALSE(s.is_create_mode());
        ASSERT_TRUE(s.open(path));
        EXPECT_EQ(path, s.path());
        c.check(s);
        for (const item& top : s.items())
            read_every_blob(s, top);
    }
}

TEST(ItemStore, MissingFileOpensToEmptyStore)
{
    TempDir dir;
    item_store s;
    EXPECT_FALSE(s.open(dir.file("absent")));
    EXPECT_TRUE(s.items().empty());
    EXPECT_EQ(&empty_item(), &s.get_item(1280));
    EXPECT_EQ(&empty_value(), &s.get_value(1000));
    EXPECT_FALSE(s.read_blob(blob_ref{0, 1, 1, 0}));
    EXPECT_FALSE(s.read_index());
}

TEST(ItemStore, SharedEmptiesCannotBeChanged)
{
    static_assert(std::is_same_v<decltype(empty_item()), const item&>);
    static_assert(std::is_same_v<decltype(empty_value()), const item_value&>);
    static_assert(std::is_same_v<decltype(std::declval<item_store&>().get_item(0)), const item&>);
    static_assert(std::is_same_v<decltype(std::declval<item&>().get_value(0)), const item_value&>);
    // A copy of the empty item is the caller's own.
    item copy = empty_item();
    copy.id = 5;
    copy.add_child(item(1));
    EXPECT_EQ(0, empty_item().id);
    EXPECT_FALSE(empty_item().has_child_list());
    EXPECT_EQ(item_value::none, empty_value().type);
    EXPECT_EQ(-1, as_blob(empty_value()).signed_size());
}

TEST(ItemStore, CopiesOwnTheirSubtree)
{
    item a(1, item_value::of_text("a"));
    a.add_child(item(2, item_value::of_text("child")));
    item b = a;
    b.find_child(2)->value.text = "changed";
    EXPECT_EQ("child", as_text(a.get_value(2)));
    b = a;
    EXPECT_EQ("child", as_text(b.get_value(2)));
    a.add_child(a); // a copy of itself as its own child
    EXPECT_EQ(2u, a.child_count());
    EXPECT_EQ(1u, a.get_item(1).child_count());
}

TEST(ItemStore, CreateModeStartsWithTheImagesList)
{
    item_store s(nullptr, item_store::create_mode);
    EXPECT_TRUE(s.is_create_mode());
    ASSERT_EQ(1u, s.items().size());
    EXPECT_EQ(1280, s.items()[0].id);
    EXPECT_EQ(item_value::int32, s.get_value(1280).type);
    EXPECT_EQ(0, as_int(s.get_value(1280)));
    EXPECT_FALSE(s.finish()); // no file to write to
}

TEST(ItemStore, RoundTripOfEveryType)
{
    TempDir dir;
    const std::string path = dir.file("store");
    std::string zeros("stored\0bytes\xff", 13);
    std::string large;
    for (int i = 0; i < 100000; ++i)
        large += char('a' + i % 7);

    std::vector<item> expected;
    blob_ref b_stored, b_zlib, b_empty, b_one;
    {
        item_store s(nullptr, item_store::create_mode);
        ASSERT_TRUE(s.create(path));
        ASSERT_TRUE(s.write_blob(zeros, blob_ref::stored, b_stored));
        ASSERT_TRUE(s.write_blob(large, blob_ref::zlib, b_zlib));
        ASSERT_TRUE(s.write_blob("", blob_ref::stored, b_empty));
        ASSERT_TRUE(s.write_blob("x", blob_ref::zlib, b_one));
        EXPECT_EQ(0u, b_stored.offset);
        EXPECT_EQ(13u, b_stored.stored_size);
        EXPECT_EQ(13u, b_zlib.offset);
        EXPECT_LT(b_zlib.stored_size, 2000u);
        EXPECT_EQ(100000u, b_zlib.size);
        EXPECT_EQ(blob_ref::zlib, b_zlib.encoding);
        EXPECT_EQ(0u, b_empty.size);

        item image(1);
        image.add_child(item(1, item_value::of_blob(b_zlib)));
        image.add_child(item(2, item_value::of_int32(1)));
        s.find_item(1280)->add_child(image);

        s.add_item(item(1000, item_value::of_text("Package name")));
        s.add_item(item(1001, item_value::of_text("")));
        s.add_item(item(1002, item_value::of_text(std::string("a\0\xfe\n", 4))));
        s.add_item(item(1003, item_value::of_int8(-128)));
        s.add_item(item(1004, item_value::of_int8(127)));
        s.add_item(item(1005, item_value::of_int16(-32768)));
        s.add_item(item(1006, item_value::of_int16(32767)));
        s.add_item(item(1007, item_value::of_int32(INT32_MIN)));
        s.add_item(item(1008, item_value::of_int32(INT32_MAX)));
        s.add_item(item(1009));
        s.add_item(item(1010, item_value::of_blob(b_stored)));
        s.add_item(item(1011, item_value::of_blob(b_empty)));
        s.add_item(item(1012, item_value::of_blob(blob_ref())));
        s.add_item(item(1013, item_value::of_blob(b_one)));
        s.add_item(item(-5, item_value::of_text("negative id")));
        s.add_item(item(1000, item_value::of_text("second with the same id")));

        // A list of plug-ins, each with a name and a list of files.
        item plugins(1067);
        for (int p = 0; p < 3; ++p) {
            item element(p);
            element.add_child(item(1, item_value::of_text("plugin" + std::to_string(p))));
            item files(2);
            for (int f = 0; f < 2; ++f) {
                item file(f, item_value::of_blob(b_stored));
                file.add_child(item(0, item_value::of_text("file" + std::to_string(f) + ".so")));
                files.add_child(file);
            }
            element.add_child(files);
            plugins.add_child(element);
        }
        s.add_item(plugins);

        // The deepest chain that can be written.
        item chain(0, item_value::of_int8(int8_t(kMaxItemDepth)));
        for (int d = kMaxItemDepth - 1; d >= 1; --d) {
            item parent(d, item_value::of_int8(int8_t(d)));
            parent.add_child(chain);
            chain = parent;
        }
        s.add_item(chain);

        // The most children one item can have.
        item wide(2000, item_value::of_text("wide"));
        for (int i = 0; i < int(kMaxItemChildren); ++i)
            wide.add_child(item(i));
        s.add_item(wide);

        expected = s.items();
        ASSERT_TRUE(s.finish());
        EXPECT_TRUE(s.finish());
        EXPECT_FALSE(s.failed());
    }

    item_store r;
    ASSERT_TRUE(r.open(path));
    EXPECT_TRUE(r.read_index());
    ASSERT_EQ(expected.size(), r.items().size());
    for (size_t i = 0; i < expected.size(); ++i) {
        expect_same(expected[i], r.items()[i], "item " + std::to_string(i));
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(kMaxItemDepth, depth_of(r.get_item(1)));
    EXPECT_EQ("Package name", as_text(r.get_value(1000)));
    EXPECT_EQ("negative id", as_text(r.get_value(-5)));
    EXPECT_EQ(-128, as_int(r.get_value(1003)));
    EXPECT_EQ(INT32_MIN, as_int(r.get_value(1007)));
    EXPECT_EQ(kMaxItemChildren, r.get_item(2000).child_count());
    EXPECT_EQ("plugin2", as_text(r.get_item(1067).get_item(2).get_value(1)));
    EXPECT_EQ("file1.so", as_text(r.get_item(1067).get_item(2).get_item(2).get_item(1).get_value(0)));

    EXPECT_EQ(zeros, r.read_blob(as_blob(r.get_value(1010))).value_or("?"));
    EXPECT_EQ(large, r.read_blob(as_blob(r.get_item(1280).get_item(1).get_value(1))).value_or("?"));
    EXPECT_EQ("x", r.read_blob(as_blob(r.get_value(1013))).value_or("?"));
    EXPECT_FALSE(r.read_blob(as_blob(r.get_value(1011))));
    EXPECT_FALSE(r.read_blob(as_blob(r.get_value(1012))));
    EXPECT_FALSE(r.read_blob(as_blob(r.get_value(1000))));
    // Reading a blob leaves the store usable for the next one.
    EXPECT_EQ(zeros, r.read_blob(as_blob(r.get_value(1010))).value_or("?"));
}

TEST(ItemStore, WritesTheLayoutByteForByte)
{
    TempDir dir;
    const std::string path = dir.file("store");
    {
        item_store s(nullptr, item_store::create_mode);
        ASSERT_TRUE(s.create(path));
        blob_ref abc;
        ASSERT_TRUE(s.write_blob("abc", blob_ref::stored, abc));
        s.find_item(1280)->add_child(item(1, item_value::of_blob(abc)));
        item list(7, item_value::of_int8(-2));
        list.add_child(item(0, item_value::of_text("hi")));
        list.add_child(item(1, item_value::of_int16(-2)));
        s.add_item(list);
        s.add_item(item(9));
        s.add_item(item(0x01020304, item_value::of_blob(blob_ref{3, 10, 20, blob_ref::zlib})));
        ASSERT_TRUE(s.finish());
    }
    const std::string expected = Bytes()
                                     .raw("abc")
                                     .u8(0)             // index marker
                                     .u32(4)            // top-level items
                                     .u32(1280).u8(0x83).u16(1).u32(0)             // 32-bit 0, one child
                                     .u32(1).u8(0x05).u32(0).u32(3).u32(3)         // stored blob
                                     .u32(7).u8(0x81).u16(2).u8(0xFE)              // 8-bit -2, two children
                                     .u32(0).u8(0x04).u32(2).raw("hi")             // text
                                     .u32(1).u8(0x02).u16(0xFFFE)                  // 16-bit -2
                                     .u32(9).u8(0x00)                              // none
                                     .u32(0x01020304).u8(0x25).u32(3).u32(10).u32(20) // zlib blob
                                     .u32(3)            // index offset
                                     .s;
    EXPECT_EQ(expected, ReadFileOrEmpty(path));
}

TEST(ItemStore, TruncationAtEveryByte)
{
    TempDir dir;
    const std::string whole = small_store(dir);
    ASSERT_GT(whole.size(), 20u);
    const std::string path = dir.file("cut");

    item_store reference;
    WriteFileOrDie(path, whole);
    ASSERT_TRUE(reference.open(path));
    ASSERT_TRUE(reference.read_index());
    const std::vector<item> expected = reference.items();
    reference.close();
    ASSERT_EQ(4u, expected.size());
    uint32_t index_offset = 0;
    for (int i = 0; i < 4; ++i)
        index_offset |= uint32_t(uint8_t(whole[whole.size() - 4 + i])) << (8 * i);

    // The file cut anywhere: it reads without fault.
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        WriteFileOrDie(path, whole.substr(0, n));
        item_store s;
        ASSERT_TRUE(s.open(path));
        for (const item& top : s.items())
            read_every_blob(s, top);
    }

    // The index cut anywhere, its position still at the end: only whole items are read, in order.
    for (size_t n = index_offset; n <= whole.size() - 4; ++n) {
        SCOPED_TRACE(n);
        WriteFileOrDie(path, whole.substr(0, n) + Bytes().u32(index_offset).s);
        item_store s;
        ASSERT_TRUE(s.open(path));
        ASSERT_LE(s.items().size(), expected.size());
        EXPECT_EQ(n == whole.size() - 4, s.items().size() == expected.size());
        for (size_t i = 0; i < s.items().size(); ++i)
            expect_same(expected[i], s.items()[i], "item " + std::to_string(i));
        for (const item& top : s.items())
            read_every_blob(s, top);
    }

    // The whole file reads its blobs.
    item_store s;
    WriteFileOrDie(path, whole);
    ASSERT_TRUE(s.open(path));
    EXPECT_EQ("stored", s.read_blob(as_blob(s.get_item(1067).get_value(0))).value_or("?"));
    EXPECT_EQ(std::string(300, 'z'), s.read_blob(as_blob(s.get_item(1280).get_item(1).get_value(1))).value_or("?"));
}

TEST(ItemStore, WriterRefusesWhatItCannotWrite)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::function<item()> make;
    };
    const std::vector<Case> cases = {
        {"more than 65535 children",
         [] {
             item wide(1);
             for (size_t i = 0; i <= kMaxItemChildren; ++i)
                 wide.add_child(item(int32_t(i)));
             return wide;
         }},
        {"nesting deeper than the cap",
         [] {
             item chain(0);
             for (int d = 0; d < kMaxItemDepth; ++d) {
                 item parent(1);
                 parent.add_child(chain);
                 chain = parent;
             }
             return chain;
         }},
        {"unknown type",
         [] {
             item odd(1);
             odd.value.type = 6;
             return odd;
         }},
        {"blob encoding above 3", [] { return item(1, item_value::of_blob(blob_ref{0, 1, 1, 4})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("refused");
        item_store s(nullptr, item_store::create_mode);
        ASSERT_TRUE(s.create(path));
        blob_ref ref;
        ASSERT_TRUE(s.write_blob("data", blob_ref::stored, ref));
        s.add_item(item(2, item_value::of_text("fine")));
        s.add_item(c.make());
        EXPECT_FALSE(s.finish());
        EXPECT_TRUE(s.failed());
        EXPECT_FALSE(s.finish());
        // No broken store is left for a reader to trip over.
        EXPECT_FALSE(file_exists(path));
    }
}

TEST(ItemStore, WriterReportsIoErrors)
{
    // A device that takes no data: the buffered write fails at the latest when flushed.
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    {
        item_store s(full, item_store::create_mode);
        blob_ref ref;
        EXPECT_FALSE(s.write_blob(std::string(1 << 20, 'x'), blob_ref::stored, ref));
        EXPECT_TRUE(s.failed());
        EXPECT_FALSE(s.write_blob("x", blob_ref::stored, ref));
        EXPECT_FALSE(s.finish());
    }
    {
        item_store s(full, item_store::create_mode);
        s.add_item(item(1, item_value::of_text("small")));
        EXPECT_FALSE(s.finish());
    }
    std::fclose(full); // the store never closes a file it was given

    TempDir dir;
    item_store s(nullptr, item_store::create_mode);
    EXPECT_FALSE(s.create(dir.file("no/such/folder/store")));
    blob_ref ref;
    EXPECT_FALSE(s.write_blob("x", blob_ref::stored, ref));
    EXPECT_FALSE(s.finish());
}

TEST(ItemStore, WriterChecksItsArguments)
{
    TempDir dir;
    item_store reader;
    blob_ref ref;
    EXPECT_FALSE(reader.create(dir.file("r")));
    EXPECT_FALSE(reader.write_blob("x", blob_ref::stored, ref));
    EXPECT_FALSE(reader.finish());

    item_store s(nullptr, item_store::create_mode);
    EXPECT_FALSE(s.open(dir.file("r")));
    ASSERT_TRUE(s.create(dir.file("w")));
    EXPECT_FALSE(s.create(dir.file("w2")));
    EXPECT_FALSE(s.write_blob("x", 2, ref));
    EXPECT_FALSE(s.failed()); // nothing was written
    EXPECT_TRUE(s.write_blob("x", blob_ref::stored, ref));
    EXPECT_TRUE(s.finish());
    EXPECT_FALSE(s.write_blob("x", blob_ref::stored, ref));
}

TEST(ItemStore, IndexIsWrittenWhenTheCreatorForgetsToFinish)
{
    TempDir dir;
    for (bool by_close : {false, true}) {
        SCOPED_TRACE(by_close);
        const std::string path = dir.file("store");
        {
            item_store s(nullptr, item_store::create_mode);
            ASSERT_TRUE(s.create(path));
            blob_ref ref;
            ASSERT_TRUE(s.write_blob("content", blob_ref::zlib, ref));
            s.add_item(item(3, item_value::of_blob(ref)));
            if (by_close)
                s.close();
        }
        item_store r;
        ASSERT_TRUE(r.open(path));
        ASSERT_EQ(2u, r.items().size());
        EXPECT_EQ("content", r.read_blob(as_blob(r.get_value(3))).value_or("?"));
    }
}

TEST(ItemStore, ReadsFromAFileOfTheCaller)
{
    TempDir dir;
    const std::string whole = small_store(dir);
    FILE* f = std::fopen(dir.file("small").c_str(), "rb");
    ASSERT_TRUE(f);
    {
        item_store s(f, item_store::read_mode);
        ASSERT_TRUE(s.read_index());
        EXPECT_EQ(4u, s.items().size());
        EXPECT_EQ("stored", s.read_blob(as_blob(s.get_item(1067).get_value(0))).value_or("?"));
        s.close();
        EXPECT_FALSE(s.read_blob(as_blob(s.get_item(1067).get_value(0))));
    }
    // Still open: the store did not close it.
    EXPECT_EQ(0, std::fseek(f, 0, SEEK_SET));
    EXPECT_EQ('s', std::fgetc(f));
    std::fclose(f);
}

// Writes the seed files of the fuzz target; run by hand from the source folder:
//   ITEM_STORE_SEEDS=tests/fuzz/corpus/item_store_fuzz build/tests/item_store_test
//     --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
TEST(ItemStore, DISABLED_WriteFuzzSeeds)
{
    const char* out = std::getenv("ITEM_STORE_SEEDS");
    ASSERT_TRUE(out && *out);
    TempDir dir;
    const std::string small = small_store(dir);
    WriteFileOrDie(std::string(out) + "/small_store", small);
    int n = 0;
    for (const EdgeCase& c : edge_cases())
        if (c.file.size() < 4096)
            WriteFileOrDie(std::string(out) + "/edge_" + std::to_string(n++), c.file);
}
