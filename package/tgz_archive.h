// tar and tar.gz archives through libtar, over a reader that inflates the window's gzip data (or
// passes a plain tar through) and never reads past the window's end.
//
// At most one tar archive is open in the process at a time (OpenSection of a second one fails
// until the first is closed); code that walks a tar section of its own, such as the locale-files
// extraction, uses a tgz_archive so that it counts as that one archive. A side reader
// (NewSideReader) is the one exception: it walks a section beside the open archive, for work
// done on another thread alongside it.
#pragma once

#include "package/archive.h"

#include <memory>

class tgz_archive;

// The data of one tar entry, read block by block from the archive.
class tgz_entry_stream : public archive_stream {
public:
    // tar is libtar's TAR handle of the archive.
    tgz_entry_stream(void* tar, const archive_entry& entry);
    size_t read(void* buffer, size_t length) override;

    // Bytes of the entry's data not yet delivered.
    int64_t remaining() const { return remaining_bytes; }
    const archive_entry& Entry() const { return entry; }

    // Passes over the rest of the entry's data without copying it; failed() tells whether it was
    // all there.
    void PassOver();

private:
    friend class tgz_archive;
    // read, or with a null out the same without copying the bytes anywhere.
    size_t Take(unsigned char* out, size_t length);
    // The archive was closed: nothing more can be read.
    void Detach() { tar = nullptr; }

    void* tar; // libtar's TAR, none after the archive's Close
    archive_entry entry;
    int64_t remaining_bytes;
    unsigned char block[512];
    size_t pos = 512;
};

class tgz_archive : public archive {
public:
    tgz_archive();
    ~tgz_archive() override;
    tgz_archive(const tgz_archive&) = delete;
    tgz_archive& operator=(const tgz_archive&) = delete;

    // Passes over what is left of the current entry's data; true when the entry's data was
    // there whole (entry is not consulted: the current entry is the one passed over).
    bool SkipEntryData(const archive_entry& entry) override;
    bool OpenSection(const std::string& path, int64_t offset, int64_t length) override;
    bool Close() override;
    // Reads the next header. The rest of the current entry's data, when the caller did not read
    // or skip it, is passed over first. The name is the GNU long name when the header has one,
    // else prefix "/" name when the ustar prefix is set, else the name field.
    // False at the end marker (two zero blocks), and with failed() set for: data cut short or
    // corrupt, a damaged header, a size of 2 GiB or more, a name longer than 1023 characters,
    // or a name that IsSafeEntryName refuses. Data that ends without the end marker counts as
    // cut; a window without any bytes reads as an empty archive. At the end marker the rest of
    // the section is read as well, so that a cut or corrupt gzip tail is reported too.
    bool Next(archive_entry& entry) override;
    archive_stream* GetEntryStream() override;
    // A tar reader outside the one-tar-archive rule (see archive::NewSideReader).
    std::unique_ptr<archive> NewSideReader() const override;
    void ReadOnCallersThread() override;

private:
    void EndWithFailure(const std::string& reason);

    bool side_reader = false; // takes no part in the process-wide claim

    void* tar = nullptr; // libtar's TAR, none while closed
    std::unique_ptr<tgz_entry_stream> stream;
    bool ended = false;
};
