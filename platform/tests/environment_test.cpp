/*
 * Takes one copy of the process environment, then changes the real one and checks that lookups
 * still answer from the moment of the copy.
 */
#include "velvary/platform/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velvary::platform {
namespace {

TEST(Environment, TheCopyHoldsWhatWasSetWhenItWasTaken) {
    ::setenv("VELVARY_ENVIRONMENT_TEST_SET", "a=b=c", 1);
    ::setenv("VELVARY_ENVIRONMENT_TEST_EMPTY", "", 1);
    ::unsetenv("VELVARY_ENVIRONMENT_TEST_UNSET");
    const Environment env = Environment::of_process();
    // Changes after the copy do not reach it.
    ::setenv("VELVARY_ENVIRONMENT_TEST_UNSET", "late", 1);
    ::unsetenv("VELVARY_ENVIRONMENT_TEST_SET");
    ::unsetenv("VELVARY_ENVIRONMENT_TEST_EMPTY");
    ::unsetenv("VELVARY_ENVIRONMENT_TEST_UNSET");

    // The value holds equals signs of its own, so an entry must be split at the first one only.
    EXPECT_EQ(env.get("VELVARY_ENVIRONMENT_TEST_SET"), "a=b=c");
    EXPECT_EQ(env.get("VELVARY_ENVIRONMENT_TEST_EMPTY"), "");
    EXPECT_EQ(env.get("VELVARY_ENVIRONMENT_TEST_UNSET"), std::nullopt);
    // Set but empty differs from unset: raw gives a pointer to an empty string for the one and
    // null for the other.
    ASSERT_NE(env.raw("VELVARY_ENVIRONMENT_TEST_EMPTY"), nullptr);
    EXPECT_STREQ(env.raw("VELVARY_ENVIRONMENT_TEST_EMPTY"), "");
    EXPECT_EQ(env.raw("VELVARY_ENVIRONMENT_TEST_UNSET"), nullptr);
    // A prefix of a name is another name.
    EXPECT_EQ(env.get("VELVARY_ENVIRONMENT_TEST"), std::nullopt);
}

}  // namespace
}  // namespace velvary::platform
