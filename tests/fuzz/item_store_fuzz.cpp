// Feeds arbitrary bytes to the configuration store reader as a whole store file.
// Run: bash scripts/fuzz.sh SECONDS (seeds in tests/fuzz/corpus/item_store_fuzz; item_store_test
// shows how they are made).
//
// Besides not faulting, it checks that whatever the reader accepts can be written back and reads
// again as the same tree, and that a blob it hands out has exactly its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/item_store.h"

namespace {

bool Same(const item& a, const item& b)
{
    if (a.id != b.id || a.value.type != b.value.type || as_int(a.value) != as_int(b.value) ||
        a.value.text != b.value.text || a.value.blob.offset != b.value.blob.offset ||
        a.value.blob.stored_size != b.value.blob.stored_size || a.value.blob.size != b.value.blob.size ||
        a.value.blob.encoding != b.value.blob.encoding || a.HasChildList() != b.HasChildList() ||
        a.ChildCount() != b.ChildCount())
        return false;
    for (size_t i = 0; i < a.ChildCount(); ++i)
        if (!Same(a.Children()[i], b.Children()[i]))
            return false;
    return true;
}

void Visit(const item_store& store, const item& it, int& blobs_left)
{
    (void)as_text(it.value);
    (void)as_int(it.value);
    const blob_ref ref = as_blob(it.value);
    if (ref.SignedSize() > 0 && blobs_left > 0) {
        --blobs_left;
        auto bytes = store.read_blob(ref);
        if (bytes && (bytes->size() != ref.size || (*bytes)[ref.size] != '\0'))
            std::abort();
    }
    (void)it.get_item(0).get_value(1);
    for (const item& c : it.Children())
        Visit(store, c, blobs_left);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    if (!file)
        return 0;
    std::vector<item> read_items;
    {
        item_store store(file, item_store::kReadMode);
        store.read_index();
        int blobs_left = 16;
        for (const item& top : store.Items())
            Visit(store, top, blobs_left);
        (void)store.get_item(1280).get_item(1).get_value(2);
        read_items = store.Items();
    }
    std::fclose(file);

    // Write what was read into a new store and read that back.
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!out)
        return 0;
    {
        item_store writer(out, item_store::kCreateMode);
        for (const item& top : read_items)
            writer.add_item(top);
        if (!writer.Finish())
            std::abort();
    }
    std::fclose(out);
    FILE* again = fmemopen(buffer, length, "rb");
    if (again) {
        item_store reread(again, item_store::kReadMode);
        if (!reread.read_index() || reread.Items().size() != read_items.size() + 1)
            std::abort();
        for (size_t i = 0; i < read_items.size(); ++i)
            if (!Same(read_items[i], reread.Items()[i + 1]))
                std::abort();
        reread.close();
        std::fclose(again);
    }
    std::free(buffer);
    return 0;
}
