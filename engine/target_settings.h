// The settings of one installation target (a local folder or an FTP account with its web
// address), the addresses built from them, and the target id that names the target's group of
// the state records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wx/string.h>

class wxConfigBase;
class CInstaller;

class CInstallTargetSettings {
public:
    CInstallTargetSettings();
    // A snapshot of the installer context's current target (defined with the installer context).
    explicit CInstallTargetSettings(const CInstaller& installer);
    CInstallTargetSettings(const CInstallTargetSettings&) = default;
    CInstallTargetSettings& operator=(const CInstallTargetSettings&) = default;
    virtual ~CInstallTargetSettings() = default;

    // Writes the target's keys into the configuration object's current group. Passwords, the HTTP
    // user, the work path and the script names are never written, and a login typed into the web
    // address is removed first. False when a write failed.
    bool Save(wxConfigBase& config) const;
    // Reads the keys from the current group; a missing key reads as its default. Passwords, the
    // HTTP user, the work path and the script names are left as they were. Always true.
    bool Load(wxConfigBase& config);

    const wxString& GetLocalDir() const { return local_dir; }
    const wxString& GetPackageFolderName() const { return package_folder_name; }

    wxString GetFTPHostURL() const;
    wxString GetFTPLoginURL() const;
    // The address of the FTP folder, with the login; the folder's names are percent-encoded
    // (EncodeURLPath), so a folder named "my site", "a#b" or "50%" is the folder that the
    // commands and transfers reach.
    wxString GetFTPURL() const;
    // The address of a path below the FTP folder (names joined by "/"), encoded by the same rule;
    // "" gives the folder's address ending with "/". A path with CR, LF or NUL is put in as it is:
    // the transfer session refuses that address without a request.
    std::string GetFTPPathURL(const std::string& relative) const;
    // Without the login: for log lines and messages.
    wxString GetFTPDisplayURL() const;
    wxString GetHTTPURL() const;
    // The web address + the work path + "/" + the script's name; the work path and the name are
    // percent-encoded as an address path needs (EncodeURLPathText), so that a folder name with "#",
    // "?", "%", "&", "+" or letters beyond ASCII still names the folder on the server.
    wxString GetHelperScriptURL() const;
    wxString GetConfigScriptURL() const;
    wxString GetLoaderHelperURL() const;
    wxString GetHTTPHost() const;

    // The text that the target id digests.
    wxString GetTargetText() const;
    // 32 upper-case hexadecimal digits.
    wxString GetTargetId() const;

    bool remote;
    bool http_enabled;
    wxString package_folder_name;
    wxString ftp_host;
    wxString ftp_user;
    wxString ftp_password;
    wxString ftp_dir;
    int32_t ftp_port;
    wxString http_url;
    wxString http_user;
    wxString http_password;
    wxString local_dir;
    wxString work_path;
    wxString helper_script_name;
    wxString config_script_name;
};

// The snapshot of the context's current target; without the HTTP login (user, password and a login
// typed into the web address) when with_login is false, for log lines and texts that the user sees.
CInstallTargetSettings Target(const CInstaller& installer, bool with_login);

// One target's settings, shared read-only by the many queued items and journal entries made for
// it (a copy of the settings costs about a kilobyte; an upload of thousands of files would
// otherwise hold two or three copies per file). Made from settings, it holds a copy of its own;
// copied, it shares that copy. It reads as the settings it holds: a const reference through
// conversion, members through "->". Threads that share one may compare and copy its texts; a
// text conversion (utf8_str, mb_str, ...) writes a buffer of the wxString itself, so a thread
// converts texts of its own copy only.
class CTargetRef {
public:
    CTargetRef();  // default settings
    CTargetRef(const CInstallTargetSettings& settings);  // NOLINT: converts on purpose
    operator const CInstallTargetSettings&() const { return *settings; }
    const CInstallTargetSettings* operator->() const { return settings.get(); }
    const CInstallTargetSettings& Get() const { return *settings; }

private:
    std::shared_ptr<const CInstallTargetSettings> settings;
};

// The target digest: MD4 (RFC 1320) except that the message words are read big-endian.
void TargetDigest(const void* data, size_t length, unsigned char out[16]);

wxString DigestToUpperHex(const unsigned char digest[16]);
wxString DigestToHex(const unsigned char digest[16]);

// The text without the blanks and unprintable characters at both ends. ASCII 21 to 7E (hex)
// and characters beyond Latin-1's control block count as printable.
wxString TrimText(const wxString& text);
