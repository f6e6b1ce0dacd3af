// The room controls' confirmation paths against a scripted daemon: what a
// running game would make the daemon answer (accepted settings, logged
// presses, shown per-player values), and the links that break on the way.

#include "room_script_daemon.hpp"
#include "run_now.hpp"

#include "velvary/local_web/server/player_exchanges.hpp"
#include "velvary/local_web/server/playlist.hpp"
#include "velvary/local_web/server/room_controls.hpp"
#include "velvary/local_web/server/settings_relay.hpp"
#include "velvary/local_web/web_messages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

namespace velvary::local_web {
namespace {

using testing::ScriptConnection;
using testing::ScriptDaemon;

// Sends requests through the room routes, and settings changes straight through
// relay_settings_change, to a ScriptDaemon whose callback plays the host. The callback waits for
// the message under test, then follows the test's mode: it confirms, sends near misses, answers
// with an Error or closes the link. It holds mode by reference, so a test sets mode before the
// request it is meant for. An Error sent after near misses proves they were not taken as
// confirmation, because its text is what comes back.
const protocol::PlayerId ann = json::Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
// Two sessions with different ids, so a confirmation that carries the wrong session can be told
// from the right one.
const json::Uuid active_id = json::Uuid::parse("00000000-0000-4000-8000-0000000000a1").value();
const json::Uuid warm_id = json::Uuid::parse("00000000-0000-4000-8000-0000000000b2").value();

// Ann on seat 1; "tanks" being played with one action, "quiz" warm.
protocol::PartySnapshot scripted_party() {
    protocol::PartySnapshot party;
    protocol::Player player;
    player.id = ann;
    player.name = "Ann";
    party.players = {player};
    // Seat 0 is empty on purpose: a change sent for Ann from there has to be refused.
    party.seats = {protocol::Seat{0, protocol::SeatOccupant{protocol::SeatEmpty{}}},
                   protocol::Seat{1, protocol::SeatOccupant{protocol::SeatLocal{ann}}}};
    protocol::SessionInfo active;
    active.id = active_id;
    active.game = "tanks";
    active.phase = protocol::SessionPhase::running;
    party.active_session = active;
    protocol::SessionInfo warm;
    warm.id = warm_id;
    warm.game = "quiz";
    party.warm_session = warm;
    // The actions view depends on this entry; the first test clears it and gets no view.
    party.connected_games = {"tanks"};
    party.library = {protocol::GameMeta{}};
    party.library[0].id = "tanks";
    party.library[0].title = "Tanks";
    // Two entries name the same game. The expected view shows Restart alone, so the first entry is
    // the one used. The last field of an action comes out as confirm.
    party.actions = {protocol::GameActions{"tanks", {protocol::GameAction{"restart", "Restart", std::nullopt, true}}},
                     protocol::GameActions{"tanks", {protocol::GameAction{"later", "Later", std::nullopt, false}}}};
    // The log ends at entry 7. A press is confirmed by a further entry, numbered 8 below.
    party.activity = {protocol::ActivityEntry{7, 100, protocol::ActivityKind::joined, "Ann joined", std::nullopt}};
    return party;
}

// The type of one received text ("" when it is not an object with a type).
std::string type_of(const std::string& text) {
    // Text that does not parse, a value that is no object, and a type that is missing or not a
    // string all give "", which matches none of the types awaited here.
    auto value = json::parse(text);
    if (!value || !value->is_object()) return {};
    const json::Value* type = value->find("type");
    return type && type->is_string() ? type->as_string() : std::string{};
}

// Reads until a text of that type arrives; none when the link ended first.
std::optional<std::string> await_type(ScriptConnection& link, std::string_view type) {
    // Messages of other types are read and dropped, so a script need not deal with what comes
    // before the one it waits for.
    while (auto text = link.read()) {
        if (type_of(*text) == type) return text;
    }
    return std::nullopt;
}

// The routes over a fresh app state that points at the scripted daemon. Requests go to the router
// through handle_now, and a test passes in routes to replace the views it wants to watch.
struct Room {
    AppStateHandle state;
    Router router;
    explicit Room(std::string addr, RoomRoutes routes = {}) {
        state = std::make_shared<SharedAppState>(app_state_new(std::move(addr), "http://192.168.1.20:7913"));
        // Binds the profile p-ann to Ann, which is how the request bodies below act for her.
        state->with([](AppState& s) { s.bindings["p-ann"] = ann; });
        add_room_routes(router, state, std::move(routes));
    }
    WebResponse get(std::string target) const {
        WebRequest request;
        request.method = "GET";
        request.target = std::move(target);
        return handle_now(router, request);
    }
    WebResponse post(std::string target, std::string body) const {
        WebRequest request;
        request.method = "POST";
        request.target = std::move(target);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        return handle_now(router, request);
    }
};

TEST(RoomConfirmations, ActionViewAndPresses) {
    auto party = scripted_party();
    EXPECT_EQ(json::to_string(*actions_view(party).value()),
              R"({"actions":[{"confirm":true,"key":"restart","label":"Restart"}],"game":"tanks","title":"Tanks"})");
    auto unconnected = party;
    unconnected.connected_games.clear();
    // The outer result succeeds and holds an empty optional: a game that is not connected has no
    // actions, which is not an error.
    EXPECT_EQ(actions_view(unconnected).value(), std::nullopt);
    auto off_shelf = party;
    off_shelf.library.clear();
    // Without a library entry the game's id takes the place of its title, hence the lower-case
    // tanks.
    EXPECT_NE(json::to_string(*actions_view(off_shelf).value()).find(R"("title":"tanks")"), std::string::npos);
    // A label that is not UTF-8 cannot be shown: the view fails instead of the server.
    auto unreadable = party;
    // The byte 0xff occurs nowhere in valid UTF-8. The escape ends before the s, which is not a
    // hex digit.
    unreadable.actions[0].actions[0].label = "Re\xffstart";
    EXPECT_FALSE(actions_view(unreadable).has_value());

    enum class Mode { logged, unchanged, refused, closed } mode = Mode::logged;
    ScriptDaemon daemon(party, [&](ScriptConnection& link) {
        if (!await_type(link, "trigger_action")) return;
        if (mode == Mode::refused) return link.send(protocol::server::Error{"that game has no such action"});
        if (mode == Mode::closed) return link.close();
        // An unchanged log does not confirm; a new last line does.
        link.send(protocol::server::PartyState{party});
        // The error follows a party state with the same log. If that state had confirmed the
        // press, the answer would be ok and not this text.
        if (mode == Mode::unchanged) return link.send(protocol::server::Error{"nothing logged"});
        auto logged = party;
        logged.activity.push_back(protocol::ActivityEntry{8, 101, protocol::ActivityKind::action, "Restart", "tanks"});
        link.send(protocol::server::PartyState{logged});
        // Holds the script here, with the link open, until the other end sends something or
        // leaves.
        link.read();
    });
    Room r(daemon.addr());
    EXPECT_EQ(r.get("/api/actions?profile=p-ann").body, json::to_string(*actions_view(party).value()));
    const std::string press = R"({"profile":"p-ann","game":"tanks","key":"restart"})";
    auto pressed = r.post("/api/actions", press);
    EXPECT_EQ(pressed.status, 200u);
    EXPECT_EQ(pressed.body, R"({"ok":true})");
    bool sent = false;
    // Looks through all texts received so far for a hello with the overlay role.
    for (const auto& text : daemon.texts()) sent = sent || text.find(R"("type":"hello","role":"overlay")") != std::string::npos;
    EXPECT_TRUE(sent);
    mode = Mode::unchanged;
    // The daemon's own error text is passed on as the answer's error.
    EXPECT_EQ(r.post("/api/actions", press).body, R"({"error":"nothing logged"})");
    mode = Mode::refused;
    auto refused = r.post("/api/actions", press);
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(refused.body, R"({"error":"that game has no such action"})");
    mode = Mode::closed;
    auto closed = r.post("/api/actions", press);
    EXPECT_EQ(closed.status, 409u);
    // A link that ends without any answer gets a message of its own, with the same status 409 as a
    // refusal.
    EXPECT_EQ(closed.body, R"({"error":"Host disconnected"})");
}

TEST(RoomConfirmations, SettingsRelayWaitsForItsOwnConfirmation) {
    // The others_only mode sends confirmations that each miss in one point, then an error.
    enum class Mode { accepted, others_only, refused, closed } mode = Mode::accepted;
    std::vector<std::string> changes;
    std::mutex seen;
    ScriptDaemon daemon(scripted_party(), [&](ScriptConnection& link) {
        auto change = await_type(link, "control_settings");
        if (!change) return;
        {
            // The script writes this list while the test body reads it, so both sides take the
            // lock.
            std::lock_guard guard(seen);
            changes.push_back(*change);
        }
        if (mode == Mode::refused) return link.send(protocol::server::Error{"Those settings are locked"});
        if (mode == Mode::closed) return link.close();
        auto value = json::parse(*change);
        // Game, session and revision are taken from the message itself, so the replies below fit
        // whatever change was sent.
        const std::string game = value->find("game")->as_string();
        const std::uint64_t expected = value->find("expected_revision")->as_u64();
        const auto session = json::Uuid::parse(value->find("session")->as_string()).value();
        // Another revision and another game first: neither is this change's.
        link.send(protocol::server::SettingsAccepted{game, session, expected + 2});
        link.send(protocol::server::SettingsAccepted{"other", session, expected + 1});
        // The third near miss: game and revision are right but the session is the active one. With
        // 4 expected, the change's own confirmation is the one with quiz, the warm session and
        // revision 5.
        link.send(protocol::server::SettingsAccepted{game, active_id, expected + 1});
        if (mode == Mode::others_only) return link.send(protocol::server::Error{"not yours"});
        link.send(protocol::server::SettingsAccepted{game, session, expected + 1});
        link.read();
    });
    Command command;
    // The command names a session and no game; the relay has to find quiz through the party's warm
    // session.
    command.instance = warm_id;
    command.expected_revision = 4;
    command.values["rounds"] = std::int64_t{5};
    // Turns each outcome into one string. The limit of six seconds makes a relay that hangs show
    // up as "timed out" instead of blocking the test.
    auto relay = [&](std::uint8_t seat) {
        auto done = run_within(relay_settings_change(DaemonTarget{daemon.addr(), ""}, CloudSeat{seat, ann.to_string(), 0},
                                                     ann, std::nullopt, command),
                               std::chrono::seconds(6));
        if (!done) return std::string("timed out");
        return done->has_value() ? std::string("ok") : done->error();
    };
    // Refused by the seat check, as seat 0 is empty. The size check further down proves that no
    // message went out for it.
    EXPECT_EQ(relay(0), "Player left or changed seat");
    EXPECT_EQ(relay(1), "ok");
    {
        std::lock_guard guard(seen);
        // The seat check sent nothing.
        ASSERT_EQ(changes.size(), 1u);
        // The warm session's game, fields in the message's order.
        EXPECT_EQ(changes[0], fmt::format(R"({{"type":"control_settings","game":"quiz","session":"{}","expected_revision":4,)"
                                          R"("player_id":"{}","action":"set","values":{{"rounds":5}}}})",
                                          warm_id.to_string(), ann.to_string()));
    }
    mode = Mode::others_only;
    // The relay passed over all three near misses and ended on the error.
    EXPECT_EQ(relay(1), "not yours");
    mode = Mode::refused;
    EXPECT_EQ(relay(1), "Those settings are locked");
    mode = Mode::closed;
    EXPECT_EQ(relay(1), "Host disconnected before confirming settings");

    // Through the route: the answer is the view after the change.
    RoomRoutes routes;
    // Stands in for the real view and answers with a game's name, falling back to the active game
    // when none is given.
    routes.game_settings = [](const protocol::PartySnapshot& party, const std::optional<std::string>& game) {
        return std::optional<json::Value>(json::Value(game.value_or(party.active_session->game)));
    };
    Room r(daemon.addr(), routes);
    // The command is for the warm session but the body names no game.
    const std::string body = fmt::format(
        R"({{"profile":"p-ann","command":{{"action":"set","instance":"{}","expected_revision":4,"values":{{}}}}}})",
        warm_id.to_string());
    mode = Mode::accepted;
    auto applied = r.post("/api/settings", body);
    EXPECT_EQ(applied.status, 200u);
    // The answer is for tanks, the active game, although the command changed quiz.
    EXPECT_EQ(applied.body, R"("tanks")");
    mode = Mode::refused;
    EXPECT_EQ(r.post("/api/settings", body).body, R"({"error":"Those settings are locked"})");
}

TEST(RoomConfirmations, PlayerSettingNeedsTheSameKindOfValue) {
    enum class Mode { shown, closed } mode = Mode::shown;
    auto base = scripted_party();
    ScriptDaemon daemon(base, [&](ScriptConnection& link) {
        if (!await_type(link, "set_player_setting")) return;
        if (mode == Mode::closed) return link.close();
        auto shown = base;
        protocol::GameSettings settings;
        settings.game = "tanks";
        // The text "5" is not the integer 5.
        settings.players[ann]["speed"] = std::string("5");
        shown.settings = {settings};
        link.send(protocol::server::PartyState{shown});
        shown.settings[0].players[ann]["speed"] = std::int64_t{5};
        link.send(protocol::server::PartyState{shown});
        link.read();
    });
    RoomRoutes routes;
    routes.player_settings = [](const protocol::PartySnapshot& party, const std::optional<std::string>& game,
                                const protocol::PlayerId& player) -> std::optional<json::Value> {
        // The base party carries no settings, so the view is empty until the script has shown
        // some. Both shown states hold Ann's speed, which the at() calls below rely on.
        if (party.settings.empty()) return std::nullopt;
        const auto& value = party.settings[0].players.at(player).at("speed");
        return json::Value(fmt::format("{} {} {}", game.value_or("-"), player.to_string(),
                                       std::holds_alternative<std::int64_t>(value) ? "integer" : "text"));
    };
    Room r(daemon.addr(), routes);
    const std::string body = R"({"profile":"p-ann","game":"tanks","key":"speed","value":5})";
    auto changed = r.post("/api/player-settings", body);
    EXPECT_EQ(changed.status, 200u);
    // The word integer proves that the view was built from the second state. Had the text "5" been
    // taken as confirmation, it would say text.
    EXPECT_EQ(changed.body, fmt::format(R"("tanks {} integer")", ann.to_string()));
    mode = Mode::closed;
    auto closed = r.post("/api/player-settings", body);
    EXPECT_EQ(closed.status, 409u);
    EXPECT_EQ(closed.body, R"({"error":"Host disconnected"})");
}

TEST(RoomConfirmations, QueueIsConfirmedOnlyInsideThePlayersPicks) {
    enum class Mode { outside, refused } mode = Mode::outside;
    auto party = scripted_party();
    // Two entries with tanks, at index 0, being played; the player has picked neither.
    party.playlist.entries = {{"tanks", "Tanks"}, {"quiz", "Quiz"}};
    party.playlist.current = 0;
    ScriptDaemon daemon(party, [&](ScriptConnection& link) {
        if (!await_type(link, "queue_game")) return;
        if (mode == Mode::refused) return link.send(protocol::server::Error{"no"});
        // "tanks" is the current entry and "quiz" an autoplay one: neither is among the picks.
        auto shown = party;
        // Index 0 is the very game that was asked for, and still it must not confirm the request.
        shown.playlist.queued = 0;
        link.send(protocol::server::PartyState{shown});
        // Keeps the link open, so the wait ends by its deadline and not by a disconnect.
        link.read();
    });
    RoomRoutes routes;
    // Lets any game through, so the request gets as far as the daemon.
    routes.playlist.selectable = [](const protocol::PartySnapshot&, std::string_view) { return true; };
    Room r(daemon.addr(), routes);
    // Taken before the request, so the time measured covers the whole wait; an answer before the
    // deadline would fail the check below.
    const auto start = std::chrono::steady_clock::now();
    auto late = r.post("/api/playlist/queue", R"({"profile":"p-ann","game":"tanks"})");
    EXPECT_EQ(late.status, 504u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, queue_confirmation_deadline);
    mode = Mode::refused;
    // An error from the daemon ends the wait with 409, in contrast to the 504 for a confirmation
    // that did not come.
    EXPECT_EQ(r.post("/api/playlist/queue", R"({"profile":"p-ann","game":"quiz"})").status, 409u);
}

}  // namespace
}  // namespace velvary::local_web
