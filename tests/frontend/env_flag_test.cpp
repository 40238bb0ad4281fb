/*
 * Checks how on/off switches are read from environment variables, first through the general flag
 * reader and then through the headless request that builds on the same words.
 */
#include "frontend/headless.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(EnvFlag, AcceptsOnlyTheGeneralRuleWords) {
    struct row {
        const char* value;  // null: unset
        bool expected;
    };
    // Only all-lower or all-upper spellings count; mixed case, a trailing blank and other numbers
    // read as off.
    const row rows[] = {
        {nullptr, false}, {"", false},     {"1", true},    {"true", true},  {"TRUE", true},
        {"yes", true},    {"YES", true},   {"on", true},   {"ON", true},    {"2", false},
        {"0", false},     {"True", false}, {"yes ", false}, {"off", false},
    };
    for (const row& r : rows) {
        if (r.value)
            setenv("KESTREL_TEST_FLAG", r.value, 1);
        else
            unsetenv("KESTREL_TEST_FLAG");
        EXPECT_EQ(platform_env_flag("KESTREL_TEST_FLAG"), r.expected) << (r.value ? r.value : "(unset)");
    }
    unsetenv("KESTREL_TEST_FLAG");
    EXPECT_FALSE(platform_env_flag(nullptr));
}

TEST(EnvFlag, HeadlessRequestFollowsTheEnvironmentBeforeStartUp) {
    // Clears a setting left by earlier tests, so the environment alone decides.
    platform_set_headless(false);
    setenv("KESTREL_HEADLESS", "yes", 1);
    EXPECT_TRUE(platform_headless_requested());
    setenv("KESTREL_HEADLESS", "2", 1);
    EXPECT_FALSE(platform_headless_requested());
    unsetenv("KESTREL_HEADLESS");
}
