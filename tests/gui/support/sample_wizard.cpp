#include "tests/gui/support/sample_wizard.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <wx/button.h>

#include "engine/shell_open.h"
#include "package/files.h"
#include "tools/lib/package_builder.h"

void SampleWizardParts::EnterSample()
{
    saved_program_path = program_path();
    std::filesystem::create_directories(dir.file("bin"));
    program_path() = dir.file("bin/driver");
    SetDefaultShellOpener(&opener);
}

void SampleWizardParts::LeaveSample()
{
    delete wizard;
    wizard = nullptr;
    installer.reset();
    SetDefaultShellOpener(nullptr);
    program_path() = saved_program_path;
}

void SampleWizardParts::BuildInstallationFile(const package_description& d)
{
    std::string error;
    ASSERT_TRUE(build_package(d, dir.file("setup.bin"), "STUB", error)) << error;
    trailer = std::make_unique<package_trailer>(dir.file("setup.bin"));
    ASSERT_TRUE(trailer->read());
}

void SampleWizardParts::BuildSample()
{
    package_description d;
    std::string error;
    ASSERT_TRUE(read_package_description(SourcePath("res/sample-package/package.txt"), d, error)) << error;
    BuildInstallationFile(d);
}

void SampleWizardParts::MakeInstaller()
{
    installer = std::make_unique<CInstaller>(&config, trailer.get(), wxString(dir.file("bin/driver")),
                                             wxString(dir.file("setup.bin")), "1", "0", wxString());
}

void SampleWizardParts::MakeWizard()
{
    wizard = new MyWizard(nullptr, installer.get(), &config, wxString(dir.file("bin/driver")),
                          wxString(dir.file("setup.bin")), &run_configurator, nullptr);
}

void SampleWizardParts::Press(wxButton* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    wizard->GetEventHandler()->AddPendingEvent(click);
}

void SampleWizardParts::PressCancel()
{
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(wizard->GetCancelButton());
    wizard->GetEventHandler()->AddPendingEvent(click);
}

bool SampleWizardParts::ButtonsLocked() const
{
    return !wizard->GetNextButton()->IsEnabled() && !wizard->GetBackButton()->IsEnabled() &&
           !wizard->GetCancelButton()->IsEnabled();
}
