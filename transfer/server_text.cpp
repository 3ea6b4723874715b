/*
 * Trims every CR and LF at the end of a server reply, keeping inner line breaks.
 */
#include "transfer/server_text.h"

wxString ServerReplyText(const wxString& reply)
{
    size_t end = reply.length();
    // "250 OK\r\n" (length 8) stops at end 6, giving "250 OK".
    while (end > 0 && (reply[end - 1] == '\r' || reply[end - 1] == '\n'))
        --end;
    return reply.Left(end);
}
