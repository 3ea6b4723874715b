// Opening a file or web address with the user's registered program.
#pragma once

#include <wx/string.h>

class CShellOpener {
public:
    virtual ~CShellOpener() = default;
    // Starts the user's program for path and returns without waiting for it. An address goes
    // without a login ("http://user:password@host/..." as "http://host/..."): another program's
    // command line is there for every local user to read, and a browser keeps what it opened in
    // its history; the browser asks for the login itself.
    bool Open(const wxString& path);

protected:
    // Starts the program for path, which holds no login.
    virtual bool Launch(const wxString& path) = 0;
};

// Opens with "xdg-open" in a detached process.
class CDesktopOpener : public CShellOpener {
protected:
    bool Launch(const wxString& path) override;
};

// The opener of the run; a CDesktopOpener unless replaced (tests record instead).
CShellOpener& DefaultShellOpener();
void SetDefaultShellOpener(CShellOpener* opener);
