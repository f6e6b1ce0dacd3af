/*
 * Checks the conversions between platform readings, protocol records and the launcher's own seat
 * and phase views against exact expected values. Nothing here needs a daemon, a device or a clock.
 */
#include "velvary/daemon/devices/device_records.hpp"

#include <gtest/gtest.h>

#include "velvary/protocol/record.hpp"

namespace velvary::daemon {
namespace {

TEST(DeviceRecords, ControllerFrameEntriesAsGamesReadThem) {
    platform::PadReading reading{.id = 2, .left_x = 1.0, .left_y = 1.0, .right_trigger = 0.5,
                                 .buttons = platform::bit_a | platform::bit_back};
    // A full-up left stick becomes -32767, so the vertical axis changes sign. The half-pressed
    // trigger gives 0.5 * 32767 = 16383.5, cut down to 16383, and the buttons are 1 for A plus 64
    // for Back.
    auto state = controller_state(platform::encode_pad(reading));
    EXPECT_EQ(protocol::to_json(state),
              R"({"controller":"ordinal:2","axes":[32767,-32767,0,0,0,16383],"buttons":65})");
}

TEST(DeviceRecords, NowPlayingAndPhasesAndSeats) {
    auto np = now_playing(platform::MediaReading{"Song", "", "app.a", true});
    // The empty second string leaves no key in the JSON.
    EXPECT_EQ(protocol::to_json(np), R"({"title":"Song","playing":true,"source":"app.a"})");

    EXPECT_EQ(watched_phase(protocol::SessionPhase::running), WatchedPhase::running);
    EXPECT_EQ(watched_phase(protocol::SessionPhase::paused), WatchedPhase::paused);
    EXPECT_EQ(watched_phase(protocol::SessionPhase::ready), WatchedPhase::other);
    EXPECT_EQ(media_action(protocol::MediaAction::previous_track), platform::MediaAction::previous_track);

    json::Uuid p1;
    p1.bytes[0] = 1;
    json::Uuid p2;
    p2.bytes[0] = 2;
    std::vector<protocol::Seat> seats{
        {0, protocol::SeatLocal{p1}, "ordinal:0"},
        {1, protocol::SeatRemote{p2}, std::nullopt},
        {2, protocol::SeatAi{}, std::nullopt},
        {3, protocol::SeatEmpty{}, std::nullopt},
    };
    auto views = seat_views(seats);
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[0].kind, SeatKind::local);
    EXPECT_EQ(views[0].player, p1);
    EXPECT_EQ(views[1].kind, SeatKind::remote);
    EXPECT_EQ(views[1].player, p2);
    EXPECT_EQ(views[2].kind, SeatKind::ai);
    EXPECT_EQ(views[3].kind, SeatKind::empty);
    // Seat 1 holds the first player without a controller, so the new pad goes to p2 even though
    // that player is remote and seat 3 is empty.
    EXPECT_EQ(choose_seating(views, "ordinal:4"), (SeatingChoice{SeatingChoice::Kind::bind, p2}));
}

}  // namespace
}  // namespace velvary::daemon
