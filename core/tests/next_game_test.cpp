/*
 * Runs the choice of the next game through a table of small playlists. Each row builds a fresh
 * party with one seated player and the same library, so only the playlist, current position, queue
 * count and pin decide the outcome.
 */
#include "support.hpp"

#include "velvary/core/playlist_plan.hpp"

#include <gtest/gtest.h>

namespace velvary::core {
namespace {

using namespace test;

GameMeta launchable(std::string id, std::string title) {
    GameMeta meta = game(std::move(id), std::move(title));
    meta.launch = protocol::LaunchSpec{"/bin/true", {}, std::nullopt, {}};
    return meta;
}

TEST(NextGameIndex, Table) {
    struct Case {
        const char* name;
        std::vector<const char*> games;  // "bare" games have no launch spec and are not connected
        std::optional<std::size_t> current;
        std::uint64_t queued;
        std::optional<std::size_t> pinned;
        std::optional<std::size_t> expected;
    };
    // A queue of 1 after current 0 covers position 1, so the bare game there is taken; with a
    // queue of 0 it is passed over for position 2. The search wraps and may come back to the
    // current entry, as with "a" followed by the lobby.
    const Case cases[] = {
        {"empty", {}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"first entry", {"a", "b"}, std::nullopt, 0, std::nullopt, 0},
        {"after current", {"a", "b"}, 0, 0, std::nullopt, 1},
        {"pinned first", {"a", "b", "c"}, 0, 0, 2, 2},
        {"pinned out of range", {"a", "b"}, 0, 0, 7, 1},
        {"pinned lobby is passed over", {"a", "lobby", "c"}, 0, 0, 1, 2},
        {"lobby never next", {"a", "lobby"}, 0, 0, std::nullopt, 0},
        {"bare game after the queue is passed over", {"a", "bare", "c"}, 0, 0, std::nullopt, 2},
        {"bare game in the queue is taken", {"a", "bare", "c"}, 0, 1, std::nullopt, 1},
        {"wrapping reaches a bare entry before current", {"bare", "bare2", "c"}, 2, 0, std::nullopt, 0},
        {"only bare games: second pass", {"big", "bare"}, std::nullopt, 0, std::nullopt, 1},
        {"unfit games are never next", {"big", "a"}, 1, 0, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        PartyModel model = party();
        model.lobby_game = "lobby";
        model.players = {player(1, "Ann")};
        model.seats[0].occupant = local(1);
        GameMeta big = launchable("big", "Big");
        // One seated player against a minimum of four makes this game unfit even though it can be
        // launched, so even the second pass skips it.
        big.min_players = 4;
        model.library = {launchable("a", "A"), launchable("c", "C"), game("bare"), game("bare2"), big,
                         launchable("lobby", "Lobby")};
        for (const char* g : c.games) model.playlist.push_back({g, g});
        model.current = c.current;
        model.queued = c.queued;
        model.pinned_next = c.pinned;
        EXPECT_EQ(next_game_index(model), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velvary::core
