// What a start does first on a target, before anything else there: it undoes what earlier runs
// that did not end (a kill, a crash, a power cut) did there, from the target's record of kept
// files (engine/kept_record.h): the user's files that they moved aside or copied go back, and what
// they left in their own work folders goes.
//
// The undo rule. What a run did is undone newest first, step by step in reverse: the steps of one
// name (a file kept aside, then a file of the package written there, perhaps by several runs one
// after another) are undone from the newest run's to the oldest's, each against what the newer
// ones left at the name. A step that cannot be done, or whose facts cannot be proven, stops the
// chain of its name: nothing older is ever put over something newer. A put-back that was itself
// killed is a run like any other: the copies it was writing back are in the record ("restore"
// lines) before it writes them, and a later start finishes them.
//
// What a later start may assume, and nothing more:
// - The record names, for each run, everything it moved aside or copied before it did so; a line
//   whose action never came names a kept file that is not there.
// - A file at a name is an earlier run's own only when its bytes show it: the size and time of
//   that run's "wrote" line, or, where size and time cannot tell (no "wrote" line: a write cut
//   short; a target without times), the bytes themselves compared with the package's file (or
//   with the copy that a killed put-back was writing there): the whole of it, or its beginning.
//   Anything else at the name (a file the user put there since, a package that changed) is the
//   user's: both stay, and the user is told where the earlier file is.
// - A fact that cannot be learned (a listing refused, a reply that never came, a copy that cannot
//   be read) means "could not tell": both stay, and the user is told. Never "overwrite".
//
// The rules, for each run in the record other than this process's own:
// - A run that another live process still holds (the record's lock) is left alone: nothing of the
//   record or the target is touched, and the caller tells the user that another run is working
//   on that target.
// - A line that does not hold up is skipped, kept in the record and named in the log: a path that
//   leaves the target's install folder, a kept name that is not the kept name of its path, a copy
//   outside the record's copy folder, a temporary item outside its run's work folder.
// - A file kept aside (or copied) by a run that had not finished goes back under its own name when
//   that name is free, or holds what the run wrote there (see above); else both stay, and the
//   user is told which. A copy that the record names and that is gone is a loss: it is counted as
//   left and named, never dropped in silence.
// - A run that had finished (its "finished" line: it was tidying up when it ended) gets its kept
//   files and copies deleted, as its tidy-up would have done, not put back. The mark lasts as long
//   as any line of that run is in the record.
// - A name that a newer run which finished wrote or kept holds a finished installation's file:
//   no older run's file goes back over it (both stay, and the user is told). A finished run's
//   tidy-up keeps its lines about such names, and its mark, while an older run's line stays.
// - Then the temporary items of those runs go (in their work folder only, the deepest first); the
//   package files of a dead run stay, since the new run installs over them.
// The record keeps what is left (and the lines of this process's own runs); a record with nothing
// left is removed; a record that cannot be rewritten stops the start (the error). The decision for
// one step is DecidePutBack; the put-back on an FTP target lists each folder once and spreads its
// renames, uploads, deletes and comparisons over several connections, and stops at the task's
// stop point.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

class CInstaller;
class CTaskCheckpoint;
class CTransferSession;
class package_config;

// What is known of a name on the target (or of a local copy).
enum class PutBackPresence { Missing, There, Unknown };

enum class PutBackProof { NotAsked, Yes, No };
enum class PutBackCopyBytes { NotAsked, Whole, Beginning, Other };

// The facts about one kept (or copied) file of a run that is not this process's, as the newer
// steps of its name leave them.
struct CPutBackFacts {
    bool copy = false;                                 // a local copy, not a file aside on the target
    bool finished = false;                             // the run had finished (a "finished" line)
    PutBackPresence aside = PutBackPresence::Unknown;  // the kept file (or the copy)
    PutBackPresence path = PutBackPresence::Unknown;   // the file's own name
    long long path_size = -1;                          // what is at the file's own name now (-1: not known)
    wxString path_time;                                // ... and its time ("" when the target gives none)
    long long expected_size = -1;  // the bytes the run was about to write there (-1: an older record)
    bool wrote = false;            // the run wrote its file there whole ("wrote" line)
    long long wrote_size = -1;
    wxString wrote_time;         // "" when the target gave none
    bool written_after = false;  // an older record: a "file" line for the path follows the kept one
    // A copy: a put-back that did not end was writing it back at the name ("restore" line).
    bool restoring = false;
    long long copy_size = -1;  // a copy: its size
    // Whether the bytes at the name are what the run wrote there (the package's file) or its
    // beginning; asked only when size and time cannot tell (NeedsBytes).
    PutBackProof runs_bytes = PutBackProof::NotAsked;
    // A copy: whether the bytes at the name are the copy's, whole or its beginning.
    PutBackCopyBytes copy_bytes = PutBackCopyBytes::NotAsked;
};

enum class PutBackStep {
    Nothing,      // nothing is aside (never moved, or back already): the line goes
    Restore,      // the name is free: the file goes back
    RestoreOver,  // the name holds what the run wrote: the file goes back over it
    DeleteAside,  // the run had finished: the kept file (or copy) goes
    Settle,       // the copy's bytes are at the name already: the copy goes, nothing moves
    NeedsBytes,   // size and time cannot tell: the bytes at the name are to be compared first
    Stay          // both stay; the reason says why
};

enum class PutBackReason { None, ChangedSince, CopyGone, NotTold, NewerStays };

struct CPutBackDecision {
    PutBackStep step = PutBackStep::Nothing;
    PutBackReason reason = PutBackReason::None;
};

// The decision for one kept or copied file, from the facts that the newer steps of its name leave.
// A plain function.
CPutBackDecision DecidePutBack(const CPutBackFacts& facts);

// What a put-back did.
struct CPutBackOutcome {
    int put_back = 0;            // files back under their own names
    int put_back_copies = 0;     // ... of which from their copies on this computer
    bool found_by_name = false;  // what an earlier run left was looked for by name too
    bool record_damaged = false;  // ... since its record was damaged
    int removed = 0;             // temporary items, and kept files of finished runs, deleted
    std::vector<wxString> left;  // what stays, a line each ("<path>: why"), for the user
    long busy_pid = -1;          // another live process holds the record (its id, or 0): nothing done
    bool stopped = false;        // the task was stopped: what was not reached stays in the record
    wxString error;              // the record could not be read or written
};

// Puts back what the record of the installer's current target lists (see above): remote over FTP
// connections of its own (the run's connection count, at most five), local through the file
// system. stop, when given, is
// asked between steps and inside transfers. starting, when given, is called once before the first
// file is put back (not at all when the record lists none). Each step goes to the installer's log;
// the counts and the lines left are added to the installer's work state (kept_put_back,
// kept_left), which the window that started the task shows when the task has ended. Nothing when
// there is no record, but the record's lock is taken either way, so that no other process starts
// on the target while this run works there. What a run left that the record does not name (a
// record that is gone or damaged) is looked for by name on a local target, where the record is
// damaged, and on an FTP target over session when it is given (a session logged in already, such
// as the network check's: a start that asks nothing of the server otherwise opens no connection
// for it). Task thread.
CPutBackOutcome PutBackForCurrentTarget(CInstaller& installer, const package_config* config, CTaskCheckpoint* stop,
                                        const std::function<void()>& starting = nullptr,
                                        CTransferSession* session = nullptr);

// The text for the user when another process holds the target's record.
wxString TargetBusyText(long pid);
