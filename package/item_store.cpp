/*
 * Implements the store's values, items and file format: items are kept in memory as a tree and
 * saved as an index at the file's end, after the blob bytes. CIndexReader gives little-endian
 * reads that are bounded by the bytes left, and CItemCodec uses it to read items recursively,
 * depth first and capped in depth; the write half appends the same layout to a string. In create
 * mode Create opens the file, WriteBlob appends blob bytes and returns references that the caller
 * stores in items, and Finish writes the index and a trailing offset; close and the destructor
 * call Finish if it has not run yet. In read mode open or read_index finds the index through the
 * last 4 bytes and parses it from memory, and read_blob seeks to a reference and returns its
 * bytes, decoded when compressed.
 */
#include "package/item_store.h"
#include "package/files.h"

#include "package/byte_stream.h"

#include <cstring>
#include <zlib.h>

namespace {

// Id of the top-level item that a create-mode store starts with, holding the 32-bit value 0.
constexpr int32_t kImagesListId = 1280;
// The flags byte: type in bits 0-4, blob encoding in bits 5-6, bit 7 for the child count; a zlib
// blob with children is 5 | 1<<5 | 0x80 = 0xA5.
constexpr unsigned kTypeMask = 0x1f;
constexpr unsigned kEncodingShift = 5;
constexpr unsigned kEncodingMask = 0x3;
constexpr unsigned kHasChildCount = 0x80;

// Little-endian reads over the bytes of the index; each one fails, reading nothing, when fewer
// bytes remain than it needs.
class CIndexReader {
public:
    // The reader only points into the caller's buffer, which must outlive it.
    CIndexReader(const unsigned char* data, size_t length) : p(data), left(length) {}

    bool ReadU8(uint8_t& v)
    {
        if (left < 1)
            return false;
        v = p[0];
        Advance(1);
        return true;
    }
    bool ReadU16(uint16_t& v)
    {
        if (left < 2)
            return false;
        // Bytes 0x34 0x12 give 0x1234.
        v = uint16_t(p[0] | p[1] << 8);
        Advance(2);
        return true;
    }
    bool ReadU32(uint32_t& v)
    {
        if (left < 4)
            return false;
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        Advance(4);
        return true;
    }
    // Unsigned 32-bit length, then that many bytes; a length beyond the data fails before
    // anything is allocated.
    bool ReadText(std::string& v)
    {
        uint32_t n;
        if (!ReadU32(n))
            return false;
        // Checked before assigning, so a claimed length of 0xFFFFFFFF with only 10 bytes left
        // fails without allocating.
        if (n > left)
            return false;
        v.assign(reinterpret_cast<const char*>(p), n);
        Advance(n);
        return true;
    }

private:
    void Advance(size_t n)
    {
        p += n;
        left -= n;
    }
    const unsigned char* p;
    size_t left;
};

// Only the low byte is kept; write_u16 and write_u32 build on it, so write_u32(0x12345678) appends
// 78 56 34 12.
void write_u8(std::string& out, uint32_t v)
{
    out.push_back(char(v & 0xff));
}

void write_u16(std::string& out, uint32_t v)
{
    write_u8(out, v);
    write_u8(out, v >> 8);
}

void write_u32(std::string& out, uint32_t v)
{
    write_u16(out, v);
    write_u16(out, v >> 16);
}

void write_text(std::string& out, const std::string& v)
{
    write_u32(out, uint32_t(v.size()));
    out.append(v);
}

// Unbounded read of 4 bytes; the only caller has read exactly 4 into its buffer.
uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Size of an open file, or -1; the position is left wherever the caller seeks next.
int64_t FileSize(FILE* f)
{
    // Leaves the position at the end, so every caller seeks again before reading.
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    return ftello(f);
}

} // namespace

// Reads and writes single items with their subtrees.
struct CItemCodec {
    // Reads one item at the given depth (1 for a top-level item). False when the data ends
    // inside it or it nests too deep; out is then not a whole item.
    static bool Read(CIndexReader& in, item& out, int depth)
    {
        // Tested first, so a file that claims deeper nesting stops the recursion at depth 33
        // instead of exhausting the stack.
        if (depth > kMaxItemDepth)
            return false;
        uint32_t id;
        uint8_t flags;
        if (!in.ReadU32(id) || !in.ReadU8(flags))
            return false;
        out.id = int32_t(id);
        // Stays 0 when bit 7 is clear; the child list is then never created.
        uint16_t children = 0;
        if ((flags & kHasChildCount) && !in.ReadU16(children))
            return false;
        item_value& v = out.value;
        // Types 6-31 and 0 reach default, read no payload and leave the value's type unset, so
        // they read back as none.
        switch (flags & kTypeMask) {
        case item_value::kInt8: {
            uint8_t b;
            if (!in.ReadU8(b))
                return false;
            // The byte is reinterpreted as signed, so 0xFF reads as -1.
            v = item_value::OfInt8(int8_t(b));
            break;
        }
        case item_value::kInt16: {
            uint16_t h;
            if (!in.ReadU16(h))
                return false;
            v = item_value::OfInt16(int16_t(h));
            break;
        }
        case item_value::kInt32: {
            uint32_t w;
            if (!in.ReadU32(w))
                return false;
            v = item_value::OfInt32(int32_t(w));
            break;
        }
        case item_value::kTextType:
            v.type = item_value::kTextType;
            if (!in.ReadText(v.text))
                return false;
            break;
        case item_value::kBlobType: {
            blob_ref ref;
            if (!in.ReadU32(ref.offset) || !in.ReadU32(ref.stored_size) || !in.ReadU32(ref.size))
                return false;
            // Two bits allow encodings 0-3; 2 and 3 are accepted here and only refused later by
            // read_blob.
            ref.encoding = int32_t((flags >> kEncodingShift) & kEncodingMask);
            v = item_value::OfBlob(ref);
            break;
        }
        default:
            break; // none, and the types without a payload
        }
        // The list is created on the first child, so a flagged count of 0 reads back with no child
        // list at all.
        for (uint32_t i = 0; i < children; ++i) {
            item child;
            if (!Read(in, child, depth + 1))
                return false;
            if (!out.children)
                out.children = std::make_unique<std::vector<item>>();
            out.children->push_back(std::move(child));
        }
        return true;
    }

    // Appends one item with its subtree; false when it cannot be written as it stands.
    static bool Write(std::string& out, const item& it, int depth)
    {
        if (depth > kMaxItemDepth)
            return false;
        const item_value& v = it.value;
        // Only the types the reader knows, 0-5, are written.
        if (v.type < item_value::kNone || v.type > item_value::kBlobType)
            return false;
        uint32_t flags = uint32_t(v.type);
        if (v.type == item_value::kBlobType) {
            // The encoding must fit bits 5-6; an encoding of 4 makes the whole Finish fail.
            if (v.blob.encoding < 0 || uint32_t(v.blob.encoding) > kEncodingMask)
                return false;
            flags |= uint32_t(v.blob.encoding) << kEncodingShift;
        }
        if (it.children) {
            // The count is stored in 16 bits.
            if (it.children->size() > kMaxItemChildren)
                return false;
            flags |= kHasChildCount;
        }
        write_u32(out, uint32_t(it.id));
        write_u8(out, flags);
        // Written whenever a list exists, so an empty list gives bit 7 and a count of 0.
        if (it.children)
            write_u16(out, uint32_t(it.children->size()));
        switch (v.type) {
        case item_value::kInt8:
            // Only the low bits are written; OfInt8(-1) writes 0xFF, which Read turns back into
            // -1.
            write_u8(out, uint32_t(v.number));
            break;
        case item_value::kInt16:
            write_u16(out, uint32_t(v.number));
            break;
        case item_value::kInt32:
            write_u32(out, uint32_t(v.number));
            break;
        case item_value::kTextType:
            // The length prefix is 32 bits.
            if (v.text.size() > 0xFFFFFFFFu)
                return false;
            write_text(out, v.text);
            break;
        case item_value::kBlobType:
            write_u32(out, v.blob.offset);
            write_u32(out, v.blob.stored_size);
            write_u32(out, v.blob.size);
            break;
        default:
            break;
        }
        // Children follow the payload, the order Read expects.
        if (it.children)
            for (const item& child : *it.children)
                if (!Write(out, child, depth + 1))
                    return false;
        return true;
    }
};

// ---- values ----

item_value item_value::OfInt8(int8_t v)
{
    item_value r;
    r.type = kInt8;
    r.number = v;
    return r;
}

item_value item_value::OfInt16(int16_t v)
{
    item_value r;
    r.type = kInt16;
    r.number = v;
    return r;
}

item_value item_value::OfInt32(int32_t v)
{
    item_value r;
    r.type = kInt32;
    r.number = v;
    return r;
}

item_value item_value::OfText(const std::string& v)
{
    item_value r;
    r.type = kTextType;
    r.text = v;
    return r;
}

item_value item_value::OfBlob(const blob_ref& v)
{
    item_value r;
    r.type = kBlobType;
    r.blob = v;
    return r;
}

std::string as_text(const item_value& value)
{
    return value.type == item_value::kTextType ? value.text : std::string();
}

int32_t as_int(const item_value& value)
{
    switch (value.type) {
    case item_value::kInt8:
        // Cast again, so a type-1 value whose number was set to 200 directly reads as -56.
        return int8_t(value.number);
    case item_value::kInt16:
        return int16_t(value.number);
    case item_value::kInt32:
        return value.number;
    default:
        return 0;
    }
}

blob_ref as_blob(const item_value& value)
{
    return value.type == item_value::kBlobType ? value.blob : blob_ref();
}

const item& EmptyItem()
{
    // Built on first use and kept for the program's life, so references to it never dangle.
    static const item kShared;
    return kShared;
}

const item_value& EmptyValue()
{
    static const item_value kShared;
    return kShared;
}

// ---- items ----

item::item(int32_t item_id, const item_value& item_value) : id(item_id), value(item_value) {}

// A deep copy: copying the vector copies each child through this same constructor.
item::item(const item& other)
    : id(other.id), value(other.value),
      children(other.children ? std::make_unique<std::vector<item>>(*other.children) : nullptr)
{
}

// Copy first, then move into this item, so a copy that throws leaves this item unchanged;
// self-assignment does nothing.
item& item::operator=(const item& other)
{
    if (this != &other) {
        item copy(other);
        *this = std::move(copy);
    }
    return *this;
}

item& item::add_child(const item& child)
{
    // Copied first: child may be one of this item's own children.
    item copy(child);
    if (!children)
        children = std::make_unique<std::vector<item>>();
    children->push_back(std::move(copy));
    return children->back();
}

const item& item::get_item(int32_t child_id, bool strict) const
{
    if (!children)
        return EmptyItem();
    for (const item& c : *children)
        if (c.id == child_id)
            return c;
    if (strict)
        throw "get_item:: not found";
    return EmptyItem();
}

const item_value& item::get_value(int32_t child_id, bool strict) const
{
    if (!children)
        return EmptyValue();
    for (const item& c : *children)
        if (c.id == child_id)
            return c.value;
    if (strict)
        throw "get_value:: not found";
    return EmptyValue();
}

item* item::FindChild(int32_t child_id)
{
    if (children)
        for (item& c : *children)
            if (c.id == child_id)
                return &c;
    return nullptr;
}

const std::vector<item>& item::Children() const
{
    // A shared empty vector gives items without a list something to return by reference.
    static const std::vector<item> kNone;
    return children ? *children : kNone;
}

// ---- the store ----

item_store::item_store(FILE* file, int mode) : mode(mode), owns_file(file == nullptr), file(file)
{
    // owns_file is true exactly when no file was passed in.
    if (is_create_mode())
        items.emplace_back(kImagesListId, item_value::OfInt32(0));
}

item_store::~item_store()
{
    // The result of Finish is lost here; because finished is set afterwards, a later call never
    // writes a second index.
    if (is_create_mode() && !finished)
        Finish();
    ReleaseFile();
}

// A caller's file is flushed but left open.
void item_store::ReleaseFile()
{
    if (!file)
        return;
    std::fflush(file);
    if (owns_file)
        std::fclose(file);
    file = nullptr;
}

void item_store::close()
{
    if (is_create_mode() && !finished)
        Finish();
    ReleaseFile();
}

bool item_store::open(const std::string& store_path)
{
    // Refused in create mode; otherwise the previous file and items are dropped, so one store can
    // be reopened on another path.
    if (is_create_mode())
        return false;
    ReleaseFile();
    items.clear();
    file_path = store_path;
    file = FopenRegular(store_path, "rb");
    owns_file = true;
    if (!file)
        return false;
    // Its result is ignored, so a malformed index still makes open return true.
    read_index();
    return true;
}

bool item_store::read_index()
{
    items.clear();
    if (!file)
        return false;
    const int64_t size = FileSize(file);
    // Fewer than 4 bytes cannot hold the trailing index offset.
    if (size < 4 || fseeko(file, size - 4, SEEK_SET) != 0)
        return false;
    unsigned char tail[4];
    if (std::fread(tail, 1, 4, file) != 4)
        return false;
    const int64_t index_offset = Le32(tail);
    // The offset may not pass the trailer: with size 100 and offset 60 the index is bytes 60-95,
    // 36 bytes.
    if (index_offset > size - 4 || fseeko(file, index_offset, SEEK_SET) != 0)
        return false;
    // The index lies between its offset and the last 4 bytes; it is read whole (its size is
    // bounded by the file's) and parsed from memory.
    std::vector<unsigned char> index(static_cast<size_t>(size - 4 - index_offset));
    if (!index.empty() && std::fread(index.data(), 1, index.size(), file) != index.size())
        return false;

    CIndexReader in(index.data(), index.size());
    uint8_t ignored;
    uint32_t count;
    // A count of 0x80000000 or more turns negative as int32, so the loop does not run and no items
    // are read.
    if (!in.ReadU8(ignored) || !in.ReadU32(count))
        return false;
    const int32_t top_count = int32_t(count);
    for (int32_t i = 0; i < top_count; ++i) {
        item top;
        // Items parsed before the fault stay in items.
        if (!CItemCodec::Read(in, top, 1))
            return false; // a cut item is dropped with everything after it
        items.push_back(std::move(top));
    }
    return true;
}

item& item_store::add_item(const item& top)
{
    // Copied before push_back because top may be an element of items, which the push may
    // reallocate.
    item copy(top);
    items.push_back(std::move(copy));
    return items.back();
}

const item& item_store::get_item(int32_t id, bool strict) const
{
    for (const item& it : items)
        if (it.id == id)
            return it;
    if (strict)
        throw "get_item:: not found";
    return EmptyItem();
}

const item_value& item_store::get_value(int32_t id, bool strict) const
{
    for (const item& it : items)
        if (it.id == id)
            return it.value;
    if (strict)
        throw "get_value:: not found";
    return EmptyValue();
}

item* item_store::FindItem(int32_t id)
{
    for (item& it : items)
        if (it.id == id)
            return &it;
    return nullptr;
}

std::optional<std::string> item_store::read_blob(const blob_ref& ref) const
{
    // Sizes of 2^31 or more turn negative, so both the empty reference (-1) and huge sizes are
    // refused before the 512 MiB cap is tested.
    const int32_t size = ref.SignedSize();
    if (size <= 0 || uint32_t(size) > kMaxBlobSize || !file)
        return std::nullopt;
    if (ref.encoding != blob_ref::kStored && ref.encoding != blob_ref::kZlib)
        return std::nullopt;
    const int64_t file_end = FileSize(file);
    // Summed in 64 bits so that offset 0xFFFFFFF0 plus 0x20 cannot wrap around and pass.
    if (file_end < 0 || int64_t(ref.offset) + int64_t(ref.stored_size) > file_end)
        return std::nullopt;
    if (fseeko(file, int64_t(ref.offset), SEEK_SET) != 0)
        return std::nullopt;

    if (ref.encoding == blob_ref::kStored) {
        // Fewer stored bytes than the value's size would leave its tail missing.
        if (ref.stored_size < ref.size)
            return std::nullopt;
        // Exactly size bytes are read; stored bytes beyond size are ignored.
        std::string out(size_t(size), '\0');
        if (std::fread(&out[0], 1, out.size(), file) != out.size())
            return std::nullopt;
        return out;
    }

    // A zlib stream; the output may never pass the value's size, so a small stream cannot claim
    // more memory than the reference promised.
    std::string out;
    bounded_file_source source(file, ref.stored_size);
    CStringSink sink(out);
    // The output limit passed in is size, and anything but a whole stream of exactly size bytes
    // reads as none.
    if (InflateZlib(source, sink, uint32_t(size)) != InflateEnd::Whole || out.size() != uint32_t(size))
        return std::nullopt;
    return out;
}

bool item_store::Create(const std::string& store_path)
{
    // Only once per store, in create mode and before any file is set.
    if (!is_create_mode() || file || finished)
        return false;
    file_path = store_path;
    file = FopenRegular(store_path, "wb");
    owns_file = true;
    // Marks a file that Finish may remove on failure; a store over a caller's file never removes
    // anything.
    created = file != nullptr;
    return created;
}

bool item_store::WriteBlob(const std::string& bytes, int32_t encoding, blob_ref& ref)
{
    if (!is_create_mode() || finished || !file || failed)
        return false;
    if (encoding != blob_ref::kStored && encoding != blob_ref::kZlib)
        return false;
    if (bytes.size() > kMaxBlobSize)
        return false;
    const int64_t position = ftello(file);
    if (position < 0) {
        // The store is marked failed, so Finish refuses to write an index.
        failed = true;
        return false;
    }
    std::string packed;
    const std::string* data = &bytes;
    // Empty bytes are never compressed: the reference gets stored size 0 even when zlib was asked
    // for.
    if (encoding == blob_ref::kZlib && !bytes.empty()) {
        uLongf packed_size = compressBound(uLong(bytes.size()));
        packed.resize(packed_size);
        // Level 9; a failure here returns false without marking the store failed, because nothing
        // was written.
        if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size,
                      reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 9) != Z_OK)
            return false;
        packed.resize(packed_size);
        data = &packed;
    }
    // Its end must stay within reach of a 32-bit offset: the index follows it.
    if (position + int64_t(data->size()) > int64_t(0xFFFFFFFFu))
        return false;
    // A short write may leave partial bytes in the file, so the store is marked failed.
    if (!data->empty() && std::fwrite(data->data(), 1, data->size(), file) != data->size()) {
        failed = true;
        return false;
    }
    ref.offset = uint32_t(position);
    ref.stored_size = uint32_t(data->size());
    ref.size = uint32_t(bytes.size());
    ref.encoding = encoding;
    return true;
}

bool item_store::Finish()
{
    // Empty until the first run, which stores its result.
    if (finished)
        return *finished;
    if (!is_create_mode())
        return false;

    bool ok = !failed && file != nullptr;
    int64_t position = -1;
    if (ok) {
        position = ftello(file);
        // The index position must fit the 32-bit trailer and the item count its 32-bit field.
        ok = position >= 0 && position <= int64_t(0xFFFFFFFFu) && items.size() <= size_t(INT32_MAX);
    }
    std::string index;
    if (ok) {
        // Layout: a zero byte, the count, the items, then the index's own position as the trailer.
        write_u8(index, 0);
        write_u32(index, uint32_t(items.size()));
        for (const item& top : items)
            if (!CItemCodec::Write(index, top, 1)) {
                ok = false;
                break;
            }
        write_u32(index, uint32_t(position));
    }
    if (ok)
        ok = std::fwrite(index.data(), 1, index.size(), file) == index.size();
    if (ok)
        ok = std::fflush(file) == 0;
    // A caller's file stays open, positioned after the trailer.
    if (ok && owns_file) {
        ok = std::fclose(file) == 0;
        file = nullptr;
    }
    // Any failure closes an owned file and deletes it when this store created it.
    if (!ok) {
        failed = true;
        if (file && owns_file) {
            std::fclose(file);
            file = nullptr;
        }
        if (created)
            std::remove(file_path.c_str());
    }
    // failed stays set, so later writes keep being refused.
    finished = ok;
    return ok;
}
