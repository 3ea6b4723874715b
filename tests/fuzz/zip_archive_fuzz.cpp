// The zip reader on any section bytes: no crash, no read outside the window, no entry
// delivered beyond its size or short without a failure.
#include "package/zip_archive.h"
#include "tests/fuzz/archive_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_support::Run<zip_archive>(data, size);
}
