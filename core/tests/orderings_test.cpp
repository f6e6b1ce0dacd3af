/*
 * Pins down the order in which suggested games, couch players, installs and phone ids are listed,
 * and the hash that settles ties between suggestions. For suggestions, order_of runs the whole
 * path on a PartyModel: pick candidates from the library, draw a context from the model, sort,
 * reduce to ids. Further tests check the parts of that order alone, namely the key, the
 * playability rule, the player distance and the seat count. Expected hashes are written out as
 * constants, so a changed hash fails here even if it still sorts consistently.
 */
#include "support.hpp"

#include "velvary/core/orderings.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace velvary::core {
namespace {

using namespace test;

// Gives a view of the text's own bytes without copying, so the text must outlive the span. No
// terminating zero is included, which would change the hash.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Hashing no bytes returns the start value itself. Because the running hash is the whole state,
// passing the hash of "foo" as the start for "bar" must give the hash of "foobar".
TEST(Fnv1a, StandardVectors) {
    struct Case {
        std::string_view input;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(fnv1a64(bytes_of(c.input)), c.hash) << c.input;
    // Carried on, the hash is that of the joined bytes.
    EXPECT_EQ(fnv1a64(bytes_of("bar"), fnv1a64(bytes_of("foo"))), 0x85944171f73967e8ULL);
}

// The history length is part of the hashed bytes, so one game gets a new hash after each play. At
// length 3 "quiz" (0x85...) is below "race" (0xec...), while at length 4 "race" (0x0b...) is below
// "quiz" (0xac...); the next test relies on that swap.
TEST(Fnv1a, SuggestionHashAppendsTheHistoryLengthLittleEndian) {
    struct Case {
        std::string_view game;
        std::uint64_t history;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"a", 0, 0xbfe4d88f2353f60cULL},
        {"quiz", 3, 0x8548bb53b8891997ULL},
        {"race", 3, 0xecb9b528a6b4689bULL},
        {"quiz", 4, 0xac6d4a146bfe12b0ULL},
        {"race", 4, 0x0bb47c31b1a3b2bcULL},
    };
    for (const Case& c : cases) EXPECT_EQ(suggestion_hash(c.game, c.history), c.hash) << c.game << c.history;
}

// The candidates are pointers into model.library, so the library must not change until the ids are
// copied out. The null test lets every game through except the one in the lobby.
std::vector<std::string> order_of(PartyModel& model) {
    auto candidates = suggestion_candidates(model.library, model.lobby_game, nullptr);
    sort_suggestions(candidates, suggestion_context(model));
    std::vector<std::string> ids;
    for (const GameMeta* game : candidates) ids.push_back(game->id);
    return ids;
}

// The launch spec alone makes the game playable without a connection; a plain game(id) is playable
// only while connected.
GameMeta launchable(std::string id) {
    GameMeta meta = game(std::move(id));
    meta.launch = protocol::LaunchSpec{"/bin/true", {}, std::nullopt, {}};
    return meta;
}

TEST(SuggestionOrder, HashDecidesEqualDistancesAndChangesWithHistory) {
    PartyModel model = party();
    GameMeta quiz = launchable("quiz"), race = launchable("race");
    // Five seats are occupied below, so best counts of 4 and 6 are both a distance of 1 away and
    // only the hash is left to decide.
    quiz.best_players = 4;
    race.best_players = 6;
    model.library = {race, quiz};
    model.seats = {seat(0, local(1)), seat(1, local(2)), seat(2, local(3)), seat(3, ai()), seat(4, ai())};
    // None of these ids is in the library, so both games count as never played and the history
    // matters only through its length.
    model.history = {"x", "y", "z"};
    EXPECT_EQ(order_of(model), (std::vector<std::string>{"quiz", "race"}));
    model.history.push_back("w");
    EXPECT_EQ(order_of(model), (std::vector<std::string>{"race", "quiz"}));
}

// Going by the last play, "plugged" is at place 1, "b" at 3 and "a" at 4, so the earlier play of
// "a" does not count. "offline" was never played either, yet playability outranks recency.
TEST(SuggestionOrder, RecencyPlayabilityAndTheGameOnScreen) {
    PartyModel model = party();
    model.library = {launchable("a"), launchable("b"), launchable("c"), game("offline"), game("plugged"),
                     launchable("lobby")};
    model.lobby_game = "lobby";
    model.connected_games = {"plugged"};
    model.history = {"plugged", "a", "b", "a"};
    // Never played first, then the one played longest ago; an unplayable game last whatever its recency.
    EXPECT_EQ(order_of(model), (std::vector<std::string>{"c", "plugged", "b", "a", "offline"}));

    // The game on screen counts as the most recent although the history lacks it: "c" drops from
    // first to behind "a", but stays ahead of the unplayable "offline".
    model.active_session = session("c", 1);
    EXPECT_EQ(order_of(model), (std::vector<std::string>{"plugged", "b", "a", "c", "offline"}));
}

// The first part is 1 for a game that cannot be played. The second is the one-based place of the
// last play, so "a" in {a, x, a, y} gets 3 and 0 is left to mean never played.
TEST(SuggestionOrder, KeyComponents) {
    PartyModel model = party();
    model.library = {launchable("a"), game("b")};
    model.history = {"a", "x", "a", "y"};
    SuggestionContext context = suggestion_context(model);
    EXPECT_EQ(suggestion_key(model.library[0], context),
              (SuggestionKey{0, 3, 0, suggestion_hash("a", 4)}));
    EXPECT_EQ(suggestion_key(model.library[1], context), (SuggestionKey{1, 0, 0, suggestion_hash("b", 4)}));
}

// The lobby game is dropped even though the given test would accept it, and the others keep their
// library order.
TEST(SuggestionOrder, CandidateTestAndLobby) {
    PartyModel model = party();
    model.library = {game("a"), game("lobby"), game("b"), game("c")};
    auto candidates = suggestion_candidates(model.library, std::string("lobby"),
                                            [](const GameMeta& g) { return g.id != "b"; });
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0]->id, "a");
    EXPECT_EQ(candidates[1]->id, "c");
}

// Only a game that the library lists, without a launch spec and without a connection, is
// unplayable. An id the library does not know, or an empty library, proves nothing against the
// game, so it counts as playable.
TEST(SuggestionOrder, GameIsPlayable) {
    const std::vector<GameMeta> library = {launchable("launch"), game("bare")};
    struct Case {
        const char* game;
        std::set<GameId> connected;
        bool empty_library;
        bool playable;
    };
    const Case cases[] = {
        {"launch", {}, false, true},
        {"bare", {}, false, false},
        {"bare", {"bare"}, false, true},
        {"unknown", {}, false, true},
        {"bare", {}, true, true},
    };
    for (const Case& c : cases) {
        const std::vector<GameMeta> shelf = c.empty_library ? std::vector<GameMeta>{} : library;
        EXPECT_EQ(game_is_playable(c.game, c.connected, shelf), c.playable) << c.game;
    }
}

// The best count is used if set, then the minimum, and with neither the distance is 0. With best
// 8, min 2 and 3 seated the result is 5, not 1. The pairs of 255 and 0 show that the difference
// does not wrap in either direction.
TEST(SuggestionOrder, PlayerCountDistance) {
    struct Case {
        std::optional<std::uint8_t> best, min;
        std::uint8_t seated;
        std::uint8_t distance;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 5, 0}, {8, 2, 3, 5}, {std::nullopt, 2, 5, 3},
        {4, std::nullopt, 4, 0},            {255, std::nullopt, 0, 255}, {0, std::nullopt, 255, 255},
    };
    for (const Case& c : cases) {
        GameMeta meta = game("g");
        meta.best_players = c.best;
        meta.min_players = c.min;
        EXPECT_EQ(player_count_distance(meta, c.seated), c.distance);
    }
}

TEST(SuggestionOrder, OccupiedSeatsCountAiAndCapAt255) {
    EXPECT_EQ(occupied_seat_count({seat(0, local(1)), seat(1, ai()), seat(2), seat(3, remote(2))}), 3);
    // 300 seats do not fit the eight-bit count; plain narrowing would give 44.
    std::vector<Seat> many(300, seat(0, ai()));
    EXPECT_EQ(occupied_seat_count(many), 255);
}

// The result lists indices into players, not places: places {2, none, 0} give {2, 0, 1}. A missing
// place ranks behind even 255, so it cannot be stood in for by that value.
TEST(CouchOrder, ByPlaceWithTiesInListOrder) {
    struct Case {
        std::vector<std::optional<std::uint8_t>> places;
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        {{2, std::nullopt, 0}, {2, 0, 1}},
        {{1, 1}, {0, 1}},
        {{255, std::nullopt, 254}, {2, 0, 1}},
        {{std::nullopt, 255}, {0, 1}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Player> players;
        for (std::size_t i = 0; i < c.places.size(); ++i) {
            players.push_back(player(static_cast<std::uint8_t>(i), "P"));
            players.back().couch = c.places[i];
        }
        EXPECT_EQ(couch_order(players), c.order);
    }
}

// Extracting, downloading and verifying form one group, and the sort is stable within each group,
// so "x" stays ahead of "d" as listed.
TEST(InstallOrder, RunningThenQueuedThenInstalledThenFailed) {
    auto status = [](std::string game, InstallState state) {
        InstallStatus s;
        s.game = std::move(game);
        s.title = s.game;
        s.state = state;
        return s;
    };
    std::vector<InstallStatus> installs = {status("f", InstallState::failed), status("q1", InstallState::queued),
                                           status("i", InstallState::installed), status("q2", InstallState::queued),
                                           status("x", InstallState::extracting),
                                           status("d", InstallState::downloading)};
    sort_installs(installs);
    std::vector<std::string> order;
    for (const auto& s : installs) order.push_back(s.game);
    EXPECT_EQ(order, (std::vector<std::string>{"x", "d", "q1", "q2", "i", "f"}));

    // After the first sort index 2 holds "q1" and index 3 "q2". Starting in queue order moves them
    // into the running group behind "x" and "d", so no line jumps.
    installs[2].state = InstallState::verifying;  // q1 starts
    installs[3].state = InstallState::downloading;  // then q2
    sort_installs(installs);
    order.clear();
    for (const auto& s : installs) order.push_back(s.game);
    EXPECT_EQ(order, (std::vector<std::string>{"x", "d", "q1", "q2", "i", "f"}));
}

TEST(PhoneList, SortedById_EachOnce) {
    EXPECT_EQ(normalized_phone_list({id(3), id(1), id(3), id(2)}), (std::vector<PlayerId>{id(1), id(2), id(3)}));
    EXPECT_TRUE(normalized_phone_list({}).empty());
    // Ids order as their bytes, the first byte weighing most.
    Uuid high = id(0), low = id(0);
    // Bytes must compare as unsigned. Read as signed, 0x80 would be negative and put this id
    // first.
    high.bytes[0] = 0x80;
    low.bytes[15] = 0xFF;
    EXPECT_EQ(normalized_phone_list({high, low}), (std::vector<PlayerId>{low, high}));
}

}  // namespace
}  // namespace velvary::core
