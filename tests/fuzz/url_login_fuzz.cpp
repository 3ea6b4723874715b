// Hostile log texts and typed addresses through the login masking and removal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer/url_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string masked = MaskURLLogins(text);
    // Masking what is masked changes nothing: no login survives the first pass.
    if (MaskURLLogins(masked) != masked)
        std::abort();
    const std::string removed = RemoveURLLogin(text);
    if (removed.size() > text.size())
        std::abort();
    return 0;
}
