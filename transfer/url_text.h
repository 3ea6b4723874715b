// Text helpers for the addresses that the transfers use.
#pragma once

#include <string>

#include <wx/string.h>

// Every byte of the UTF-8 text except ASCII letters and digits as "%" and two upper-case hex
// digits ("." "-" "_" "~" included).
wxString URLEscape(const wxString& text);
std::string URLEscape(const std::string& bytes);
// ASCII letters and digits and the bytes in `keep` stay; every other byte becomes "%XX".
std::string PercentEncode(const std::string& bytes, const char* keep);

// Every blank as "%20"; everything else stays.
wxString EncodeSpaces(const wxString& text);

// A path (folder and file names joined by "/") for the path part of an address: the UTF-8 bytes
// with ASCII letters and digits, "/", "-", ".", "_" and "~" kept and every other byte as "%XX". An
// ordinary name ("app/qvt-work-dir-1700000000", "helper.php") comes back as it is and a blank
// becomes "%20"; "#", "?", "%", "&", "+" and bytes beyond ASCII can no longer end the path or be
// read as something else by the web server.
wxString EncodeURLPathText(const wxString& path);

// The address without a login: "scheme://user:password@host/..." becomes "scheme://host/...".
// An address without "://" or without a login comes back unchanged.
wxString RemoveURLLogin(const wxString& url);
std::string RemoveURLLogin(const std::string& url);

// Masks every login written into an address in a text: "scheme://user:password@" becomes
// "scheme://***@". Over-masking a text that merely looks like an address is accepted.
wxString MaskURLLogins(const wxString& text);
std::string MaskURLLogins(const std::string& text);
