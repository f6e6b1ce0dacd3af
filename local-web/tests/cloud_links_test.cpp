// The cloud link bookkeeping on a web state made up for each case.

#include "velvary/local_web/server/cloud_links.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

using protocol::PlayerId;

// Fills the bindings, link revisions and phone players of an AppState by hand and checks what the
// link functions make of them, with no daemon or cloud running. The functions meet in that state:
// retiring a binding removes its key and can raise the player's revision, and cloud_seats reports
// that revision with the seat. The ids differ in their last two digits, which one table below uses
// as short names.
const PlayerId ann = *json::Uuid::parse("00000000-0000-0000-0000-0000000000a1");
const PlayerId bob = *json::Uuid::parse("00000000-0000-0000-0000-0000000000b2");
const PlayerId cyd = *json::Uuid::parse("00000000-0000-0000-0000-0000000000c3");

// Seat index 0 and the default profile are the same in each update, so the cases differ by
// account, player and revision.
Update update(std::string account, const PlayerId& player, std::uint64_t revision) {
    Update u;
    u.account = std::move(account);
    u.seat = CloudSeat{0, player.to_string(), revision};
    return u;
}

TEST(CloudLinks, SeatsOfPeopleWithTheirRevisions) {
    AppState state;
    // Ann has no entry and is then reported at revision 0.
    state.link_revisions[bob] = 4;
    std::vector<protocol::Seat> seats(4);
    seats[0].index = 0;
    seats[0].occupant = protocol::SeatAi{};
    seats[1].index = 1;
    seats[1].occupant = protocol::SeatLocal{ann};
    seats[2].index = 2;
    seats[2].occupant = protocol::SeatEmpty{};
    // Index 5 at position 3 shows that the reported number is the seat's own index, not its place
    // in the list.
    seats[3].index = 5;
    seats[3].occupant = protocol::SeatRemote{bob};
    EXPECT_EQ(cloud_seats(seats, state),
              (std::vector<CloudSeat>{{1, ann.to_string(), 0}, {5, bob.to_string(), 4}}));
    EXPECT_TRUE(cloud_seats(std::span(seats).first(1), state).empty());
}

TEST(CloudLinks, RetiringStaleLinks) {
    struct Case {
        std::string_view what;
        std::vector<Update> updates;
        std::vector<std::string> left;
        std::map<std::string, std::uint64_t> revisions;  // by player text
        std::size_t retired;
    };
    // Binding keys are "cloud_" plus the account, so "cloud" without the underscore is left alone.
    // In the third case account "ann" is reported but the bare "cloud_" is not, so one binding
    // goes; Ann is seated at revision 1 while the state holds 2, so it becomes 3. Seated at 2, as
    // in the second case, she stays at 2.
    const Case cases[] = {
        // Ann loses two bindings, so her revision rises twice.
        {"no updates retire every cloud binding", {}, {"cloud", "local_ann"}, {{"a1", 4}, {"b2", 1}}, 3},
        {"reported accounts stay; seated at the same revision keeps it",
         {update("ann", ann, 2), update("bob", bob, 0), update("x", ann, 2)},
         {"cloud", "cloud_ann", "cloud_bob", "local_ann"},
         {{"a1", 2}, {"b2", 0}},
         1},
        {"seated at another revision raises it",
         {update("ann", ann, 1), update("bob", bob, 0), update("x", ann, 1)},
         {"cloud", "cloud_ann", "cloud_bob", "local_ann"},
         {{"a1", 3}, {"b2", 0}},
         1},
        {"an empty account keeps the bare prefix",
         {update("", cyd, 0), update("ann", ann, 0), update("bob", bob, 0)},
         {"cloud", "cloud_", "cloud_ann", "cloud_bob", "local_ann"},
         {{"a1", 2}, {"b2", 0}},
         0},
    };
    for (const auto& c : cases) {
        AppState state;
        state.bindings = {{"cloud_ann", ann}, {"cloud_", ann}, {"cloud_bob", bob},
                          {"cloud", cyd},     {"local_ann", ann}};
        state.link_revisions[ann] = 2;
        auto retired = retire_stale_cloud_links(state, c.updates);
        EXPECT_EQ(retired.size(), c.retired) << c.what;
        std::vector<std::string> left;
        for (const auto& [key, player] : state.bindings) left.push_back(key);
        // Sorted so that the comparison doesn't rest on the order in which the container yields
        // its keys.
        std::ranges::sort(left);
        EXPECT_EQ(left, c.left) << c.what;
        for (const auto& [suffix, revision] : c.revisions) {
            const PlayerId id = *json::Uuid::parse("00000000-0000-0000-0000-0000000000" + suffix);
            auto at = state.link_revisions.find(id);
            // No entry counts as 0, which covers a player whose revision was not raised.
            EXPECT_EQ(at == state.link_revisions.end() ? 0 : at->second, revision) << c.what << " " << suffix;
        }
    }
}

TEST(CloudLinks, RetiredIdsComeOncePerBinding) {
    AppState state;
    state.bindings = {{"cloud_a", ann}, {"cloud_b", ann}};
    auto retired = retire_stale_cloud_links(state, {});
    EXPECT_EQ(retired, (std::vector<PlayerId>{ann, ann}));
    // Two retired bindings raise the revision twice.
    EXPECT_EQ(state.link_revisions[ann], 2u);
}

TEST(CloudLinks, OrphanedPlayers) {
    AppState state;
    state.bindings = {{"local_bob", bob}};
    state.phone_players[cyd] = true;
    const PlayerId dan = *json::Uuid::parse("00000000-0000-0000-0000-0000000000d4");
    const PlayerId eve = *json::Uuid::parse("00000000-0000-0000-0000-0000000000e5");
    const std::vector<PlayerId> party{ann, bob, cyd, eve};
    // Bob drops out for his binding, Cyd as a phone player and Dan because he is not in the party.
    // Ann and Eve remain, once each although passed twice, and not in the order passed.
    EXPECT_EQ(orphaned_cloud_players({eve, bob, ann, cyd, dan, ann, eve}, state, party), (std::vector<PlayerId>{ann, eve}));
    EXPECT_TRUE(orphaned_cloud_players({}, state, party).empty());
}

TEST(CloudLinks, WebSocketAddress) {
    EXPECT_EQ(websocket_url("https://cloud.velvary.example", "/v1/ws"), "wss://cloud.velvary.example/v1/ws");
    EXPECT_EQ(websocket_url("http://127.0.0.1:9", "/v1/ws"), "ws://127.0.0.1:9/v1/ws");
    // A scheme that isn't exactly lower-case http or https is kept as written, and the path is
    // still appended.
    EXPECT_EQ(websocket_url("ftp://x", "/p"), "ftp://x/p");
    EXPECT_EQ(websocket_url("HTTPS://x", "/p"), "HTTPS://x/p");
}

}  // namespace
}  // namespace velvary::local_web
