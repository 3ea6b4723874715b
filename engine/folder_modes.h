// Modes that a run opens on the target for a while and gives back, so that nothing stays writable
// by every account on a shared host:
//   - the work folder's "tmp" folder: open (777) only while the configuration script downloads the
//     loaders into it (the server-to-server road); ClosedFolderMode otherwise;
//   - the helper script: writable by all (666) only for the probe's "can append" test, then back
//     to UploadedFileMode;
//   - the loader folder: open (777) for the loader installation; the mode it gets back is written
//     to the target's kept record (a "mode" line, engine/kept_record.h) before the change, so that
//     the tidy-up, the roll-back and, after a run that died, the next start give it back: its own
//     mode when it was there before the run (learned from a listing of its parent), else
//     kLoaderFolderMode. A folder whose mode cannot be learned is not opened.
//
// Paths are relative to the FTP folder (the kept record's form for a remote target). Threads: the
// task's thread that owns the session; the functions without a session are pure.
#pragma once

#include <string>

#include <wx/string.h>

class CInstaller;
class CInstallTargetSettings;
class CTaskCheckpoint;
class CTransferSession;
class package_config;
struct CServerCaps;

// The mode the tidy-up gives a loader folder that the run created.
extern const char* const kLoaderFolderMode;  // "755"

// The server's mode for new folders as the probe learned it (folder_perms), else "755".
wxString ClosedFolderMode(const CServerCaps& caps);
// The server's mode for uploaded files as the probe learned it (file_perms), else "644".
wxString UploadedFileMode(const CServerCaps& caps);

// The mode of the folder name as a UNIX line of a LIST reply of its parent shows it: "drwxr-x---"
// gives "750"; set-id and sticky bits add a fourth digit in front ("drwxr-s---" gives "2750").
// False when no such line names a folder of exactly that name.
bool ListedFolderMode(const std::string& reply, const std::string& name, std::string& mode);

// The mode of the folder at path, from a LIST of its parent over session (kept handle when
// reuse); "" when it cannot be told.
wxString LearnFolderMode(CTransferSession& session, const CInstallTargetSettings& target, const wxString& path,
                         bool reuse);

// Writes the mode that path gets back to the target's kept record (on the disk before it returns
// true); false, with the reason in the log and in error, when it could not be written: the mode
// must then not be changed.
bool RecordFolderMode(CInstaller& installer, const package_config* config, const wxString& path, const wxString& mode,
                      wxString* error = nullptr);
// The mode that this run recorded first for path, "" when none.
wxString RecordedFolderMode(CInstaller& installer, const package_config* config, const wxString& path);

// Sets the mode of the folder at path on target: SITE chmod over FTP (session's kept handle), or
// chmod of a local target's full path. False, with why, when it was not set.
bool SetFolderMode(CTransferSession& session, const CInstallTargetSettings& target, const wxString& path,
                   const wxString& mode, wxString& why);

// Gives every folder whose mode this run recorded its mode back, the newest line first (so that
// the first one recorded, the mode from before the run, is the last set). True when each was set
// (and when there was none); the record's lines stay until the run is forgotten.
bool GiveFolderModesBack(CInstaller& installer, const package_config* config, CTransferSession& session);

// An earlier run's "mode" line (the put-back of a run that died): sets the folder's mode with a
// session of its own. True when the line is settled: the mode was set, or the target refused it
// for good (the folder is gone, or the server takes no mode); false when it may work later.
bool SettleFolderMode(CInstaller& installer, const CInstallTargetSettings& target, const wxString& path,
                      const wxString& mode);
