// The loader installation's pure parts: the decision, the road, the controller's info reply, the
// query, the server-to-server report and the raw check of the downloaded archive.
#include <cctype>
#include <cstring>
#include <sstream>

#include <zlib.h>

#include "engine/byte_strings.h"
#include "engine/loader_install.h"
#include "engine/script_secret.h"
#include "package/archive.h"
#include "package/entry_names.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

// Holds the loader installation's stateless helpers: whether a loader is needed, which road to
// take, the controller's fixed-length info reply, the percent-encoded query, the meaning of a
// server-to-server reply, the new items it lists, and a check of a gzip tar's headers before
// anything is unpacked. No function keeps state between calls; each returns its answer, and the
// archive check also fills why. The tar walk reads one 512-byte header at a time, checks its type
// and size, then skips the data rounded up to whole blocks.
const char* const kLoaderFolderName = "quorbix";
const char* const kLoaderEncodedFileName = "quorbix-encoded-file.php";
const char* const kLoaderControllerPath = "/loader-controller-3.php";

LoaderDecision DecideLoader(bool http_enabled, bool encoded_files, bool all_binary, const CServerCaps& caps)
{
    if (!http_enabled)
        return LoaderDecision::HTTPDisabled;
    if (!encoded_files)
        return LoaderDecision::AutoInstallDisabled;
    // Later than 2.3 counts as recent: 3.0 and 2.4 pass, 2.3 does not; when all files are binary,
    // any present loader is enough.
    const bool recent = caps.loader_major > 2 || (caps.loader_major == 2 && caps.loader_minor > 3);
    if (caps.loader_present && (all_binary || recent))
        return LoaderDecision::AlreadyInstalled;
    return LoaderDecision::Install;
}

bool UseServerToServer(const CServerCaps& caps, bool relay_failed, bool relay_via_client)
{
    // A relay failure or a request to relay through this computer forces the other road even when
    // the server can fetch URLs itself.
    return caps.can_write && caps.test_url_open && !relay_failed && !relay_via_client;
}

bool ParseLoaderInfo(const std::string& reply, int32_t& size)
{
    if (reply.size() != 300)
        return false;
    int64_t value = 0;
    size_t i = 0;
    // The bound is checked after each digit, so value never overflows. "1024:..." stops with value
    // 1024 and i at 4, on the ':'.
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        value = value * 10 + (reply[i] - '0');
        if (value > kMaxLoaderArchiveBytes)
            return false;
    }
    // i == 0 means no leading digits, i >= size means no ':' follows them, and value < 1 refuses
    // "0:".
    if (i == 0 || i >= reply.size() || reply[i] != ':' || value < 1)
        return false;
    size = int32_t(value);
    return true;
}

std::string LoaderQueryValue(const std::string& bytes)
{
    // Only unreserved bytes stay, so an '&' or '=' in uname becomes %26 or %3D and cannot start a
    // new parameter.
    return PercentEncode(bytes, "-._~");
}

std::string LoaderQuery(const std::string& uname, const std::string& php_version, bool thread_safe, int attempt)
{
    return "uname=" + LoaderQueryValue(uname) + "&php=" + LoaderQueryValue(php_version) +
           "&ts=" + (thread_safe ? "1" : "0") + "&gzip=1&attempt=" + std::to_string(attempt);
}

TransferReport ClassifyTransferReport(int result, long http_status, const std::string& report)
{
    // The order matters: a refusal is recognised only when the transfer itself succeeded, and "TAR
    // ERROR" wins over a transfer failure or any HTTP status.
    if (result == kTransferAborted)
        return TransferReport::Cancelled;
    if (result == 0 && IsScriptRefusal(http_status, report))
        return TransferReport::Refused;
    if (Contains(report, "TAR ERROR"))
        return TransferReport::TarError;
    if (result != 0)
        return TransferReport::RequestFailed;
    if (http_status == 404)
        return TransferReport::ScriptNotFound;
    if (http_status >= 400)
        return TransferReport::RequestFailed;
    if (Contains(report, "INSTALLER-FAIL")) {
        if (Contains(report, "LOADERS NOT AVAILABLE"))
            return TransferReport::NotAvailable;
        if (Contains(report, "OPEN-URL-READ"))
            return TransferReport::NoURLOpen;
        return TransferReport::InstallerFail;
    }
    // A not-found page inside an otherwise successful reply still counts as a missing script.
    if (Contains(report, "404 Not Found"))
        return TransferReport::ScriptNotFound;
    return TransferReport::Success;
}

std::vector<std::string> NewItemsInReport(const std::string& report)
{
    static const char kMark[] = "NEW-ITEM: ";
    std::vector<std::string> items;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        // Stripping a trailing CR keeps names from CRLF replies free of '\r'.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // sizeof minus one leaves the terminating NUL out of the compared prefix; shorter lines
        // fail the comparison.
        if (line.compare(0, sizeof kMark - 1, kMark) != 0)
            continue;
        const std::string name = line.substr(sizeof kMark - 1);
        if (IsSafeEntryName(name))
            items.push_back(name);
    }
    return items;
}

namespace {

// A byte count for a message: whole mebibytes as "N MiB", anything else in bytes.
std::string SizeText(uint64_t bytes)
{
    const uint64_t mib = 1024 * 1024;
    if (bytes >= mib && bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool LoaderArchiveHasOnlyFilesAndFolders(const std::string& path, std::string& why, uint64_t max_total)
{
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) {
        why = "the archive cannot be opened";
        return false;
    }
    unsigned char header[512];
    uint64_t total = 0;
    bool ok = false;
    why = "the archive is cut short";
    for (;;) {
        // A short read, whether from an error or from data ending before a zero block, leaves ok
        // false with the "cut short" reason.
        if (gzread(in, header, sizeof header) != int(sizeof header))
            break;
        bool zero = true;
        for (unsigned char c : header)
            if (c) {
                zero = false;
                break;
            }
        // The first all-zero header ends the walk as a success; nothing after it is read.
        if (zero) {
            ok = true;
            why.clear();
            break;
        }
        // Byte 156 is the tar type flag: '0' and NUL are plain files, '5' a folder, 'L' a GNU long
        // name. The name is the first 100 bytes, up to a NUL.
        const char type = char(header[156]);
        const std::string name(reinterpret_cast<const char*>(header),
                               strnlen(reinterpret_cast<const char*>(header), 100));
        if (type != '0' && type != '\0' && type != '5' && type != 'L') {
            why = "\"" + EscapedName(name) + "\" is not a plain file or folder";
            break;
        }
        // The size field: octal digits (a base-256 size is far beyond any loader archive).
        const std::string too_large =
            "\"" + EscapedName(name) + "\" is too large (more than " + SizeText(kMaxLoaderArchiveBytes) + ")";
        // A set high bit in the first size byte marks a base-256 size.
        if (header[124] & 0x80) {
            why = too_large;
            break;
        }
        uint64_t size = 0;
        bool size_ok = true;
        // NULs and spaces are skipped anywhere in the 12-byte field; "00000001750 " gives 1000.
        for (int i = 124; i < 136; ++i) {
            const unsigned char c = header[i];
            if (c == 0 || c == ' ')
                continue;
            if (c < '0' || c > '7') {
                size_ok = false;
                break;
            }
            // Past the bound, the remaining digits are still validated but no longer multiplied,
            // so size cannot overflow and the check below still fires.
            if (size <= uint64_t(kMaxLoaderArchiveBytes))  // further digits only make it larger
                size = size * 8 + (c - '0');
        }
        if (!size_ok) {
            why = "\"" + EscapedName(name) + "\" has a damaged size";
            break;
        }
        if (size > uint64_t(kMaxLoaderArchiveBytes)) {
            why = too_large;
            break;
        }
        // An 'L' entry's data counts toward the total like any file's.
        total += size;
        if (total > max_total) {
            why = "the files in the archive add up to more than " + SizeText(max_total) + " (at \"" +
                  EscapedName(name) + "\")";
            break;
        }
        // The data is padded to whole blocks: size 1000 gives 1024, read as two 512-byte pieces;
        // size 0 skips nothing.
        uint64_t skip = (size + 511) / 512 * 512;
        while (skip > 0) {
            const unsigned piece = unsigned(skip > sizeof header ? sizeof header : skip);
            if (gzread(in, header, piece) != int(piece))
                break;
            skip -= piece;
        }
        // why still holds "cut short" here, since only the failing checks above change it.
        if (skip > 0)
            break;
    }
    gzclose(in);
    return ok;
}
