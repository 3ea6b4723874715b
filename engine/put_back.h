// What a start does first on a target, before anything else there: it puts back the user's files
// that an earlier run which did not end (a kill, a crash, a power cut) had moved aside or copied,
// and removes what that run left in its own work folder, from the target's kept record
// (engine/kept_record.h).
//
// The rules, for each run in the record other than this process's own:
// - A run that another live process still holds (the record's lock) is left alone: nothing of the
//   record or the target is touched, and the caller tells the user that another run is working
//   on that target.
// - A line that does not hold up is skipped, kept in the record and named in the log: a path that
//   leaves the target's install folder, a kept name that is not the kept name of its path, a copy
//   outside the record's copy folder, a temporary item outside its run's work folder.
// - A file kept aside (or copied) by a run that had not finished goes back under its own name when
//   that name is free, or still holds what the run wrote there (the size and time of its "wrote"
//   line; without one, no more bytes than the run was about to write: a write cut short). Else
//   both stay, and the user is told which. A copy that the record names and that is gone is a
//   loss: it is counted as left and named, never dropped in silence.
// - A run that had finished (its "finished" line: it was tidying up when it ended) gets its kept
//   files and copies deleted, as its tidy-up would have done, not put back.
// - Then the temporary items of those runs go (in their work folder only, the deepest first); the
//   package files of a dead run stay, since the new run installs over them.
// The record keeps what is left (and the lines of this process's own runs); a record with nothing
// left is removed. The decision for one file is DecidePutBack; the put-back on an FTP target
// lists each folder once and spreads its renames, uploads and deletes over several connections,
// and stops at the task's stop point.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

class CInstaller;
class CTaskCheckpoint;
class package_config;

// What is known of a name on the target (or of a local copy).
enum class PutBackPresence { Missing, There, Unknown };

// The facts about one kept (or copied) file of a run that is not this process's.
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
};

enum class PutBackStep {
    Nothing,      // nothing is aside (never moved, or back already): the line goes
    Restore,      // the name is free: the file goes back
    RestoreOver,  // the name holds what the run wrote: the file goes back over it
    DeleteAside,  // the run had finished: the kept file (or copy) goes
    Stay          // both stay; the reason says why
};

enum class PutBackReason { None, ChangedSince, CopyGone, NotTold };

struct CPutBackDecision {
    PutBackStep step = PutBackStep::Nothing;
    PutBackReason reason = PutBackReason::None;
};

// The decision for one kept or copied file. A plain function.
CPutBackDecision DecidePutBack(const CPutBackFacts& facts);

// What a put-back did.
struct CPutBackOutcome {
    int put_back = 0;            // files back under their own names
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
// on the target while this run works there. Task thread.
CPutBackOutcome PutBackForCurrentTarget(CInstaller& installer, const package_config* config, CTaskCheckpoint* stop,
                                        const std::function<void()>& starting = nullptr);

// The text for the user when another process holds the target's record.
wxString TargetBusyText(long pid);
