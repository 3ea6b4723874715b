// A wizard on the sample package (changed as a test needs) with its own configuration folder for
// the state records, the run's opener replaced by a recorder and every message box answered by the
// test's dialog script; helpers that press the wizard's buttons and choose radio buttons as the
// toolkit would.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/radiobut.h>

#include "engine/installer.h"
#include "engine/shell_open.h"
#include "engine/state_store.h"
#include "package/files.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "tests/gui/support/gui_harness.h"
#include "tests/gui/support/sample_wizard.h"
#include "tests/support/config_home.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/test_util.h"
#include "tools/lib/package_builder.h"
#include "tools/lib/package_description.h"
#include "wizard/wizard.h"

// Inside a step: a condition the rest of the step needs; without it the wizard ends.
#define STEP_REQUIRE(cond)                                                                                             \
    if (!(cond)) {                                                                                                     \
        ADD_FAILURE() << "required: " #cond;                                                                           \
        wizard->EndModal(wxID_CANCEL);                                                                                 \
        return true;                                                                                                   \
    }

class IntroWizardTest : public ::testing::Test, protected SampleWizardParts {
protected:
    void SetUp() override { EnterSample(); }

    void TearDown() override
    {
        // Destroyed as the toolkit does it, so that what the wizard posted on its way out is handled.
        if (wizard)
            wizard->Destroy();
        RunPendingEvents();
        wizard = nullptr;
        LeaveSample();
    }

    // Builds the sample package (after change), the installer context from it and the wizard.
    void Build(const std::function<void(CPackageDescription&)>& change = {})
    {
        CPackageDescription d;
        ASSERT_NO_FATAL_FAILURE(ReadSamplePackageDescription(d));
        if (change)
            change(d);
        ASSERT_NO_FATAL_FAILURE(BuildInstallationFile(d));
        MakeInstaller();
        MakeWizard();
    }

    // Records an installation as an earlier run would have: a remote target when host is given,
    // else a local one in folder; steps are letters (u uploaded, v verified, s script, c configured).
    void Record(const wxString& host, const wxString& folder, const std::string& steps,
                const wxString& user = "joe")
    {
        CInstaller& in = *installer;
        in.SetRemote(!host.empty());
        if (in.IsRemote()) {
            in.SetFTPAccount(host, folder, user, "secret");
            in.SetHTTPURL("http://" + host + "/");
        } else {
            in.SetLocalDir(folder);
        }
        CStepFlags flags;
        flags.package_uploaded = steps.find('u') != std::string::npos;
        flags.product_verified = steps.find('v') != std::string::npos;
        flags.post_install_script = steps.find('s') != std::string::npos;
        flags.product_configured = steps.find('c') != std::string::npos;
        in.SetStepFlags(flags);
        CInstallStateStore store(&in, &config);
        ASSERT_TRUE(store.SaveInstallation());
        // The context starts the run clean, as start-up leaves it.
        in.SetRemote(true);
        in.SetFTPAccount(wxString(), wxString(), wxString(), wxString());
        in.SetHTTPURL("http://");
        in.SetLocalDir(wxString());
        in.SetStepFlags(CStepFlags());
    }

    std::vector<wxString> Recorded()
    {
        CInstallStateStore store(installer.get(), &config);
        std::vector<wxString> names;
        store.ListInstallations(names);
        return names;
    }

    // Runs the wizard modally while steps run inside its loop; the wizard's result.
    bool RunSteps(std::vector<std::function<bool()>> steps, double seconds = 30)
    {
        ModalSteps script(wizard, std::move(steps), seconds);
        const bool result = wizard->Run();
        EXPECT_FALSE(script.timed_out) << "the steps stopped at step " << script.Done();
        return result;
    }


    // Selects a radio button and sends its event, as a click does.
    static void Choose(wxRadioButton* radio)
    {
        ASSERT_NE(nullptr, radio);
        radio->SetValue(true);
        wxCommandEvent selected(wxEVT_RADIOBUTTON, radio->GetId());
        selected.SetEventObject(radio);
        selected.SetInt(1);
        radio->GetEventHandler()->ProcessEvent(selected);
    }

    // A step that waits until the wizard shows the page of id.
    std::function<bool()> WaitFor(PageId id)
    {
        return [this, id] { return wizard->GetCurrentPage() && wizard->GetCurrentPage() == wizard->PageFor(id); };
    }

    // A step that waits until the input focus is on the window that target() names. The display
    // gives the wizard's window the focus a while after it shows (longer on a loaded machine), and
    // until then no window has it. Gives up after seconds, leaving the check to the next step.
    static std::function<bool()> WaitForFocus(std::function<wxWindow*()> target, double seconds = 10)
    {
        auto deadline = std::make_shared<std::chrono::steady_clock::time_point>();
        return [target, seconds, deadline] {
            const auto now = std::chrono::steady_clock::now();
            if (*deadline == std::chrono::steady_clock::time_point())
                *deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds));
            return wxWindow::FindFocus() == target() || now > *deadline;
        };
    }

    ConfigHome home{true};
    ModalScript dialogs;
};
