// The tar reader on any section bytes (plain tar or gzip): no crash, no read outside the
// window, no entry delivered beyond its size or short without a failure.
#include "package/tgz_archive.h"
#include "tests/fuzz/archive_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int64_t offset = 0, length = 0;
    std::string path = fuzz_support::write_section(data, size, offset, length);
    tgz_archive a;
    if (!a.OpenSection(path, offset, length))
        return 0;
    fuzz_support::walk(a);
    a.Close();
    fuzz_support::read_after_close(a, path, offset, length);
    return 0;
}
