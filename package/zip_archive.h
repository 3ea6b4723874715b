// zip archives through zziplib, with an I/O table that maps the window: zziplib sees a file that
// begins at the window's offset and ends at its end, and is never given a byte outside it.
//
// At most one zip archive is open in the process at a time.
#pragma once

#include "package/archive.h"

#include <memory>

class zip_archive;

// The data of one zip member (stored or deflated), decoded by zziplib.
class zip_entry_stream : public archive_stream {
public:
    // file is the open zziplib member (ZZIP_FILE), closed when the stream is destroyed or its
    // archive closed.
    zip_entry_stream(void* file, const archive_entry& entry);
    ~zip_entry_stream() override;
    size_t read(void* buffer, size_t length) override;

private:
    friend class zip_archive;
    // Closes the member; nothing more can be read.
    void detach();

    void* file_; // ZZIP_FILE
    archive_entry entry_;
    int64_t delivered_ = 0;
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
    // The next directory entry, with its whole name and uncompressed size; its member is opened
    // by that name. False at the end of the directory, and with failed() set for a size of
    // 2 GiB or more, a name longer than 1023 characters or one that is_safe_entry_name refuses.
    // A member that cannot be opened (unknown method, damaged local header) still gives its
    // entry, with a stream that delivers nothing and reports the failure (so does failed()).
    bool Next(archive_entry& entry) override;
    archive_stream* GetEntryStream() override;

private:
    void* dir_ = nullptr; // ZZIP_DIR, none while closed
    int error_code_ = 0;  // zziplib's error code of the last open
    std::unique_ptr<zip_entry_stream> stream_;
    bool ended_ = false;
};
