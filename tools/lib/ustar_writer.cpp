/*
 * Builds ustar tar archives in memory. CUstarWriter::Add picks how each member's name is stored:
 * in the 100-byte name field, split into the 155-byte prefix and the name, or as a GNU long-name
 * member ahead of the real header. It then appends the header and the data, padded to 512-byte
 * blocks, to out. Finish returns a copy of out, optionally followed by the two zero blocks that
 * end an archive, and UstarArchive runs a whole list of members through one writer.
 */
#include "tools/lib/ustar_writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kBlock = 512;

void PutText(std::string& block, size_t at, size_t width, const std::string& text)
{
    // Text longer than the field is cut at its width; shorter text relies on the block already
    // being zero.
    std::memcpy(&block[at], text.data(), text.size() < width ? text.size() : width);
}

// Octal with leading zeros in width - 1 digits and a zero byte; base-256 when it does not fit.
void PutNumber(std::string& block, size_t at, size_t width, uint64_t value)
{
    // Width 8 leaves 7 octal digits, so values from 2097152 on need base-256; width 12 allows
    // values up to 8589934591. At 22 or more digits, every uint64_t fits.
    const uint64_t octal_limit = width - 1 >= 22 ? UINT64_MAX : (uint64_t(1) << (3 * (width - 1)));
    if (value < octal_limit) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
        std::memcpy(&block[at], buf, width - 1);
        block[at + width - 1] = '\0';
        return;
    }
    // Base-256 stores the value big-endian in the bytes after the first, and the first byte is set
    // to 0x80 as the marker.
    for (size_t i = width; i-- > 1;) {
        block[at + i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    block[at] = static_cast<char>(0x80);
}

std::string Pad(const std::string& data)
{
    std::string out = data;
    // Data whose size is already a multiple of 512, including empty data, gets no padding.
    if (out.size() % kBlock)
        out.append(kBlock - out.size() % kBlock, '\0');
    return out;
}

// Splits name into prefix and name fields; false when no "/" allows it.
bool SplitForPrefix(const std::string& name, std::string& prefix, std::string& rest)
{
    // Scanning from the end finds the rightmost slash whose prefix fits in 155 bytes. A folder's
    // trailing slash is skipped, so "a/b/" splits into "a" and "b/", and a leading slash never
    // splits because i must be above 0.
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] != '/' || i == name.size() - 1)
            continue;
        if (i <= 155 && name.size() - i - 1 <= 100 && i > 0) {
            prefix = name.substr(0, i);
            rest = name.substr(i + 1);
            return true;
        }
    }
    return false;
}

// The header block of m with the given name and prefix fields.
std::string HeaderBlock(const CTarMember& m, const std::string& name, const std::string& prefix)
{
    std::string block(kBlock, '\0');
    PutText(block, 0, 100, name);
    PutNumber(block, 100, 8, m.mode);
    PutNumber(block, 108, 8, 0); // uid
    PutNumber(block, 116, 8, 0); // gid
    // claimed_size, when set, is written instead of the real data length; Add still pads and
    // writes the real data.
    PutNumber(block, 124, 12, m.claimed_size.value_or(m.data.size()));
    PutNumber(block, 136, 12, m.mtime);
    block[156] = m.type;
    PutText(block, 157, 100, m.link_name);
    std::memcpy(&block[257], "ustar", 6); // magic with its zero byte
    std::memcpy(&block[263], "00", 2);    // version
    PutText(block, 265, 32, "root");
    PutText(block, 297, 32, "root");
    PutText(block, 345, 155, prefix);
    // Checksum: the sum of all bytes with the checksum field read as blanks.
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block)
        sum += c;
    // bad_checksum makes the stored checksum one more than the true sum.
    if (m.bad_checksum)
        sum += 1;
    char buf[8];
    // Six octal digits, then a zero byte and a blank, fill the eight-byte checksum field.
    std::snprintf(buf, sizeof buf, "%06o", sum & 0777777);
    std::memcpy(&block[148], buf, 6);
    block[154] = '\0';
    block[155] = ' ';
    return block;
}

} // namespace

std::string UstarHeader(const CTarMember& m)
{
    return HeaderBlock(m, m.name, "");
}

void CUstarWriter::Add(const CTarMember& member)
{
    CTarMember m = member;
    using Form = CTarMember::NameForm;
    Form f = m.form;
    std::string prefix, rest;
    if (f == Form::Automatic) {
        if (m.name.size() <= 100)
            f = Form::NameField;
        else if (SplitForPrefix(m.name, prefix, rest))
            f = Form::UstarPrefix;
        else
            f = Form::GnuLongName;
    }
    if (f == Form::UstarPrefix) {
        // With an explicit UstarPrefix form the split has not been done yet, while a prefix that
        // is already set came from the Automatic branch.
        if (prefix.empty() && !SplitForPrefix(m.name, prefix, rest))
            throw std::invalid_argument("name cannot be split into a ustar prefix: " + m.name);
        out += HeaderBlock(m, rest, prefix);
    } else if (f == Form::GnuLongName) {
        CTarMember l;
        l.name = "././@LongLink";
        l.type = 'L';
        l.mode = 0;
        // The long name plus its terminating zero byte forms the data of the "L" member that goes
        // before the real header.
        l.data = m.name + '\0';
        l.mtime = 0;
        out += UstarHeader(l);
        out += Pad(l.data);
        out += UstarHeader(m); // the name field holds the first 100 bytes
    } else {
        out += UstarHeader(m);
    }
    out += Pad(m.data);
}

void CUstarWriter::AddFile(const std::string& name, const std::string& data, uint32_t mode)
{
    CTarMember m;
    m.name = name;
    m.data = data;
    m.mode = mode;
    Add(m);
}

void CUstarWriter::AddFolder(const std::string& name, uint32_t mode)
{
    CTarMember m;
    m.name = name;
    m.type = '5';
    m.mode = mode;
    Add(m);
}

std::string CUstarWriter::Finish(bool end_marker) const
{
    // out is copied, so Finish can be called more than once and the writer can keep adding members
    // afterwards.
    std::string bytes = out;
    if (end_marker)
        bytes.append(2 * kBlock, '\0');
    return bytes;
}

std::string UstarArchive(const std::vector<CTarMember>& members, bool end_marker)
{
    CUstarWriter w;
    for (const CTarMember& m : members)
        w.Add(m);
    return w.Finish(end_marker);
}
