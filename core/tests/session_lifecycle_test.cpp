/*
 * Follows game sessions from launch to disposal, through the event reducer and by calling the
 * lifecycle functions directly. At most one session is active on screen while another is kept warm
 * for the next playlist entry: a game is launched, connects, is told to prepare, reports ready and
 * is then started. Evening holds the model and turns effects into short lines, with sessions named
 * s1, s2 and so on, so the tests can check the order of messages too. The remaining tests set up
 * single states by hand, such as a changed roster, a pending advance or a full list of ended
 * sessions.
 */
#include "evening.hpp"

#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

// A whole evening through the reducer: two games on the shelf, three players.
TEST(SessionLifecycle, AnEveningOfTwoGames) {
    Evening night;
    night.seat_players({{1, "Ann"}, {2, "Bob"}, {3, "Cai"}});
    replace_library(night.model, {launchable("quiz", 2, 4), launchable("race", 1, 8)});
    // quiz wants two players, race one: with three seated, quiz is closer.
    EXPECT_EQ(night.playlist(), (std::vector<std::string>{"quiz", "race"}));

    // The quiz is not connected yet, so warming it can only ask for a launch. The session itself
    // is created when the connection arrives.
    EXPECT_EQ(night.lines(warm_first_game(night.model)), Lines{"launch quiz"});
    EXPECT_EQ(night.apply(event::GameConnected{"quiz"}), (Lines{"quiz s1 prepare Ann,Bob,Cai", "state"}));
    ASSERT_TRUE(night.model.warm_session);
    EXPECT_EQ(night.model.warm_session->phase, SessionPhase::preparing);
    // The roster sent with the prepare is remembered, so that a later change to the party can be
    // noticed by comparing the two.
    EXPECT_EQ(night.model.warm_sent_seats, night.model.seats);

    EXPECT_EQ(night.apply(event::SessionProgress{night.id_of("s1"), 250, "loading"}), Lines{"state"});
    // The game reported 250, and progress is capped at 100.
    EXPECT_EQ(night.model.warm_session->progress, 100);

    // Nothing runs and there is no lobby: the first ready game starts by
    // itself, and the plan tops the list up with the game on screen.
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s1")}),
              (Lines{"quiz s1 start", "launch race", "state", "launch race", "state"}));
    EXPECT_EQ(night.playlist(), (std::vector<std::string>{"quiz", "race", "quiz"}));
    ASSERT_TRUE(night.model.active_session);
    EXPECT_EQ(night.model.active_session->phase, SessionPhase::running);
    EXPECT_EQ(night.model.active_session->progress, 100);  // warm-up progress moves along
    EXPECT_EQ(night.model.current, 0u);
    EXPECT_FALSE(night.model.advance_pending);
    // The sent roster moves from the warm side to the active side together with the session.
    EXPECT_TRUE(night.model.warm_sent_seats.empty());
    EXPECT_EQ(night.model.active_sent_players, night.model.players);

    EXPECT_EQ(night.apply(event::GameConnected{"race"}), (Lines{"race s2 prepare Ann,Bob,Cai", "state"}));
    // With a game on screen and no advance pending, a ready session just waits.
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s2")}), Lines{"state"});
    EXPECT_EQ(night.model.warm_session->phase, SessionPhase::ready);

    // A tick adds to the playing time, here 1 second as 1000 ms, without reporting a state change.
    EXPECT_EQ(night.apply(event::PresenceTick{std::chrono::seconds(1)}), Lines{});
    EXPECT_EQ(night.model.active_session->active_ms, 1000u);

    // A finished round opens the vote and leaves the session in place, so the same game could
    // still go on.
    EXPECT_EQ(night.apply(event::SessionFinished{night.id_of("s1")}), Lines{"state"});
    EXPECT_TRUE(night.model.vote.open);
    EXPECT_EQ(night.model.active_session->rounds_reported, 1u);
    EXPECT_EQ(next_game_index(night.model), 1u);

    // Everyone votes for the next game: the waiting game takes the screen
    // and the quiz is prepared behind it.
    EXPECT_EQ(night.apply(event::Vote{id(1), VoteOption::next_game}), Lines{"state"});
    EXPECT_EQ(night.apply(event::Vote{id(2), VoteOption::next_game}), Lines{"state"});
    // The third vote settles it. The old session is disposed before the new one starts, and the
    // quiz can be prepared again at once because its game is still connected.
    EXPECT_EQ(night.apply(event::Vote{id(3), VoteOption::next_game}),
              (Lines{"quiz s1 dispose", "race s2 start", "quiz s3 prepare Ann,Bob,Cai", "state", "state"}));
    EXPECT_EQ(night.model.vote.decided, VoteOption::next_game);
    EXPECT_EQ(night.playlist(), (std::vector<std::string>{"quiz", "race", "quiz", "race"}));
    EXPECT_EQ(night.model.history, std::vector<GameId>{"quiz"});
    EXPECT_EQ(night.model.current, 1u);
    EXPECT_FALSE(night.model.vote.open);
    EXPECT_TRUE(night.model.ended_sessions.contains(night.id_of("s1")));
    EXPECT_EQ(night.model.warm_session->playlist_index, 2u);

    // The race crashes: the party moves on as soon as the quiz is ready.
    EXPECT_EQ(night.apply(event::GameDisconnected{"race"}), Lines{"state"});
    EXPECT_FALSE(night.model.active_session);
    EXPECT_TRUE(night.model.advance_pending);
    EXPECT_EQ(night.model.history, (std::vector<GameId>{"quiz", "race"}));
    EXPECT_FALSE(night.model.ended_sessions.contains(night.id_of("s2")));

    // The crash also ended the race's connection, so the race has to be launched again before it
    // can be prepared.
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s3")}),
              (Lines{"quiz s3 start", "launch race", "state", "launch race", "state"}));
    EXPECT_EQ(night.playlist(), (std::vector<std::string>{"quiz", "race", "quiz", "race", "quiz"}));
    EXPECT_EQ(night.model.current, 2u);
    EXPECT_EQ(games_in_use(night.model), (std::vector<GameId>{"quiz", "race"}));

    // The last round: the party votes to quit.
    EXPECT_EQ(night.apply(event::SessionFinished{night.id_of("s3")}), Lines{"state"});
    EXPECT_EQ(night.apply(event::Vote{id(1), VoteOption::quit}), Lines{"state"});
    EXPECT_EQ(night.apply(event::Vote{id(2), VoteOption::quit}), Lines{"state"});
    // Quitting disposes the active session and ends the party without leaving an advance pending.
    // There is no warm session to dispose, since the race has not connected again.
    EXPECT_EQ(night.apply(event::Vote{id(3), VoteOption::quit}), (Lines{"quiz s3 dispose", "party_over", "state"}));
    EXPECT_FALSE(night.model.active_session);
    EXPECT_FALSE(night.model.advance_pending);
    EXPECT_EQ(night.model.history, (std::vector<GameId>{"quiz", "race", "quiz"}));
}

// Builds a party with Ann seated and every playlist game already connected, so that warming leads
// straight to a prepare. Tests that want the connection to arrive as an event clear
// connected_games first. The library may be empty, in which case the playlist names games that are
// not on the shelf.
PartyModel connected_party(std::vector<GameMeta> library, std::vector<std::string> playlist) {
    PartyModel model = party();
    model.players = {player(1, "Ann")};
    model.seats[0].occupant = local(1);
    model.library = std::move(library);
    for (const std::string& g : playlist) {
        model.playlist.push_back(PlaylistEntry{g, g});
        model.connected_games.insert(g);
    }
    return model;
}

TEST(SessionLifecycle, RepeatingTheActiveGameEndsItFirst) {
    Evening night;
    night.model = connected_party({launchable("quiz")}, {"quiz"});
    night.model.current = 0;
    night.model.active_session = session("quiz", 1);
    // Naming the id now makes the hand-made session s1, so the one created by the advance becomes
    // s2.
    night.name(night.active_id());
    night.model.advance_pending = true;
    Effects effects;
    // The only playlist entry is the one being played, so the next game is the same game. Its
    // running session has to be disposed before a new one can be prepared. The advance stays
    // pending until that new session is ready.
    advance_to_warm(night.model, effects);
    EXPECT_EQ(night.lines(effects), (Lines{"quiz s1 dispose", "quiz s2 prepare Ann"}));
    EXPECT_EQ(night.model.history, std::vector<GameId>{"quiz"});
    EXPECT_TRUE(night.model.advance_pending);
    EXPECT_EQ(night.model.warm_session->playlist_index, 0u);
}

TEST(SessionLifecycle, GameWithoutLaunchSpecWaitsForItsConnection) {
    Evening night;
    night.model.players = {player(1, "Ann")};
    night.model.seats[0].occupant = local(1);
    replace_library(night.model, {game("board")});
    EXPECT_EQ(night.playlist(), std::vector<std::string>{"board"});
    // There is nothing to launch, so warming gives no effects. The prepare follows when the game
    // connects by itself.
    EXPECT_EQ(night.lines(warm_first_game(night.model)), Lines{});
    EXPECT_EQ(night.apply(event::GameConnected{"board"}), (Lines{"board s1 prepare Ann", "state"}));
}

TEST(SessionLifecycle, AdvanceWaitsForAPreparingSession) {
    Evening night;
    night.model = connected_party({}, {"quiz"});
    night.model.connected_games.clear();
    EXPECT_EQ(night.apply(event::GameConnected{"quiz"}), (Lines{"quiz s1 prepare Ann", "state"}));
    night.model.advance_pending = true;
    Effects effects;
    // A session that is still preparing cannot be started, so the call changes nothing and the
    // flag stays set. The ready event below then completes the advance.
    advance_to_warm(night.model, effects);
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(night.model.advance_pending);
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s1")}), (Lines{"quiz s1 start", "state"}));
    EXPECT_FALSE(night.model.advance_pending);
}

// Where the evening stands after the warm session at `warm_at` starts.
struct SwitchCase {
    // None means that nothing has been played yet, so the queued block starts at entry 0 instead
    // of after the current entry.
    std::optional<std::size_t> current;
    std::uint64_t queued;
    std::size_t warm_at;
    std::optional<std::size_t> new_current;
    std::uint64_t new_queued;
};

TEST(SessionLifecycle, SwitchKeepsTheQueuedEntriesAfterTheNewCurrent) {
    // The queued entries are a block directly after the current one, and those behind the new
    // position stay queued. From 0 with 3 queued the block is entries 1 to 3, so a switch to 2
    // leaves only entry 3. With no current entry and 2 queued the block is 0 and 1, and starting 0
    // leaves one.
    const SwitchCase cases[] = {
        {std::nullopt, 0, 0, 0, 0},
        {std::nullopt, 2, 0, 0, 1},
        {0, 3, 2, 2, 1},  // the skipped entry is no longer queued
        {0, 1, 3, 3, 0},  // past the queued block
        {3, 1, 1, 1, 0},  // wrapped round to an earlier entry
        {0, 4, 1, 1, 3},
        {0, 4, 4, 4, 0},  // the last entry
    };
    for (const SwitchCase& c : cases) {
        PartyModel model = connected_party({}, {"a", "b", "c", "d", "e"});
        model.current = c.current;
        model.queued = c.queued;
        model.warm_session = session(model.playlist[c.warm_at].game, 2, SessionPhase::ready);
        model.warm_session->playlist_index = c.warm_at;
        // The sent roster equals the present one, so the warm session is up to date and can be
        // started as it is.
        model.warm_sent_seats = model.seats;
        model.warm_sent_players = model.players;
        model.advance_pending = true;
        Effects effects;
        advance_to_warm(model, effects);
        ASSERT_TRUE(model.active_session) << c.warm_at;
        EXPECT_EQ(model.current, c.new_current) << c.warm_at;
        // In the failure message, 99 stands for no current entry.
        EXPECT_EQ(model.queued, c.new_queued) << "current " << c.current.value_or(99) << " queued " << c.queued
                                              << " warm " << c.warm_at;
    }
}

TEST(SessionLifecycle, SwitchClearsTheOverlayPinAndVote) {
    Evening night;
    night.model = connected_party({}, {"a", "b", "c"});
    night.model.current = 0;
    // The game is paused because the overlay is open, which is the state the three overlay and
    // pause values below describe together.
    night.model.active_session = session("a", 1, SessionPhase::paused);
    night.model.warm_session = session("b", 2, SessionPhase::ready);
    night.model.warm_session->playlist_index = 1;
    night.model.warm_sent_seats = night.model.seats;
    night.model.warm_sent_players = night.model.players;
    night.model.profiles[id(1)] = "ann-profile";
    night.model.pinned_next = 1;
    night.model.overlay_open = true;
    night.model.paused_by_overlay = true;
    night.model.vote = VoteState{{{id(1), VoteOption::skip}}, VoteOption::skip, true};
    night.model.advance_pending = true;
    night.name(night.active_id());
    night.name(night.warm_id());
    Effects effects;
    advance_to_warm(night.model, effects);
    // All three games are connected, so the switch also prepares the one after next in the same
    // call.
    EXPECT_EQ(night.lines(effects), (Lines{"a s1 dispose", "b s2 start", "c s3 prepare Ann"}));
    EXPECT_FALSE(night.model.pinned_next);
    EXPECT_FALSE(night.model.overlay_open);
    EXPECT_FALSE(night.model.paused_by_overlay);
    EXPECT_FALSE(night.model.vote.open);
    EXPECT_TRUE(night.model.vote.positions.empty());
    // Positions and the open flag are cleared, but the decision is kept after the switch so that
    // the result can still be read.
    EXPECT_EQ(night.model.vote.decided, VoteOption::skip);
    // The profiles are recorded as sent when the session starts, although the test never set any
    // for the warm session.
    EXPECT_EQ(night.model.active_sent_profiles, (std::map<PlayerId, std::string>{{id(1), "ann-profile"}}));
}

TEST(SessionLifecycle, RosterChangeWhilePreparingPreparesAgain) {
    Evening night;
    night.model = connected_party({}, {"quiz"});
    night.model.connected_games.clear();
    EXPECT_EQ(night.apply(event::GameConnected{"quiz"}), (Lines{"quiz s1 prepare Ann", "state"}));

    // Unchanged party: nothing at all.
    Effects same;
    // Calling this with an unchanged party must cost nothing, otherwise a repeated refresh would
    // restart the preparation each time.
    refresh_warm_session(night.model, same);
    EXPECT_TRUE(same.empty());

    night.model.players.push_back(player(2, "Bob"));
    night.model.seats[1].occupant = local(2);
    Effects effects;
    refresh_warm_session(night.model, effects);
    // A session keeps the roster it was prepared with, so a changed party needs a new session with
    // a new id.
    EXPECT_EQ(night.lines(effects), (Lines{"quiz s1 dispose", "quiz s2 prepare Ann,Bob"}));
    // The late ready of the disposed session is ignored without an error.
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s1")}), Lines{});
    EXPECT_EQ(night.model.warm_session->phase, SessionPhase::preparing);
}

TEST(SessionLifecycle, JoinWhilePreparingPreparesAgain) {
    Evening night;
    night.model = connected_party({}, {"quiz"});
    night.model.connected_games.clear();
    EXPECT_EQ(night.apply(event::GameConnected{"quiz"}), (Lines{"quiz s1 prepare Ann", "state"}));
    event::JoinParty join;
    join.name = "Bob";
    // The same re-preparation, this time set off by the reducer. The join result comes last, after
    // the warm session has been replaced.
    EXPECT_EQ(night.apply(join), (Lines{"state", "quiz s1 dispose", "quiz s2 prepare Ann,Bob", "joined Bob"}));
    // The ready of the replaced session must not start the game; only that of s2 does.
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s1")}), Lines{});
    EXPECT_EQ(night.apply(event::SessionReady{night.id_of("s2")}), (Lines{"quiz s2 start", "state"}));
}

TEST(SessionLifecycle, UnplayableWarmGameIsDroppedWithItsPin) {
    Evening night;
    // The duel needs exactly two seated players and the solo game exactly one, so for each number
    // of seated players just one of them fits.
    night.model = connected_party({launchable("duel", 2, 2), launchable("solo", 1, 1)}, {"duel", "solo"});
    night.model.players.push_back(player(2, "Bob"));
    night.model.seats[1].occupant = local(2);
    night.model.pinned_next = 0;
    Effects first;
    maybe_warm(night.model, first);
    EXPECT_EQ(night.lines(first), Lines{"duel s1 prepare Ann,Bob"});

    // Bob leaves his seat: the duel no longer fits, the solo game does.
    night.model.seats[1].occupant = protocol::SeatEmpty{};
    Effects effects;
    refresh_warm_session(night.model, effects);
    // Bob is still in the party and is named in the prepare, but only seated players count towards
    // whether a game fits. The pin pointed at the duel and is dropped with it.
    EXPECT_EQ(night.lines(effects), (Lines{"duel s1 dispose", "solo s2 prepare Ann,Bob"}));
    EXPECT_FALSE(night.model.pinned_next);
}

// Ended ids are remembered so that a late ready can be told apart from an unknown one: the first
// is ignored, the second rejected. The list holds 64 ids, so after 65 disposals the first has been
// forgotten and disposed[1] is the oldest one left.
TEST(SessionLifecycle, EndedSessionsRememberTheNewest64) {
    Evening night;
    night.model = connected_party({}, {"quiz"});
    std::vector<SessionId> disposed;
    for (std::uint8_t n = 0; n < 65; ++n) {
        night.model.warm_session = session("quiz", n, SessionPhase::preparing);
        disposed.push_back(night.model.warm_session->id);
        Effects effects;
        dispose_warm_session(night.model, effects);
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(std::get<effect::ToGame>(effects[0]).session, disposed.back());
    }
    EXPECT_EQ(night.model.ended_sessions.size(), 64u);
    EXPECT_FALSE(night.model.warm_session);
    // The oldest is forgotten: its ready is now an unknown session's.
    EXPECT_EQ(night.apply(event::SessionReady{disposed.front()}),
              Lines{"reject: ready for unknown or non-preparing session"});
    EXPECT_EQ(night.apply(event::SessionReady{disposed[1]}), Lines{});
    EXPECT_EQ(night.apply(event::SessionReady{disposed.back()}), Lines{});
}

TEST(SessionLifecycle, PhasesOnlyMoveAlongTheRules) {
    using P = SessionPhase;
    const P all[] = {P::created, P::preparing, P::ready, P::running, P::paused, P::finished, P::disposed};
    // Ten of the 49 pairs are allowed. Each phase except disposed can be disposed, and nothing
    // leads out of disposed. No phase may move to itself, and move_phase never leads into created,
    // preparing or finished.
    const std::set<std::pair<P, P>> allowed = {
        {P::preparing, P::ready}, {P::ready, P::running},     {P::paused, P::running},
        {P::running, P::paused},  {P::created, P::disposed},  {P::preparing, P::disposed},
        {P::ready, P::disposed},  {P::running, P::disposed},  {P::paused, P::disposed},
        {P::finished, P::disposed},
    };
    for (P from : all) {
        for (P to : all) {
            LiveSession s = session("quiz", 1, from);
            auto moved = move_phase(s, to);
            bool expected = allowed.contains({from, to});
            EXPECT_EQ(moved.has_value(), expected) << static_cast<int>(from) << " -> " << static_cast<int>(to);
            if (expected) {
                EXPECT_EQ(s.phase, to);
            } else {
                // A refused move names both phases in its error and leaves the session in the
                // phase it had.
                EXPECT_EQ(moved.error(), (IllegalTransition{from, to}));
                EXPECT_EQ(s.phase, from);
            }
        }
    }
}

TEST(SessionLifecycleDeathTest, BrokenInvariantEndsTheProcessWithItsMessage) {
    IllegalTransition error{SessionPhase::preparing, SessionPhase::running};
    EXPECT_EQ(describe(error), "IllegalTransition { from: preparing, to: running }");
    // EXPECT_DEATH runs the call in a child process and matches its error output against a regular
    // expression, which is why the braces are escaped here but not in the describe check.
    EXPECT_DEATH(broken_session_invariant("ready -> running", &error),
                 "ready -> running: IllegalTransition \\{ from: preparing, to: running \\}");
    // Without an error to describe, the message has to carry at least the given text.
    EXPECT_DEATH(broken_session_invariant("checked"), "checked");
}

TEST(SessionLifecycle, UpsertReplacesInPlaceOrAppends) {
    Evening night;
    night.model = connected_party({launchable("quiz"), launchable("race")}, {});
    night.model.connected_games.clear();
    GameMeta renamed = launchable("quiz");
    renamed.title = "Quiz Night";
    // The id decides whether a game is replaced. The new quiz takes the place of the old one at
    // index 0, so the order of the shelf does not change.
    Effects effects = upsert_library_game(night.model, renamed);
    ASSERT_EQ(night.model.library.size(), 2u);
    EXPECT_EQ(night.model.library[0].title, "Quiz Night");
    EXPECT_EQ(night.model.library[1].id, "race");
    // The empty playlist is filled, so the first game is launched.
    EXPECT_EQ(night.lines(effects), (Lines{"state", "launch quiz", "state", "launch quiz"}));

    // An unknown id is appended to the library, and the plan then adds the game to the end of the
    // playlist.
    upsert_library_game(night.model, launchable("golf"));
    ASSERT_EQ(night.model.library.size(), 3u);
    EXPECT_EQ(night.model.library[2].id, "golf");
    EXPECT_EQ(night.playlist(), (std::vector<std::string>{"quiz", "race", "golf"}));
}

// The games in use are the active one, the warm one and the next one on the playlist. With no
// session at all, that leaves just the next entry.
TEST(SessionLifecycle, GamesInUseNameEachGameOnce) {
    PartyModel model = connected_party({}, {"quiz", "race"});
    EXPECT_EQ(games_in_use(model), std::vector<GameId>{"quiz"});
    model.current = 0;
    model.active_session = session("quiz", 1);
    model.warm_session = session("race", 2, SessionPhase::preparing);
    model.warm_session->playlist_index = 1;
    EXPECT_EQ(games_in_use(model), (std::vector<GameId>{"quiz", "race"}));
    model.warm_session.reset();
    // The active game and the next entry are now both the quiz, which must still be listed only
    // once.
    model.playlist[1].game = "quiz";
    EXPECT_EQ(games_in_use(model), std::vector<GameId>{"quiz"});
}

}  // namespace
}  // namespace velvary::core
