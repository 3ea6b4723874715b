// The parts of a window test that runs the wizard on the sample package, as the driver makes them:
// a temporary folder with the installation file built from the sample (or a changed copy of it),
// the installer context on that file, the wizard on the context, the program path pointed into the
// folder and the run's opener replaced by a recorder. A fixture inherits it beside
// ::testing::Test, calls EnterSample() from SetUp and LeaveSample() from TearDown:
//
//     class MyTest : public ::testing::Test, protected SampleWizardParts {
//         void SetUp() override { EnterSample(); }
//         void TearDown() override { LeaveSample(); }
//     };
//     ASSERT_NO_FATAL_FAILURE(BuildSample());   // or BuildInstallationFile(changed description)
//     MakeInstaller(); MakeWizard();
//
// Everything runs on the GUI thread (the test's own).
#pragma once

#include <memory>
#include <string>

#include "engine/installer.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/support/recording_opener.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_description.h"
#include "wizard/wizard.h"

class wxButton;

class SampleWizardParts {
protected:
    // Points the program path at <dir>/bin/driver and makes the recorder the run's opener.
    void EnterSample();
    // Deletes the wizard (when there is one) and the context, then restores the program path and
    // the opener.
    void LeaveSample();

    // Builds <dir>/setup.bin from d and reads its trailer; a failure is a fatal test failure.
    void BuildInstallationFile(const CPackageDescription& d);
    // The same from the sample package as it stands.
    void BuildSample();
    // The installer context on the installation file, as the driver starts it.
    void MakeInstaller();
    // The wizard on the context.
    void MakeWizard();

    // Queues a click on one of the wizard's buttons, as the toolkit sends it.
    void Press(wxButton* button);
    // Cancel's click carries wxID_CANCEL, as the library's own button sends it.
    void PressCancel();
    void PressBack() { Press(wizard->GetBackButton()); }
    // Next, Back and Cancel all disabled, as while a task must not be left.
    bool ButtonsLocked() const;

    TempDir dir;
    std::string saved_program_path;
    package_config config;
    std::unique_ptr<package_trailer> trailer;
    std::unique_ptr<CInstaller> installer;
    RecordingOpener opener;
    bool run_configurator = false;
    MyWizard* wizard = nullptr;
};
