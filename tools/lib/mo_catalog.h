// Compiled message catalogs (GNU .mo files) from simple .po sources, so that packages can carry
// their translations without gettext's tools.
#pragma once

#include <map>
#include <string>

// msgid -> msgstr; the entry with the empty msgid is the catalog's header.
using MessageMap = std::map<std::string, std::string>;

// A little-endian .mo file holding the messages sorted by msgid (no hash table).
std::string WriteMo(const MessageMap& messages);

// Reads the msgid/msgstr pairs of a .po text: comments, "msgctxt"-free entries, strings continued
// on following lines, the escapes \n \t \" \\. Entries with an empty msgstr are left out (they are
// untranslated). Plural forms are not supported. False with a reason in error on a syntax fault.
bool ParsePo(const std::string& text, MessageMap& messages, std::string& error);
