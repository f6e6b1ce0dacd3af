/*
 * Feeds timer ticks, install reports, track reports and media commands to an Evening and compares
 * the lines that come out with the state left in its model. A tick drives two separate things: the
 * session's time counters and each player's idle time, which can put a player to sleep and thereby
 * settle an open vote. Install and track reports are compared with what is stored, and "state" is
 * reported only for a difference. Most tests start from a model filled in by hand, so the first
 * event already meets the situation under test.
 */
#include "evening.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace velvary::core {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Ann, Bob and Cai seated, each with a presence entry; quiz on screen (s1), race warm (s2).
Evening couch(SessionPhase phase = SessionPhase::running) {
    // The sent copies of seats and players are taken after everyone is seated. They match the
    // model, so a tick does not bring party updates into the expected lines.
    Evening night;
    night.seat_players({{1, "Ann"}, {2, "Bob"}, {3, "Cai"}});
    for (std::uint8_t n : {1, 2, 3}) night.model.presence[id(n)] = PresenceEntry{};
    for (const char* g : {"quiz", "race"}) {
        night.model.playlist.push_back(PlaylistEntry{g, g});
        night.model.connected_games.insert(g);
    }
    night.model.current = 0;
    night.model.active_session = session("quiz", 1, phase);
    night.model.active_sent_seats = night.model.seats;
    night.model.active_sent_players = night.model.players;
    night.model.warm_session = session("race", 2, SessionPhase::preparing);
    night.model.warm_session->playlist_index = 1;
    night.model.warm_sent_seats = night.model.seats;
    night.model.warm_sent_players = night.model.players;
    // Names are given in this order so that the active session reads as s1 and the warm one as s2;
    // a session prepared later is then s3.
    night.name(night.active_id());
    night.name(night.warm_id());
    return night;
}

TEST(PresenceTick, SessionTimersAreCappedButIdleTimeIsNot) {
    Evening night = couch();
    // A running game that declared no participation holds idle time still. The open overlay lets
    // it run, so one tick shows both counters: 5 s adds 2000 ms to the session but the full 5 s to
    // idle.
    night.model.overlay_open = true;
    night.apply(event::PresenceTick{5s});
    EXPECT_EQ(night.model.active_session->active_ms, 2000u);
    EXPECT_EQ(night.model.active_session->paused_ms, 0u);
    EXPECT_EQ(night.model.presence.at(id(1)).idle, 5s);

    // The tick is 1.500999 s. The session adds 1500 whole milliseconds to its 2000, while idle
    // keeps the 999 microseconds.
    night.apply(event::PresenceTick{1500ms + 999us});
    EXPECT_EQ(night.model.active_session->active_ms, 3500u);  // whole milliseconds
    EXPECT_EQ(night.model.presence.at(id(1)).idle, 6500ms + 999us);

    Evening paused = couch(SessionPhase::paused);
    paused.apply(event::PresenceTick{1s});
    EXPECT_EQ(paused.model.active_session->active_ms, 0u);
    EXPECT_EQ(paused.model.active_session->paused_ms, 1000u);

    Evening full = couch();
    // One below the maximum plus 1000 ms would wrap round to a small number. The counter must stop
    // at the maximum instead.
    full.model.active_session->active_ms = std::numeric_limits<std::uint64_t>::max() - 1;
    full.apply(event::PresenceTick{1s});
    EXPECT_EQ(full.model.active_session->active_ms, std::numeric_limits<std::uint64_t>::max());

    // The clock went backwards: nothing moves.
    Evening still = couch();
    // The overlay is open so that idle time would move if the tick had any length; the zero below
    // is then due to the tick and not to the running game.
    still.model.overlay_open = true;
    EXPECT_EQ(still.apply(event::PresenceTick{0s}), Lines{});
    EXPECT_EQ(still.model.active_session->active_ms, 0u);
    EXPECT_EQ(still.model.presence.at(id(1)).idle, 0s);
}

TEST(PresenceTick, WhenPresenceAges) {
    struct Case {
        const char* what;
        bool active;
        SessionPhase phase;
        bool overlay;
        bool participation;
        bool ages;
    };
    // Idle time grows when nothing is on screen or the overlay is open. Under a game with the
    // overlay closed it grows only if the game is running and has a participation entry.
    const Case cases[] = {
        {"nothing on screen", false, SessionPhase::running, false, false, true},
        {"game without participation", true, SessionPhase::running, false, false, false},
        {"game with participation", true, SessionPhase::running, false, true, true},
        {"paused game with participation", true, SessionPhase::paused, false, true, false},
        {"paused game, overlay open", true, SessionPhase::paused, true, false, true},
        {"running game, overlay open", true, SessionPhase::running, true, false, true},
    };
    for (const Case& c : cases) {
        Evening night = couch(c.phase);
        if (!c.active) night.model.active_session.reset();
        night.model.overlay_open = c.overlay;
        // The value is false on purpose: having an entry is what counts here, not what it says.
        if (c.participation) night.model.participation[night.id_of("s1")] = false;
        night.apply(event::PresenceTick{2s});
        EXPECT_EQ(night.model.presence.at(id(2)).idle, c.ages ? 2s : 0s) << c.what;
    }
}

TEST(PresenceTick, WarningAfterSixtyAndSleepingAfterSeventyFiveSeconds) {
    struct Step {
        std::chrono::nanoseconds elapsed;
        PresenceState state;
        Lines lines;
    };
    // The sums are 59.999 s, 60 s, 74.999999999 s, 75 s and 175 s. Both limits are inclusive, so
    // the state changes exactly at 60 and 75. "state" is expected only on the two steps where it
    // changes.
    const Step steps[] = {
        {59s + 999ms, PresenceState::active, {}},
        {1ms, PresenceState::warning, {"state"}},
        {14s + 999'999'999ns, PresenceState::warning, {}},
        {1ns, PresenceState::sleeping, {"state"}},
        {100s, PresenceState::sleeping, {}},
    };
    Evening night = couch();
    // Without an active session idle time always runs, and without either session no game line can
    // mix with the expected ones.
    night.model.active_session.reset();
    night.model.warm_session.reset();
    night.model.presence.erase(id(3));  // Cai has no entry and counts as awake
    for (const Step& step : steps) {
        EXPECT_EQ(night.apply(event::PresenceTick{step.elapsed}), step.lines);
        EXPECT_EQ(night.model.presence.at(id(1)).state, step.state);
    }
    EXPECT_EQ(night.model.presence.at(id(2)).state, PresenceState::sleeping);
    EXPECT_EQ(night.model.presence.at(id(1)).idle, 175s);
    // A tick must not create an entry for a player who has none, so the lookup uses contains;
    // operator[] would add the entry itself.
    EXPECT_FALSE(night.model.presence.contains(id(3)));

    // The sum stops at the largest duration.
    night.apply(event::PresenceTick{std::chrono::nanoseconds::max()});
    EXPECT_EQ(night.model.presence.at(id(1)).idle, std::chrono::nanoseconds::max());
}

TEST(PresenceTick, FallingAsleepDecidesAnOpenVote) {
    struct Case {
        VoteOption option;
        Lines lines;
    };
    // Replay disposes both sessions and prepares quiz again as s3; sleeping Cai is still in its
    // party. Skip and next_game report only "state" at this point and leave the move pending. Quit
    // disposes both and ends the party, so nothing stays pending.
    const Case cases[] = {
        {VoteOption::replay,
         {"state", "race s2 dispose", "state", "quiz s1 dispose", "quiz s3 prepare Ann,Bob,Cai"}},
        {VoteOption::skip, {"state"}},
        {VoteOption::next_game, {"state"}},
        {VoteOption::quit, {"state", "race s2 dispose", "quiz s1 dispose", "party_over"}},
    };
    for (const Case& c : cases) {
        Evening night = couch();
        night.model.overlay_open = true;
        // 74 s plus the 1 s tick reaches the 75 s limit for Cai alone. Ann and Bob start at zero,
        // stay awake and have voted alike, so the vote no longer waits for anyone.
        night.model.presence[id(3)].idle = 74s;
        night.model.vote.open = true;
        night.model.vote.positions = {{id(1), c.option}, {id(2), c.option}};
        const auto option = static_cast<int>(c.option);
        EXPECT_EQ(night.apply(event::PresenceTick{1s}), c.lines) << option;
        EXPECT_EQ(night.model.vote.decided, c.option) << option;
        EXPECT_FALSE(night.model.vote.open);
        EXPECT_EQ(night.model.advance_pending, c.option != VoteOption::quit) << option;
    }
}

TEST(PresenceTick, VoteStaysOpenWhileAnAwakeVoterDisagrees) {
    Evening night = couch();
    night.model.overlay_open = true;
    night.model.presence[id(3)].idle = 74s;
    night.model.vote.open = true;
    night.model.vote.positions = {{id(1), VoteOption::replay}, {id(2), VoteOption::skip}};
    // The one "state" comes from Cai falling asleep. Ann and Bob still differ, so the vote itself
    // does not move.
    EXPECT_EQ(night.apply(event::PresenceTick{1s}), Lines{"state"});
    EXPECT_TRUE(night.model.vote.open);
    EXPECT_FALSE(night.model.vote.decided);
}

InstallStatus install(std::string game, InstallState state, std::optional<std::uint8_t> percent = std::nullopt,
                      std::optional<std::string> label = std::nullopt) {
    return InstallStatus{game, "Title " + game, state, percent, std::move(label)};
}

TEST(Installs, ReportsAreKeptInRankOrder) {
    Evening night;
    std::vector<std::string> order;
    auto games = [&] {
        std::vector<std::string> list;
        for (const InstallStatus& status : night.model.installs) list.push_back(status.game);
        return list;
    };
    EXPECT_EQ(night.apply(event::InstallProgress{install("a", InstallState::queued)}), Lines{"state"});
    EXPECT_EQ(night.apply(event::InstallProgress{install("b", InstallState::installed)}), Lines{"state"});
    EXPECT_EQ(night.apply(event::InstallProgress{install("c", InstallState::downloading, 10)}), Lines{"state"});
    // A download ranks before a queued game, and an installed one after it, whatever the order of
    // arrival.
    EXPECT_EQ(games(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(night.apply(event::InstallProgress{install("a", InstallState::failed, std::nullopt, "disk full")}),
              Lines{"state"});
    // The report for a replaces its old entry and moves it: failed ranks behind installed, so a
    // goes from second to last.
    EXPECT_EQ(games(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(night.model.installs[2].label, "disk full");

    // The same report again changes nothing.
    EXPECT_EQ(night.apply(event::InstallProgress{install("c", InstallState::downloading, 10)}), Lines{});
    // 130 is cut to 100 before it is stored. The comparison works on the cut value, so the
    // following report of 100 finds nothing new.
    EXPECT_EQ(night.apply(event::InstallProgress{install("c", InstallState::downloading, 130)}), Lines{"state"});
    EXPECT_EQ(night.model.installs[0].percent, 100);
    EXPECT_EQ(night.apply(event::InstallProgress{install("c", InstallState::downloading, 100)}), Lines{});
    // Losing the percentage counts as a change: no value is not the same as 100, nor as "keep the
    // last one".
    EXPECT_EQ(night.apply(event::InstallProgress{install("c", InstallState::downloading, std::nullopt)}),
              Lines{"state"});
    EXPECT_EQ(night.apply(event::InstallProgress{install("c", InstallState::verifying, std::nullopt)}),
              Lines{"state"});
    EXPECT_EQ(night.apply(event::InstallProgress{install("d", InstallState::extracting, 5)}), Lines{"state"});
    // Equal ranks keep their order.
    EXPECT_EQ(games(), (std::vector<std::string>{"c", "d", "b", "a"}));
}

protocol::NowPlaying track(std::string title, bool playing) { return {std::move(title), "Band", playing, "player"}; }

TEST(NowPlayingReports, OnlyChangesCount) {
    Evening night;
    EXPECT_EQ(night.apply(event::NowPlaying{std::nullopt}), Lines{});
    EXPECT_EQ(night.apply(event::NowPlaying{track("Song", true)}), Lines{"state"});
    EXPECT_EQ(night.apply(event::NowPlaying{track("Song", true)}), Lines{});
    EXPECT_EQ(night.apply(event::NowPlaying{track("Song", false)}), Lines{"state"});
    // Only the source differs from the stored track, which shows that the comparison covers it as
    // well as title and playing.
    protocol::NowPlaying other_app = track("Song", false);
    other_app.source = "browser";
    EXPECT_EQ(night.apply(event::NowPlaying{other_app}), Lines{"state"});
    EXPECT_EQ(night.apply(event::NowPlaying{std::nullopt}), Lines{"state"});
    EXPECT_FALSE(night.model.now_playing);
}

TEST(MediaCommands, ActOnTheStoredTrack) {
    struct Case {
        std::optional<bool> playing;  // none: nothing stored
        MediaAction action;
        Lines lines;
        std::optional<bool> playing_after;
    };
    // With no track stored, play_pause and the two track steps do nothing, but resume is still
    // sent on. With a track, play_pause flips the stored flag at once and resume sets it, without
    // waiting for a report from the player. "state" comes before the command and only if the flag
    // changed, so resume on a playing track sends just the command.
    const Case cases[] = {
        {std::nullopt, MediaAction::play_pause, {}, std::nullopt},
        {std::nullopt, MediaAction::next_track, {}, std::nullopt},
        {std::nullopt, MediaAction::previous_track, {}, std::nullopt},
        {std::nullopt, MediaAction::resume, {"media resume"}, std::nullopt},
        {true, MediaAction::play_pause, {"state", "media play_pause"}, false},
        {false, MediaAction::play_pause, {"state", "media play_pause"}, true},
        {false, MediaAction::resume, {"state", "media resume"}, true},
        {true, MediaAction::resume, {"media resume"}, true},
        {true, MediaAction::next_track, {"media next_track"}, true},
        {false, MediaAction::previous_track, {"media previous_track"}, false},
    };
    for (const Case& c : cases) {
        Evening night;
        if (c.playing) night.model.now_playing = track("Song", *c.playing);
        EXPECT_EQ(night.apply(event::MediaControl{c.action}), c.lines) << static_cast<int>(c.action);
        // after stays empty when no track is stored, so a command that invented a track would fail
        // the comparison.
        std::optional<bool> after;
        if (night.model.now_playing) after = night.model.now_playing->playing;
        EXPECT_EQ(after, c.playing_after) << static_cast<int>(c.action);
    }
}

}  // namespace
}  // namespace velvary::core
