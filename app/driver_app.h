// The application object: start-up checks, the stub handshake and the run.
#pragma once

#include <wx/app.h>
#include <wx/intl.h>

class CDriverApp : public wxApp {
public:
    CDriverApp() = default;
    ~CDriverApp() override;

    bool OnInit() override;
    void OnUnhandledException() override;

    static void ShowCorruptInstallerMessage();

    wxLocale* locale = nullptr;

private:
    void ReleaseStubOnce();

    bool arguments_valid = false;
    bool stub_released = false;
};
