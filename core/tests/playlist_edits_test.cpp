/*
 * Checks edits to the playlist: moving, removing and replacing entries, and what they do to the
 * current position, the queued count, the pinned next entry and the active and warm sessions.
 * Games are single letters, so a list reads as a string such as ABCD. A move or removal carries
 * the sender's snapshot of the list, which must match the model or the edit is refused; replacing
 * the list needs none. The first tests work on a bare model with no connected games, while the
 * last fixture connects them and follows the warm session through the edits.
 */
#include "evening.hpp"
#include "party_cases.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

const std::string stale = "playlist changed or invalid position; refresh and try again";

// Titles differ from the game letters, so a test can notice a title that was changed or parted
// from its game.
std::vector<PlaylistEntry> entries_of(const std::string& games) {
    std::vector<PlaylistEntry> entries;
    for (char c : games) entries.push_back(PlaylistEntry{std::string(1, c), std::string(1, c) + " title"});
    return entries;
}

std::string games_of(const PartyModel& model) {
    std::string out;
    for (const PlaylistEntry& e : model.playlist) out += e.game;
    return out;
}

// Nothing on the shelf and nothing connected, so the re-plan and the warm
// slot stay quiet and only the edit itself shows.
PartyModel playlist_party(const std::string& games, std::optional<std::size_t> current, std::uint64_t queued) {
    PartyModel model = party();
    model.playlist = entries_of(games);
    model.current = current;
    model.queued = queued;
    return model;
}

// Copies the state as it is now, so it is accepted by the next edit; after that edit it is out of
// date. With no current entry the snapshot's current stays empty.
PlaylistSnapshot view_of(const PartyModel& model) {
    PlaylistSnapshot view;
    view.entries = model.playlist;
    if (model.current) view.current = *model.current;
    view.queued = model.queued;
    return view;
}

// The queued number counts a run that starts right behind the current entry, or at the top of the
// list when there is none. With ABCDE, current 0 and queued 2, the run is B and C. Moving E to 1
// puts it inside, giving 3; moving B to 4 takes it out, giving 1. Moving A itself behind C leaves
// B and C in front of the current entry, so the count falls to 0.
TEST(PlaylistEdits, Moves) {
    struct Case {
        std::string games;
        std::optional<std::size_t> current;
        std::uint64_t queued;
        std::size_t from, to;
        std::string after;
        std::optional<std::size_t> current_after;
        std::uint64_t queued_after;
    };
    const std::vector<Case> cases = {
        {"ABCDE", 0, 2, 4, 1, "AEBCD", 0, 3},  // lands inside the queued run
        {"ABCDE", 0, 2, 1, 4, "ACDEB", 0, 1},  // lands after unqueued entries: leaves the block
        {"ABCDE", 0, 2, 4, 3, "ABCED", 0, 3},  // lands right at the end of the run
        {"ABCDE", 0, 2, 2, 1, "ACBDE", 0, 2},  // moves inside the block
        {"ABCDE", 0, 2, 0, 2, "BCADE", 2, 0},  // the current entry itself: the block counts on from it
        {"ABCDE", 1, 1, 0, 4, "BCDEA", 0, 1},  // an entry before current moves behind it
        {"ABCD", 1, 1, 2, 0, "CABD", 2, 0},    // the queued entry moves before current
        {"ABCD", std::nullopt, 2, 3, 0, "DABC", std::nullopt, 3},
        {"ABCD", std::nullopt, 0, 0, 3, "BCDA", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        PartyModel model = playlist_party(c.games, c.current, c.queued);
        Effects effects = apply_party_event(model, event::MovePlaylistEntry{view_of(model), c.from, c.to});
        std::string label = c.games + " " + std::to_string(c.from) + "->" + std::to_string(c.to);
        expect_effects(effects, only_state_changed());
        EXPECT_EQ(games_of(model), c.after) << label;
        EXPECT_EQ(model.current, c.current_after) << label;
        EXPECT_EQ(model.queued, c.queued_after) << label;
        // Shows that the entry moved as a whole, title included.
        EXPECT_EQ(model.playlist[c.to].title, model.playlist[c.to].game + " title") << label;
    }
}

// Each altered view is tried as a move, using from and to, and as a removal, using index. The last
// two cases leave the view correct and fail on the position: in a list of four, 4 is already one
// too far.
TEST(PlaylistEdits, StaleOrOutOfRangeEditsAreRefused) {
    struct Case {
        std::string name;
        std::function<void(PlaylistSnapshot&)> change;  // applied to the sender's view
        std::size_t from, to, index;
    };
    const std::vector<Case> cases = {
        {"queued differs", [](PlaylistSnapshot& v) { v.queued = 1; }, 0, 1, 1},
        {"current differs", [](PlaylistSnapshot& v) { v.current = 1; }, 0, 1, 1},
        {"current missing", [](PlaylistSnapshot& v) { v.current.reset(); }, 0, 1, 1},
        {"a title differs", [](PlaylistSnapshot& v) { v.entries[2].title = "C"; }, 0, 1, 1},
        {"an entry more", [](PlaylistSnapshot& v) { v.entries.push_back(PlaylistEntry{"E", "E title"}); }, 0, 1, 1},
        {"entries in another order", [](PlaylistSnapshot& v) { std::swap(v.entries[1], v.entries[2]); }, 0, 1, 1},
        {"positions at the list length", nullptr, 1, 4, 4},
        {"from past the end", nullptr, 9, 0, 9},
    };
    for (const Case& c : cases) {
        for (bool removal : {false, true}) {
            PartyModel model = playlist_party("ABCD", 0, 2);
            // Pinned beforehand because an accepted edit may clear the pin; a refused one must
            // leave it alone.
            model.pinned_next = 3;
            PlaylistSnapshot view = view_of(model);
            if (c.change) c.change(view);
            PartyModel before = model;
            PartyEvent e = removal ? PartyEvent(event::RemovePlaylistEntry{view, c.index})
                                   : PartyEvent(event::MovePlaylistEntry{view, c.from, c.to});
            expect_effects(apply_party_event(model, std::move(e)), only_reject(stale));
            EXPECT_EQ(model.playlist, before.playlist) << c.name;
            EXPECT_EQ(model.current, before.current) << c.name;
            EXPECT_EQ(model.queued, before.queued) << c.name;
            EXPECT_EQ(model.pinned_next, before.pinned_next) << c.name;
        }
    }
    EXPECT_EQ(stale.size(), 59u);
}

// Moving an entry to its own place is accepted and reported, but must not count as an edit that
// drops the pin or the warm session. Both point at D, position 3, and stay.
TEST(PlaylistEdits, MoveOntoItselfOnlyReportsAChange) {
    PartyModel model = playlist_party("ABCD", 0, 2);
    model.pinned_next = 3;
    model.warm_session = session("D", 2, SessionPhase::preparing);
    model.warm_session->playlist_index = 3;
    PartyModel before = model;
    expect_effects(apply_party_event(model, event::MovePlaylistEntry{view_of(model), 2, 2}), only_state_changed());
    EXPECT_EQ(model.pinned_next, 3u);
    EXPECT_EQ(model.warm_session, before.warm_session);
    EXPECT_EQ(model.playlist, before.playlist);
}

// Removing the current entry leaves no current one and pins what follows. With ABCDE and current
// 1, C slides into position 1 and is pinned there; when E at the end goes, the pin wraps round to
// 0. Other removals drop the pin, as does emptying the list. Without a current entry the queued
// count ends at 0.
TEST(PlaylistEdits, Removals) {
    struct Case {
        std::string games;
        std::optional<std::size_t> current;
        std::uint64_t queued;
        std::size_t index;
        std::string after;
        std::optional<std::size_t> current_after;
        std::uint64_t queued_after;
        std::optional<std::size_t> pinned_after;
    };
    const std::vector<Case> cases = {
        {"ABCDE", 2, 1, 0, "BCDE", 1, 1, std::nullopt},            // before current
        {"ABCDE", 0, 2, 1, "ACDE", 0, 1, std::nullopt},            // a queued entry
        {"ABCDE", 0, 2, 4, "ABCD", 0, 2, std::nullopt},            // after the queued block
        {"ABCDE", 4, 0, 4, "ABCD", std::nullopt, 0, 0},            // the current entry at the end
        {"ABCDE", 1, 2, 1, "ACDE", std::nullopt, 0, 1},            // the current entry: its follower comes next
        {"A", 0, 0, 0, "", std::nullopt, 0, std::nullopt},         // the only entry
        {"ABCD", std::nullopt, 2, 0, "BCD", std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        PartyModel model = playlist_party(c.games, c.current, c.queued);
        // Set before the edit, so that an empty pin afterwards proves it was cleared.
        model.pinned_next = 0;
        std::string label = c.games + " remove " + std::to_string(c.index);
        expect_effects(apply_party_event(model, event::RemovePlaylistEntry{view_of(model), c.index}),
                       only_state_changed());
        EXPECT_EQ(games_of(model), c.after) << label;
        EXPECT_EQ(model.current, c.current_after) << label;
        EXPECT_EQ(model.queued, c.queued_after) << label;
        EXPECT_EQ(model.pinned_next, c.pinned_after) << label;
    }
}

// The running session's index moves along with its entry: B goes from 1 to 3 in ACDB, then to 2
// once A is removed.
TEST(PlaylistEdits, ActiveSessionFollowsItsEntry) {
    PartyModel model = playlist_party("ABCD", 1, 1);
    model.active_session = session("B", 1);
    model.active_session->playlist_index = 1;
    model.active_sent_players = model.players;
    model.active_sent_seats = model.seats;
    apply_party_event(model, event::MovePlaylistEntry{view_of(model), 1, 3});
    EXPECT_EQ(model.active_session->playlist_index, 3u);
    EXPECT_EQ(model.current, 3u);
    apply_party_event(model, event::RemovePlaylistEntry{view_of(model), 0});  // ACDB -> CDB
    EXPECT_EQ(model.active_session->playlist_index, 2u);
    EXPECT_EQ(model.current, 2u);
    apply_party_event(model, event::RemovePlaylistEntry{view_of(model), 2});  // the current entry goes
    // With its entry gone the session keeps the old index 2, although the list CD now ends at 1.
    // The index is then no position in the list, and the empty current marks that state.
    EXPECT_EQ(model.active_session->playlist_index, 2u);
    EXPECT_EQ(model.current, std::nullopt);
    EXPECT_EQ(model.pinned_next, 0u);
}

// A new list looks for the running game, takes its first occurrence as current and queues what
// comes after it: B in ABCB is at 1, leaving 2 queued. If the game is missing or nothing runs, the
// whole list is queued with no current entry.
TEST(PlaylistEdits, SetPlaylist) {
    struct Case {
        std::string name;
        std::optional<std::string> running;
        std::string games;
        std::optional<std::size_t> current;
        std::uint64_t queued;
    };
    const std::vector<Case> cases = {
        {"running game in the list (first occurrence)", "B", "ABCB", 1, 2},
        {"running game not in the list", "Z", "ABC", std::nullopt, 3},
        {"nothing running", std::nullopt, "ABC", std::nullopt, 3},
        {"empty list", "B", "", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        PartyModel model = playlist_party("XY", 0, 1);
        model.pinned_next = 1;
        if (c.running) {
            model.active_session = session(*c.running, 1);
            // Starts at 0, which differs from the expected 1, so a match shows that the index was
            // looked up again.
            model.active_session->playlist_index = 0;
            // With the roster marked as already sent, no party update for the running game adds to
            // the expected effects.
            model.active_sent_players = model.players;
            model.active_sent_seats = model.seats;
        }
        expect_effects(apply_party_event(model, event::SetPlaylist{entries_of(c.games)}), only_state_changed());
        EXPECT_EQ(games_of(model), c.games) << c.name;
        EXPECT_EQ(model.current, c.current) << c.name;
        EXPECT_EQ(model.queued, c.queued) << c.name;
        EXPECT_EQ(model.pinned_next, std::nullopt) << c.name;
        if (c.current) {
            EXPECT_EQ(model.active_session->playlist_index, *c.current) << c.name;
        }
    }
}

// With games connected, the warm slot follows the edits.
class WarmEdits : public ::testing::Test {
protected:
    Evening evening;
    void SetUp() override {
        evening.model.connected_games = {"A", "B", "C", "D"};
        evening.model.playlist = entries_of("ABCD");
        evening.model.queued = 4;
        evening.apply(event::Next{});  // prepares A
        // The phase and the pending flag are set by hand between the two Next events, so the
        // second finds a ready session and no advance still waiting.
        evening.model.warm_session->phase = SessionPhase::ready;
        evening.model.advance_pending = false;
        evening.apply(event::Next{});  // A starts, B is prepared
        ASSERT_EQ(evening.model.warm_session->game, "B");
    }
    // Built afresh on each call, because an edit makes earlier snapshots stale.
    PlaylistSnapshot view() const { return view_of(evening.model); }
};

// D moves to 2, giving ABDC. B still follows the running A, so its prepared session s2 is kept and
// nothing is sent to a game.
TEST_F(WarmEdits, MoveKeepingTheNextGameKeepsTheWarmSession) {
    EXPECT_EQ(evening.apply(event::MovePlaylistEntry{view(), 3, 2}), (Lines{"state"}));
    EXPECT_EQ(evening.model.warm_session->game, "B");
    EXPECT_EQ(evening.model.warm_session->playlist_index, 1u);
}

// D moves to 1, giving ADBC, and now follows A. B's session is disposed of before D's is prepared.
// No names follow "prepare" because nobody has joined.
TEST_F(WarmEdits, MoveChangingTheNextGamePreparesAnother) {
    EXPECT_EQ(evening.apply(event::MovePlaylistEntry{view(), 3, 1}),
              (Lines{"B s2 dispose", "D s3 prepare ", "state"}));
    EXPECT_EQ(evening.model.warm_session->playlist_index, 1u);
}

// Taking D off the end leaves B next, yet B is prepared anew as s3; unlike a move, a removal does
// not keep the warm session. The new list ACD then finds the running A at 0, queues the two
// entries behind it and prepares C.
TEST_F(WarmEdits, RemovalAlwaysPreparesAgain) {
    EXPECT_EQ(evening.apply(event::RemovePlaylistEntry{view(), 3}), (Lines{"B s2 dispose", "B s3 prepare ", "state"}));
    EXPECT_EQ(evening.apply(event::SetPlaylist{entries_of("ACD")}),
              (Lines{"B s3 dispose", "C s4 prepare ", "state"}));
    EXPECT_EQ(evening.model.current, 0u);
    EXPECT_EQ(evening.model.queued, 2u);
}

}  // namespace
}  // namespace velvary::core
