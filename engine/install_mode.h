// The installation mode: an option of the option registry (kInstallModeOption), which the intro
// page writes and the installer context reads (CInstaller::GetInstallMode). The page flow and the
// pages decide by it.
#pragma once

// The id of the option that holds the installation mode, an int_option (its value under
// kIntOptionKey, package/option_registry.h).
constexpr int kInstallModeOption = 1;

// With int as its type, any number that the option holds is an InstallMode value.
enum InstallMode : int {
    kInstallFresh = 0,
    kInstallContinue = 1,  // continue an earlier installation
    kInstallUninstall = 2,
    kInstallConfigure = 3,  // configure an earlier installation
};
