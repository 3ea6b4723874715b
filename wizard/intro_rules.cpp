/*
 * Holds the intro page's decisions as plain functions of flags and numbers that touch no window.
 */
#include "wizard/intro_rules.h"

#include <wx/intl.h>

const char* InstallationStage(const CStepFlags& steps)
{
    // The checks run from most complete to least. For example, verified plus script but not
    // configured gives "installed".
    if (steps.product_configured && steps.product_verified && steps.post_install_script)
        return wxTRANSLATE("configured");
    if (steps.product_verified && steps.post_install_script)
        return wxTRANSLATE("installed");
    if (steps.product_verified)
        return wxTRANSLATE("incomplete");
    // wxTRANSLATE only marks the words for extraction; the caller translates them when it shows
    // them.
    return steps.package_uploaded ? wxTRANSLATE("uploaded") : wxTRANSLATE("not uploaded");
}

bool InstallationFinished(const CStepFlags& steps)
{
    return steps.product_verified && steps.post_install_script;
}

InstallMode SelectedInstallMode(bool fresh, bool continue_previous, bool configure, bool uninstall)
{
    if (fresh)
        return kInstallFresh;
    if (continue_previous)
        return kInstallContinue;
    if (configure)
        return kInstallConfigure;
    if (uninstall)
        return kInstallUninstall;
    return kInstallFresh;
}

bool IntroNextEnabled(int mode, bool row_selected, const CStepFlags& row_steps)
{
    if (mode == kInstallFresh)
        return true;
    if (!row_selected)
        return false;
    // Continue stays available unless all three flags are set. For example, verified plus script
    // without uploaded still enables Next.
    if (mode == kInstallContinue)
        return !(row_steps.package_uploaded && row_steps.product_verified && row_steps.post_install_script);
    return true;
}

long RowAfterDelete(long deleted, long remaining)
{
    if (remaining <= 0)
        return -1;
    // For example, deleting row 2 with 2 rows left gives 1, and deleting row 0 with 2 left gives
    // 0.
    return deleted < remaining ? deleted : remaining - 1;
}

int BannerNameSize(const std::function<int(int points)>& width_at)
{
    int points = 20;
    // For example, widths of 180 at 20, 160 at 18 and 140 at 16 give 16.
    while (width_at(points) >= 152 && points >= 8)
        points -= 2;
    return points;
}
