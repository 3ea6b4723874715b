#include "app/run_sequence.h"

// The configuration tool is not part of this build yet: its step does nothing.
void RunConfigurationTool(CInstaller&, package_config&, wxLocale*) {}
