/*
 * Checks option_registry's fixed set of options: ids 1, 2, 3, 5, 6, 7 and 8 exist, are active and
 * report their id as kind, while other ids give null. Option 1 stores an integer only under key 1;
 * no option stores text, the other options store no integer, and reset clears active.
 */
#include <gtest/gtest.h>

#include "package/option_registry.h"

TEST(OptionRegistry, RegistersSevenOptionsUnderTheirKinds)
{
    option_registry registry;
    for (int32_t id : {1, 2, 3, 5, 6, 7, 8}) {
        option* opt = registry.get_option(id);
        ASSERT_NE(nullptr, opt) << id;
        EXPECT_EQ(id, opt->kind());
        EXPECT_TRUE(opt->active);
    }
    for (int32_t id : {0, 4, 9, -1, 1000})
        EXPECT_EQ(nullptr, registry.get_option(id)) << id;
}

TEST(OptionRegistry, OptionOneHoldsTheInstallationMode)
{
    option_registry registry;
    option* mode = registry.get_option(1);
    EXPECT_EQ(0, mode->get_int(1));  // nothing stored yet
    // mode_after carries over between steps: a refused set under key 2 or 0 leaves the last stored
    // value, so after {2, 5} the mode is still 3, and a negative value is stored as given.
    struct Step { int32_t key, value; bool stored; int32_t mode_after; } steps[] = {
        {1, 3, true, 3},
        {2, 5, false, 3},  // only key 1 is stored
        {0, 7, false, 3},
        {1, 1, true, 1},
        {1, -4, true, -4},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.stored, mode->set_int(s.key, s.value)) << s.key;
        EXPECT_EQ(s.mode_after, mode->get_int(1));
        EXPECT_EQ(0, mode->get_int(2));
    }
}

TEST(OptionRegistry, DefaultsOfEveryOption)
{
    option_registry registry;
    for (int32_t id : {1, 2, 3, 5, 6, 7, 8}) {
        option* opt = registry.get_option(id);
        EXPECT_EQ("", opt->get_text(1)) << id;
        EXPECT_FALSE(opt->set_text(1, "x")) << id;
        EXPECT_EQ("", opt->get_text(1)) << id;
        if (id != 1) {
            EXPECT_FALSE(opt->set_int(1, 5)) << id;
            EXPECT_EQ(0, opt->get_int(1)) << id;
        }
        opt->reset();
        EXPECT_FALSE(opt->active) << id;
    }
}
