/*
 * Draws random bytes and bounded numbers and checks their properties, since the exact results
 * differ from run to run.
 */
#include "velvary/protocol/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace velvary::protocol {
namespace {

TEST(Random, BytesDifferFromDrawToDraw) {
    std::set<std::array<std::uint8_t, 16>> seen;
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(seen.insert(random_bytes<16>()).second);
    // A long request comes whole, not only its first block.
    std::vector<std::uint8_t> big(4096, 0);
    fill_random(big);
    EXPECT_TRUE(std::any_of(big.end() - 32, big.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(Random, BelowABoundHitsEveryValueAndNoOther) {
    EXPECT_EQ(random_below(0), 0u);
    EXPECT_EQ(random_below(1), 0u);
    std::set<std::uint64_t> seen;
    // With 2000 draws over 8 values, an even source leaves one out with negligible odds, so the
    // exact count of 8 below is stable.
    for (int i = 0; i < 2000; ++i) {
        const auto v = random_below(8);
        ASSERT_LT(v, 8u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_LT(random_below(UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace velvary::protocol
