/*
 * Sends the reducer what games report and ask for, such as connecting, ready, progress, finished
 * rounds, performance samples and requests for the screen, and checks the commands and model that
 * follow. Most tests start from connected or playing, which build the model by hand, and then
 * compare the lines from Evening with the state afterwards. playing names the active session s1
 * and the warm one s2, so the next session to be prepared shows as s3. It also records the party
 * as already sent, which keeps roster updates out of the lines until a test changes the party.
 */
#include "evening.hpp"

#include "velvary/core/session_lifecycle.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velvary::core {
namespace {

using namespace test;

// Ann seated; quiz and race connected and in the playlist.
Evening connected(std::vector<std::string> games = {"quiz", "race"}) {
    // No session is set and no event has run, so nothing is warm yet; the first game is prepared
    // by the test's own event.
    Evening night;
    night.model.players = {player(1, "Ann")};
    night.model.seats[0].occupant = local(1);
    for (const std::string& g : games) {
        night.model.playlist.push_back(PlaylistEntry{g, g});
        night.model.connected_games.insert(g);
    }
    return night;
}

// quiz on screen (s1), race prepared behind it (s2).
Evening playing(SessionPhase active_phase = SessionPhase::running, SessionPhase warm_phase = SessionPhase::preparing) {
    Evening night = connected();
    night.model.current = 0;
    night.model.active_session = session("quiz", 1, active_phase);
    night.model.active_sent_seats = night.model.seats;
    night.model.active_sent_players = night.model.players;
    night.model.warm_session = session("race", 2, warm_phase);
    // The warm session belongs to the entry after current, which is race at position 1.
    night.model.warm_session->playlist_index = 1;
    night.model.warm_sent_seats = night.model.seats;
    night.model.warm_sent_players = night.model.players;
    // Names are given in order of asking, so the active session must come first to be s1.
    night.name(night.active_id());
    night.name(night.warm_id());
    return night;
}

// Without a lobby the first game starts as soon as it is ready. With one it stays warm in the
// ready phase, and since no advance is pending nothing starts it yet.
TEST(GameReports, ReadyStartsTheFirstGameOnlyWithoutALobby) {
    Evening night = connected({"quiz"});
    // quiz is already in connected_games, but nothing is warm, so the event still leads to its
    // first prepare.
    EXPECT_EQ(night.apply(event::GameConnected{"quiz"}), (Lines{"quiz s1 prepare Ann", "state"}));
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s1")}), (Lines{"quiz s1 start", "state"}));

    Evening with_lobby = connected({"quiz"});
    with_lobby.model.lobby_game = "lobby";
    EXPECT_EQ(with_lobby.apply(event::GameConnected{"quiz"}), (Lines{"quiz s1 prepare Ann", "state"}));
    EXPECT_EQ(with_lobby.apply(event::SessionReady{with_lobby.id_of("s1")}), Lines{"state"});
    EXPECT_EQ(with_lobby.model.warm_session->phase, SessionPhase::ready);
    EXPECT_FALSE(with_lobby.model.advance_pending);
    // A second ready for the same session is refused, and nothing else happens.
    EXPECT_EQ(with_lobby.apply(event::SessionReady{with_lobby.id_of("s1")}),
              Lines{"reject: ready for unknown or non-preparing session"});
    EXPECT_EQ(with_lobby.apply(event::SessionReady{id(77)}),
              Lines{"reject: ready for unknown or non-preparing session"});
}

// A ready can still be on its way when its session is disposed, so it is passed over without a
// line, whereas an id that was never known is refused. ended_sessions is the same before and
// after, so the late ready does not use up an entry.
TEST(GameReports, ReadyOfADisposedSessionIsIgnored) {
    Evening night = playing();
    Effects disposed;
    // Calling the lifecycle function directly, rather than through an event, leaves no new warm
    // session in place of s2.
    dispose_warm_session(night.model, disposed);
    const PartyModel before = night.model;
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s2")}), Lines{});
    EXPECT_EQ(night.model.ended_sessions, before.ended_sessions);
    EXPECT_FALSE(night.model.warm_session);
}

// A finished round does not end the session: it stays on screen in its phase, running or paused.
// The old votes and choice are cleared so that the players decide afresh about this round.
TEST(GameReports, FinishedCountsARoundAndOpensAFreshVote) {
    for (SessionPhase phase : {SessionPhase::running, SessionPhase::paused}) {
        Evening night = playing(phase);
        night.model.vote = VoteState{{{id(1), VoteOption::quit}}, VoteOption::skip, false};
        EXPECT_EQ(night.apply(event::SessionFinished{night.id_of("s1")}), Lines{"state"});
        EXPECT_EQ(night.model.vote, (VoteState{{}, std::nullopt, true}));
        EXPECT_EQ(night.model.active_session->rounds_reported, 1u);
        EXPECT_EQ(night.model.active_session->phase, phase);
    }

    Evening night = playing();
    // One more round would wrap the counter to 0, so it stays at the largest value.
    night.model.active_session->rounds_reported = std::numeric_limits<std::uint64_t>::max();
    night.apply(event::SessionFinished{night.id_of("s1")});
    EXPECT_EQ(night.model.active_session->rounds_reported, std::numeric_limits<std::uint64_t>::max());
}

TEST(GameReports, FinishedRefusals) {
    const std::string refusal = "reject: finished for unknown or non-running session";
    Evening night = playing();
    EXPECT_EQ(night.apply(event::SessionFinished{night.id_of("s2")}), Lines{refusal});  // the warm session
    EXPECT_EQ(night.apply(event::SessionFinished{id(77)}), Lines{refusal});

    // The right session in the wrong phase: it has not been started, so the report must neither
    // open a vote nor count a round.
    Evening ready = playing(SessionPhase::ready);
    EXPECT_EQ(ready.apply(event::SessionFinished{ready.id_of("s1")}), Lines{refusal});
    EXPECT_FALSE(ready.model.vote.open);
    EXPECT_EQ(ready.model.active_session->rounds_reported, 0u);
}

// The steps share one session, so each expectation depends on the step before. A report gives a
// state line when the stored percentage or label changes. 250 is stored as 100, which makes the
// following 100 with the same label a repeat and silent. Dropping the label is a change too, and
// progress may fall, as from 100 to 40.
TEST(GameReports, ProgressOfTheWarmSession) {
    struct Step {
        std::uint8_t percent;
        std::optional<std::string> label;
        Lines lines;
        std::optional<std::uint8_t> progress;
        std::optional<std::string> stored_label;
    };
    const Step steps[] = {
        {250, "loading", {"state"}, 100, "loading"},  // capped
        {100, "loading", {}, 100, "loading"},        // repeated
        {100, "shaders", {"state"}, 100, "shaders"},
        {100, std::nullopt, {"state"}, 100, std::nullopt},
        {100, std::nullopt, {}, 100, std::nullopt},
        {40, std::nullopt, {"state"}, 40, std::nullopt},
        {60, "maps", {"state"}, 60, "maps"},
    };
    Evening night = playing();
    for (const Step& step : steps) {
        EXPECT_EQ(night.apply(event::SessionProgress{night.id_of("s2"), step.percent, step.label}), step.lines)
            << int(step.percent);
        EXPECT_EQ(night.model.warm_session->progress, step.progress);
        EXPECT_EQ(night.model.warm_session->progress_label, step.stored_label);
    }
    // Only the warm session's warm-up is tracked.
    EXPECT_EQ(night.apply(event::SessionProgress{night.id_of("s1"), 10, std::nullopt}), Lines{});
    EXPECT_FALSE(night.model.active_session->progress);
}

// Frames and time are left to the caller. With the fixed 2 slow frames, a sample needs at least 2
// frames to be valid.
PerformanceSample sample(std::uint64_t frames, std::uint64_t elapsed_us) {
    PerformanceSample s;
    s.frames = frames;
    s.elapsed_us = elapsed_us;
    s.slow_frames = 2;
    s.max_frame_us = 40'000;
    s.cpu = "cpu";
    s.gpu = "gpu";
    s.os = "linux";
    s.memory_mib = 512;
    s.width = 1920;
    s.height = 1080;
    return s;
}

// Each changed row alters one field of a good sample. The limits themselves are allowed: a week is
// 604'800 seconds, so 604'800'000'000 microseconds pass and one more is refused. In the same way
// slow frames may equal the frames but not exceed them.
TEST(GameReports, FirstPerformanceSampleBounds) {
    const std::string invalid = "reject: invalid or stale performance sample";
    struct Case {
        const char* what;
        // A lambda without captures converts to this plain function pointer, so a row can carry
        // its own change.
        void (*change)(PerformanceSample&);
        bool accepted;
    };
    // Text is limited in bytes, 256 being allowed and 257 not. The control check has to understand
    // UTF-8: the two-byte control character is refused like the newline, while the two-byte
    // accented letter passes.
    const Case cases[] = {
        {"plain", [](PerformanceSample&) {}, true},
        {"no frames", [](PerformanceSample& s) { s.frames = 0; }, false},
        {"too many frames", [](PerformanceSample& s) { s.frames = 1'000'000'001; }, false},
        {"no time", [](PerformanceSample& s) { s.elapsed_us = 0; }, false},
        {"a week", [](PerformanceSample& s) { s.elapsed_us = 604'800'000'000; }, true},
        {"over a week", [](PerformanceSample& s) { s.elapsed_us = 604'800'000'001; }, false},
        {"all slow", [](PerformanceSample& s) { s.slow_frames = s.frames; }, true},
        {"more slow than frames", [](PerformanceSample& s) { s.slow_frames = s.frames + 1; }, false},
        {"minute frame", [](PerformanceSample& s) { s.max_frame_us = 60'000'001; }, false},
        {"memory", [](PerformanceSample& s) { s.memory_mib = 16'777'217; }, false},
        {"width", [](PerformanceSample& s) { s.width = 32'769; }, false},
        {"height", [](PerformanceSample& s) { s.height = 32'769; }, false},
        {"long cpu", [](PerformanceSample& s) { s.cpu = std::string(257, 'c'); }, false},
        {"256 byte gpu", [](PerformanceSample& s) { s.gpu = std::string(256, 'g'); }, true},
        {"control in os", [](PerformanceSample& s) { s.os = "linux\n"; }, false},
        {"C1 control in os", [](PerformanceSample& s) { s.os = "linux\xc2\x85"; }, false},
        {"accented os", [](PerformanceSample& s) { s.os = "Linux \xc3\xa9"; }, true},
    };
    for (const Case& c : cases) {
        // A fresh party for each row, because an accepted sample becomes the one that the next is
        // measured against.
        Evening night = playing();
        PerformanceSample s = sample(100, 1'000'000);
        c.change(s);
        Lines lines = night.apply(event::Performance{"quiz", night.id_of("s1"), s});
        // An accepted sample gives no line at all, not even a state change, so the model has to be
        // checked as well.
        EXPECT_EQ(lines, c.accepted ? Lines{} : Lines{invalid}) << c.what;
        EXPECT_EQ(night.model.active_session->performance.has_value(), c.accepted) << c.what;
    }
}

// Frames and elapsed time must both grow, while slow frames and the worst frame may stay equal but
// not shrink. Going from 100 frames in one second to 200 in two passes with both of those
// unchanged.
TEST(GameReports, PerformanceSamplesMustMoveForward) {
    const std::string stale = "reject: invalid or stale performance sample";
    struct Case {
        const char* what;
        PerformanceSample next;
        bool accepted;
    };
    PerformanceSample fewer_slow = sample(200, 2'000'000);
    fewer_slow.slow_frames = 1;
    PerformanceSample smaller_max = sample(200, 2'000'000);
    smaller_max.max_frame_us = 39'999;
    const Case cases[] = {
        {"forward", sample(200, 2'000'000), true},
        {"equal", sample(100, 1'000'000), false},
        {"same frames", sample(100, 2'000'000), false},
        {"same time", sample(200, 1'000'000), false},
        {"fewer slow frames", fewer_slow, false},
        {"smaller worst frame", smaller_max, false},
    };
    for (const Case& c : cases) {
        Evening night = playing();
        // The first sample must be stored before the rest makes sense, since the last check reads
        // through performance.
        ASSERT_EQ(night.apply(event::Performance{"quiz", night.id_of("s1"), sample(100, 1'000'000)}), Lines{});
        EXPECT_EQ(night.apply(event::Performance{"quiz", night.id_of("s1"), c.next}), c.accepted ? Lines{} : Lines{stale})
            << c.what;
        // A refused sample leaves the earlier one in place, so the frame count stays 100.
        EXPECT_EQ(night.model.active_session->performance->frames, c.accepted ? 200u : 100u) << c.what;
    }
}

// The game and the session must belong together, be on screen and be running. sample(1, 1) has
// more slow frames than frames and would fail the bounds too, so the reason given shows that the
// session is checked first.
TEST(GameReports, PerformanceOfAnotherOrInactiveSession) {
    const Lines refused{"reject: performance for another or inactive session"};
    Evening night = playing();
    EXPECT_EQ(night.apply(event::Performance{"race", night.id_of("s1"), sample(1, 1)}), refused);
    EXPECT_EQ(night.apply(event::Performance{"race", night.id_of("s2"), sample(1, 1)}), refused);
    Evening paused = playing(SessionPhase::paused);
    EXPECT_EQ(paused.apply(event::Performance{"quiz", paused.id_of("s1"), sample(1, 1)}), refused);
    EXPECT_FALSE(paused.model.active_session->performance);
}

// The game has gone, so no dispose is sent to it and its session is not kept in ended_sessions; it
// only goes into history. A ready warm game starts at once. One still preparing leaves the screen
// empty, with the advance pending until its ready arrives.
TEST(GameConnections, ActiveGameLeavingMovesThePartyOn) {
    Evening ready = playing(SessionPhase::running, SessionPhase::ready);
    // Leaving closes the vote and drops the votes cast, but the replay choice stays.
    ready.model.vote = VoteState{{{id(1), VoteOption::skip}}, VoteOption::replay, true};
    EXPECT_EQ(ready.apply(event::GameDisconnected{"quiz"}), (Lines{"race s2 start", "state"}));
    EXPECT_EQ(ready.model.history, std::vector<GameId>{"quiz"});
    EXPECT_FALSE(ready.model.ended_sessions.contains(ready.id_of("s1")));
    EXPECT_EQ(ready.model.vote, (VoteState{{}, VoteOption::replay, false}));
    EXPECT_EQ(ready.model.current, 1u);

    Evening preparing = playing();
    // The flag speaks of the game that is leaving. Left set, it would be carried over to the next
    // one.
    preparing.model.paused_by_overlay = true;
    EXPECT_EQ(preparing.apply(event::GameDisconnected{"quiz"}), Lines{"state"});
    EXPECT_TRUE(preparing.model.advance_pending);
    EXPECT_FALSE(preparing.model.paused_by_overlay);
    EXPECT_EQ(preparing.apply(event::SessionReady{preparing.id_of("s2")}), (Lines{"race s2 start", "state"}));
}

// There is no game left to receive a dispose, so none is sent and ended_sessions stays empty. The
// playlist entry survives, which is why reconnecting brings a new session, s3, and not the old s2.
TEST(GameConnections, WarmGameLeavingIsDroppedSilently) {
    Evening night = playing();
    EXPECT_EQ(night.apply(event::GameDisconnected{"race"}), Lines{"state"});
    EXPECT_FALSE(night.model.warm_session);
    EXPECT_EQ(night.model.ended_sessions.size(), 0u);
    EXPECT_FALSE(night.model.connected_games.contains("race"));
    // Back again: a new session is prepared.
    EXPECT_EQ(night.apply(event::GameConnected{"race"}), (Lines{"race s3 prepare Ann", "state"}));
}

// lobby_api decides whether the party outlives its lobby. When false, players, preferred colours
// and seat occupants, the AI included, are cleared. When true, they are kept. The controller bound
// to seat 2 stays in the cleared case, as it belongs to the seat and not to a person.
TEST(GameConnections, LobbyLeaving) {
    for (bool lobby_api : {false, true}) {
        Evening night = connected({});
        night.model.lobby_game = "lobby";
        night.model.lobby_api = lobby_api;
        night.model.connected_games.insert("lobby");
        night.model.seats[2].controller = "ordinal:2";
        night.model.seats[3].occupant = ai();
        night.model.preferred_colors[id(1)] = "#ff0000";
        EXPECT_EQ(night.apply(event::GameDisconnected{"lobby"}), Lines{"state"});
        EXPECT_FALSE(night.model.connected_games.contains("lobby"));
        EXPECT_EQ(night.model.players.empty(), !lobby_api);
        EXPECT_EQ(night.model.preferred_colors.empty(), !lobby_api);
        if (lobby_api) {
            EXPECT_EQ(night.model.seats[0].occupant, local(1));
        } else {
            const std::vector<Seat> empty_seats = {seat(0), seat(1), seat(2, protocol::SeatEmpty{}, "ordinal:2"),
                                                   seat(3)};
            EXPECT_EQ(night.model.seats, empty_seats);
        }
    }
}

// A lobby that connects is told its focus even if the same value went out before, since a new
// connection does not know it. The lobby has the focus when nothing is on screen or the overlay is
// open, and a game on screen without the overlay takes it away.
TEST(GameConnections, ReconnectedLobbyLearnsItsFocus) {
    Evening idle = connected({});
    idle.model.lobby_game = "lobby";
    EXPECT_EQ(idle.apply(event::GameConnected{"lobby"}), (Lines{"state", "lobby_focus lobby true"}));
    EXPECT_EQ(idle.apply(event::GameConnected{"lobby"}), (Lines{"state", "lobby_focus lobby true"}));

    Evening night = playing();
    night.model.lobby_game = "lobby";
    // False is already recorded as sent, yet the connect sends it again.
    night.model.lobby_focus_sent = false;
    EXPECT_EQ(night.apply(event::GameConnected{"lobby"}), (Lines{"state", "lobby_focus lobby false"}));
    night.model.overlay_open = true;
    EXPECT_EQ(night.apply(event::GameConnected{"lobby"}), (Lines{"state", "lobby_focus lobby true"}));
    // The lobby is never warmed.
    EXPECT_EQ(night.model.warm_session->game, "race");
}

// The declaration is stored under the session id and answered with an update at once. It decides
// what happens when somebody sits down during the match: with instant join Bob is seated in the
// update, otherwise his seat is shown as empty although he is listed as a player.
TEST(GameConnections, ParticipationFollowsTheParty) {
    for (bool instant_join : {true, false}) {
        Evening night = playing();
        EXPECT_EQ(night.apply(event::Participation{"quiz", night.id_of("s1"), instant_join}),
                  Lines{"quiz s1 party_updated Ann"});
        EXPECT_EQ(night.model.participation.at(night.id_of("s1")), instant_join);

        // Bob sits down while the quiz runs.
        night.model.players.push_back(player(2, "Bob"));
        night.model.seats[1].occupant = local(2);
        // The event has nothing to do with seats. The change made directly in the model is noticed
        // when the party is compared with what was sent, after the event.
        Effects effects = apply_party_event(night.model, event::NowPlaying{protocol::NowPlaying{"Song", "", true, "app"}});
        EXPECT_EQ(night.lines(effects), (Lines{"state", "quiz s1 party_updated Ann,Bob"})) << instant_join;
        // The text line lists players but not seats, so the two runs read the same there and the
        // command itself has to be opened.
        const auto& update = std::get<command::PartyUpdated>(std::get<effect::ToGame>(effects[1]).command);
        const std::vector<Seat> with_bob = {seat(0, local(1)), seat(1, local(2)), seat(2), seat(3)};
        const std::vector<Seat> without_bob = {seat(0, local(1)), seat(1), seat(2), seat(3)};
        EXPECT_EQ(update.seats, instant_join ? with_bob : without_bob);
        // An instant-join game counts Bob as part of the match from now on.
        EXPECT_EQ(night.model.active_sent_players.size(), instant_join ? 2u : 1u);
        EXPECT_EQ(night.model.active_sent_seats, instant_join ? with_bob : without_bob);
    }
}

// Game and session id must match as a pair, so a known session with the wrong game is as stale as
// an unknown id, and nothing is stored for either.
TEST(GameConnections, StaleParticipation) {
    const Lines stale{"reject: stale participation session"};
    Evening night = playing();
    EXPECT_EQ(night.apply(event::Participation{"race", night.id_of("s1"), true}), stale);
    EXPECT_EQ(night.apply(event::Participation{"quiz", id(77), true}), stale);
    EXPECT_TRUE(night.model.participation.empty());
    // The warm session may declare too.
    EXPECT_EQ(night.apply(event::Participation{"race", night.id_of("s2"), false}),
              Lines{"race s2 party_updated Ann"});
}

// A ready warm game that asks for the screen replaces the active one and closes the overlay. The
// list of two goes round after race, so quiz is prepared again as s3.
TEST(GameConnections, RequestStart) {
    Evening ready = playing(SessionPhase::running, SessionPhase::ready);
    ready.model.overlay_open = true;
    EXPECT_EQ(ready.apply(event::RequestStart{"race"}),
              (Lines{"quiz s1 dispose", "race s2 start", "quiz s3 prepare Ann", "state"}));
    EXPECT_FALSE(ready.model.overlay_open);

    // A request that cannot be met now is dropped without a refusal and not remembered: race is
    // still preparing, and golf has no session at all. advance_pending stays false, so race will
    // not start by itself later because of it.
    Evening preparing = playing();
    EXPECT_EQ(preparing.apply(event::RequestStart{"race"}), Lines{});
    EXPECT_EQ(preparing.apply(event::RequestStart{"quiz"}), Lines{});  // already on screen
    EXPECT_EQ(preparing.apply(event::RequestStart{"golf"}), Lines{});
    EXPECT_FALSE(preparing.model.advance_pending);
}

// With the overlay open, a request from the game already on screen means closing the overlay.
// paused_by_overlay decides whether a resume goes with it.
TEST(GameConnections, RequestStartGivesTheScreenBackToTheActiveGame) {
    Evening night = playing(SessionPhase::paused);
    night.model.overlay_open = true;
    night.model.paused_by_overlay = true;
    EXPECT_EQ(night.apply(event::RequestStart{"quiz"}), (Lines{"quiz s1 resume", "state"}));
    EXPECT_EQ(night.model.active_session->phase, SessionPhase::running);
    EXPECT_FALSE(night.model.overlay_open);
    EXPECT_FALSE(night.model.paused_by_overlay);

    // Paused by hand under the overlay: the overlay goes, the pause stays.
    Evening by_hand = playing(SessionPhase::paused);
    by_hand.model.overlay_open = true;
    EXPECT_EQ(by_hand.apply(event::RequestStart{"quiz"}), Lines{"state"});
    EXPECT_EQ(by_hand.model.active_session->phase, SessionPhase::paused);
    EXPECT_FALSE(by_hand.model.overlay_open);
}

// Bob sat down behind the overlay, so s1 no longer matches the party and is replaced instead of
// resumed. The warm race makes way for the new quiz session, and a second quiz entry at position
// 1, counted in queued, keeps race next after it.
TEST(GameConnections, RosterChangedBehindTheOverlayRestartsTheGame) {
    Evening night = playing(SessionPhase::paused);
    night.model.overlay_open = true;
    night.model.paused_by_overlay = true;
    night.model.players.push_back(player(2, "Bob"));
    night.model.seats[1].occupant = local(2);
    EXPECT_EQ(night.apply(event::RequestStart{"quiz"}),
              (Lines{"race s2 dispose", "quiz s1 dispose", "quiz s3 prepare Ann,Bob", "state", "state"}));
    EXPECT_EQ(night.playlist(), (std::vector<std::string>{"quiz", "quiz", "race"}));
    EXPECT_EQ(night.model.queued, 1u);
    // The request alone does not close the overlay here; it stays until the new session can start.
    EXPECT_TRUE(night.model.overlay_open);
    EXPECT_TRUE(night.model.advance_pending);

    // Starting s3 moves current from 0 to 1 and uses up the queued entry, so queued falls from 1
    // to 0. Race is then prepared again, this time with Bob.
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s3")}),
              (Lines{"quiz s3 start", "race s4 prepare Ann,Bob", "state"}));
    EXPECT_EQ(night.model.current, 1u);
    EXPECT_EQ(night.model.queued, 0u);
    EXPECT_FALSE(night.model.overlay_open);
}

}  // namespace
}  // namespace velvary::core
