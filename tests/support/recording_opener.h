// A shell opener that records what it was asked to open instead of starting a program. Give it to
// the code under test directly, or make it the run's opener with SetDefaultShellOpener (and put
// the old one back after the test). Used on the GUI thread or one test thread at a time.
#pragma once

#include <vector>

#include <wx/string.h>

#include "engine/shell_open.h"

class RecordingOpener : public CShellOpener {
public:
    // Every path or address, in the order asked, as the program would get it.
    std::vector<wxString> opened;
    // What Open answers (false: as if the program could not be started).
    bool result = true;

protected:
    bool Launch(const wxString& path) override
    {
        opened.push_back(path);
        return result;
    }
};
