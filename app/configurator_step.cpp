/*
 * Builds the configuration tool over the run's installer context and package, and shows it modally
 * until it closes.
 */
#include "app/run_sequence.h"

#include "configurator/configurator.h"

void RunConfigurationTool(CInstaller& installer, package_config& package, wxLocale*)
{
    CConfigurator tool(nullptr, &installer, &package, kConfiguratorDialogId, wxString(), wxDefaultPosition,
                       wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU);
    tool.ShowModal();
}
