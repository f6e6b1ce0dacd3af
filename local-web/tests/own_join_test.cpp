// A web join takes only the player its own join made: a player that another
// client (a couch pad) adds under the same name at the same moment is never
// bound, renamed or given the profile's owner key.

#include "scripted_daemon.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/own_join.hpp"
#include "velvary/local_web/server/phone_seat.hpp"
#include "velvary/local_web/server/seat_claim.hpp"

#include <gtest/gtest.h>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
using testing::ScriptedDaemon;
using Socket = ScriptedDaemon::Socket;

// The number fills the last group, padded with zeros to 12 digits: 7 gives
// 00000000-0000-4000-8000-000000000007. The same number gives the same id, so tables, script and
// checks can all name a player by a plain int.
protocol::PlayerId id_of(int n) {
    return protocol::PlayerId::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value();
}

protocol::Player player(int n, std::string name, std::string avatar, std::optional<std::string> skin = std::nullopt) {
    protocol::Player p;
    p.id = id_of(n);
    p.name = std::move(name);
    p.avatar = std::move(avatar);
    p.skin_color = std::move(skin);
    return p;
}

protocol::PartySnapshot party_of(std::vector<protocol::Player> players) {
    protocol::PartySnapshot party;
    party.players = std::move(players);
    return party;
}

// Differs from the "fox" our joins ask for. With equal names, the avatar is what tells the couch's
// player from ours.
const std::string couch_face = R"({"face":1})";

// The rows expect a player whose id was not known before, whose name matches and whose avatar
// matches if one was asked for. Exactly one player may fit: with 7 (Ann, couch face) and 8 (Ann,
// fox), asking for Ann and fox gives 8, but if both wear fox the answer is empty.
TEST(OwnJoin, TheNewPlayerThatShowsWhatTheJoinAskedFor) {
    struct Case {
        const char* what;
        std::vector<protocol::Player> players;
        std::vector<int> known;
        // An unset avatar and an empty one ask for different things: unset compares the name
        // alone, while "" fits only a player whose avatar is empty.
        JoinAsked asked;
        // Empty both when nobody fits and when more than one player does.
        std::optional<int> found;
    };
    const Case cases[] = {
        {"only the couch's player so far", {player(7, "Ann", couch_face)}, {}, {"Ann", "fox"}, std::nullopt},
        {"the couch's and ours", {player(7, "Ann", couch_face), player(8, "Ann", "fox")}, {}, {"Ann", "fox"}, 8},
        {"ours was there before the join", {player(8, "Ann", "fox")}, {8}, {"Ann", "fox"}, std::nullopt},
        {"another name", {player(8, "Bob", "fox")}, {}, {"Ann", "fox"}, std::nullopt},
        {"an empty avatar is one too", {player(7, "Ann", couch_face), player(8, "Ann", "")}, {}, {"Ann", ""}, 8},
        {"two alike: which is ours is unknown", {player(7, "Ann", "fox"), player(8, "Ann", "fox")}, {}, {"Ann", "fox"},
         std::nullopt},
        {"no avatar asked: the name alone", {player(1, "Bob", couch_face), player(8, "Ann", couch_face)}, {1},
         {"Ann", std::nullopt}, 8},
    };
    for (const auto& c : cases) {
        std::vector<protocol::PlayerId> known;
        for (int n : c.known) known.push_back(id_of(n));
        const auto found = own_joined_player(party_of(c.players), known, c.asked);
        EXPECT_EQ(found, c.found ? std::optional(id_of(*c.found)) : std::nullopt) << c.what;
    }
}

// A daemon where a couch pad's player named Ann comes in just before ours:
// its party_state shows the couch's player first, then both.
ScriptedDaemon::Script couch_join_crosses_ours() {
    // The lambda captures nothing, because captures live in the closure and not in the coroutine
    // frame. What must last across the awaits is a local or a parameter.
    return [](ScriptedDaemon& d, Socket& ws) -> asio::awaitable<void> {
        // Takes the client's first message unread, so the loop below starts with what follows the
        // welcome.
        co_await d.read(ws);
        co_await d.send(ws, ScriptedDaemon::welcome());
        // Made before the awaits: g++ 12 destroys temporaries of an awaited expression twice.
        const auto couch = player(7, "Ann", couch_face, "#aaaaaa");
        // At this point the only Ann is player 7, so a join that settled for the first new player
        // of that name would take the wrong one.
        const protocol::ServerMessage couch_first = protocol::server::PartyState{party_of({couch})};
        const protocol::ServerMessage both = protocol::server::PartyState{party_of({couch, player(8, "Ann", "fox")})};
        const protocol::ServerMessage applied =
            protocol::server::PartyState{party_of({couch, player(8, "Ann", "fox", "#123456")})};
        const std::string ours = id_of(8).to_string();
        for (;;) {
            auto text = co_await d.read(ws);
            if (!text) co_return;
            // The match is on raw text, so it relies on JSON written without a space after the
            // colon. Both kinds of join get the same two states, which lets one script serve both
            // halves of the test.
            if (text->find(R"("type":"join_party")") != std::string::npos ||
                text->find(R"("type":"join_phone_player")") != std::string::npos) {
                co_await d.send(ws, couch_first);
                co_await d.send(ws, both);
            } else if (text->find(R"("type":"set_player_skin_color")") != std::string::npos &&
                       text->find(ours) != std::string::npos) {
                // Reached only if the colour message names player 8. A colour sent for player 7
                // gets no answer.
                co_await d.send(ws, applied);
            }
        }
    };
}

TEST(OwnJoin, ACouchPlayerOfTheSameNameIsNeverTaken) {
    {
        SCOPED_TRACE("a profile's join");
        ScriptedDaemon daemon(couch_join_crosses_ours());
        AppState initial = app_state_new(daemon.addr, "http://192.168.1.20:7913");
        // The avatar and colour are the ones the script shows for player 8: "fox" once joined,
        // "#123456" once the colour is applied.
        initial.profiles["p-ann"] = Profile{"p-ann", "Ann", "#123456", std::nullopt, "fox"};
        auto state = std::make_shared<SharedAppState>(std::move(initial));
        auto result = run_now(daemon_client_with_timeout(state, SeatClaim{"p-ann", 0, std::nullopt, std::nullopt}, {}));
        // Must stop the test on failure, since the next line dereferences the answer.
        ASSERT_TRUE(result.claimed()) << result.status;
        EXPECT_EQ(result.answer->find("player_id")->as_string(), id_of(8).to_string());
        EXPECT_EQ(state->with([](AppState& s) { return s.bindings.at("p-ann"); }), id_of(8));
        // Looks through everything the daemon received, so a message of any type that mentions
        // player 7 fails the test.
        for (const auto& text : daemon.received()) {
            EXPECT_EQ(text.find(id_of(7).to_string()), std::string::npos) << "sent about the couch's player: " << text;
        }
    }
    {
        SCOPED_TRACE("a phone's join");
        ScriptedDaemon daemon(couch_join_crosses_ours());
        auto state = std::make_shared<SharedAppState>(app_state_new(daemon.addr, "http://192.168.1.20:7913"));
        auto created = run_now(create_phone_player(state, *json::parse(R"({"display_name":"Ann","avatar":"fox"})")));
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(*created, id_of(8));
    }
}

}  // namespace
}  // namespace velvary::local_web
