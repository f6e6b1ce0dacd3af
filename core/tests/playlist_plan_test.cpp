/*
 * Checks how the playlist is re-planned and how a new plan is put into the model. plan_playlist
 * reads a PartyModel and returns PlanItems, or nothing when the playlist can stay as it is;
 * apply_playlist_plan then writes the items and moves the stored positions along with their
 * entries. The early tests call these functions directly on a hand-built model. Others send an
 * event through Evening, so that the re-plan, the session changes and the reported lines are seen
 * together. Each PlanItem carries the old index of its entry, and that link is what lets current,
 * pinned and session positions follow.
 */
#include "evening.hpp"

#include "velvary/core/playlist_plan.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

GameMeta best_for(std::string id, std::uint8_t best) {
    GameMeta meta = launchable(std::move(id));
    meta.best_players = best;
    return meta;
}

std::vector<std::string> games_of(const std::vector<PlanItem>& plan) {
    std::vector<std::string> games;
    for (const PlanItem& item : plan) games.push_back(item.entry.game);
    return games;
}

// An origin is the entry's index in the playlist before the plan; nullopt marks an entry newly
// taken from the shelf.
std::vector<std::optional<std::size_t>> origins_of(const std::vector<PlanItem>& plan) {
    std::vector<std::optional<std::size_t>> origins;
    for (const PlanItem& item : plan) origins.push_back(item.old_index);
    return origins;
}

// Ann, Bob and Cai seated.
PartyModel three_seated() {
    PartyModel model = party();
    // Player numbers start at 1 and seats at 0, so player 3 sits in seats[2].
    for (std::uint8_t n : {1, 2, 3}) {
        model.players.push_back(player(n, "P" + std::to_string(n)));
        model.seats[n - 1].occupant = local(n);
    }
    return model;
}

// Replaces the entries only. Current, queued, pinned and session positions are left alone, so a
// test sets them after this call. The title equals the game id, which lets a plain list of ids
// describe the whole playlist.
void set_playlist(PartyModel& model, std::vector<std::string> games) {
    model.playlist.clear();
    for (const std::string& g : games) model.playlist.push_back(PlaylistEntry{g, g});
}

TEST(PlaylistPlan, EmptyPlaylistIsFilledFromTheShelf) {
    PartyModel model = three_seated();
    // Closest to three players first; a game without best players counts its minimum.
    GameMeta mid = launchable("mid", 2);
    // With three players the distances are 0 for near (3), 1 for mid (minimum 2) and 5 for far
    // (8). The shelf order differs from the expected order, so a planner that merely copied the
    // shelf would be noticed.
    model.library = {best_for("far", 8), best_for("near", 3), mid};
    auto plan = plan_playlist(model);
    ASSERT_TRUE(plan);
    EXPECT_EQ(games_of(*plan), (std::vector<std::string>{"near", "mid", "far"}));
    EXPECT_EQ(origins_of(*plan), (std::vector<std::optional<std::size_t>>(3, std::nullopt)));

    model.library.clear();
    // Ten equal games show where filling stops: five are taken. Their order depends on a hash, so
    // only the count is checked, and the set shows that no game was taken twice.
    for (int i = 0; i < 10; ++i) model.library.push_back(launchable("g" + std::to_string(i)));
    plan = plan_playlist(model);
    ASSERT_TRUE(plan);
    std::vector<std::string> games = games_of(*plan);
    EXPECT_EQ(games.size(), 5u);
    EXPECT_EQ(std::set<std::string>(games.begin(), games.end()).size(), 5u);
}

TEST(PlaylistPlan, FillEntriesTakeTheShelfTitle) {
    PartyModel model = three_seated();
    GameMeta quiz = launchable("quiz");
    // The title differs from the id here, because launchable entries elsewhere would not show
    // which of the two ends up in the playlist entry.
    quiz.title = "Quiz Night";
    model.library = {quiz};
    auto plan = plan_playlist(model);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ(plan->front().entry, (PlaylistEntry{"quiz", "Quiz Night"}));
}

TEST(PlaylistPlan, WhatStaysAndWhatGoes) {
    struct Case {
        const char* name;
        std::vector<std::string> playlist;
        std::optional<std::size_t> current;
        std::uint64_t queued;
        std::optional<std::vector<std::string>> planned;  // none: left as it is
    };
    // Three players are seated, so big with its minimum of four does not fit. Fresh entries are
    // counted after current, or from the start when nothing is current, and five are enough. The
    // queued count covers the entries right after current: with current 0 and queued 1, index 1 is
    // protected and big stays there. Games a, b and x have no record on the shelf, yet they are
    // kept.
    const Case cases[] = {
        {"five fresh games", {"a", "b", "c", "d", "e"}, std::nullopt, 0, std::nullopt},
        {"a repeat is dropped", {"a", "b", "c", "d", "e", "a"}, std::nullopt, 0,
         std::vector<std::string>{"a", "b", "c", "d", "e"}},
        {"a queued repeat stays", {"a", "b", "c", "d", "e", "a"}, std::nullopt, 6, std::nullopt},
        {"an unfit game outside the queue is dropped", {"x", "big", "a", "b", "c", "d", "e"}, 0, 0,
         std::vector<std::string>{"x", "a", "b", "c", "d", "e"}},
        {"an unfit queued game stays", {"x", "big", "a", "b", "c", "d", "e"}, 0, 1, std::nullopt},
        {"the lobby is never fresh", {"lobby", "a", "b", "c", "d", "e"}, std::nullopt, 0,
         std::vector<std::string>{"a", "b", "c", "d", "e"}},
        {"played entries and the current one stay", {"a", "a", "big", "a", "b", "c", "d", "e"}, 2, 0,
         std::nullopt},
        {"a repeat of the current game after it counts as fresh", {"a", "a", "b", "c", "d", "e"}, 0, 0,
         std::nullopt},
        {"too few fresh games are topped up", {"a", "b"}, std::nullopt, 0,
         std::vector<std::string>{"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        PartyModel model = three_seated();
        model.lobby_game = "lobby";
        GameMeta big = launchable("big", 4);
        // Only c, d and e can be used for topping up: lobby is the lobby game and big does not
        // fit. The playlist {a, b} therefore gets exactly these three and reaches five.
        model.library = {launchable("lobby"), big, launchable("c"), launchable("d"), launchable("e")};
        set_playlist(model, c.playlist);
        model.current = c.current;
        model.queued = c.queued;
        auto plan = plan_playlist(model);
        // An empty optional means "leave the playlist alone", which is different from a plan that
        // happens to list the same games. Checking has_value first keeps the two apart.
        ASSERT_EQ(plan.has_value(), c.planned.has_value()) << c.name;
        if (plan) {
            std::vector<std::string> planned = games_of(*plan);
            // The top-up order is the shelf's keys' business; the kept part is fixed.
            if (std::string(c.name) == "too few fresh games are topped up") {
                // The first two entries, a and b, were kept and must hold their places, so sorting
                // begins at index 2. Sorting everything would hide a wrong order among the kept
                // ones.
                std::sort(planned.begin() + 2, planned.end());
            }
            EXPECT_EQ(planned, *c.planned) << c.name;
        }
    }
}

TEST(PlaylistPlan, AtMostEightPlayedEntriesStay) {
    Evening night;
    std::vector<std::string> games;
    for (int i = 0; i < 14; ++i) games.push_back("g" + std::to_string(i));
    set_playlist(night.model, games);
    // Entries 0 to 11 have been played. The last eight of them are g4 to g11, and with the current
    // g12 and the upcoming g13 that makes ten entries.
    night.model.current = 12;
    night.model.active_session = session("g12", 1);
    // The session holds its own copy of the position. It has to agree with current before the plan
    // is applied, so that both can be seen moving from 12 to 8.
    night.model.active_session->playlist_index = 12;
    night.model.pinned_next = 2;
    auto plan = plan_playlist(night.model);
    ASSERT_TRUE(plan);
    EXPECT_EQ(games_of(*plan),
              (std::vector<std::string>{"g4", "g5", "g6", "g7", "g8", "g9", "g10", "g11", "g12", "g13"}));
    EXPECT_EQ(plan->front().old_index, 4u);

    // With no track stored, an empty NowPlaying changes nothing itself. The event only sets the
    // reducer going, so the "state" line comes from the re-plan.
    EXPECT_EQ(night.apply(event::NowPlaying{std::nullopt}), Lines{"state"});
    EXPECT_EQ(night.model.playlist.size(), 10u);
    // Four entries were cut from the front, so index 12 becomes 12 - 4 = 8.
    EXPECT_EQ(night.model.current, 8u);
    EXPECT_EQ(night.model.active_session->playlist_index, 8u);
    EXPECT_FALSE(night.model.pinned_next);  // its entry went
}

// An independent FNV-1a over the id and the history length.
std::uint64_t reference_hash(std::string_view id, std::uint64_t history_length) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // FNV-1a xors the byte first and multiplies after; the other order is plain FNV-1 and gives
    // other values. The product wraps at 64 bits, which is well defined for unsigned types and
    // part of the hash.
    auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001b3ULL; };
    for (char c : id) mix(static_cast<std::uint8_t>(c));
    // The length goes in as eight bytes, lowest first, whatever the machine's byte order. A length
    // of 3 is mixed as 3 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(history_length >> (8 * i)));
    return hash;
}

TEST(PlaylistPlan, EqualCandidatesAreShuffledByTheHistoryLength) {
    bool first_wins = false;
    bool second_wins = false;
    for (std::size_t played = 0; played < 12; ++played) {
        PartyModel model = three_seated();
        model.library = {launchable("pong"), launchable("golf")};
        // "elsewhere" is not on the shelf, so neither candidate counts as recently played. Only
        // the length of the history differs from round to round.
        model.history.assign(played, "elsewhere");
        auto plan = plan_playlist(model);
        ASSERT_TRUE(plan);
        // The smaller hash goes first.
        bool pong_first = reference_hash("pong", played) < reference_hash("golf", played);
        EXPECT_EQ(games_of(*plan), pong_first ? (std::vector<std::string>{"pong", "golf"})
                                              : (std::vector<std::string>{"golf", "pong"}))
            << played;
        (pong_first ? first_wins : second_wins) = true;
    }
    // Both orders must turn up within the twelve lengths. Otherwise a fixed order that happened to
    // match the hash each time would pass.
    EXPECT_TRUE(first_wins && second_wins);
}

TEST(PlaylistPlan, FreshGamesBeforeRecentOnesAndTheGameOnScreenLast) {
    PartyModel model = three_seated();
    model.library = {launchable("now"), game("bare"), launchable("recent"), launchable("long_ago"),
                     launchable("never")};
    // The newest game stands at the back. long_ago is therefore offered before recent, while now
    // goes behind both because it is on screen, although its history place is between them.
    model.history = {"long_ago", "now", "recent"};
    model.active_session = session("now", 1);
    auto plan = plan_playlist(model);
    ASSERT_TRUE(plan);
    // A game that cannot start yet comes after every startable one.
    EXPECT_EQ(games_of(*plan), (std::vector<std::string>{"never", "long_ago", "recent", "now", "bare"}));

    model.connected_games.insert("bare");
    plan = plan_playlist(model);
    ASSERT_TRUE(plan);
    // A connected game counts as startable; it ties with the other unplayed game.
    std::vector<std::string> games = games_of(*plan);
    // bare and never tie, so the hash decides which leads. Sorting just these two removes that
    // choice and leaves the order of the others under test.
    std::sort(games.begin(), games.begin() + 2);
    EXPECT_EQ(games, (std::vector<std::string>{"bare", "never", "long_ago", "recent", "now"}));
}

TEST(PlaylistPlan, ApplyMovesEveryPositionWithItsEntry) {
    PartyModel model = party();
    set_playlist(model, {"a", "b", "c", "d"});
    model.current = 1;
    model.queued = 2;
    model.pinned_next = 3;
    model.active_session = session("b", 1);
    model.active_session->playlist_index = 1;
    model.warm_session = session("c", 2, SessionPhase::preparing);
    model.warm_session->playlist_index = 2;
    // c is dropped, d moves up, e is new.
    std::vector<PlanItem> plan = {{0, {"a", "a"}}, {1, {"b", "b"}}, {3, {"d", "d"}}, {std::nullopt, {"e", "e"}}};
    // The last argument is the wanted queue length. Only b's successors d and e can be queued, so
    // 5 is cut to 2.
    apply_playlist_plan(model, plan, 5);
    EXPECT_EQ(model.playlist, (std::vector<PlaylistEntry>{{"a", "a"}, {"b", "b"}, {"d", "d"}, {"e", "e"}}));
    EXPECT_EQ(model.current, 1u);
    EXPECT_EQ(model.queued, 2u);  // capped at the entries after current
    EXPECT_EQ(model.pinned_next, 2u);
    EXPECT_EQ(model.active_session->playlist_index, 1u);
    // c left the playlist while its session still exists, so the session gets the marker for "no
    // position" and not the index of some other entry.
    EXPECT_EQ(model.warm_session->playlist_index, no_playlist_position);

    // The current entry goes: nothing is current, and the active session keeps its old position.
    apply_playlist_plan(model, {{2, {"d", "d"}}}, 5);
    EXPECT_FALSE(model.current);
    EXPECT_EQ(model.queued, 1u);
    // Old indexes refer to the playlist left by the first call, {a, b, d, e}. d stood at 2 and was
    // pinned there, so the pin follows it to 0.
    EXPECT_EQ(model.pinned_next, 0u);
    EXPECT_EQ(model.active_session->playlist_index, 1u);
}

// Ann seated; a on screen; the warm session stands at `warm_at`.
Evening warm_party(std::vector<std::string> games, std::string warm_game, std::size_t warm_at) {
    Evening night;
    night.model.players = {player(1, "Ann")};
    night.model.seats[0].occupant = local(1);
    // big needs four players and only Ann is seated, so it neither fits nor can be used to top up
    // a short playlist.
    night.model.library = {launchable("big", 4)};
    set_playlist(night.model, games);
    // Connected games count as startable without a shelf record, so the entries need no library of
    // their own.
    for (const std::string& g : games) night.model.connected_games.insert(g);
    night.model.current = 0;
    night.model.active_session = session("a", 1);
    // What was last sent equals what is there now. Otherwise updates to the games would appear
    // among the lines these tests compare in full.
    night.model.active_sent_players = night.model.players;
    night.model.active_sent_seats = night.model.seats;
    night.model.warm_session = session(warm_game, 2, SessionPhase::preparing);
    night.model.warm_session->playlist_index = warm_at;
    night.model.warm_sent_seats = night.model.seats;
    night.model.warm_sent_players = night.model.players;
    // The naming order matters: the active session becomes s1 and the warm one s2, so the next
    // prepared session shows up as s3.
    night.name(night.active_id());
    night.name(night.warm_id());
    return night;
}

TEST(PlaylistReplan, WarmSessionFollowsTheNextEntry) {
    // b's later repeat is dropped; the warm b moves to the first b.
    Evening moved = warm_party({"a", "b", "c", "d", "e", "b"}, "b", 5);
    EXPECT_EQ(moved.apply(event::NowPlaying{std::nullopt}), Lines{"state"});
    EXPECT_EQ(moved.playlist(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(moved.model.warm_session->playlist_index, 1u);
    // The id is unchanged, so the prepared session was kept and only its position moved from 5 to
    // 1. No dispose or prepare line appears for the same reason.
    EXPECT_EQ(moved.model.warm_session->id, moved.id_of("s2"));

    // The warm game no longer fits and is dropped from the plan: the next game is prepared instead.
    Evening replaced = warm_party({"a", "big", "c", "d", "e", "f"}, "big", 1);
    // The old warm session is disposed before its replacement is prepared. After big goes, c moves
    // up to index 1 and becomes the next game.
    EXPECT_EQ(replaced.apply(event::NowPlaying{std::nullopt}), (Lines{"big s2 dispose", "c s3 prepare Ann", "state"}));
    EXPECT_EQ(replaced.playlist(), (std::vector<std::string>{"a", "c", "d", "e", "f"}));
    EXPECT_EQ(replaced.model.warm_session->playlist_index, 1u);

    // Nothing to re-plan: nothing at all.
    Evening settled = warm_party({"a", "b", "c", "d", "e", "f"}, "b", 1);
    // Five fresh games, b to f, follow the current one and the warm session already stands at the
    // next entry, so not even "state" is reported.
    EXPECT_EQ(settled.apply(event::NowPlaying{std::nullopt}), Lines{});
}

}  // namespace
}  // namespace velvary::core
