// Locale-files extraction on any section bytes: no crash, and nothing is ever written outside
// the driver's folder, nor anything in it but the folder "locale-files".
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "package/locale_files.h"
#include "package/package_log.h"
#include "tests/fuzz/archive_fuzz_common.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string kRoot = "/tmp/locale_extract_fuzz_" + std::to_string(getpid());
    static bool quiet = (SetPackageLogSink([](const std::string&) {}), true);
    (void)quiet;
    fs::remove_all(kRoot);
    fs::create_directories(kRoot + "/inst");
    int64_t offset = 0, length = 0;
    std::string path = fuzz_support::WriteSection(data, size, offset, length);
    locale_files files;
    files.extract(path, offset, length, kRoot + "/inst/");
    for (const auto& entry : fs::directory_iterator(kRoot))
        if (entry.path().filename() != "inst")
            std::abort();
    for (const auto& entry : fs::directory_iterator(kRoot + "/inst"))
        if (entry.path().filename() != "locale-files")
            std::abort();
    for (const std::string& language : files.languages)
        if (language.empty() || language.find('/') != std::string::npos || language == "." || language == "..")
            std::abort();
    return 0;
}
