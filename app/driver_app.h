// The application object: start-up checks, the stub handshake and the run.
#pragma once

#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/intl.h>

class package_trailer;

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

    bool arguments_valid_ = false;
    bool stub_released_ = false;
};

// The rest of the run once the checks have passed. Releases the stub through release_stub.
void RunSequence(CDriverApp& app, package_trailer& trailer, const std::string& driver_path,
                 const std::string& installer_path, const std::string& stub_major, const std::string& stub_minor,
                 const std::string& settings_file, const std::string& program_folder,
                 const std::function<void()>& release_stub);
