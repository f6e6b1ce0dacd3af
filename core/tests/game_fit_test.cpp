/*
 * Checks whether a game suits the people seated and whether it lies in the queued window of a
 * playlist. game_fits_party gets the game's limits, the seats and the phone owners directly, while
 * library_game_fits collects them from a PartyModel. Phone owners who have left are filtered out
 * on the way, so a stale id cannot satisfy a phone minimum.
 */
#include "support.hpp"

#include "velvary/core/game_fit.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;
using protocol::PlayWith;

// A seated person counts when they can play the game's way. For a controller game that means a
// controller bound to the seat, or no phone; for a phone game, a phone; controller_and_phone wants
// both and controller_or_phone takes everybody seated. The count is then held against min and max.
// In the row "controller and phone needs both" only player 1 has both, so one is counted and a
// minimum of 2 fails.
TEST(GameFit, Table) {
    struct Case {
        const char* name;
        PlayWith play_with;
        // An unset max is no limit, but an unset or zero min still asks for one counted player.
        // min_phones is a separate condition: four bound controllers and one phone fail a minimum
        // of 2 phones.
        std::optional<std::uint8_t> min, max, min_phones;
        std::vector<Seat> seats;
        // Phones belong to players and controllers to seats, so these are player ids, while a
        // controller is given in the seat itself.
        std::vector<PlayerId> phones;
        bool fits;
    };
    const std::optional<std::uint8_t> none;
    // With no person seated the limits are not applied, so a minimum of 5 passes on an empty
    // table. An AI in a seat is not a person in this sense.
    const Case cases[] = {
        {"nobody seated", PlayWith::controller, 5, none, 3, {}, {}, true},
        {"only ai and empty", PlayWith::phone, 2, none, 1, {seat(0, ai()), seat(1)}, {}, true},
        {"min 0 is 1, one player", PlayWith::controller, 0, none, none, {seat(0, local(1))}, {}, true},
        {"min 0 is 1, nobody counted", PlayWith::phone, 0, none, none, {seat(0, local(1))}, {}, false},
        {"no min needs one counted", PlayWith::phone, none, none, none, {seat(0, local(1))}, {}, false},
        {"max 0", PlayWith::controller, none, 0, none, {seat(0, local(1))}, {}, false},
        {"too many", PlayWith::controller, none, 1, none, {seat(0, local(1)), seat(1, remote(2))}, {}, false},
        {"controller game, phones without controllers", PlayWith::controller, 2, none, none,
         {seat(0, local(1)), seat(1, local(2))}, {id(1), id(2)}, false},
        {"controller game, one controller bound", PlayWith::controller, 2, none, none,
         {seat(0, local(1), "ordinal:0"), seat(1, local(2))}, {id(1), id(2)}, false},
        {"controller game, both bound", PlayWith::controller, 2, none, none,
         {seat(0, local(1), "ordinal:0"), seat(1, local(2), "ordinal:1")}, {id(1), id(2)}, true},
        {"no phone counts without a controller", PlayWith::controller, 2, none, none,
         {seat(0, local(1)), seat(1, local(2))}, {}, true},
        {"phone game, one phone of three", PlayWith::phone, 2, none, none,
         {seat(0, local(1)), seat(1, local(2)), seat(2, local(3))}, {id(2)}, false},
        {"phone game, two phones", PlayWith::phone, 2, none, none,
         {seat(0, local(1)), seat(1, local(2)), seat(2, local(3))}, {id(2), id(3)}, true},
        {"controller and phone needs both", PlayWith::controller_and_phone, 2, none, none,
         {seat(0, local(1), "ordinal:0"), seat(1, local(2)), seat(2, local(3), "ordinal:1")}, {id(1), id(2)},
         false},
        {"controller and phone, two with both", PlayWith::controller_and_phone, 2, none, none,
         {seat(0, local(1), "ordinal:0"), seat(1, local(2), "ordinal:2")}, {id(1), id(2)}, true},
        {"either counts all, min phones still applies", PlayWith::controller_or_phone, 3, none, 2,
         {seat(0, local(1)), seat(1, local(2)), seat(2, local(3))}, {id(1)}, false},
        {"either with two phones", PlayWith::controller_or_phone, 3, none, 2,
         {seat(0, local(1)), seat(1, local(2)), seat(2, local(3))}, {id(1), id(3)}, true},
        {"min phones 2, four controllers one phone", PlayWith::controller, 2, 4, 2,
         {seat(0, local(1), "a"), seat(1, local(2), "b"), seat(2, local(3), "c"), seat(3, local(4), "d")},
         {id(1)}, false},
        {"same player on two seats counts twice", PlayWith::controller, 2, none, none,
         {seat(0, local(1)), seat(1, local(1))}, {}, true},
        {"same player twice against max 1", PlayWith::controller, none, 1, none,
         {seat(0, local(1)), seat(1, local(1))}, {}, false},
    };
    for (const Case& c : cases) {
        GameMeta meta = game("g");
        meta.play_with = c.play_with;
        meta.min_players = c.min;
        meta.max_players = c.max;
        meta.min_phones = c.min_phones;
        EXPECT_EQ(game_fits_party(meta, c.seats, c.phones), c.fits) << c.name;
    }
}

TEST(GameFit, CountersSaturate) {
    // 300 seated players: the counted number stops at 255 and still passes max 255.
    std::vector<Seat> seats;
    // Ids fit in a byte, so they repeat after 255, and a repeated player counts again for each
    // seat. A byte counter that wrapped would end at 300 - 256 = 44 and let the game pass the
    // maximum of 254 below.
    for (int i = 0; i < 300; ++i) seats.push_back(seat(0, local(static_cast<std::uint8_t>(i % 256))));
    GameMeta meta = game("g");
    meta.max_players = 255;
    EXPECT_TRUE(game_fits_party(meta, seats, {}));
    meta.max_players = 254;
    EXPECT_FALSE(game_fits_party(meta, seats, {}));
}

// The order of the phone list is kept and ids without a player are dropped: 1, 2, 3 becomes 1, 3.
// When nobody is left the result is empty.
TEST(GameFit, PhonePlayerIdsDropsPeopleWhoLeft) {
    const std::vector<Player> players = {player(1, "Ann"), player(3, "Cai")};
    EXPECT_EQ(phone_player_ids({id(1), id(2), id(3)}, players), (std::vector<PlayerId>{id(1), id(3)}));
    EXPECT_TRUE(phone_player_ids({id(2)}, players).empty());
}

TEST(GameFit, LibraryGameFits) {
    PartyModel model = party();
    model.players = {player(1, "Ann")};
    model.seats[0].occupant = local(1);
    model.phones = {id(1), id(2)};  // 2 left the party: no phone
    GameMeta phones = game("phones");
    phones.play_with = PlayWith::phone;
    // Two ids are stored but one belongs to a present player, so the count is 1 and this minimum
    // fails.
    phones.min_phones = 2;
    GameMeta pads = game("pads");
    model.library = {phones, pads};
    // A game off the shelf has no limits to hold against the party and counts as fitting, so
    // whether it is known has to be checked apart from this.
    EXPECT_TRUE(library_game_fits(model, "unknown"));
    EXPECT_FALSE(library_game_fits(model, "phones"));
    EXPECT_FALSE(library_game_fits(model, "pads"));  // Ann has a phone and no controller
    // Binding a controller to the seat is the one change between the refusal above and the
    // acceptance below.
    model.seats[0].controller = "ordinal:0";
    EXPECT_TRUE(library_game_fits(model, "pads"));
}

// The window is the queued entries right after current, or from position 0 when current is unset.
// Current 3 with queued 2 covers positions 4 and 5, so f at 5 is inside; current 2 covers 3 and 4,
// and f is outside.
TEST(WindowContains, Table) {
    auto entries = [](std::initializer_list<const char*> games) {
        std::vector<PlaylistEntry> list;
        for (const char* g : games) list.push_back(PlaylistEntry{g, g});
        return list;
    };
    struct Case {
        const char* name;
        std::vector<PlaylistEntry> entries;
        std::optional<std::uint64_t> current;
        std::uint64_t queued;
        const char* game;
        bool contains;
    };
    // A window longer than the list is cut at its end. The rows near the largest position cover
    // wrap-around: with current one below it, the window would start at the largest position, and
    // adding 2 would wrap to 1, yet "a" at position 0 must not be found.
    const Case cases[] = {
        {"queued 0", entries({"a", "b"}), 0, 0, "b", false},
        {"no current, first two", entries({"a", "b", "c"}), std::nullopt, 2, "b", true},
        {"no current, third is outside", entries({"a", "b", "c"}), std::nullopt, 2, "c", false},
        {"current is last", entries({"a", "b"}), 1, 3, "a", false},
        {"current itself is not in the window", entries({"a", "b"}), 0, 1, "a", false},
        {"queued beyond the end", entries({"a", "b", "c"}), 0, 9, "c", true},
        {"window in the middle", entries({"a", "b", "c", "d", "e", "f"}), 3, 2, "f", true},
        {"entry after the window", entries({"a", "b", "c", "d", "e", "f"}), 2, 2, "f", false},
        {"current past the end", entries({"a"}), std::numeric_limits<std::uint64_t>::max(), 1, "a", false},
        // The entry after the largest position would be 0 again: no window there.
        {"current the largest position", entries({"a", "b"}), std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max(), "a", false},
        {"current one below the largest", entries({"a", "b"}), std::numeric_limits<std::uint64_t>::max() - 1, 2, "a", false},
        {"byte-wise", entries({"a", "B"}), 0, 1, "b", false},
    };
    for (const Case& c : cases) {
        PlaylistSnapshot playlist{c.entries, c.current, c.queued};
        EXPECT_EQ(window_contains(playlist, c.game), c.contains) << c.name;
    }
}

}  // namespace
}  // namespace velvary::core
