/*
 * Checks the text that describe gives for effects and that a state change is found wherever it
 * stands in an effect list.
 */
#include "support.hpp"

#include "velvary/core/effects.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

TEST(Effects, DebugForms) {
    // The expected texts are built from the id's own string form, so they hold whatever id(1)
    // looks like.
    const SessionId sid = id(1);
    struct Case {
        Effect effect;
        std::string text;
    };
    // Prepare is summed up in counts, two seats and one player giving "2 seats, 1 players", so the
    // name Ann does not appear.
    const Case cases[] = {
        {effect::ToGame{"quiz", sid, command::Start{}}, "ToGame(game=quiz session=" + sid.to_string() + " Start)"},
        {effect::ToGame{"quiz", sid, command::Prepare{{seat(0), seat(1)}, {player(2, "Ann")}}},
         "ToGame(game=quiz session=" + sid.to_string() + " Prepare(2 seats, 1 players))"},
        {effect::StateChanged{}, "StateChanged"},
        {effect::Launch{"race"}, "Launch(game=race)"},
        {effect::LobbyFocus{"lobby", true}, "LobbyFocus(game=lobby active=true)"},
        {effect::MediaControl{MediaAction::next_track}, "MediaControl(next_track)"},
        {effect::Reject{"unknown player"}, "Reject(unknown player)"},
        // The owner key may be somebody's profile text: it stays out of logs.
        {effect::PlayerDataStored{"alice-secret-profile", "quiz"}, "PlayerDataStored(game=quiz)"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(c.effect), c.text);
}

// A reject alone is no state change. The helpers append, so the state change ends up between the
// reject at index 0 and the launch, neither first nor last.
TEST(Effects, StateChangedAnywhereCounts) {
    Effects effects;
    EXPECT_FALSE(has_state_changed(effects));
    reject(effects, "no");
    EXPECT_FALSE(has_state_changed(effects));
    state_changed(effects);
    effects.push_back(effect::Launch{"g"});
    EXPECT_TRUE(has_state_changed(effects));
    EXPECT_EQ(effects[0], Effect{effect::Reject{"no"}});
}

}  // namespace
}  // namespace velvary::core
