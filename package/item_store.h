// The package's configuration store: a tree of typed items found by numeric id, with large
// values kept as blobs in a data area at the front of the file and an index of every item at
// the end.
//
// File layout (little-endian; offsets count from the start of the file):
//
//   [blob data][index][u32 index_offset]
//   index:  u8 0 (ignored when read), i32 item count, then that many items
//   item:   u32 id, u8 flags (bits 0-4 type, bits 5-6 blob encoding, bit 7 "child count
//           follows"), [u16 child count], payload, then the children, depth first
//   payload by type: 0 none; 1 i8; 2 i16; 3 i32; 4 u32 length + bytes (no zero byte);
//           5 u32 offset, u32 stored size, u32 size; 6-31 none
//   blob encodings: 0 stored, 1 zlib stream (RFC 1950); 2 and 3 give no bytes
//
// Reading never trusts the file: every read is bounded by the bytes that remain, nesting is
// capped at kMaxItemDepth, a cut or malformed index keeps only the items read whole before the
// fault, and a blob that lies outside the file or does not decode to exactly its size reads as
// none.
//
// Writing a store (the package builder and the tests):
//
//   item_store store;                                  // read mode by default, see below
//   item_store store(nullptr, item_store::kCreateMode);
//   if (!store.create("/path/store")) ...              // creates the file, owned by the store
//   blob_ref logo;
//   store.write_blob(png_bytes, blob_ref::zlib, logo); // blob data first, then items
//   item image(1);                                     // list element 1 of the images list
//   image.add_child(item(1, item_value::OfBlob(logo)));
//   image.add_child(item(2, item_value::OfInt32(1)));
//   store.find_item(1280)->add_child(image);           // 1280 exists from the start
//   store.add_item(item(1000, item_value::OfText("My package")));
//   if (!store.finish()) ...                           // writes the index and closes the file
//
// Every write reports failure; after any failure finish() returns false and, when the store
// created the file itself, removes it, so no broken store is left behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CItemCodec;

// Deepest nesting of items that is read or written (top-level items are at depth 1).
constexpr int kMaxItemDepth = 32;
// Most children one item can hold in the file.
constexpr size_t kMaxItemChildren = 65535;
// Largest decoded blob that is read or written.
constexpr uint32_t kMaxBlobSize = uint32_t(512) << 20;

// Where a blob's bytes lie in the store file and how they are encoded.
struct blob_ref {
    enum : int32_t { kStored = 0, kZlib = 1 };

    uint32_t offset = 0xFFFFFFFFu;       // position of the stored bytes in the store file
    uint32_t stored_size = 0xFFFFFFFFu;  // bytes in the file
    uint32_t size = 0xFFFFFFFFu;         // bytes of the decoded value
    int32_t encoding = kStored;

    // The size as the signed value callers test: 0 or less (the empty reference has -1)
    // means the blob has no bytes and read_blob returns none.
    int32_t SignedSize() const { return static_cast<int32_t>(size); }
};

// A typed value: 0 none, 1 signed 8-bit, 2 signed 16-bit, 3 signed 32-bit, 4 text, 5 blob.
struct item_value {
    enum : int32_t { kNone = 0, kInt8 = 1, kInt16 = 2, kInt32 = 3, kTextType = 4, kBlobType = 5 };

    int32_t type = kNone;
    int32_t number = 0;  // types 1-3, held sign-extended
    std::string text;    // type 4 (may hold any bytes)
    blob_ref blob;       // type 5

    static item_value OfInt8(int8_t v);
    static item_value OfInt16(int16_t v);
    static item_value OfInt32(int32_t v);
    static item_value OfText(const std::string& v);
    static item_value OfBlob(const blob_ref& v);
};

// Typed reads; each takes any value and never fails.
// The text of a type-4 value, else "".
std::string as_text(const item_value& value);
// Types 1, 2 and 3 as a signed 32-bit integer, else 0.
int32_t as_int(const item_value& value);
// The blob reference of a type-5 value, else the empty reference (size -1, reads nothing).
blob_ref as_blob(const item_value& value);

// One item: an id, a value and an optional list of children. A list is an item whose children
// carry the ids 0, 1, 2...; element i is get_item(i) and the element count is ChildCount().
// Copying an item copies its whole subtree.
class item {
public:
    item() = default;
    explicit item(int32_t id, const item_value& value = item_value());
    item(const item& other);
    item& operator=(const item& other);
    item(item&&) noexcept = default;
    item& operator=(item&&) noexcept = default;
    ~item() = default;

    // Appends a copy of child, creating the child list on first use. The returned reference
    // is valid until the next child is added to this item.
    item& add_child(const item& child);

    // The first child with that id. Missing: throws the C string "get_item:: not found" when
    // strict and the item has a child list, else returns the shared empty item.
    const item& get_item(int32_t id, bool strict = false) const;
    // The value of the first child with that id; missing as above, with "get_value:: not found"
    // and the shared empty value.
    const item_value& get_value(int32_t id, bool strict = false) const;
    // The first child with that id for changing it in place, or nullptr.
    item* FindChild(int32_t id);

    bool HasChildList() const { return children != nullptr; }
    size_t ChildCount() const { return children ? children->size() : 0; }
    // The children in order (an empty list when there are none).
    const std::vector<item>& Children() const;

    int32_t id = 0;
    item_value value;

private:
    friend struct CItemCodec;
    std::unique_ptr<std::vector<item>> children;
};

// The shared empty item (id 0, no value, no children) and value that non-strict lookups return
// for a missing id. They are constant: nobody can change them.
const item& EmptyItem();
const item_value& EmptyValue();

class item_store {
public:
    enum : int { kCreateMode = 0, kReadMode = 1 };

    // With no file the store owns the file that open() or create() opens; with a file it uses
    // that file and never closes it. A store in create mode starts with one top-level item:
    // id 1280 (the images list) with the 32-bit value 0.
    explicit item_store(FILE* file = nullptr, int mode = kReadMode);
    // In create mode writes the index when finish() has not run yet (its result is lost then:
    // call finish() to learn it); then flushes and, when owned, closes the file.
    ~item_store();
    item_store(const item_store&) = delete;
    item_store& operator=(const item_store&) = delete;

    // Read mode: opens path with "rb" (the store owns it) and reads the index. True when the
    // file opened, even when its index was cut or malformed (the items read whole are kept).
    bool open(const std::string& path);
    // Reads the index from the store's file, replacing the items; for a store made over a file
    // of the caller's. False when there is no file or the index was cut or malformed.
    bool read_index();
    // Flushes the file, closes it when owned and forgets it. In create mode it first finishes
    // the store, so the index is never lost.
    void close();
    bool is_create_mode() const { return mode == kCreateMode; }
    const std::string& path() const { return file_path; }

    // Appends a copy to the top-level items; the reference is valid until the next add_item.
    item& add_item(const item& top);
    // The first top-level item with that id; missing: throws "get_item:: not found" when strict,
    // else the shared empty item.
    const item& get_item(int32_t id, bool strict = false) const;
    // Its value; missing: throws "get_value:: not found" when strict, else the shared empty value.
    const item_value& get_value(int32_t id, bool strict = false) const;
    // The first top-level item with that id for changing it in place, or nullptr.
    item* FindItem(int32_t id);
    const std::vector<item>& Items() const { return items; }

    // The decoded bytes of a blob of the store's file, or none when its size is 0 or less, its
    // stored bytes lie outside the file, its encoding is unknown, or it does not decode to
    // exactly its size. The string's size is the blob's size; the byte after it is 0, so a text
    // blob can be used as a zero-terminated text. Leaves the file open.
    std::optional<std::string> read_blob(const blob_ref& ref) const;

    // Create mode: creates (truncates) path with "wb"; the store owns the file.
    bool Create(const std::string& path);
    // Create mode: writes bytes at the end of the blob data as a blob (stored, or compressed
    // as a zlib stream) and fills ref. False (and the store is failed) on an I/O error, a value
    // larger than kMaxBlobSize or data beyond the reach of 32-bit offsets.
    bool WriteBlob(const std::string& bytes, int32_t encoding, blob_ref& ref);
    // Create mode: writes the index after the blob data and the index position, flushes and,
    // when owned, closes the file. False when the store is failed, the file is missing, an item
    // cannot be written (more than kMaxItemChildren children, nesting deeper than
    // kMaxItemDepth, a type above 5 or a blob encoding above 3) or any write fails; a file that
    // the store created itself is removed then. Runs once; later calls return the first result.
    bool Finish();
    // True after a write failed.
    bool Failed() const { return failed; }

private:
    void ReleaseFile();

    int mode;
    std::string file_path;
    bool owns_file;
    FILE* file;
    std::vector<item> items;
    bool failed = false;
    bool created = false;  // the store created file_path itself
    std::optional<bool> finished;
};
