// Server replies and names are outside input: the follower of a server-to-server transfer reads
// "(done/total)" marks from whatever the server streams, and the encoders take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/listeners.h"
#include "engine/server_transfer_progress.h"
#include "transfer/transfer_session.h"

namespace {

class NullInstaller : public CInstallerListener {
public:
    void OnStep(int) override {}
    void OnProgress(int, int, int, int, int, int, const wxString&, int, int) override { ++calls; }
    void OnState(int, const wxString&) override {}
    void OnMessage(int, const wxString&, bool, bool, int) override {}
    int calls = 0;
};

// Returns true when every byte of text is in allowed or is '%'; empty text passes, and "A%2F"
// passes against the alphanumerics.
bool OnlyFrom(const std::string& text, const char* allowed)
{
    for (unsigned char c : text) {
        bool ok = false;
        for (const char* a = allowed; *a; ++a)
            ok = ok || c == (unsigned char)*a;
        if (!ok && c != '%')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    NullInstaller installer;
    CServerTransferProgress follower(&installer, nullptr);
    follower.SetReplyText(&bytes);
    if (follower.OnTransferProgress(0, 0, 0, 0, wxString(), 0, 0))
        std::abort(); // without a task it never asks to stop
    // One OnTransferProgress call may forward at most one progress report to the installer,
    // whatever the reply text holds.
    if (installer.calls > 1)
        std::abort();

    std::string path;
    // A successful path encoding must leave no line break, space, '#' or '?'; refusal is allowed
    // only when the input itself has a line break.
    if (EncodeURLPath(bytes, path)) {
        if (HasLineBreak(path) || path.find(' ') != std::string::npos || path.find('#') != std::string::npos ||
            path.find('?') != std::string::npos)
            std::abort();
    } else if (!HasLineBreak(bytes)) {
        std::abort();
    }
    const std::string escaped = URLEscape(bytes);
    // Escaping never shortens the input and leaves only ASCII letters, digits and '%'.
    if (escaped.size() < bytes.size() ||
        !OnlyFrom(escaped, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
        std::abort();
    const std::string query = EncodeQueryValue(bytes);
    // Query encoding cannot fail here, yet its result must still carry no line break or space.
    if (HasLineBreak(query) || query.find(' ') != std::string::npos)
        std::abort();
    return 0;
}
