#include "velvary/daemon/shell/event_log.hpp"

#include <gtest/gtest.h>

namespace velvary::daemon {
namespace {

namespace ev = core::event;

json::Uuid uuid(const char* text) { return *json::Uuid::parse(text); }

TEST(DescribeEvent, NamesIdsButOnlyTheLengthOfPrivateTexts) {
    const auto player = uuid("11111111-1111-4111-8111-111111111111");
    const auto session = uuid("22222222-2222-4222-8222-222222222222");
    auto data = json::parse(R"({"secret":"treasure map"})");
    ASSERT_TRUE(data.has_value());
    struct Case {
        core::PartyEvent event;
        std::string expected;
        std::string hidden;
    };
    const std::vector<Case> cases = {
        {ev::SetPlayerProfile{player, "loves quiz nights"},
         "SetPlayerProfile player_id=11111111-1111-4111-8111-111111111111 profile_len=17", "quiz"},
        {ev::SetPlayerProfile{player, std::nullopt},
         "SetPlayerProfile player_id=11111111-1111-4111-8111-111111111111 profile_len=0", ""},
        {ev::SavePlayerData{"g1", player, *data, 3},
         "SavePlayerData game=g1 player_id=11111111-1111-4111-8111-111111111111 data_len=25", "treasure"},
        {ev::SessionReady{session}, "SessionReady session=22222222-2222-4222-8222-222222222222", ""},
        {ev::SetSetting{std::nullopt, "rounds", std::int64_t{3}}, "SetSetting key=rounds", ""},
        {ev::Next{}, "Next", ""},
    };
    for (const auto& c : cases) {
        const auto text = describe_event(c.event);
        EXPECT_EQ(text, c.expected);
        if (!c.hidden.empty()) {
            EXPECT_EQ(text.find(c.hidden), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace velvary::daemon
