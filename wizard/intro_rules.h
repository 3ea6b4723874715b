// The intro page's decisions, without a window: the stage word of a recorded installation, the
// mode that the radio buttons select, when Next may be pressed, which row is selected after one
// is forgotten, and the size at which the package name fits the banner.
#pragma once

#include <functional>

#include "engine/install_mode.h"
#include "engine/worker_task.h"

// The stage of a recorded installation, untranslated: "configured", "installed", "incomplete",
// "uploaded" or "not uploaded" (first match).
const char* InstallationStage(const CStepFlags& steps);
// An installation is finished once it is verified and its post-install script has run.
bool InstallationFinished(const CStepFlags& steps);

// The InstallMode of the radio buttons, read in the order Fresh, Continue, Configure, Uninstall;
// a removed button counts as not selected; none selected is a fresh install.
InstallMode SelectedInstallMode(bool fresh, bool continue_previous, bool configure, bool uninstall);

// Whether Next may be pressed on the intro page: always for a fresh install; otherwise only with a
// row selected, and for Continue only when the selected installation is not finished.
// row_steps is read only when a row is selected.
bool IntroNextEnabled(int mode, bool row_selected, const CStepFlags& row_steps);

// The row to select after the row at deleted was removed from a list that now has remaining
// rows: the row now at the same index, else the last row; -1 when no row remains.
long RowAfterDelete(long deleted, long remaining);

// The point size for the package name on the banner: 20, and 2 less while the name is 152 pixels
// wide or wider and the size is 8 or more (so 6 at the least). width_at measures the name at a size.
int BannerNameSize(const std::function<int(int points)>& width_at);

// The banner's width, and the x at which a text of width w is centred on it.
constexpr int kBannerWidth = 164;
constexpr int kBannerHeight = 314;
inline int BannerCentredX(int width) { return (kBannerWidth - width) / 2; }
