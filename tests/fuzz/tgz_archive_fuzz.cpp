// The tar reader on any section bytes (plain tar or gzip): no crash, no read outside the
// window, no entry delivered beyond its size or short without a failure.
#include "package/tgz_archive.h"
#include "tests/fuzz/archive_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_support::Run<tgz_archive>(data, size);
}
