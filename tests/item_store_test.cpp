/*
 * Tests item_store by building store files, either by hand with the Bytes builder or through the
 * store's own create mode, then reopening them in read mode and checking the items, values and
 * blobs that come back. EdgeCases pairs each hand-made file with a check. The EdgeCases test
 * writes each file to a temporary path, opens it, runs the check and then reads every blob it can
 * reach. The disabled seed test writes the same files out for fuzzing. SmallStore makes a store
 * through the writer, which the truncation and caller-file tests cut and reopen. Writer tests
 * follow Create, WriteBlob, add_item, Finish, and expect a refused or failing write to leave
 * Failed set and no file behind.
 */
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
    // The bytes built so far. Every builder call appends to it and returns *this, so calls chain
    // left to right in file order.
    std::string s;
    Bytes& U8(uint32_t v)
    {
        // Only the low 8 bits are kept, so U8(0x1234) appends 0x34; the wider writers rely on this
        // when they pass unshifted values.
        s.push_back(char(v & 0xff));
        return *this;
    }
    // Low byte first: U16(0x8000) appends 00 80.
    Bytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    // Built from two U16 calls, so U32(0x01020304) appends 04 03 02 01.
    Bytes& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    Bytes& Raw(const std::string& t)
    {
        s += t;
        return *this;
    }
    // A 32-bit length followed by the raw bytes with no terminator: Text("hi") gives 02 00 00 00
    // 'h' 'i'.
    Bytes& Text(const std::string& t) { return U32(uint32_t(t.size())).Raw(t); }
    // An item's id and flags, with the child count when given.
    Bytes& Head(uint32_t id, uint32_t flags) { return U32(id).U8(flags); }
    // Sets bit 0x80 to mark a child list and appends a 16-bit count, so a count above 65535 keeps
    // only its low 16 bits. The cases below use the low bits for the type and values such as 0x25,
    // 0x45 and 0x65 to carry the blob encoding.
    Bytes& Head(uint32_t id, uint32_t flags, uint32_t children) { return U32(id).U8(flags | 0x80).U16(children); }
    // The three blob fields in the order the writer emits offset, stored size and size; the
    // encoding travels in the flags byte, not here.
    Bytes& Blob(uint32_t offset, uint32_t stored, uint32_t size) { return U32(offset).U32(stored).U32(size); }
};

// [blob data][0, count, items][index offset]
std::string StoreFile(const std::string& data, uint32_t count, const Bytes& items)
{
    // The data sits at offset 0, so the index starts right after it with the 0 marker, and the
    // trailing offset is data.size(). For data "hello" the trailer is 5. The count is written as
    // given and is never checked against the items, which lets cases claim more or fewer items
    // than follow.
    return Bytes().Raw(data).U8(0).U32(count).Raw(items.s).U32(uint32_t(data.size())).s;
}

// Returns the const char* text the store throws for lookups with the throwing flag, or a fixed
// marker when f returns normally. Exceptions of other types pass through.
std::string CatchText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "(nothing thrown)";
}

// Depth of the deepest chain below an item (1 for an item without children).
int DepthOf(const item& it)
{
    // Recurses into every child and adds one for this level. A parent whose only child has no
    // children gives 1 for the child and 2 for itself.
    int deepest = 0;
    for (const item& c : it.Children())
        deepest = std::max(deepest, DepthOf(c));
    return deepest + 1;
}

// Compares every value field and the child structure, then recurses with the path extended by the
// child index, such as "item 3/0/1", so a failure names the nested item. SCOPED_TRACE adds that
// path to any failure inside.
void ExpectSame(const item& want, const item& got, const std::string& where)
{
    SCOPED_TRACE(where);
    // ASSERT here only returns from this call; the id and the child count must match before the
    // children can be paired by index.
    ASSERT_EQ(want.id, got.id);
    EXPECT_EQ(want.value.type, got.value.type);
    EXPECT_EQ(as_int(want.value), as_int(got.value));
    EXPECT_EQ(want.value.text, got.value.text);
    EXPECT_EQ(want.value.blob.offset, got.value.blob.offset);
    EXPECT_EQ(want.value.blob.stored_size, got.value.blob.stored_size);
    EXPECT_EQ(want.value.blob.size, got.value.blob.size);
    EXPECT_EQ(want.value.blob.encoding, got.value.blob.encoding);
    EXPECT_EQ(want.HasChildList(), got.HasChildList());
    ASSERT_EQ(want.ChildCount(), got.ChildCount());
    for (size_t i = 0; i < want.ChildCount(); ++i) {
        ExpectSame(want.Children()[i], got.Children()[i], where + "/" + std::to_string(i));
        // A fatal failure in a nested call does not stop the caller, so this check ends the walk
        // over the siblings after a mismatch.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Calls read_blob for each blob-typed item in the subtree. No result is accepted, but any result
// must have exactly the declared size, so hostile references get exercised without requiring them
// to succeed.
void ReadEveryBlob(const item_store& store, const item& it)
{
    if (it.value.type == item_value::kBlobType) {
        auto bytes = store.read_blob(it.value.blob);
        if (bytes) {
            EXPECT_EQ(it.value.blob.size, bytes->size());
        }
    }
    for (const item& c : it.Children())
        ReadEveryBlob(store, c);
}

// name labels failures, file holds the raw store bytes, and check runs against a store opened from
// those bytes.
struct EdgeCase {
    const char* name;
    std::string file;
    std::function<void(const item_store&)> check;
};

// Every item but the last declares one child, so the bytes describe a single chain levels deep
// that counts as one top-level item. NestedChain(3, id) gives Head(id,0,1) Head(id,0,1)
// Head(id,0).
std::string NestedChain(int levels, uint32_t id)
{
    Bytes b;
    for (int i = 1; i < levels; ++i)
        b.Head(id, 0, 1);
    b.Head(id, 0);
    return b.s;
}

std::vector<EdgeCase> EdgeCases()
{
    std::vector<EdgeCase> cases;
    // Compressed once here; the blob cases below place this stream after "hello" in the blob data.
    const std::string hello_z = ZlibCompress("hello world");

    // With no items, lookups without the flag return the shared empties, checked by address, and
    // with the flag set they throw the "not found" text.
    cases.push_back({"count of 0 gives the shared empties", StoreFile("", 0, Bytes()), [](const item_store& s) {
                         EXPECT_TRUE(s.Items().empty());
                         EXPECT_EQ(&EmptyItem(), &s.get_item(1));
                         EXPECT_EQ(&EmptyValue(), &s.get_value(1));
                         EXPECT_EQ("get_item:: not found", CatchText([&] { s.get_item(1, true); }));
                         EXPECT_EQ("get_value:: not found", CatchText([&] { s.get_value(1, true); }));
                     }});
    // The count 0xFFFFFFFF is -1 when read as signed; the store must read no items even though a
    // valid item follows.
    cases.push_back({"negative count gives no items", StoreFile("", 0xFFFFFFFF, Bytes().Head(1, 0)),
                     [](const item_store& s) { EXPECT_TRUE(s.Items().empty()); }});
    // Two 32-bit items both use id 7, with values 1 and 2. Both are kept in Items, but lookup by
    // id returns the first, checked by address.
    cases.push_back({"duplicate ids: the first wins",
                     StoreFile("", 2, Bytes().Head(7, 3).U32(1).Head(7, 3).U32(2)), [](const item_store& s) {
                         ASSERT_EQ(2u, s.Items().size());
                         EXPECT_EQ(1, as_int(s.get_value(7)));
                         EXPECT_EQ(&s.Items()[0], &s.get_item(7));
                     }});
    // Item 9 declares a child list of count 0, and the test expects no list at all. Lookups with
    // the flag then return the empties instead of throwing, while item 10, holding only child 0,
    // throws for the missing id 1.
    cases.push_back({"child count 0 gives no child list",
                     StoreFile("", 2, Bytes().Head(9, 0, 0).Head(10, 0, 1).Head(0, 0)), [](const item_store& s) {
                         const item& none = s.get_item(9);
                         EXPECT_FALSE(none.HasChildList());
                         EXPECT_EQ(&EmptyItem(), &none.get_item(1, true));
                         EXPECT_EQ(&EmptyValue(), &none.get_value(1, true));
                         const item& one = s.get_item(10);
                         ASSERT_TRUE(one.HasChildList());
                         EXPECT_EQ(1u, one.ChildCount());
                         EXPECT_EQ("get_item:: not found", CatchText([&] { one.get_item(1, true); }));
                         EXPECT_EQ("get_value:: not found", CatchText([&] { one.get_value(1, true); }));
                         EXPECT_EQ(&EmptyItem(), &one.get_item(1));
                     }});
    {
        Bytes b;
        // 40000 does not fit in a signed 16-bit count. Child i holds 32-bit value i*2, so the last
        // child, 39999, holds 79998.
        b.Head(11, 0, 40000);
        for (uint32_t i = 0; i < 40000; ++i)
            b.Head(i, 3).U32(i * 2);
        cases.push_back({"40000 children", StoreFile("", 1, b), [](const item_store& s) {
                             const item& list = s.get_item(11);
                             EXPECT_EQ(40000u, list.ChildCount());
                             EXPECT_EQ(79998, as_int(list.get_value(39999)));
                         }});
    }
    // Item 1 is a stored blob over all five data bytes. Item 2 has size 0, which the test expects
    // to read as no result rather than an empty string.
    cases.push_back({"blob of size 0 and stored blob of size 5",
                     StoreFile("hello", 2, Bytes().Head(1, 5).Blob(0, 5, 5).Head(2, 5).Blob(0, 0, 0)),
                     [](const item_store& s) {
                         auto five = s.read_blob(as_blob(s.get_value(1)));
                         ASSERT_TRUE(five);
                         EXPECT_EQ("hello", *five);
                         EXPECT_EQ('\0', five->c_str()[5]);
                         EXPECT_FALSE(s.read_blob(as_blob(s.get_value(2))));
                     }});
    // Type 4 with a zero length still reads as text, not as none.
    cases.push_back({"text of length 0", StoreFile("", 1, Bytes().Head(3, 4).Text("")), [](const item_store& s) {
                         EXPECT_EQ(item_value::kTextType, s.get_value(3).type);
                         EXPECT_EQ("", as_text(s.get_value(3)));
                     }});
    // Types 1, 2 and 3 are 8-, 16- and 32-bit integers, read as signed: 0xFF gives -1, 0x8000
    // gives -32768 and 0xFFFFFFFF gives -1. Reading an integer as text or blob gives the empty
    // text and a blob of SignedSize -1.
    cases.push_back({"integers are sign-extended",
                     StoreFile("", 3, Bytes().Head(1, 1).U8(0xFF).Head(2, 2).U16(0x8000).Head(3, 3).U32(0xFFFFFFFF)),
                     [](const item_store& s) {
                         EXPECT_EQ(-1, as_int(s.get_value(1)));
                         EXPECT_EQ(-32768, as_int(s.get_value(2)));
                         EXPECT_EQ(-1, as_int(s.get_value(3)));
                         EXPECT_EQ("", as_text(s.get_value(1)));
                         EXPECT_EQ(-1, as_blob(s.get_value(1)).SignedSize());
                     }});
    // Types 6 and 31 are expected to consume no payload bytes. Item 2's child (id 0, text "x") and
    // item 3 then parse from the very next bytes, which shows the reader stays in step.
    cases.push_back({"types above 5 carry no payload but keep their children",
                     StoreFile("", 3, Bytes().Head(1, 6).Head(2, 31, 1).Head(0, 4).Text("x").Head(3, 1).U8(5)),
                     [](const item_store& s) {
                         ASSERT_EQ(3u, s.Items().size());
                         EXPECT_EQ(item_value::kNone, s.get_value(1).type);
                         EXPECT_EQ(item_value::kNone, s.get_value(2).type);
                         EXPECT_EQ("x", as_text(s.get_item(2).get_value(0)));
                         EXPECT_EQ(5, as_int(s.get_value(3)));
                     }});

    // Cut and hostile files.
    cases.push_back({"file shorter than 4 bytes", "\x01\x02", [](const item_store& s) { EXPECT_TRUE(s.Items().empty()); }});
    // The file is 14 bytes (marker, count, one 5-byte head, 4-byte trailer), so offset 100 lies
    // outside it.
    cases.push_back({"index offset past the end", Bytes().U8(0).U32(1).Head(1, 0).U32(100).s,
                     [](const item_store& s) { EXPECT_TRUE(s.Items().empty()); }});
    // Offset 4 points at the trailer itself, leaving no room for the marker or the count.
    cases.push_back({"index offset at the trailer", Bytes().Raw("abcd").U32(4).s,
                     [](const item_store& s) { EXPECT_TRUE(s.Items().empty()); }});
    // The count says 3 but only one 32-bit item follows; items read before the data ran out are
    // kept.
    cases.push_back({"item count larger than the data keeps the items read",
                     StoreFile("", 3, Bytes().Head(1, 3).U32(42)), [](const item_store& s) {
                         ASSERT_EQ(1u, s.Items().size());
                         EXPECT_EQ(42, as_int(s.get_value(1)));
                     }});
    // The second text claims 0xFFFFFFF0 bytes but only "short" follows, so only the first item
    // survives.
    cases.push_back({"text length larger than the data",
                     StoreFile("", 2, Bytes().Head(1, 4).Text("ok").Head(2, 4).U32(0xFFFFFFF0).Raw("short")),
                     [](const item_store& s) {
                         ASSERT_EQ(1u, s.Items().size());
                         EXPECT_EQ("ok", as_text(s.get_value(1)));
                     }});
    // Item 2 declares 65535 children but only two heads follow, so the whole of item 2 is dropped
    // while item 1 stays.
    cases.push_back({"child count larger than the data drops the unfinished item",
                     StoreFile("", 2, Bytes().Head(1, 0).Head(2, 0, 65535).Head(0, 0).Head(1, 0)),
                     [](const item_store& s) {
                         ASSERT_EQ(1u, s.Items().size());
                         EXPECT_EQ(1, s.Items()[0].id);
                     }});
    // The first chain is exactly at the cap and is kept whole. The second is one level deeper, and
    // the test expects reading to stop there, so the valid third item is not read either.
    cases.push_back({"nesting deeper than the cap stops the reading",
                     StoreFile("", 3,
                                Bytes()
                                    .Raw(NestedChain(kMaxItemDepth, 1))
                                    .Raw(NestedChain(kMaxItemDepth + 1, 2))
                                    .Raw(NestedChain(1, 3))),
                     [](const item_store& s) {
                         ASSERT_EQ(1u, s.Items().size());
                         EXPECT_EQ(kMaxItemDepth, DepthOf(s.get_item(1)));
                     }});
    {
        // Blob data "hello" then the zlib stream of "hello world".
        const std::string data = "hello" + hello_z;
        // z is where the zlib stream starts, right after "hello", and zn is its length.
        const uint32_t z = 5, zn = uint32_t(hello_z.size());
        std::string corrupt = hello_z;
        // Flips bits in the middle of a copy of the stream, for the data-error case below.
        corrupt[zn / 2] ^= 0x55;
        Bytes b;
        b.Head(1, 5).Blob(0, 5, 5);                       // whole stored blob
        // Offset 1 with 5 bytes runs past "hello" into the following data; a stored blob may cover
        // any bytes inside the file.
        b.Head(2, 5).Blob(1, 5, 5);                       // any 5 bytes inside the file
        b.Head(3, 5).Blob(100000, 1, 1);                  // offset past the end
        // 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps to 0x10 in 32 bits and would pass a check
        // done in 32-bit arithmetic.
        b.Head(4, 5).Blob(0xFFFFFFF0u, 0x20, 0x10);       // offset + stored size wraps 32 bits
        b.Head(5, 5).Blob(0, 5, 0xFFFFFFFFu);             // size -1
        b.Head(6, 5).Blob(0, 3, 5);                       // fewer stored bytes than the size
        b.Head(7, 0x45).Blob(0, 5, 5);                    // encoding 2
        b.Head(8, 0x65).Blob(0, 5, 5);                    // encoding 3
        b.Head(9, 0x25).Blob(z, zn, 11);                  // whole zlib blob
        // "hello world" inflates to 11 bytes, so sizes 10 and 12 both fail: a zlib blob must
        // inflate to exactly its declared size.
        b.Head(10, 0x25).Blob(z, zn, 10);                 // inflates to more than its size
        b.Head(11, 0x25).Blob(z, zn, 12);                 // inflates to less than its size
        b.Head(12, 0x25).Blob(z, zn - 3, 11);             // cut stream
        b.Head(13, 0x25).Blob(z, zn, 0x7FFFFFFF);         // size above the cap
        b.Head(14, 0x25).Blob(0, 5, 5);                   // not a zlib stream
        b.Head(15, 5).Blob(0, 0xFFFFFFFFu, 5);            // stored size -1
        const std::string file = StoreFile(data, 15, b);
        cases.push_back({"blob references are bounded by the file and their size", file, [](const item_store& s) {
                             EXPECT_EQ("hello", s.read_blob(as_blob(s.get_value(1))).value_or("?"));
                             EXPECT_EQ("ello\x78", s.read_blob(as_blob(s.get_value(2))).value_or("?"));
                             // Only ids 1, 2 and 9 are expected to read; every other reference
                             // must give no result rather than a partial or oversized one.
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
        bad.Head(1, 0x25).Blob(z, zn, 11);
        // The same reference as item 9, but over the corrupted stream.
        cases.push_back({"zlib blob with a data error reads as none",
                         StoreFile("hello" + corrupt, 1, bad), [](const item_store& s) {
                             EXPECT_FALSE(s.read_blob(as_blob(s.get_value(1))));
                         }});
    }
    return cases;
}

// A small store with every type, written by the store itself.
std::string SmallStore(const TempDir& dir)
{
    // Writes through the store in create mode and returns the file bytes. The four top-level items
    // are 1280 (present from creation), 1000, 1067 and 5, which TruncationAtEveryByte relies on.
    const std::string path = dir.File("small");
    {
        // With no FILE given, the store opens its own file in Create.
        item_store s(nullptr, item_store::kCreateMode);
        EXPECT_TRUE(s.Create(path));
        blob_ref stored, packed;
        EXPECT_TRUE(s.WriteBlob("stored", blob_ref::kStored, stored));
        EXPECT_TRUE(s.WriteBlob(std::string(300, 'z'), blob_ref::kZlib, packed));
        item image(1);
        image.add_child(item(1, item_value::OfBlob(packed)));
        image.add_child(item(2, item_value::OfInt8(1)));
        // FindItem gives access to the store's own item 1280, so the child is added in place.
        s.FindItem(1280)->add_child(image);
        s.add_item(item(1000, item_value::OfText("name")));
        item list(1067, item_value::OfInt16(-3));
        list.add_child(item(0, item_value::OfBlob(stored)));
        list.add_child(item(1, item_value::OfInt32(70000)));
        s.add_item(list);
        s.add_item(item(5));
        EXPECT_TRUE(s.Finish());
    }
    // The inner scope has ended the writer before the file is read back.
    return ReadFileOrEmpty(path);
}

} // namespace

TEST(ItemStore, EdgeCases)
{
    TempDir dir;
    // Every case overwrites the same path. open must succeed on each hostile file and simply yield
    // fewer items, after which every reachable blob is read.
    for (const EdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("store");
        WriteFileOrDie(path, c.file);
        item_store s;
        EXPECT_FALSE(s.is_create_mode());
        ASSERT_TRUE(s.open(path));
        EXPECT_EQ(path, s.path());
        c.check(s);
        for (const item& top : s.Items())
            ReadEveryBlob(s, top);
    }
}

// Opening fails, yet the store still answers lookups with the shared empties, read_blob gives no
// result and read_index reports false.
TEST(ItemStore, MissingFileOpensToEmptyStore)
{
    TempDir dir;
    item_store s;
    EXPECT_FALSE(s.open(dir.File("absent")));
    EXPECT_TRUE(s.Items().empty());
    EXPECT_EQ(&EmptyItem(), &s.get_item(1280));
    EXPECT_EQ(&EmptyValue(), &s.get_value(1000));
    EXPECT_FALSE(s.read_blob(blob_ref{0, 1, 1, 0}));
    EXPECT_FALSE(s.read_index());
}

TEST(ItemStore, SharedEmptiesCannotBeChanged)
{
    // The empties and lookup results are const references, so no caller can change the shared
    // objects through them; only a copy can be changed.
    static_assert(std::is_same_v<decltype(EmptyItem()), const item&>);
    static_assert(std::is_same_v<decltype(EmptyValue()), const item_value&>);
    static_assert(std::is_same_v<decltype(std::declval<item_store&>().get_item(0)), const item&>);
    static_assert(std::is_same_v<decltype(std::declval<item&>().get_value(0)), const item_value&>);
    // A copy of the empty item is the caller's own.
    item copy = EmptyItem();
    copy.id = 5;
    copy.add_child(item(1));
    EXPECT_EQ(0, EmptyItem().id);
    EXPECT_FALSE(EmptyItem().HasChildList());
    EXPECT_EQ(item_value::kNone, EmptyValue().type);
    EXPECT_EQ(-1, as_blob(EmptyValue()).SignedSize());
}

// Copy construction and assignment both copy the children, so changing b leaves a untouched.
TEST(ItemStore, CopiesOwnTheirSubtree)
{
    item a(1, item_value::OfText("a"));
    a.add_child(item(2, item_value::OfText("child")));
    item b = a;
    b.FindChild(2)->value.text = "changed";
    EXPECT_EQ("child", as_text(a.get_value(2)));
    b = a;
    EXPECT_EQ("child", as_text(b.get_value(2)));
    // add_child(a) adds a copy of a as it was, with id 1 and its one text child. a then has two
    // children, and get_item(1) finds that copy with one child.
    a.add_child(a); // a copy of itself as its own child
    EXPECT_EQ(2u, a.ChildCount());
    EXPECT_EQ(1u, a.get_item(1).ChildCount());
}

TEST(ItemStore, CreateModeStartsWithTheImagesList)
{
    // A create-mode store starts with item 1280 holding a 32-bit 0. Finish fails here because
    // Create was never called.
    item_store s(nullptr, item_store::kCreateMode);
    EXPECT_TRUE(s.is_create_mode());
    ASSERT_EQ(1u, s.Items().size());
    EXPECT_EQ(1280, s.Items()[0].id);
    EXPECT_EQ(item_value::kInt32, s.get_value(1280).type);
    EXPECT_EQ(0, as_int(s.get_value(1280)));
    EXPECT_FALSE(s.Finish()); // no file to write to
}

// Writes every type at its extreme values, the deepest chain and the widest item allowed, then
// reopens the file and compares each item with a copy taken before Finish.
TEST(ItemStore, RoundTripOfEveryType)
{
    TempDir dir;
    const std::string path = dir.File("store");
    // The explicit length keeps the embedded zero; without it the string would stop after
    // "stored".
    std::string zeros("stored\0bytes\xff", 13);
    std::string large;
    // A repeating 7-letter pattern compresses well, which the stored_size below 2000 check relies
    // on.
    for (int i = 0; i < 100000; ++i)
        large += char('a' + i % 7);

    std::vector<item> expected;
    blob_ref b_stored, b_zlib, b_empty, b_one;
    {
        item_store s(nullptr, item_store::kCreateMode);
        ASSERT_TRUE(s.Create(path));
        ASSERT_TRUE(s.WriteBlob(zeros, blob_ref::kStored, b_stored));
        ASSERT_TRUE(s.WriteBlob(large, blob_ref::kZlib, b_zlib));
        ASSERT_TRUE(s.WriteBlob("", blob_ref::kStored, b_empty));
        ASSERT_TRUE(s.WriteBlob("x", blob_ref::kZlib, b_one));
        // Blobs are laid back to back from offset 0: the 13 stored bytes come first, so the zlib
        // blob starts at 13.
        EXPECT_EQ(0u, b_stored.offset);
        EXPECT_EQ(13u, b_stored.stored_size);
        EXPECT_EQ(13u, b_zlib.offset);
        EXPECT_LT(b_zlib.stored_size, 2000u);
        EXPECT_EQ(100000u, b_zlib.size);
        EXPECT_EQ(blob_ref::kZlib, b_zlib.encoding);
        EXPECT_EQ(0u, b_empty.size);

        item image(1);
        image.add_child(item(1, item_value::OfBlob(b_zlib)));
        image.add_child(item(2, item_value::OfInt32(1)));
        s.FindItem(1280)->add_child(image);

        s.add_item(item(1000, item_value::OfText("Package name")));
        s.add_item(item(1001, item_value::OfText("")));
        s.add_item(item(1002, item_value::OfText(std::string("a\0\xfe\n", 4))));
        s.add_item(item(1003, item_value::OfInt8(-128)));
        s.add_item(item(1004, item_value::OfInt8(127)));
        s.add_item(item(1005, item_value::OfInt16(-32768)));
        s.add_item(item(1006, item_value::OfInt16(32767)));
        s.add_item(item(1007, item_value::OfInt32(INT32_MIN)));
        s.add_item(item(1008, item_value::OfInt32(INT32_MAX)));
        s.add_item(item(1009));
        s.add_item(item(1010, item_value::OfBlob(b_stored)));
        s.add_item(item(1011, item_value::OfBlob(b_empty)));
        s.add_item(item(1012, item_value::OfBlob(blob_ref())));
        s.add_item(item(1013, item_value::OfBlob(b_one)));
        // A negative id and a second 1000 are both written. Lookup of 1000 after reading still
        // gives the first, "Package name".
        s.add_item(item(-5, item_value::OfText("negative id")));
        s.add_item(item(1000, item_value::OfText("second with the same id")));

        // A list of plug-ins, each with a name and a list of files.
        item plugins(1067);
        for (int p = 0; p < 3; ++p) {
            item element(p);
            element.add_child(item(1, item_value::OfText("plugin" + std::to_string(p))));
            item files(2);
            for (int f = 0; f < 2; ++f) {
                item file(f, item_value::OfBlob(b_stored));
                file.add_child(item(0, item_value::OfText("file" + std::to_string(f) + ".so")));
                files.add_child(file);
            }
            element.add_child(files);
            plugins.add_child(element);
        }
        s.add_item(plugins);

        // The deepest chain that can be written.
        item chain(0, item_value::OfInt8(int8_t(kMaxItemDepth)));
        for (int d = kMaxItemDepth - 1; d >= 1; --d) {
            item parent(d, item_value::OfInt8(int8_t(d)));
            parent.add_child(chain);
            chain = parent;
        }
        s.add_item(chain);

        // The most children one item can have.
        item wide(2000, item_value::OfText("wide"));
        for (int i = 0; i < int(kMaxItemChildren); ++i)
            wide.add_child(item(i));
        s.add_item(wide);

        // Snapshot before Finish, so the comparison uses exactly the items the writer held.
        expected = s.Items();
        ASSERT_TRUE(s.Finish());
        // A second Finish on a finished store still reports success.
        EXPECT_TRUE(s.Finish());
        EXPECT_FALSE(s.Failed());
    }

    item_store r;
    ASSERT_TRUE(r.open(path));
    // open has already read the index; a further read_index also succeeds.
    EXPECT_TRUE(r.read_index());
    ASSERT_EQ(expected.size(), r.Items().size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ExpectSame(expected[i], r.Items()[i], "item " + std::to_string(i));
        ASSERT_FALSE(HasFatalFailure());
    }
    // Top-level id 1 is the chain, not the image child of 1280.
    EXPECT_EQ(kMaxItemDepth, DepthOf(r.get_item(1)));
    EXPECT_EQ("Package name", as_text(r.get_value(1000)));
    EXPECT_EQ("negative id", as_text(r.get_value(-5)));
    EXPECT_EQ(-128, as_int(r.get_value(1003)));
    EXPECT_EQ(INT32_MIN, as_int(r.get_value(1007)));
    EXPECT_EQ(kMaxItemChildren, r.get_item(2000).ChildCount());
    // get_item(2) of 1067 is the third plugin element, and its child 1 is the name.
    EXPECT_EQ("plugin2", as_text(r.get_item(1067).get_item(2).get_value(1)));
    // Element 2, then its files list (id 2), then file 1, whose child 0 holds the name.
    EXPECT_EQ("file1.so", as_text(r.get_item(1067).get_item(2).get_item(2).get_item(1).get_value(0)));

    EXPECT_EQ(zeros, r.read_blob(as_blob(r.get_value(1010))).value_or("?"));
    EXPECT_EQ(large, r.read_blob(as_blob(r.get_item(1280).get_item(1).get_value(1))).value_or("?"));
    EXPECT_EQ("x", r.read_blob(as_blob(r.get_value(1013))).value_or("?"));
    // An empty blob, a default blob_ref and a text value read as a blob all give no result.
    EXPECT_FALSE(r.read_blob(as_blob(r.get_value(1011))));
    EXPECT_FALSE(r.read_blob(as_blob(r.get_value(1012))));
    EXPECT_FALSE(r.read_blob(as_blob(r.get_value(1000))));
    // Reading a blob leaves the store usable for the next one.
    EXPECT_EQ(zeros, r.read_blob(as_blob(r.get_value(1010))).value_or("?"));
}

// Items go out in the order added, 1280 first, and the blob data "abc" precedes the index, so the
// trailer is 3. The zlib reference is written as given, without being checked against the data.
TEST(ItemStore, WritesTheLayoutByteForByte)
{
    TempDir dir;
    const std::string path = dir.File("store");
    {
        item_store s(nullptr, item_store::kCreateMode);
        ASSERT_TRUE(s.Create(path));
        blob_ref abc;
        ASSERT_TRUE(s.WriteBlob("abc", blob_ref::kStored, abc));
        s.FindItem(1280)->add_child(item(1, item_value::OfBlob(abc)));
        item list(7, item_value::OfInt8(-2));
        list.add_child(item(0, item_value::OfText("hi")));
        list.add_child(item(1, item_value::OfInt16(-2)));
        s.add_item(list);
        s.add_item(item(9));
        s.add_item(item(0x01020304, item_value::OfBlob(blob_ref{3, 10, 20, blob_ref::kZlib})));
        ASSERT_TRUE(s.Finish());
    }
    const std::string expected = Bytes()
                                     .Raw("abc")
                                     .U8(0)             // index marker
                                     .U32(4)            // top-level items
                                     .U32(1280).U8(0x83).U16(1).U32(0)             // 32-bit 0, one child
                                     .U32(1).U8(0x05).U32(0).U32(3).U32(3)         // stored blob
                                     .U32(7).U8(0x81).U16(2).U8(0xFE)              // 8-bit -2, two children
                                     .U32(0).U8(0x04).U32(2).Raw("hi")             // text
                                     .U32(1).U8(0x02).U16(0xFFFE)                  // 16-bit -2
                                     .U32(9).U8(0x00)                              // none
                                     .U32(0x01020304).U8(0x25).U32(3).U32(10).U32(20) // zlib blob
                                     .U32(3)            // index offset
                                     .s;
    EXPECT_EQ(expected, ReadFileOrEmpty(path));
}

TEST(ItemStore, TruncationAtEveryByte)
{
    TempDir dir;
    const std::string whole = SmallStore(dir);
    ASSERT_GT(whole.size(), 20u);
    const std::string path = dir.File("cut");

    item_store reference;
    WriteFileOrDie(path, whole);
    ASSERT_TRUE(reference.open(path));
    ASSERT_TRUE(reference.read_index());
    // The full read is the reference for the cut files below; close releases the file before it is
    // rewritten.
    const std::vector<item> expected = reference.Items();
    reference.close();
    ASSERT_EQ(4u, expected.size());
    // Decodes the little-endian trailer, the offset of the index marker.
    uint32_t index_offset = 0;
    for (int i = 0; i < 4; ++i)
        index_offset |= uint32_t(uint8_t(whole[whole.size() - 4 + i])) << (8 * i);

    // The file cut anywhere: it reads without fault.
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        WriteFileOrDie(path, whole.substr(0, n));
        item_store s;
        ASSERT_TRUE(s.open(path));
        for (const item& top : s.Items())
            ReadEveryBlob(s, top);
    }

    // The index cut anywhere, its position still at the end: only whole items are read, in order.
    for (size_t n = index_offset; n <= whole.size() - 4; ++n) {
        SCOPED_TRACE(n);
        WriteFileOrDie(path, whole.substr(0, n) + Bytes().U32(index_offset).s);
        item_store s;
        ASSERT_TRUE(s.open(path));
        ASSERT_LE(s.Items().size(), expected.size());
        // All four items come back only when nothing of the index was cut.
        EXPECT_EQ(n == whole.size() - 4, s.Items().size() == expected.size());
        for (size_t i = 0; i < s.Items().size(); ++i)
            ExpectSame(expected[i], s.Items()[i], "item " + std::to_string(i));
        for (const item& top : s.Items())
            ReadEveryBlob(s, top);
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
    // Each case makes one item that breaks a writer limit, added after a valid blob and a valid
    // item.
    struct Case {
        const char* name;
        std::function<item()> make;
    };
    const std::vector<Case> cases = {
        {"more than 65535 children",
         [] {
             item wide(1);
             // i runs to kMaxItemChildren inclusive, one child over the limit.
             for (size_t i = 0; i <= kMaxItemChildren; ++i)
                 wide.add_child(item(int32_t(i)));
             return wide;
         }},
        {"nesting deeper than the cap",
         [] {
             item chain(0);
             // The leaf gains kMaxItemDepth parents, one level more than the deepest chain
             // RoundTripOfEveryType writes.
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
        {"blob encoding above 3", [] { return item(1, item_value::OfBlob(blob_ref{0, 1, 1, 4})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("refused");
        item_store s(nullptr, item_store::kCreateMode);
        ASSERT_TRUE(s.Create(path));
        blob_ref ref;
        ASSERT_TRUE(s.WriteBlob("data", blob_ref::kStored, ref));
        s.add_item(item(2, item_value::OfText("fine")));
        s.add_item(c.make());
        // Finish fails, Failed is set, a second Finish still fails and the file is removed.
        EXPECT_FALSE(s.Finish());
        EXPECT_TRUE(s.Failed());
        EXPECT_FALSE(s.Finish());
        // No broken store is left for a reader to trip over.
        EXPECT_FALSE(file_exists(path));
    }
}

TEST(ItemStore, WriterReportsIoErrors)
{
    // A device that takes no data: the buffered write fails at the latest when flushed.
    FILE* full = std::fopen("/dev/full", "wb");
    // Writes to this device fail with no space left.
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    {
        item_store s(full, item_store::kCreateMode);
        blob_ref ref;
        // 1 MiB is expected to fail during WriteBlob itself; afterwards the store stays failed, so
        // further writes and Finish also fail.
        EXPECT_FALSE(s.WriteBlob(std::string(1 << 20, 'x'), blob_ref::kStored, ref));
        EXPECT_TRUE(s.Failed());
        EXPECT_FALSE(s.WriteBlob("x", blob_ref::kStored, ref));
        EXPECT_FALSE(s.Finish());
    }
    {
        // The same FILE is reused. A small item may sit in the buffer until Finish flushes it,
        // which is where the failure must show.
        item_store s(full, item_store::kCreateMode);
        s.add_item(item(1, item_value::OfText("small")));
        EXPECT_FALSE(s.Finish());
    }
    std::fclose(full); // the store never closes a file it was given

    TempDir dir;
    item_store s(nullptr, item_store::kCreateMode);
    // Create fails for a missing folder, and later writes and Finish must fail rather than write
    // nowhere.
    EXPECT_FALSE(s.Create(dir.File("no/such/folder/store")));
    blob_ref ref;
    EXPECT_FALSE(s.WriteBlob("x", blob_ref::kStored, ref));
    EXPECT_FALSE(s.Finish());
}

TEST(ItemStore, WriterChecksItsArguments)
{
    TempDir dir;
    item_store reader;
    blob_ref ref;
    // A read-mode store refuses every writer call.
    EXPECT_FALSE(reader.Create(dir.File("r")));
    EXPECT_FALSE(reader.WriteBlob("x", blob_ref::kStored, ref));
    EXPECT_FALSE(reader.Finish());

    item_store s(nullptr, item_store::kCreateMode);
    // A create-mode store refuses open and a second Create.
    EXPECT_FALSE(s.open(dir.File("r")));
    ASSERT_TRUE(s.Create(dir.File("w")));
    EXPECT_FALSE(s.Create(dir.File("w2")));
    // Encoding 2 is rejected before any byte is written, so the store is not marked failed and
    // later writes still work.
    EXPECT_FALSE(s.WriteBlob("x", 2, ref));
    EXPECT_FALSE(s.Failed()); // nothing was written
    EXPECT_TRUE(s.WriteBlob("x", blob_ref::kStored, ref));
    EXPECT_TRUE(s.Finish());
    // After Finish, no more blobs can be added.
    EXPECT_FALSE(s.WriteBlob("x", blob_ref::kStored, ref));
}

TEST(ItemStore, IndexIsWrittenWhenTheCreatorForgetsToFinish)
{
    TempDir dir;
    // The store is either left to its destructor or closed explicitly; both paths must write the
    // index.
    for (bool by_close : {false, true}) {
        SCOPED_TRACE(by_close);
        const std::string path = dir.File("store");
        {
            item_store s(nullptr, item_store::kCreateMode);
            ASSERT_TRUE(s.Create(path));
            blob_ref ref;
            ASSERT_TRUE(s.WriteBlob("content", blob_ref::kZlib, ref));
            s.add_item(item(3, item_value::OfBlob(ref)));
            if (by_close)
                s.close();
        }
        item_store r;
        ASSERT_TRUE(r.open(path));
        // Two items: 1280 from creation plus item 3.
        ASSERT_EQ(2u, r.Items().size());
        EXPECT_EQ("content", r.read_blob(as_blob(r.get_value(3))).value_or("?"));
    }
}

TEST(ItemStore, ReadsFromAFileOfTheCaller)
{
    TempDir dir;
    const std::string whole = SmallStore(dir);
    FILE* f = std::fopen(dir.File("small").c_str(), "rb");
    ASSERT_TRUE(f);
    {
        // Given a FILE in read mode, the store reads the index from it without opening anything
        // itself.
        item_store s(f, item_store::kReadMode);
        ASSERT_TRUE(s.read_index());
        EXPECT_EQ(4u, s.Items().size());
        EXPECT_EQ("stored", s.read_blob(as_blob(s.get_item(1067).get_value(0))).value_or("?"));
        s.close();
        // After close, blob reads give no result.
        EXPECT_FALSE(s.read_blob(as_blob(s.get_item(1067).get_value(0))));
    }
    // Still open: the store did not close it.
    EXPECT_EQ(0, std::fseek(f, 0, SEEK_SET));
    // The first stored blob, "stored", sits at offset 0.
    EXPECT_EQ('s', std::fgetc(f));
    std::fclose(f);
}

// Writes the seed files of the fuzz target; run by hand from the source folder:
//   ITEM_STORE_SEEDS=tests/fuzz/corpus/item_store_fuzz build/tests/item_store_test
//     --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
TEST(ItemStore, DISABLED_WriteFuzzSeeds)
{
    // Output folder from the environment; the test fails when it is unset or empty.
    const char* out = std::getenv("ITEM_STORE_SEEDS");
    ASSERT_TRUE(out && *out);
    TempDir dir;
    const std::string small = SmallStore(dir);
    WriteFileOrDie(std::string(out) + "/small_store", small);
    int n = 0;
    // Only edge files under 4096 bytes are written, so large cases such as the 40000 children are
    // skipped, and n counts only the files written.
    for (const EdgeCase& c : EdgeCases())
        if (c.file.size() < 4096)
            WriteFileOrDie(std::string(out) + "/edge_" + std::to_string(n++), c.file);
}
