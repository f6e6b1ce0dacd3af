/*
 * Feeds events to the reducer and checks the playlist, the queued count, the pending advance and
 * the pause state that result. The first tests work on a bare PartyModel through
 * apply_party_event, with no game connected, so a playlist edit shows without warm-up effects. The
 * later ones go through Evening, which keeps the model and writes effects as text, so the order of
 * commands to the games can be compared directly. The Overlay fixture starts from a running game
 * whose sent players and seats equal the model's, because a difference there makes closing the
 * overlay restart the game instead of resuming it.
 */
#include "evening.hpp"
#include "party_cases.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

// Joins the ids without a separator. That stays readable because the playlist ids used with it are
// one letter long.
std::string games_of(const PartyModel& model) {
    std::string out;
    for (const PlaylistEntry& e : model.playlist) out += e.game;
    return out;
}

// Shelf A..F, A on screen, B and C queued, five different games ahead (so
// the re-plan leaves the list alone); nothing connected, so nothing warms.
PartyModel queue_party() {
    PartyModel model = party();
    model.players = {player(1, "Ann"), player(2, "Bob")};
    model.seats[0].occupant = local(1);
    model.seats[1].occupant = local(2);
    for (std::string g : {"A", "B", "C", "D", "E", "F"}) {
        model.library.push_back(game(g, g + " title"));
        model.playlist.push_back(PlaylistEntry{g, g + " title"});
    }
    // Two players are seated, so a minimum of 3 makes G the game that cannot fit. It is on the
    // shelf but not in the playlist.
    GameMeta crowd = game("G", "G title");
    crowd.min_players = 3;
    model.library.push_back(crowd);
    model.library.push_back(game("L", "Lobby"));
    model.current = 0;
    // The queued block starts right after current, so with current 0 it covers positions 1 and 2.
    model.queued = 2;
    model.active_session = session("A", 1);
    model.active_sent_players = model.players;
    model.active_sent_seats = model.seats;
    return model;
}

// The block is positions 1 to queued. QueueNext E moves E from position 4 to 1, and since E comes
// from outside the block, queued grows from 2 to 3; C is already inside, so the count stays 2.
// QueueGame with false puts E behind B and C, at position 3. PlayNext inserts a new entry and
// leaves existing ones in place, so A appears twice.
TEST(GameChoice, QueueingIntoTheBlock) {
    struct Case {
        std::string name;
        PartyEvent event;
        std::string after;
        std::uint64_t queued;
    };
    const std::vector<Case> cases = {
        {"queue_next of a later game moves it to the front", event::QueueNext{"E"}, "AEBCDF", 3},
        {"queue_next of a queued game moves it to the front", event::QueueNext{"C"}, "ACBDEF", 2},
        {"queue_game last of a queued game changes nothing", event::QueueGame{"C", false}, "ABCDEF", 2},
        {"queue_game last of a later game ends the block", event::QueueGame{"E", false}, "ABCEDF", 3},
        {"queue_game first", event::QueueGame{"F", true}, "AFBCDE", 3},
        {"play_next of the game on screen adds a second occurrence", event::PlayNext{"A"}, "AABCDEF", 3},
        {"play_next of a game off the shelf", event::PlayNext{"Z"}, "AZBCDEF", 3},
    };
    for (const Case& c : cases) {
        PartyModel model = queue_party();
        model.pinned_next = 5;
        expect_effects(apply_party_event(model, c.event), only_state_changed());
        EXPECT_EQ(games_of(model), c.after) << c.name;
        EXPECT_EQ(model.queued, c.queued) << c.name;
        // Insertions land behind the game on screen, so neither current nor the session's
        // playlist_index has to shift, even when A gets a second occurrence.
        EXPECT_EQ(model.current, 0u) << c.name;
        EXPECT_EQ(model.active_session->playlist_index, 0u) << c.name;
    }
    // Z has no shelf entry to supply a title, so its id is used as the title. D comes in ahead of
    // it and has its real title.
    PartyModel model = queue_party();
    apply_party_event(model, event::PlayNext{"Z"});
    EXPECT_EQ(model.playlist[1], (PlaylistEntry{"Z", "Z"}));
    apply_party_event(model, event::QueueGame{"D", true});
    EXPECT_EQ(model.playlist[1], (PlaylistEntry{"D", "D title"}));
}

// A refused event gives its reason and leaves the playlist and the queued count as they were.
// QueueGame needs a game from the shelf, whereas PlayNext accepts Z in the test above.
TEST(GameChoice, Refusals) {
    struct Case {
        std::string name;
        PartyEvent event;
        std::string reason;
    };
    const std::string cannot_fit = "this game cannot fit everyone in the party";
    const std::vector<Case> cases = {
        {"queue_game off the shelf", event::QueueGame{"Z", false}, "unknown game"},
        {"queue_game of the lobby", event::QueueGame{"L", true}, cannot_fit},
        {"queue_game that does not fit", event::QueueGame{"G", false}, cannot_fit},
        {"play_next that does not fit", event::PlayNext{"G"}, cannot_fit},
        {"queue_next that does not fit", event::QueueNext{"G"}, cannot_fit},
        {"pause while paused", event::Pause{}, "nothing running to pause"},
    };
    for (const Case& c : cases) {
        PartyModel model = queue_party();
        // Naming L as the lobby makes its row test the lobby rule. The refusal uses the same text
        // as a game that does not fit.
        model.lobby_game = "L";
        model.lobby_focus_sent = false;
        // Paused already, so the Pause row finds no running game.
        model.active_session->phase = SessionPhase::paused;
        // Set beforehand because an accepted queue_game or queue_next clears it; finding it still
        // set shows that a refused one does not.
        model.advance_pending = true;
        PartyModel before = model;
        expect_effects(apply_party_event(model, c.event), only_reject(c.reason));
        EXPECT_EQ(model.playlist, before.playlist) << c.name;
        EXPECT_EQ(model.queued, before.queued) << c.name;
        EXPECT_TRUE(model.advance_pending) << c.name;
    }
}

// PlayNext raises the flag when no session is on screen and otherwise leaves it alone, while
// queueing a game clears it. Next finds no ready warm session here, so the switch has to wait and
// the flag records that.
TEST(GameChoice, AdvancePending) {
    struct Case {
        std::string name;
        PartyEvent event;
        bool on_screen;
        bool before;
        bool after;
    };
    const std::vector<Case> cases = {
        {"play_next with a game on screen leaves it", event::PlayNext{"D"}, true, false, false},
        {"play_next with a game on screen leaves it set", event::PlayNext{"D"}, true, true, true},
        {"play_next with nothing on screen sets it", event::PlayNext{"D"}, false, false, true},
        {"queue_next clears it", event::QueueNext{"D"}, false, true, false},
        {"queue_game clears it", event::QueueGame{"D", false}, true, true, false},
        {"next sets it", event::Next{}, true, false, true},
    };
    for (const Case& c : cases) {
        PartyModel model = queue_party();
        // Only the session goes; current still points at A.
        if (!c.on_screen) model.active_session.reset();
        model.advance_pending = c.before;
        apply_party_event(model, c.event);
        EXPECT_EQ(model.advance_pending, c.after) << c.name;
    }
}

// With no session on screen PlayNext both queues kart ahead of quiz and prepares it at once. The
// prepare line ends in a space because the party has no players to list.
TEST(GameChoice, PlayNextWithNothingOnScreenStartsTheSwitch) {
    Evening evening;
    evening.model.connected_games = {"quiz", "kart"};
    evening.model.playlist = {PlaylistEntry{"quiz", "Quiz"}};
    evening.model.queued = 1;
    EXPECT_EQ(evening.apply(event::PlayNext{"kart"}), (Lines{"kart s1 prepare ", "state"}));
    EXPECT_EQ(evening.playlist(), (std::vector<std::string>{"kart", "quiz"}));
    EXPECT_TRUE(evening.model.advance_pending);
    // The phase is set by hand to leave the start to Next. A SessionReady event would start kart
    // itself, since the advance is pending.
    evening.model.warm_session->phase = SessionPhase::ready;
    EXPECT_EQ(evening.apply(event::Next{}), (Lines{"kart s1 start", "quiz s2 prepare ", "state"}));
}

// Pause, resume and the overlay, over one running game off the shelf.
class Overlay : public ::testing::Test {
protected:
    Evening evening;
    void SetUp() override {
        PartyModel& m = evening.model;
        m.connected_games = {"kart"};
        m.seats[0].occupant = local(1);
        m.seats[1].occupant = local(2);
        // Cat is in the party without a seat, so a test can change the roster without touching the
        // two seats already taken.
        m.players = {player(1, "Ann"), player(2, "Bob"), player(3, "Cat")};
        m.playlist = {PlaylistEntry{"kart", "Kart"}};
        m.current = 0;
        m.active_session = session("kart", 1);
        m.active_sent_players = m.players;
        m.active_sent_seats = m.seats;
        // Names are given on first sight, so claiming one now keeps a later session from taking
        // it.
        evening.name(m.active_session->id);  // s1
    }
    // Needs a session on screen; a test that has reset active_session must not call it.
    SessionPhase phase() const { return evening.model.active_session->phase; }
};

// Pause needs a running session and Resume a paused one. The wrong phase and a missing session
// give the same refusal.
TEST_F(Overlay, PauseAndResume) {
    EXPECT_EQ(evening.apply(event::Resume{}), (Lines{"reject: nothing paused to resume"}));
    EXPECT_EQ(evening.apply(event::Pause{}), (Lines{"kart s1 pause", "state"}));
    EXPECT_EQ(phase(), SessionPhase::paused);
    EXPECT_EQ(evening.apply(event::Pause{}), (Lines{"reject: nothing running to pause"}));
    EXPECT_EQ(evening.apply(event::Resume{}), (Lines{"kart s1 resume", "state"}));
    EXPECT_EQ(phase(), SessionPhase::running);
    evening.model.active_session.reset();
    EXPECT_EQ(evening.apply(event::Pause{}), (Lines{"reject: nothing running to pause"}));
    EXPECT_EQ(evening.apply(event::Resume{}), (Lines{"reject: nothing paused to resume"}));
}

// paused_by_overlay records that the overlay did the pausing, and closing resumes the game on the
// strength of it. Opening twice sends no second pause, and closing twice is answered with a state
// line, not a refusal.
TEST_F(Overlay, OpenAndCloseOverARunningGame) {
    EXPECT_EQ(evening.apply(event::OverlayOpened{}), (Lines{"kart s1 pause", "state"}));
    EXPECT_TRUE(evening.model.overlay_open);
    EXPECT_TRUE(evening.model.paused_by_overlay);
    EXPECT_EQ(evening.apply(event::OverlayOpened{}), (Lines{"state"}));
    EXPECT_EQ(evening.apply(event::OverlayClosed{}), (Lines{"kart s1 resume", "state"}));
    EXPECT_FALSE(evening.model.overlay_open);
    EXPECT_FALSE(evening.model.paused_by_overlay);
    EXPECT_EQ(phase(), SessionPhase::running);
    EXPECT_EQ(evening.apply(event::OverlayClosed{}), (Lines{"state"}));
}

// The overlay finds the game already paused and does not claim the pause, so closing has nothing
// to undo.
TEST_F(Overlay, AGamePausedByHandStaysPaused) {
    evening.apply(event::Pause{});
    EXPECT_EQ(evening.apply(event::OverlayOpened{}), (Lines{"state"}));
    EXPECT_FALSE(evening.model.paused_by_overlay);
    EXPECT_EQ(evening.apply(event::OverlayClosed{}), (Lines{"state"}));
    EXPECT_EQ(phase(), SessionPhase::paused);
}

// Resuming by hand clears paused_by_overlay while the overlay stays open, which keeps the later
// close from sending a second resume.
TEST_F(Overlay, ResumingByHandWhileTheOverlayIsOpen) {
    evening.apply(event::OverlayOpened{});
    EXPECT_EQ(evening.apply(event::Resume{}), (Lines{"kart s1 resume", "state"}));
    EXPECT_TRUE(evening.model.overlay_open);
    EXPECT_FALSE(evening.model.paused_by_overlay);
    EXPECT_EQ(evening.apply(event::OverlayClosed{}), (Lines{"state"}));
}

// Kart was told of two occupied seats and a third is now taken, so closing disposes s1 and
// prepares s2 with the new party. The old run goes into history, a second kart entry appears at
// position 1 for s2, and advance_pending makes its ready start it.
TEST_F(Overlay, ClosingAfterTheSeatsChangedRestartsTheGame) {
    evening.apply(event::OverlayOpened{});
    evening.apply(event::AssignSeat{2, local(3)});
    EXPECT_EQ(evening.apply(event::OverlayClosed{}),
              (Lines{"kart s1 dispose", "kart s2 prepare Ann,Bob,Cat", "state", "state"}));
    EXPECT_EQ(evening.model.active_session, std::nullopt);
    EXPECT_EQ(evening.model.history, (std::vector<GameId>{"kart"}));
    EXPECT_EQ(evening.playlist(), (std::vector<std::string>{"kart", "kart"}));
    EXPECT_TRUE(evening.model.advance_pending);
    EXPECT_EQ(evening.model.warm_session->playlist_index, 1u);
    EXPECT_EQ(evening.model.warm_sent_seats[2].occupant, local(3));

    // Its ready starts the new session with the new seats; the overlay closes with it.
    EXPECT_EQ(evening.apply(event::SessionReady{evening.warm_id()}), (Lines{"kart s2 start", "state"}));
    EXPECT_FALSE(evening.model.overlay_open);
    EXPECT_EQ(evening.model.active_sent_seats[2].occupant, local(3));
}

// The seats are the same as those sent, so this shows that the player list alone is enough to
// force the restart.
TEST_F(Overlay, ClosingAfterAPlayerLeftRestartsTheGame) {
    evening.apply(event::OverlayOpened{});
    evening.apply(event::LeaveParty{id(3)});  // Cat was not seated: only the player list changed
    Lines lines = evening.apply(event::OverlayClosed{});
    // Stops the test here if nothing came back, since the next check reads the first line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "kart s1 dispose");
    EXPECT_EQ(evening.model.active_session, std::nullopt);
}

// The comparison goes by who is in the party, not by what they are called, so player 1 under a new
// name still counts as the same roster.
TEST_F(Overlay, ARenameBehindTheOverlayIsNoRosterChange) {
    evening.apply(event::OverlayOpened{});
    evening.apply(event::RenamePlayer{id(1), "Anna"});
    EXPECT_EQ(evening.apply(event::OverlayClosed{}), (Lines{"kart s1 resume", "state"}));
}

// A restart would need kart to take three players and its maximum is 2, so the party goes on to
// quiz. No second kart entry is added, unlike in the restart above.
TEST_F(Overlay, ClosingWhenTheGameNoLongerFitsMovesOn) {
    PartyModel& m = evening.model;
    GameMeta kart = launchable("kart", std::nullopt, 2);
    m.library = {kart, launchable("quiz")};
    m.connected_games = {"kart", "quiz"};
    m.playlist = {PlaylistEntry{"kart", "kart"}, PlaylistEntry{"quiz", "quiz"}};
    m.queued = 1;
    evening.apply(event::OverlayOpened{});
    evening.apply(event::AssignSeat{2, local(3)});  // three players: kart takes two
    // s2 has come and gone by now: seating the third player replaced the warm session, and closing
    // the overlay replaces it once more with s4.
    ASSERT_EQ(evening.name(m.warm_session->id), "s3");
    EXPECT_EQ(evening.apply(event::OverlayClosed{}),
              (Lines{"quiz s3 dispose", "kart s1 dispose", "quiz s4 prepare Ann,Bob,Cat", "state"}));
    EXPECT_EQ(evening.playlist(), (std::vector<std::string>{"kart", "quiz"}));
    EXPECT_EQ(m.active_session, std::nullopt);
    ASSERT_TRUE(m.warm_session.has_value());
    EXPECT_EQ(m.warm_session->game, "quiz");
    EXPECT_TRUE(m.advance_pending);
}

}  // namespace
}  // namespace velvary::core
