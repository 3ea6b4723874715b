// The user's settings file of one application, kept through wxFileConfig on an explicit file:
// <config folder>/Quorbix/<application name>.ini, where the config folder is $XDG_CONFIG_HOME
// (when absolute) or ~/.config. A "\" in the application name separates sub-folders.
//
// The file is read when the object is built and written by Flush (and the destructor) only when
// its content changed: to a new file beside it, readable by the user only, then renamed over it,
// so that a failed write never leaves half a file. A file that exists but cannot be read (or holds
// a NUL byte, which would cut it short) is never overwritten. A file that is not UTF-8 is read as
// Latin-1 and written back as UTF-8.
#pragma once

#include <memory>
#include <string>

#include <wx/fileconf.h>
#include <wx/string.h>

class CConfigFile {
public:
    explicit CConfigFile(const wxString& application_name, const wxString& vendor_name = "Quorbix");
    CConfigFile(const CConfigFile&) = delete;
    CConfigFile& operator=(const CConfigFile&) = delete;
    ~CConfigFile();

    wxFileConfig& Config() { return *config; }
    const wxString& GetPath() const { return path; }
    // False when the file exists but could not be read.
    bool IsLoaded() const { return loaded; }

    // Writes the changes to the file. False when they could not be written, or when the file
    // does not exist afterwards although there are settings to keep.
    bool Flush();

    // The file's path for a vendor and application name.
    static wxString FilePath(const wxString& application_name, const wxString& vendor_name = "Quorbix");

private:
    // Builds the configuration object from on_disk_.
    void ParseSettings();

    wxString path;
    std::unique_ptr<wxFileConfig> config;
    bool loaded = true;
    std::string on_disk;  // what the file holds, as last read or written
};
