// The checks that come before a run: the command line and the installation executable.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

// What start-up shows and does when a check fails.
struct CStartupOutcome {
    enum Kind { kProceed, kBadArgumentCount, kMissingInstallerPath, kInstallerNotFound, kCorruptInstaller };
    enum Release { kNoRelease, kReleaseBeforeMessage, kReleaseAfterMessage, kReleaseLater };

    Kind kind = kProceed;
    Release release = kReleaseLater;
    wxString caption;   // empty when nothing is shown
    wxString text;
    long style = 0;     // wxMessageDialog / wxMessageBox style
    bool use_message_box = false; // wxMessageBox rather than a wxMessageDialog

    // Filled when the checks pass.
    std::string driver_path;
    std::string installer_path;
    std::string stub_major, stub_minor;
    std::string settings_file;
    std::string program_folder;
};

// The folder start-up derives from argv[0]: everything before the last "/" plus "/";
// "./" for a bare name; "/" when the only separator is the first character.
std::string StartupProgramFolder(const std::string& argv0);

// Runs the checks in start-up's order over argv as delivered (a null entry is a missing argument).
// file_exists tells whether a path names a file;
// trailer_ok reads the trailer of the installation executable.
CStartupOutcome CheckStartup(const std::vector<const char*>& argv,
                            const std::function<bool(const std::string&)>& file_exists,
                            const std::function<bool(const std::string&)>& trailer_ok);

// The texts start-up shows (through the message catalog where the program says so).
wxString UnhandledExceptionText();
wxString CorruptInstallerText();
