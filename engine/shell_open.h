// Opening a file or web address with the user's registered program.
#pragma once

#include <wx/string.h>

class CShellOpener {
public:
    virtual ~CShellOpener() = default;
    // Starts the user's program for path and returns without waiting for it.
    virtual bool Open(const wxString& path) = 0;
};

// Opens with "xdg-open" in a detached process.
class CDesktopOpener : public CShellOpener {
public:
    bool Open(const wxString& path) override;
};

// The opener of the run; a CDesktopOpener unless replaced (tests record instead).
CShellOpener& DefaultShellOpener();
void SetDefaultShellOpener(CShellOpener* opener);
