// The installation mode: option 1 of the option registry, which the intro page writes and the
// installer context reads (CInstaller::GetInstallMode). The page flow and the pages decide by it.
#pragma once

enum InstallMode {
    kInstallFresh = 0,
    kInstallContinue = 1,  // continue an earlier installation
    kInstallUninstall = 2,
    kInstallConfigure = 3,  // configure an earlier installation
};
