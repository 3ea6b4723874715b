/*
 * Turns the msgid/msgstr pairs of a .po text into a map and writes that map as a little-endian GNU
 * .mo catalog. ParsePo reads line by line with a three-state machine and uses ReadQuoted to
 * unescape each quoted piece. WriteMo writes a 28-byte header, then two tables of length/offset
 * pairs, then every string with a NUL after it.
 */
#include "tools/lib/mo_catalog.h"

#include <cstdint>
#include <sstream>
#include <vector>

namespace {
// Least significant byte first, which makes the catalog little-endian.
void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Overwrites four bytes already there, so out must already reach past pos + 3.
void PutU32At(std::string& out, size_t pos, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The quoted string that starts at text[pos] (pos at the opening quote), unescaped.
bool ReadQuoted(const std::string& line, size_t pos, std::string& out, std::string& error)
{
    if (pos >= line.size() || line[pos] != '"') {
        error = "expected a quoted string: " + line;
        return false;
    }
    // Characters are appended to out without clearing it, so continuation lines extend the same
    // string.
    for (size_t i = pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            // Only spaces, tabs and carriage returns may follow the closing quote.
            for (size_t k = i + 1; k < line.size(); ++k)
                if (line[k] != ' ' && line[k] != '\t' && line[k] != '\r') {
                    error = "text after the closing quote: " + line;
                    return false;
                }
            return true;
        }
        if (c == '\\') {
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (++i >= line.size())
                break;
            switch (line[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default:
                error = "unknown escape in: " + line;
                return false;
            }
        } else {
            out += c;
        }
    }
    error = "unterminated string: " + line;
    return false;
}
}  // namespace

std::string WriteMo(const MessageMap& messages)
{
    const uint32_t n = static_cast<uint32_t>(messages.size());
    // The originals table starts right after the header and the translations table after its n
    // 8-byte entries; n = 3 gives originals at 28, translations at 52 and strings from 76.
    const uint32_t header = 28, originals = header, translations = originals + 8 * n;
    std::string out;
    PutU32(out, 0x950412de);  // magic
    PutU32(out, 0);           // revision
    PutU32(out, n);
    PutU32(out, originals);
    PutU32(out, translations);
    PutU32(out, 0);  // hash table size
    // With a hash table size of 0 the table is empty; its offset is set to where the strings
    // begin.
    PutU32(out, translations + 8 * n);
    // Zero-fills both tables so that PutU32At can patch their entries in place.
    out.resize(translations + 8 * n, '\0');
    uint32_t i = 0;
    std::vector<std::pair<size_t, const std::string*>> strings;
    // std::map iterates in msgid byte order, which yields the sorted originals table.
    for (const auto& [id, text] : messages) {
        strings.emplace_back(originals + 8 * i, &id);
        strings.emplace_back(translations + 8 * i, &text);
        ++i;
    }
    // Strings go out as id0, text0, id1, text1 and so on; each slot gets the length without the
    // NUL and the offset where the string starts.
    for (const auto& [slot, text] : strings) {
        PutU32At(out, slot, static_cast<uint32_t>(text->size()));
        PutU32At(out, slot + 4, static_cast<uint32_t>(out.size()));
        out += *text;
        out += '\0';
    }
    return out;
}

bool ParsePo(const std::string& text, MessageMap& messages, std::string& error)
{
    std::istringstream in(text);
    std::string line, id, str;
    enum { kNone, kInId, kInStr } state = kNone;
    bool have_entry = false;
    // Keeps the pending entry only if its msgstr is non-empty, so untranslated entries and a msgid
    // with no msgstr are dropped; a repeated msgid overwrites the earlier one.
    auto finish = [&]() {
        if (have_entry && !str.empty())
            messages[id] = str;
        id.clear();
        str.clear();
        have_entry = false;
        state = kNone;
    };
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank character is '#' are skipped.
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::string rest = line.substr(start);
        std::string err;
        if (rest.rfind("msgid ", 0) == 0) {
            finish();
            have_entry = true;
            state = kInId;
            // If the line holds no quote, find returns npos and ReadQuoted rejects it.
            if (!ReadQuoted(rest, rest.find('"'), id, err)) {
                error = "line " + std::to_string(number) + ": " + err;
                return false;
            }
        } else if (rest.rfind("msgstr ", 0) == 0 && state == kInId) {
            state = kInStr;
            if (!ReadQuoted(rest, rest.find('"'), str, err)) {
                error = "line " + std::to_string(number) + ": " + err;
                return false;
            }
        } else if (rest[0] == '"' && state != kNone) {
            if (!ReadQuoted(rest, 0, state == kInId ? id : str, err)) {
                error = "line " + std::to_string(number) + ": " + err;
                return false;
            }
        } else {
            error = "line " + std::to_string(number) + ": not understood: " + rest;
            return false;
        }
    }
    // Flushes the last entry, which no following msgid has closed.
    finish();
    return true;
}
