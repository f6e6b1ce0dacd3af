#include "velvary/protocol/profile_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velvary::protocol {
namespace {

// Expected keys computed outside the program from
// label, 0x00, game, 0x00, profile through a SHA-256 tool.
TEST(ProfileKey, MatchesTheDigestOfLabelGameAndProfile) {
    struct Case {
        std::string game;
        std::string profile;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"quiz-night", "alice", "90a1b8b61f1ef1085c47ffec4d9a1788"},
        {"kart-race", "alice", "b3d5e99a427ded758504511ea69888f3"},
        {"ab", "c", "1d204b8f4b79d06bc4c1ac2651852c7d"},
        {"a", "bc", "2b8d1ac16a4260d28ddc256b6677253e"},
        {"quiz-night", "", "20f122d0841585324d12ba33bb025db9"},
        {"", "", "737f8182d4f27ab44455a3e333a59f62"},
        {"spiel", "J\xc3\xbcrgen \xf0\x9f\x8e\xae", "481396a412f485c94ee5174b9a90b46f"},
        // No case folding or trimming of either text.
        {"quiz-night", "Alice", "5d48169b3d1c3708f9bc4cbe2222573a"},
        {"quiz-night", " alice", "ede8b4b740e7ccb504057556d3bb039d"},
        {"Quiz-Night", "alice", "3a4659223df2b993622eff3b2a33aacb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile_key(c.game, c.profile), c.key) << c.game << " / " << c.profile;
    }
}

TEST(ProfileKey, TakesEmbeddedZeroBytesAsTheyAre) {
    const std::string game("g\0x", 3);
    const std::string key = profile_key(game, "p");
    EXPECT_EQ(key, "9b52cdae51cbd135c1e54b25459b86c0");
    EXPECT_EQ(key, profile_key(game, "p"));
    EXPECT_NE(key, profile_key("g", "p"));  // bytes after an embedded zero count
}

}  // namespace
}  // namespace velvary::protocol
