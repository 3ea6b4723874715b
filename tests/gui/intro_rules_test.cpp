// The intro page's decisions as tables, without a window.
#include <gtest/gtest.h>

#include <string>

#include "wizard/intro_rules.h"

namespace {

// Steps from letters: u uploaded, v verified, s script done, c configured.
CStepFlags Steps(const std::string& letters)
{
    CStepFlags steps;
    steps.package_uploaded = letters.find('u') != std::string::npos;
    steps.product_verified = letters.find('v') != std::string::npos;
    steps.post_install_script = letters.find('s') != std::string::npos;
    steps.product_configured = letters.find('c') != std::string::npos;
    return steps;
}

} // namespace

TEST(IntroRules, StageWordAndFinished)
{
    struct Case {
        const char* steps;
        const char* stage;
        bool finished;
    } cases[] = {
        {"uvsc", "configured", true},
        {"vsc", "configured", true},
        {"uvs", "installed", true},
        {"vs", "installed", true},
        {"uvc", "incomplete", false},  // configured without the script counts as not finished
        {"uv", "incomplete", false},
        {"v", "incomplete", false},
        {"us", "uploaded", false},
        {"u", "uploaded", false},
        {"uc", "uploaded", false},
        {"", "not uploaded", false},
        {"sc", "not uploaded", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("steps ") + c.steps);
        EXPECT_STREQ(c.stage, InstallationStage(Steps(c.steps)));
        EXPECT_EQ(c.finished, InstallationFinished(Steps(c.steps)));
    }
}

TEST(IntroRules, ModeFromTheRadioButtons)
{
    struct Case {
        bool fresh, cont, configure, uninstall;
        int mode;
    } cases[] = {
        {true, false, false, false, 0},  {false, true, false, false, 1}, {false, false, true, false, 3},
        {false, false, false, true, 2},  {false, false, false, false, 0},
        // Read in the order Fresh, Continue, Configure, Uninstall.
        {true, true, true, true, 0},     {false, true, true, true, 1},   {false, false, true, true, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mode, SelectedInstallMode(c.fresh, c.cont, c.configure, c.uninstall))
            << c.fresh << c.cont << c.configure << c.uninstall;
}

TEST(IntroRules, NextEnabled)
{
    struct Case {
        int mode;
        bool row;
        const char* steps;
        bool enabled;
    } cases[] = {
        {0, false, "", true},
        {0, true, "uvs", true},
        {1, false, "", false},
        {1, true, "", true},
        {1, true, "uv", true},
        {1, true, "vs", true},  // not uploaded: there is something to continue
        {1, true, "uvs", false},
        {1, true, "uvsc", false},
        {3, false, "", false},
        {3, true, "uvs", true},
        {3, true, "", true},
        {2, false, "", false},
        {2, true, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.enabled, IntroNextEnabled(c.mode, c.row, Steps(c.steps))) << c.mode << " " << c.row << " " << c.steps;
}

TEST(IntroRules, RowSelectedAfterADelete)
{
    struct Case {
        long deleted, remaining, selected;
    } cases[] = {
        {0, 2, 0},   // the row that moved up
        {1, 2, 1},
        {2, 2, 1},   // the last row went: the new last row
        {0, 0, -1},  // the only row went
        {3, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.selected, RowAfterDelete(c.deleted, c.remaining)) << c.deleted << " of " << c.remaining;
}

TEST(IntroRules, BannerNameSizeShrinksByTwoDownToSix)
{
    struct Case {
        const char* name;
        int width_per_point;  // the name's width at one point
        int size;
    } cases[] = {
        {"short", 5, 20},        // 100 pixels at 20 points
        {"just under", 7, 20},   // 140 < 152
        {"just at", 8, 18},      // 160 at 20, 144 at 18
        {"long", 10, 14},        // 200, 180, 160, 140
        {"very long", 40, 6},    // never fits: 6 at the least
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.size, BannerNameSize([&](int points) { return points * c.width_per_point; }));
    }
    EXPECT_EQ(0, BannerCentredX(164));
    EXPECT_EQ(32, BannerCentredX(100));
    EXPECT_EQ(-8, BannerCentredX(180));  // a name still too wide starts left of the edge
}
