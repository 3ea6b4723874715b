#include "engine/state_store.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "engine/config_file.h"
#include "engine/installer.h"
#include "engine/target_settings.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

const char* const CInstallStateStore::kVantrelVersion = "vantrel_version";
const char* const CInstallStateStore::kProductVersion = "product_version";
const char* const CInstallStateStore::kPassiveMode = "FTP passive mode";
const char* const CInstallStateStore::kStepPackageUploaded = "step: package_uploaded";
const char* const CInstallStateStore::kStepProductVerified = "step: product_verified";
const char* const CInstallStateStore::kStepPostInstallScript = "step: post_install_script";
const char* const CInstallStateStore::kStepProductConfigured = "step: product_configured";

namespace {

// Makes the folder and those above it, readable by the user only. Another run may make the same
// folders at the same moment: a folder that is already there is no failure.
void MakeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

// Every run of the package that changes the records holds this lock from reading the file to
// writing it back, so that no run writes back a copy that lacks another run's change.
class CRecordsLock {
public:
    explicit CRecordsLock(const wxString& records_path)
    {
        MakeFolders(wxFileName(records_path).GetPath().utf8_string());
        const std::string path = (records_path + ".lock").utf8_string();
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        // Another run holds it only while it writes; one that hangs must not hang this one.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            if (std::chrono::steady_clock::now() >= give_up)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~CRecordsLock()
    {
        if (fd >= 0)
            ::close(fd);  // releases the lock
    }
    CRecordsLock(const CRecordsLock&) = delete;
    CRecordsLock& operator=(const CRecordsLock&) = delete;
    bool Locked() const { return locked; }

private:
    int fd = -1;
    bool locked = false;
};

// A flag as written ("1" or "0"); anything else, or nothing, reads as the default.
bool ReadFlag(wxConfigBase& config, const wxString& key, bool fallback)
{
    wxString text;
    if (!config.Read(key, &text))
        return fallback;
    text.Trim(true).Trim(false);
    if (text == "1")
        return true;
    if (text == "0")
        return false;
    return fallback;
}

// One group name at the root: never empty, never a path.
bool IsGroupName(const wxString& group)
{
    return !group.empty() && group != "." && group != ".." && group.find('/') == wxString::npos;
}

} // namespace

wxString CInstallStateStore::ApplicationName(const package_config* config)
{
    wxString id = "0";
    wxString name;
    if (config) {
        id = wxString::Format("%d", int(config->package_id));
        name = TextFromBytes(config->package_name);
    }
    return "Package Vantrel\\" + id + "\\" + name;
}

CInstallStateStore::CInstallStateStore(CInstaller* owner, package_config* package_settings)
    : installer(owner), package(package_settings), application_name(ApplicationName(package_settings))
{
    config.reset(new CConfigFile(application_name));
    config->Config().SetPath("/");
    if (installer)
        steps = installer->GetStepFlags();
}

CInstallStateStore::~CInstallStateStore() = default;

wxString CInstallStateStore::GetFilePath() const
{
    return config->GetPath();
}

bool CInstallStateStore::Reload()
{
    config.reset();
    config.reset(new CConfigFile(application_name));
    return config->IsLoaded();
}

bool CInstallStateStore::SetGroup(const wxString& group)
{
    if (!IsGroupName(group))
        return false;
    config->Config().SetPath("/" + group);
    return true;
}

bool CInstallStateStore::HasGroup(const wxString& group)
{
    wxFileConfig& c = config->Config();
    const wxString path = c.GetPath();
    c.SetPath("/");
    const bool found = IsGroupName(group) && c.HasGroup(group);
    c.SetPath(path);
    return found;
}

bool CInstallStateStore::HasInstallations()
{
    wxFileConfig& c = config->Config();
    const wxString path = c.GetPath();
    c.SetPath("/");
    const bool any = c.GetNumberOfGroups(false) != 0;
    c.SetPath(path);
    return any;
}

bool CInstallStateStore::ListInstallations(std::vector<wxString>& names)
{
    // Always the records at the root, whatever group a read left current.
    wxFileConfig& c = config->Config();
    const wxString path = c.GetPath();
    c.SetPath("/");
    bool any = false;
    wxString name;
    long index = 0;
    for (bool more = c.GetFirstGroup(name, index); more; more = c.GetNextGroup(name, index)) {
        names.push_back(name);
        any = true;
    }
    c.SetPath(path);
    return any;
}

bool CInstallStateStore::ReadSteps(const wxString& group, CStepFlags& flags)
{
    flags = CStepFlags();
    if (!SetGroup(group))
        return false;
    wxFileConfig& c = config->Config();
    flags.package_uploaded = ReadFlag(c, kStepPackageUploaded, false);
    flags.product_verified = ReadFlag(c, kStepProductVerified, false);
    flags.post_install_script = ReadFlag(c, kStepPostInstallScript, false);
    flags.product_configured = ReadFlag(c, kStepProductConfigured, false);
    return true;
}

bool CInstallStateStore::ReadTargetSettings(const wxString& group, CInstallTargetSettings& settings)
{
    if (!SetGroup(group))
        return false;
    return settings.Load(config->Config());
}

wxString CInstallStateStore::ReadProductVersion()
{
    return config->Config().Read(kProductVersion, wxString());
}

bool CInstallStateStore::RestoreInstallation(const wxString& group)
{
    // A name that the list did not give restores nothing: the context keeps its target.
    if (!installer || !HasGroup(group))
        return false;
    CInstallTargetSettings settings;
    ReadTargetSettings(group, settings);
    installer->ApplyTargetSettings(settings);
    CStepFlags flags;
    ReadSteps(group, flags);
    installer->SetStepFlags(flags);
    SetFTPActiveMode(!ReadFlag(config->Config(), kPassiveMode, true));
    return true;
}

bool CInstallStateStore::SaveInstallation()
{
    if (!installer)
        return false;
    const CInstallTargetSettings snapshot(*installer);
    const wxString group = snapshot.GetTargetId();

    wxLogNull quiet;  // a failure is the caller's to report, with its own words
    CRecordsLock lock(config->GetPath());
    if (!lock.Locked() || !Reload())
        return false;
    wxFileConfig& c = config->Config();
    c.SetPath("/" + group);
    bool ok = true;
    ok &= c.Write(kVantrelVersion, package ? TextFromBytes(package->vantrel_version) : wxString());
    ok &= c.Write(kProductVersion, package ? TextFromBytes(package->product_version) : wxString());
    ok &= c.Write(kPassiveMode, !FTPActiveMode.load());
    ok &= c.Write(kStepPackageUploaded, steps.package_uploaded);
    ok &= c.Write(kStepProductVerified, steps.product_verified);
    ok &= c.Write(kStepPostInstallScript, steps.post_install_script);
    ok &= c.Write(kStepProductConfigured, steps.product_configured);
    ok &= snapshot.Save(c);
    // Written to the file while the lock is held; a record that is not on disk is no record.
    ok = config->Flush() && ok;
    if (!ok)
        Reload();  // drops what was not written, while the lock is still held
    return ok;
}

bool CInstallStateStore::DeleteInstallation(const wxString& group)
{
    if (!IsGroupName(group))
        return false;
    wxLogNull quiet;
    CRecordsLock lock(config->GetPath());
    if (!lock.Locked() || !Reload())
        return false;
    wxFileConfig& c = config->Config();
    c.SetPath("/");
    if (!c.HasGroup(group) || !c.DeleteGroup(group))
        return false;
    if (config->Flush())
        return true;
    Reload();
    return false;
}
