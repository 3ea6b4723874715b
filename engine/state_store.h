// The installation state records: one group per installation target in the user's settings file
// of the package (CConfigFile), named by the target id, with the target's settings, how far the
// installation got, the versions and the FTP transfer mode. A later run lists the records to
// continue, reconfigure or forget an installation.
//
// A window builds a store right before it needs one and destroys it at once: the store copies
// the context's step flags when it is built. Saving and forgetting re-read the file under a lock
// shared by every run of the package, so that two runs never drop each other's records.
// Passwords are never written. GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include <wx/string.h>

#include "engine/worker_task.h"

class CConfigFile;
class CInstaller;
class CInstallTargetSettings;
class package_config;

class CInstallStateStore {
public:
    // package_settings may be null (no package loaded): the records then live under an empty
    // package name.
    CInstallStateStore(CInstaller* owner, package_config* package_settings);
    virtual ~CInstallStateStore();
    CInstallStateStore(const CInstallStateStore&) = delete;
    CInstallStateStore& operator=(const CInstallStateStore&) = delete;

    // Whether at least one installation is recorded.
    bool HasInstallations();
    // Appends the group name of every recorded installation; false when there is none.
    bool ListInstallations(std::vector<wxString>& names);
    // The four step flags of a record (false where missing or unreadable). Leaves the current
    // group at the record. False only for a name that is no group name.
    bool ReadSteps(const wxString& group, CStepFlags& flags);
    // The target settings of a record (Load: defaults where missing). Leaves the current group at
    // the record. False only for a name that is no group name.
    bool ReadTargetSettings(const wxString& group, CInstallTargetSettings& settings);
    // "product_version" of the current group; empty when missing.
    wxString ReadProductVersion();
    // Makes a recorded installation the context's current one: its target (passwords and the
    // HTTP user stay as they are), its step flags and the process-wide FTP transfer mode. False,
    // with nothing changed, when there is no such record.
    bool RestoreInstallation(const wxString& group);
    // Records the context's current target with the step flags copied at construction. False
    // when the record could not be written to the file.
    bool SaveInstallation();
    // Forgets one recorded installation; the others stay. False when there is no such record or
    // the file could not be written.
    bool DeleteInstallation(const wxString& group);

    // "Package Vantrel\<package id>\<package name>".
    static wxString ApplicationName(const package_config* config);
    // The file that holds the records.
    wxString GetFilePath() const;

    // Record keys.
    static const char* const kVantrelVersion;
    static const char* const kProductVersion;
    static const char* const kPassiveMode;
    static const char* const kStepPackageUploaded;
    static const char* const kStepProductVerified;
    static const char* const kStepPostInstallScript;
    static const char* const kStepProductConfigured;

private:
    // Re-reads the file (under the records lock).
    bool Reload();
    bool SetGroup(const wxString& group);
    bool HasGroup(const wxString& group);

    CInstaller* installer;
    package_config* package;
    std::unique_ptr<CConfigFile> config;
    CStepFlags steps;
    wxString application_name;
};
