// zip archives through zziplib, with an I/O table that maps the window: zziplib sees a file that
// begins at the window's offset and ends at its end, and is never given a byte outside it.
//
// At most one zip archive is open in the process at a time.
#pragma once

#include "package/archive.h"

#include <cstdint>
#include <map>
#include <memory>

class zip_archive;
class CFileWindow;

// The data of one zip member (stored or deflated), decoded by zziplib.
class zip_entry_stream : public archive_stream {
public:
    // file is the open zziplib member (ZZIP_FILE), closed when the stream is destroyed or its
    // archive closed. crc is the member's CRC-32 from the zip directory: the data is checked
    // against it as it is delivered, and the read that would deliver the last bytes of data
    // that do not match delivers nothing and fails instead.
    zip_entry_stream(void* file, const archive_entry& entry, uint32_t crc);
    ~zip_entry_stream() override;
    size_t read(void* buffer, size_t length) override;

private:
    friend class zip_archive;
class CFileWindow;
    // Closes the member; nothing more can be read.
    void Detach();
    // Compares the CRC-32 of the data delivered with the directory's, once, at the data's end.
    bool CheckCrc();

    void* file; // ZZIP_FILE
    archive_entry entry;
    int64_t delivered = 0;
    uint32_t expected_crc;
    uint32_t crc = 0;
    bool crc_checked = false;
};

class zip_archive : public archive {
public:
    zip_archive();
    ~zip_archive() override;
    zip_archive(const zip_archive&) = delete;
    zip_archive& operator=(const zip_archive&) = delete;

    // True at once: members are found through the directory, nothing needs passing over.
    bool SkipEntryData(const archive_entry& entry) override;
    bool OpenSection(const std::string& path, int64_t offset, int64_t length) override;
    bool Close() override;
    // The next directory entry, with its whole name (every "\\" read as "/") and uncompressed
    // size; its member is opened from its own directory record, so that members sharing a name
    // each read their own data and an open costs the same wherever the member lies in the
    // directory. False at the end of the directory, and with failed() set for a size of 2 GiB
    // or more, a name longer than 1023 characters or one that IsSafeEntryName refuses. A member that cannot be opened (unknown method, damaged local
    // header) or that is encrypted still gives its entry, with a stream that delivers nothing
    // and reports the failure (so does failed()); so does a member whose data does not match
    // its CRC-32, once its data is read to the end. A member that the zip directory marks as a
    // Unix symbolic link, device or FIFO gets that type in mode_text (so IsFileOrFolder is
    // false for it); every other entry has an empty mode_text.
    bool Next(archive_entry& entry) override;
    archive_stream* GetEntryStream() override;

private:
    void* dir = nullptr; // ZZIP_DIR, none while closed
    // The same window, read apart from zziplib's own handle, for the members' local headers.
    std::unique_ptr<CFileWindow> headers;
    // Links and special members by the offset of their local header: their mode (see Next).
    std::map<uint32_t, uint32_t> special;
    int error_code = 0;  // zziplib's error code of the last open
    std::unique_ptr<zip_entry_stream> stream;
    bool ended = false;
};
