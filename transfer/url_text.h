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

// True when the text holds CR, LF or NUL.
bool HasLineBreak(const std::string& text);

// The one rule that turns folder and file names into the path of an address, ftp:// and http://
// alike: the names' exact bytes, segment by segment ("/" stays the separator), with ASCII letters
// and digits and "-._~" kept and every other byte as "%XX". An ordinary name
// ("app/qvt-work-dir-1700000000", "helper.php") comes back as it is; a blank becomes "%20", and
// "#", "?", "%", "&", "+" and bytes beyond ASCII can no longer end the path or be read as
// something else by the server. False, with out empty, when the path holds CR, LF or NUL: an FTP
// command would end there.
bool EncodeURLPath(const std::string& path, std::string& out);
// The same rule for a text (its bytes, BytesOf); CR, LF and NUL are encoded like any other byte.
wxString EncodeURLPathText(const wxString& path);

// The address of the folder that holds path (an FTP path below the folder address base, which
// ends with "/") and path's name in that folder: "a/b/c.php" below "ftp://h/" gives
// "ftp://h/a/b/" and "c.php"; a name without a folder gives base itself. A command about a file
// sent from its own folder (RNFR, RNTO, MDTM by the name alone) needs no change of folder before
// or after a transfer in that folder. False when path holds CR, LF or NUL, ends with "/" or is
// empty.
bool FolderAddressOf(const std::string& base, const std::string& path, std::string& folder_url, std::string& name);

// The address of an FTP path: "ftp://" + URLEscape(user) + ":" + URLEscape(password) + "@" + host
// + ":" + port + the path encoded by EncodeURLPath. The path is used as given, so "/" + folder
// names a folder below the login folder; a path that ends with "/" names a folder. A path with
// CR, LF or NUL is put in as it is, and every transfer session operation refuses that address
// (kTransferBadName) without a request.
std::string FTPAddress(const std::string& user, const std::string& password, const std::string& host, int port,
                       const std::string& path);

// The address without a login: "scheme://user:password@host/..." becomes "scheme://host/...".
// An address without "://" or without a login comes back unchanged.
wxString RemoveURLLogin(const wxString& url);
std::string RemoveURLLogin(const std::string& url);

// Masks every login written into an address in a text: "scheme://user:password@" becomes
// "scheme://***@". Over-masking a text that merely looks like an address is accepted.
wxString MaskURLLogins(const wxString& text);
std::string MaskURLLogins(const std::string& text);
