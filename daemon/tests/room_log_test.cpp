// The room log keeper with instants of the test's own.

#include <gtest/gtest.h>

#include "velvary/daemon/shell/room_log.hpp"

namespace velvary::daemon {
namespace {

using namespace std::chrono_literals;
using protocol::ActivityKind;

const protocol::PlayerId ada = *protocol::PlayerId::parse("7d1c61c4-77b5-4a3e-9d4f-2a4a1f0c9b11");
const protocol::PlayerId bo = *protocol::PlayerId::parse("0b7e4c5e-9a53-4c55-8f0e-51d0c1e7a2f3");
const protocol::SessionId first_session = *protocol::SessionId::parse("11111111-1111-4111-8111-111111111111");
const protocol::SessionId second_session = *protocol::SessionId::parse("22222222-2222-4222-8222-222222222222");

// Pairs an instant counted from one fixed start with a unix time, so a test can step through the
// time windows without waiting. The two are independent: at(10s) still carries 1700000000 unless
// another value is passed.
struct Clock {
    RoomLogClock::time_point start = RoomLogClock::now();
    RoomLogNow at(RoomLogClock::duration since, std::uint64_t unix_seconds = 1700000000) const {
        return {start + since, unix_seconds};
    }
};

// Leaves the game empty. The player is what a join's cover is matched on, so a line built without
// one belongs to nobody.
core::ActivityLine line(ActivityKind kind, std::string text, std::optional<protocol::PlayerId> player = std::nullopt) {
    return core::ActivityLine{kind, std::move(text), std::nullopt, player};
}

std::vector<std::string> texts(const RoomLog& log) {
    std::vector<std::string> out;
    for (const auto& entry : log.entries) out.push_back(entry.text);
    return out;
}

TEST(RoomLogKeeper, AJoinCoversItsPlayersPhoneAndControllerLinesForTenSeconds) {
    struct Case {
        ActivityKind kind;
        std::chrono::milliseconds after_join;
        bool logged;
    };
    // The cover ends just before ten seconds: 9999 ms after the join is still swallowed, 10000 ms
    // is logged. A profile line is logged even at 0 ms, since only the phone and controller kinds
    // are covered.
    const std::vector<Case> cases = {
        {ActivityKind::phone, 0ms, false},          {ActivityKind::controller, 9999ms, false},
        {ActivityKind::controller, 10000ms, true},  {ActivityKind::controller, 12000ms, true},
        {ActivityKind::phone, 10000ms, true},       {ActivityKind::profile, 0ms, true},
    };
    for (const auto& c : cases) {
        Clock clock;
        RoomLog log;
        push_room_log_line(log, line(ActivityKind::joined, "Ada joined", ada), clock.at(0s));
        push_room_log_line(log, line(c.kind, "Ada did something", ada), clock.at(c.after_join));
        // The join itself is always one entry, so a covered line leaves the count at 1.
        EXPECT_EQ(log.entries.size(), c.logged ? 2u : 1u) << c.after_join.count();
        // Another player's line is never covered by Ada's join.
        push_room_log_line(log, line(c.kind, "Bo did something", bo), clock.at(c.after_join));
        EXPECT_EQ(log.entries.back().text, "Bo did something");
    }
}

TEST(RoomLogKeeper, AJoinForgetsJoinsTenSecondsOld) {
    Clock clock;
    RoomLog log;
    push_room_log_line(log, line(ActivityKind::joined, "Ada joined", ada), clock.at(0s));
    push_room_log_line(log, line(ActivityKind::joined, "Bo joined", bo), clock.at(9s));
    // At 9 s Ada's join is not yet ten seconds old, so both joins are remembered.
    EXPECT_EQ(log.join_times.size(), 2u);
    // Now Ada's join is exactly 10 s old and is dropped, while Bo's second join replaces the 9 s
    // instant with the 10 s one.
    push_room_log_line(log, line(ActivityKind::joined, "Bo joined", bo), clock.at(10s));
    EXPECT_EQ(log.join_times.size(), 1u);
    EXPECT_TRUE(log.join_times.contains(bo));
    EXPECT_EQ(log.join_times.at(bo), clock.start + 10s);
}

TEST(RoomLogKeeper, EntriesCarryIdTimeKindAndGame) {
    Clock clock;
    RoomLog log;
    // Built by hand because line() cannot set a game.
    core::ActivityLine started{ActivityKind::game_started, "Started Kart", std::string("kart"), std::nullopt};
    push_room_log_line(log, started, clock.at(0s, 1700000123));
    push_room_log_line(log, line(ActivityKind::left, "Bo left", bo), clock.at(1s, 1700000124));
    ASSERT_EQ(log.entries.size(), 2u);
    // Ids start at 0, and the entry stores the unix time passed in, not the clock instant that the
    // windows are measured with.
    EXPECT_EQ(log.entries[0], (protocol::ActivityEntry{0, 1700000123, ActivityKind::game_started, "Started Kart",
                                                       std::string("kart")}));
    EXPECT_EQ(log.entries[1], (protocol::ActivityEntry{1, 1700000124, ActivityKind::left, "Bo left", std::nullopt}));
    // next_id is the id the coming line will get, one past the last one used.
    EXPECT_EQ(log.next_id, 2u);
}

TEST(RoomLogKeeper, TheLogHoldsTwoHundredEntriesAndIdsKeepCounting) {
    Clock clock;
    RoomLog log;
    // The loop hands out ids 0 to 200, one more than fits, so the oldest entry, id 0, is dropped.
    // Lines pushed this way at one instant are all taken; the two-second window belongs to
    // log_game_line.
    for (int i = 0; i < 201; ++i) push_room_log_line(log, line(ActivityKind::game, std::to_string(i)), clock.at(0s));
    ASSERT_EQ(log.entries.size(), 200u);
    EXPECT_EQ(log.entries.front().id, 1u);
    EXPECT_EQ(log.entries.front().text, "1");
    EXPECT_EQ(log.entries.back().id, 200u);
    // The size stays at 200 while the id moves on to 201, so an id is not a position in the list.
    push_room_log_line(log, line(ActivityKind::game, "next"), clock.at(0s));
    EXPECT_EQ(log.entries.size(), 200u);
    EXPECT_EQ(log.entries.back().id, 201u);
    EXPECT_EQ(log.entries.front().id, 2u);
}

TEST(RoomLogKeeper, AGameAddsOneLineEveryTwoSeconds) {
    struct Case {
        std::chrono::milliseconds gap;
        bool second_logged;
    };
    // The window is open again at exactly 2000 ms; 1999 ms is still held back. The return value
    // tells whether the line was logged.
    for (const Case c : {Case{1500ms, false}, Case{1999ms, false}, Case{2000ms, true}, Case{2500ms, true}}) {
        Clock clock;
        RoomLog log;
        EXPECT_TRUE(log_game_line(log, "kart", "Ada wins", clock.at(0s)));
        EXPECT_EQ(log_game_line(log, "kart", "Bo wins", clock.at(c.gap)), c.second_logged) << c.gap.count();
        // Another game is not held back by this one.
        EXPECT_TRUE(log_game_line(log, "quiz", "Quiz over", clock.at(c.gap)));
        // The first kart line and the quiz line make two entries; a second kart line makes three.
        EXPECT_EQ(log.entries.size(), c.second_logged ? 3u : 2u);
    }
    Clock clock;
    RoomLog log;
    // Outer white space is trimmed and the inner run of space, newline and space becomes a single
    // space, giving "Ada wins".
    ASSERT_TRUE(log_game_line(log, "kart", "  Ada \n wins  ", clock.at(0s)));
    EXPECT_EQ(log.entries.back(),
              (protocol::ActivityEntry{0, 1700000000, ActivityKind::game, "Ada wins", std::string("kart")}));
}

TEST(RoomLogKeeper, AnEmptyGameTextIsDroppedAndLeavesTheWindowAlone) {
    Clock clock;
    RoomLog log;
    ASSERT_TRUE(log_game_line(log, "kart", "first", clock.at(0s)));
    // At 2 s the window from 0 s is over, so only the blank text can be the reason for false here.
    EXPECT_FALSE(log_game_line(log, "kart", "   ", clock.at(2s)));
    // The spaces did not start a new window at 2 s.
    EXPECT_TRUE(log_game_line(log, "kart", "second", clock.at(3s)));
    EXPECT_EQ(texts(log), (std::vector<std::string>{"first", "second"}));
    // A blank first text does not open a window either.
    RoomLog fresh;
    EXPECT_FALSE(log_game_line(fresh, "kart", "", clock.at(0s)));
    EXPECT_FALSE(fresh.game_line_times.contains("kart"));
}

TEST(RoomLogKeeper, RoundsCountPerSessionAndStartAgainAfterAnother) {
    Clock clock;
    RoomLog log;
    // The counter belongs to one session at a time. Three rounds of the first session count 1 to
    // 3, the second session starts at 1, and going back to the first starts at 1 again because its
    // count was not kept.
    log_round_over(log, first_session, "kart", "Kart", clock.at(0s));
    log_round_over(log, first_session, "kart", "Kart", clock.at(1s));
    log_round_over(log, first_session, "kart", "Kart", clock.at(2s));
    log_round_over(log, second_session, "quiz", "Quiz", clock.at(3s));
    log_round_over(log, first_session, "kart", "Kart", clock.at(4s));
    EXPECT_EQ(texts(log), (std::vector<std::string>{"Round 1 over in Kart", "Round 2 over in Kart",
                                                    "Round 3 over in Kart", "Round 1 over in Quiz",
                                                    "Round 1 over in Kart"}));
    for (const auto& entry : log.entries) EXPECT_EQ(entry.kind, ActivityKind::round);
    // The entry keeps the game id "quiz", while its text shows the title "Quiz".
    EXPECT_EQ(log.entries[3].game, "quiz");
}

TEST(RoomLogKeeper, RestoringKeepsTheNewestTwoHundredAndContinuesAfterTheHighestId) {
    std::vector<protocol::ActivityEntry> carried;
    for (std::uint64_t id = 0; id < 250; ++id)
        carried.push_back({id, 1700000000 + id, ActivityKind::game, std::to_string(id), std::nullopt});
    RoomLog log;
    // This counter and the line pushed with it, id 7, are both replaced by the restore.
    log.next_id = 7;
    Clock clock;
    push_room_log_line(log, line(ActivityKind::game, "before"), clock.at(0s));
    // Of the ids 0 to 249 the last 200 stay, which are 50 to 249. The next id is the highest one
    // plus one, 250, so new lines cannot repeat a carried id.
    restore_room_log(log, carried);
    ASSERT_EQ(log.entries.size(), 200u);
    EXPECT_EQ(log.entries.front().id, 50u);
    EXPECT_EQ(log.entries.back().id, 249u);
    EXPECT_EQ(log.next_id, 250u);
    push_room_log_line(log, line(ActivityKind::game, "after"), clock.at(0s));
    EXPECT_EQ(log.entries.back().id, 250u);

    // Restoring an empty list clears the log and starts the ids at 0 again.
    restore_room_log(log, {});
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(log.next_id, 0u);
}

TEST(RoomLogKeeper, SnapshotChangesBecomeLinesOnlyAfterAFirstSnapshot) {
    Clock clock;
    RoomLog log;
    protocol::PartySnapshot empty;
    protocol::PartySnapshot with_ada;
    protocol::Player player;
    player.id = ada;
    player.name = "Ada";
    with_ada.players.push_back(player);
    // A library entry is needed here so that its removal from the kept snapshot can be seen.
    with_ada.library.push_back(protocol::GameMeta{});
    with_ada.library.back().id = "kart";

    // Nothing to compare against: the snapshot is only kept, without its library.
    log_snapshot_changes(log, with_ada, clock.at(0s));
    EXPECT_TRUE(log.entries.empty());
    ASSERT_TRUE(log.last_snapshot);
    EXPECT_TRUE(log.last_snapshot->library.empty());
    EXPECT_EQ(log.last_snapshot->players.size(), 1u);

    // Each call compares with the snapshot kept by the call before: Ada is missing here and back
    // in the next one.
    log_snapshot_changes(log, empty, clock.at(1s));
    log_snapshot_changes(log, with_ada, clock.at(2s));
    EXPECT_EQ(texts(log), (std::vector<std::string>{"Ada left", "Ada joined"}));
    EXPECT_EQ(log.entries[1].kind, ActivityKind::joined);
    // A join found by comparing snapshots starts the ten-second cover just as a pushed join line
    // does.
    EXPECT_TRUE(log.join_times.contains(ada));
}

}  // namespace
}  // namespace velvary::daemon
