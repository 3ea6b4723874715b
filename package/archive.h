// Readers of the application archive (and of other tar, tar.gz and zip files) that walk the
// entries of an archive lying in a window [offset, offset + length) of a file, without
// extracting it to disk: each entry comes as a header record and a byte stream over its data.
//
// Walking an archive:
//
//     tgz_archive a;                       // or zip_archive
//     if (!a.OpenSection(path, offset, length)) ...;   // another archive of that kind is open,
//                                                       // or the section cannot be read
//     archive_entry e;
//     while (a.Next(e)) {
//         archive_stream* s = a.GetEntryStream();
//         ... read s until it returns 0, or call a.SkipEntryData(e) ...
//     }
//     if (a.failed()) ... a.error() ...    // Next returned false because of damage, not the end
//     a.Close();
//
// Failures are reported, never hidden: Next returns false at the end *or* at the first damage
// (cut or corrupt data, a size of 2 GiB or more, an over-long or unsafe name; see
// IsSafeEntryName in entry_names.h), and failed() tells the two apart. A stream that cannot
// deliver all of its entry's data returns fewer bytes and sets its own failed(), and the
// archive's failed() with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One entry's header, as Next fills it. All character arrays are zero-terminated.
struct archive_entry {
    // The entry's path as stored in the archive, whole (at most 1023 characters; a longer name
    // is refused, never cut, so that two entries cannot collide).
    char name[1024];
    // tar: the mode as "ls -l" shows it: type letter, then read, write and execute letters or
    // "-" for owner, group and others (with s/S and t/T for set-id and sticky bits), and a
    // blank. zip: empty.
    char mode_text[12];
    // tar: the permission bits (mode & 0777) as octal text, such as "755". zip: empty.
    char perm_text[12];
    // Size of the entry's data in bytes (zip: the uncompressed size).
    int32_t size;
};

// The longest entry name a reader accepts.
constexpr size_t kMaxEntryNameLength = sizeof(archive_entry::name) - 1;

// The data of the current entry. It belongs to its archive, which replaces it at each Next and
// frees it when destroyed. After the archive's Close it delivers nothing (and reports failure).
class archive_stream {
public:
    virtual ~archive_stream() = default;
    // Fills at most length bytes; returns the number delivered, 0 at the end of the entry's data
    // (or at a failure, see failed()).
    virtual size_t read(void* buffer, size_t length) = 0;

    // True when the data could not be delivered whole (cut or corrupt archive, a member that
    // cannot be opened, a read after Close).
    bool Failed() const { return !error.empty(); }
    const std::string& Error() const { return error; }

protected:
    void Fail(const std::string& reason);

private:
    std::string error;
};

class archive {
public:
    // Passes over the current entry's data without delivering it; true when the data was there
    // whole (zip: true at once, members are found through the directory).
    virtual bool SkipEntryData(const archive_entry& entry) = 0;
    // Opens the archive that occupies [offset, offset + length) of the file at path. Nothing
    // outside that window is ever read. False when an archive of this kind is open already in the
    // process, or the section cannot be opened.
    virtual bool OpenSection(const std::string& path, int64_t offset, int64_t length) = 0;
    // Closes the archive; always true. The current stream stays allocated until the next Next
    // or the destructor, but delivers nothing more.
    virtual bool Close() = 0;
    // Reads the next entry's header into entry and makes its data stream. False at the end of
    // the archive or at the first failure (see failed()).
    virtual bool Next(archive_entry& entry) = 0;
    // The current entry's stream, owned by the archive; none before the first entry or after
    // Close.
    virtual archive_stream* GetEntryStream() = 0;
    virtual ~archive() = default;

    // A second reader of the same kind, for a walk of the same section on another thread while
    // this one is open (such as counting the entries ahead of an extraction). It takes no part in
    // the one-archive-of-a-kind rule: its OpenSection works while another archive of the kind is
    // open, and it never keeps another one from opening. It reads and refuses exactly as this
    // kind does. None when the kind has no such reader.
    virtual std::unique_ptr<archive> NewSideReader() const { return nullptr; }

    // For a walk that lists the entries and passes over their data (such as counting a package
    // before it is uploaded): a reader that inflates ahead on a thread of its own inflates on the
    // caller's thread instead, since nothing is done with the data while it inflates and every
    // hand-off between two threads costs a wake-up. Call after OpenSection, before the first Next;
    // it holds until Close. Reads and failures are the same either way.
    virtual void ReadOnCallersThread() {}

    // True once anything went wrong since OpenSection: the archive (or an entry's data, the
    // current stream's included) is damaged or refused. A walk whose streams were read to their
    // end (or skipped) and that ends with failed() false has seen every entry whole.
    bool Failed() const { return !error.empty() || (watched && watched->Failed()); }
    // What went wrong first; empty when nothing did.
    const std::string& Error() const
    {
        return (!error.empty() || !watched) ? error : watched->Error();
    }

protected:
    // Records the first failure (later ones keep the first text).
    void Fail(const std::string& reason);
    // Forgets every failure and the watched stream, for a new OpenSection.
    void StartWalk()
    {
        error.clear();
        watched = nullptr;
    }
    // The current stream, whose failure counts as the archive's. Before the stream is replaced
    // or freed, call KeepStreamFailure() so that its failure stays recorded.
    void WatchStream(const archive_stream* stream) { watched = stream; }
    void KeepStreamFailure();

private:
    std::string error;
    const archive_stream* watched = nullptr;
};

// True when the entry is a plain file or a folder. A link (symbolic or hard), a device, a FIFO or
// a header of a type that the reader does not know shows a type letter other than "-" and "d" in
// mode_text and is not one: whoever installs entries passes it over, so that it never becomes a
// file (its data, when there is any, is a link's target or a header's records, not a file's
// content). A zip entry without a mode (empty mode_text) is a file or folder.
bool IsFileOrFolder(const archive_entry& entry);

// A name made printable for error texts and logs: control characters and backslashes as \xNN.
std::string EscapedName(const std::string& name);

// "ls -l" text of a mode (type letter, nine permission letters and a blank) into out[12].
void ModeToModeText(uint32_t mode, char out[12]);
