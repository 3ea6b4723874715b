// The probe's replies are outside input: whatever the scripts on the server answer, the reading
// of each reply ends, and every text field of the record stays within its size and terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/server_caps.h"
#include "engine/server_probe.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N])
{
    if (std::memchr(field, '\0', N) == nullptr)
        std::abort();
    (void)CapsText(field);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input holds one reply per probe step, separated by a zero byte followed by 0xFF
    // (replies themselves may hold zero bytes).
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> replies;
    size_t start = 0;
    for (;;) {
        const size_t end = bytes.find(std::string("\0\xFF", 2), start);
        replies.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    replies.resize(8);

    CServerCaps caps;
    ResetServerCaps(caps);
    int32_t major = 0, minor = 0;
    caps.loader_present = ParseLoaderVersion(replies[0], major, minor);
    SetCapsText(caps.uname, replies[1]);
    const bool modes = ApplyTestMode(replies[2], caps);
    if (modes && (std::strlen(caps.file_perms) != 3 || std::strlen(caps.folder_perms) != 3))
        std::abort();
    if (!modes && caps.file_perms[0] != '\0')
        std::abort();
    ApplyUname(replies[1], replies[3], caps);
    SetCapsText(caps.extensions_dir, replies[4]);
    ApplyBadExtensions(replies[5], caps);
    SetCapsText(caps.server_software, ServerSoftwareName(replies[5]));
    caps.can_write = ParseHelperBool(replies[6]);
    ApplyPHPVersion(replies[7], caps);

    CheckText(caps.server_software);
    CheckText(caps.os_name);
    CheckText(caps.machine);
    CheckText(caps.uname);
    CheckText(caps.php_version);
    CheckText(caps.extensions_dir);
    CheckText(caps.file_perms);
    CheckText(caps.folder_perms);
    // The machine is at most four bytes unless it came from a Windows uname-m reply.
    if (replies[1].compare(0, 3, "Win") != 0 && std::strlen(caps.machine) > 4)
        std::abort();
    return 0;
}
