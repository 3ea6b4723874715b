/*
 * Builds and tears down the pieces a wizard window test needs, in order: EnterSample, the
 * installation file, MakeInstaller, MakeWizard, and then LeaveSample, which undoes them in
 * reverse. Clicks are queued on the wizard's event handler.
 */
#include "tests/gui/support/sample_wizard.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <wx/button.h>

#include "engine/shell_open.h"
#include "package/files.h"
#include "tests/support/installer_fixture.h"

void SampleWizardParts::EnterSample()
{
    // Kept so that LeaveSample can put the process's program path back.
    saved_program_path = program_path();
    std::filesystem::create_directories(dir.File("bin"));
    program_path() = dir.File("bin/driver");
    SetDefaultShellOpener(&opener);
}

void SampleWizardParts::LeaveSample()
{
    // The wizard was built on installer.get(), so it is deleted before the context.
    delete wizard;
    wizard = nullptr;
    installer.reset();
    SetDefaultShellOpener(nullptr);
    program_path() = saved_program_path;
}

void SampleWizardParts::BuildInstallationFile(const CPackageDescription& d)
{
    BuildTestPackage(d, dir.File("setup.bin"), trailer);
}

void SampleWizardParts::BuildSample()
{
    CPackageDescription d;
    // On a fatal failure BuildSample returns here and no file is built.
    ASSERT_NO_FATAL_FAILURE(ReadSamplePackageDescription(d));
    BuildInstallationFile(d);
}

void SampleWizardParts::MakeInstaller()
{
    installer = NewTestInstaller(&config, trailer.get(), dir, wxString(dir.File("setup.bin")));
}

void SampleWizardParts::MakeWizard()
{
    wizard = new MyWizard(nullptr, installer.get(), &config, wxString(dir.File("bin/driver")),
                          wxString(dir.File("setup.bin")), &run_configurator, nullptr);
}

void SampleWizardParts::Press(wxButton* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    // Queued rather than processed: the handler runs on the next event loop pass, which may be
    // inside the wizard's modal loop.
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
