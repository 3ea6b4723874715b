// Texts that a server sent, made fit for a message to the user.
#pragma once

#include <wx/string.h>

// A server reply shown in a message: the reply without the CR and LF characters at its end (an
// FTP reply line keeps its "\r\n", which a message box shows as a stray mark). Line breaks inside
// a reply of several lines stay.
wxString ServerReplyText(const wxString& reply);
