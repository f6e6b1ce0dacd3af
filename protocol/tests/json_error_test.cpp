/*
 * Checks that text() adds the line and column for error_at and leaves them out for error.
 */
#include "velvary/protocol/json.hpp"

#include <gtest/gtest.h>

using namespace velvary::json;

TEST(JsonError, TextCarriesPositionOnlyWhenKnown) {
    EXPECT_EQ(error("missing field `type`").text(), "missing field `type`");
    EXPECT_EQ(error_at("missing field `type`", 1, 2).text(), "missing field `type` at line 1 column 2");
}
