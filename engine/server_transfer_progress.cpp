#include "engine/server_transfer_progress.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

// Reads a decimal number (after white space, with an optional sign) and moves text past it; a
// number beyond int is capped instead of overflowing. False, with value untouched, when no number
// starts there. The server writes its figures in decimal, so a leading zero ("010", or a figure
// padded to a width) is not an octal mark and "0x" is not a hexadecimal one.
static bool ReadMarkNumber(const char*& text, int& value)
{
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    text = end;
    value = int(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, number)));
    return true;
}

bool CServerTransferProgress::OnTransferProgress(double, double, double, double, const wxString&, int, int)
{
    if (!KeepGoing())
        return true;
    if (!reply_text)
        return false;
    const std::string& text = *reply_text;
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    size_t open = close == 0 ? std::string::npos : text.rfind('(', close - 1);
    if (open == std::string::npos)
        return false;
    const std::string inside = text.substr(open + 1, close - open - 1);
    int done = 0;
    int total = 0;
    const char* rest = inside.c_str();
    if (ReadMarkNumber(rest, done) && *rest == '/')
        ReadMarkNumber(++rest, total);
    if (installer)
        installer->OnProgress(kProgressLoader, 0, done, 0, total, done, file_text, 1, 1);
    return !KeepGoing();
}
