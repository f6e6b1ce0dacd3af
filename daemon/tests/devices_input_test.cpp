// The lobby's controller input, the launcher watch and rumble on a real
// daemon state with a clock of the test's own.

#include <gtest/gtest.h>

#include <csignal>

#include <boost/asio/io_context.hpp>

#include "support/test_support.hpp"
#include "velvary/core/events.hpp"
#include "velvary/daemon/shell/controller_input.hpp"
#include "velvary/daemon/devices/host_devices.hpp"
#include "velvary/daemon/devices/rumble_queue.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/shell/launcher_watch.hpp"

namespace velvary::daemon {
namespace {

using namespace std::chrono_literals;
using platform::bit_a;
using platform::bit_back;
using platform::bit_start;
using platform::EncodedPad;

constexpr std::uint32_t bit_b = platform::button_bit(platform::PadButton::b);
constexpr std::uint32_t bit_x = platform::button_bit(platform::PadButton::x);
constexpr std::uint32_t bit_shoulder = platform::button_bit(platform::PadButton::left_shoulder);

// Drives the input mapper against a real DaemonState, without threads or devices. The io member
// comes before state because members are built in declaration order and state takes its executor.
// Work given to that executor runs only when a test runs io itself.
struct Evening {
    boost::asio::io_context io;
    Clock::time_point now = Clock::now();
    DaemonState state;
    LobbyInputMapper input;

    explicit Evening(Shelf shelf = {}) : state(std::move(shelf), "127.0.0.1:1", std::nullopt, io.get_executor()) {
        // The clock reads the field at each call, so a test moves time by adding to now. It holds
        // a pointer to this fixture, which therefore has to stay where it was built.
        state.now = [this] { return now; };
    }

    // One frame of pads given as (id, buttons).
    void frame(std::vector<std::pair<std::uint32_t, std::uint32_t>> pads) {
        std::vector<EncodedPad> f;
        // The axes stay at zero, so only buttons count as use in these frames. A pad left out of
        // the list is missing from the frame, which is not the same as a pad with no buttons down.
        for (auto [id, buttons] : pads) f.push_back(EncodedPad{platform::controller_token(id), {}, buttons});
        input.map_input_to_action(state, f);
    }
    // The released frame comes first so that the second one holds a fresh press, even if the same
    // button was down in the frame before.
    void press(std::uint32_t id, std::uint32_t buttons) {
        frame({{id, 0}});
        frame({{id, buttons}});
    }

    bool overlay_open() const { return state.party.overlay_open; }

    // "name@controller" for each seated player, in seat order.
    std::vector<std::string> seated() const {
        // Remote, AI and empty seats are skipped. A "-" after the @ marks a player without a
        // controller, and a "?" marks a seat whose player is not in the party.
        std::vector<std::string> out;
        for (const auto& seat : state.party.seats) {
            const auto* local = std::get_if<protocol::SeatLocal>(&seat.occupant);
            if (!local) continue;
            const auto* player = core::find_player(state.party, local->player_id);
            out.push_back((player ? player->name : "?") + "@" + seat.controller.value_or("-"));
        }
        return out;
    }

    // Writes the session straight into the party, so no game process is needed. The fixed id lets
    // the rumble test name the same session, or a different one.
    void run_session(const std::string& game) {
        auto session = json::Uuid::parse("00000000-0000-4000-8000-000000000001");
        core::LiveSession live;
        live.game = game;
        live.id = *session;
        live.phase = protocol::SessionPhase::running;
        state.party.active_session = live;
    }
};

TEST(LobbyInput, BackTogglesTheOverlayWithTheGuard) {
    Evening e;
    e.frame({{0, 0}});
    e.frame({{0, bit_back}});
    EXPECT_TRUE(e.overlay_open());
    // Held, not pressed again.
    e.frame({{0, bit_back}});
    EXPECT_TRUE(e.overlay_open());
    e.press(0, bit_back);
    EXPECT_FALSE(e.overlay_open());

    // Two pads pressing Back in one frame toggle once.
    e.frame({{0, 0}, {1, 0}});
    e.frame({{0, bit_back}, {1, bit_back}});
    EXPECT_TRUE(e.overlay_open());
    e.frame({{0, 0}, {1, 0}});
    // Pad 1 alone closes what both pads opened, so the toggle is not tied to one controller.
    e.frame({{0, 0}, {1, bit_back}});
    EXPECT_FALSE(e.overlay_open());

    // A client opened the overlay: a press within 600 ms leaves it open and
    // spends the guard; the next press closes it.
    dispatch(e.state, core::event::OverlayOpened{});
    e.state.devices.overlay_opened_at = e.now;
    // One millisecond short of the limit: the press is swallowed and the time stamp is cleared.
    // That is why the next press closes the overlay although the clock has not moved.
    e.now += 599ms;
    e.press(0, bit_back);
    EXPECT_TRUE(e.overlay_open());
    EXPECT_FALSE(e.state.devices.overlay_opened_at);
    e.press(0, bit_back);
    EXPECT_FALSE(e.overlay_open());

    // At 600 ms the guard is over.
    dispatch(e.state, core::event::OverlayOpened{});
    e.state.devices.overlay_opened_at = e.now;
    e.now += 600ms;
    e.press(0, bit_back);
    EXPECT_FALSE(e.overlay_open());

    // Opening by Back clears a stale guard too.
    e.state.devices.overlay_opened_at = e.now;
    e.press(0, bit_back);
    EXPECT_TRUE(e.overlay_open());
    EXPECT_FALSE(e.state.devices.overlay_opened_at);
}

TEST(LobbyInput, PressesSeatNewPlayersAndBindFreeOnes) {
    Evening e;
    // A controller already pressed when first seen counts as a press.
    e.frame({{0, bit_a}});
    EXPECT_EQ(e.seated(), (std::vector<std::string>{"Player 1@ordinal:0"}));
    // Held, pressed again, or another seating button on the same pad: nothing more.
    e.frame({{0, bit_a}});
    e.press(0, bit_b);
    // Shoulders and Back do not seat.
    e.press(1, bit_shoulder);
    EXPECT_EQ(e.seated(), (std::vector<std::string>{"Player 1@ordinal:0"}));

    // Pad 0 is missing from the frames of this press, yet Player 1 keeps it: a binding does not
    // end when a pad drops out of a frame.
    e.press(1, bit_start);
    EXPECT_EQ(e.seated(), (std::vector<std::string>{"Player 1@ordinal:0", "Player 2@ordinal:1"}));

    // A seated player without a controller gets the next one.
    dispatch(e.state, core::event::JoinParty{"Ann", std::nullopt, std::nullopt, std::nullopt, {}});
    ASSERT_EQ(e.seated().back(), "Ann@-");
    // Ann takes the pad although a seat is still empty, so binding a waiting player comes before
    // creating a new one.
    e.press(2, bit_x);
    EXPECT_EQ(e.seated(), (std::vector<std::string>{"Player 1@ordinal:0", "Player 2@ordinal:1", "Ann@ordinal:2"}));

    // The fourth seat, then every seat is taken and bound.
    e.press(3, bit_a);
    e.press(4, bit_a);
    // The new name follows the seat and not the number of names made so far: with Ann in the third
    // seat, the next player is Player 4 and not Player 3. Pad 4 finds neither an empty seat nor a
    // player waiting for a controller, so its press changes nothing.
    EXPECT_EQ(e.seated(), (std::vector<std::string>{"Player 1@ordinal:0", "Player 2@ordinal:1", "Ann@ordinal:2",
                                                    "Player 4@ordinal:3"}));
    EXPECT_EQ(e.state.party.players.size(), 4u);
}

TEST(LobbyInput, ARunningGameBindsNobodyUntilTheOverlayOpens) {
    Evening e;
    // Every seat taken by a player without a controller, so that only the
    // seating rule could bind a pad.
    for (const char* name : {"Ann", "Bo", "Cy", "Di"}) {
        dispatch(e.state, core::event::JoinParty{name, std::nullopt, std::nullopt, std::nullopt, {}});
    }
    ASSERT_EQ(e.seated(), (std::vector<std::string>{"Ann@-", "Bo@-", "Cy@-", "Di@-"}));
    e.run_session("g");
    e.press(0, bit_a);
    EXPECT_EQ(e.seated(), (std::vector<std::string>{"Ann@-", "Bo@-", "Cy@-", "Di@-"}));

    dispatch(e.state, core::event::OverlayOpened{});
    ASSERT_TRUE(e.overlay_open());
    // The same press now binds, and only to the first waiting player in seat order. Bo, Cy and Di
    // still wait for pads of their own.
    e.press(0, bit_a);
    EXPECT_EQ(e.seated(), (std::vector<std::string>{"Ann@ordinal:0", "Bo@-", "Cy@-", "Di@-"}));
}

TEST(LobbyInput, UseWakesItsPlayerAtMostOncePerSecond) {
    Evening e;
    e.press(0, bit_a);
    ASSERT_EQ(e.state.party.players.size(), 1u);
    const auto player = e.state.party.players[0].id;
    // Puts the player to sleep directly in the party, so that a later active state can only come
    // from the frame sent after it.
    auto doze = [&] { e.state.party.presence[player] = core::PresenceEntry{5s, protocol::PresenceState::sleeping}; };
    auto awake = [&] { return e.state.party.presence.at(player).state == protocol::PresenceState::active; };
    auto stick = [&](std::int16_t x) {
        std::vector<EncodedPad> f{EncodedPad{"ordinal:0", {x, 0, 0, 0, 0, 0}, 0}};
        e.input.map_input_to_action(e.state, f);
    };

    // Seating the player may itself count as use, so the clock first moves well past the
    // one-second limit.
    e.now += 2s;
    doze();
    stick(9000);
    EXPECT_TRUE(awake());
    doze();
    // At 999 ms the use is ignored, and being ignored does not restart the second: 1 ms later,
    // 1000 ms after the last wake, the stick wakes the player again. The negative value shows that
    // the direction does not matter.
    e.now += 999ms;
    stick(9000);
    EXPECT_FALSE(awake());
    e.now += 1ms;
    stick(-9000);
    EXPECT_TRUE(awake());

    // Within the dead zone nothing counts.
    doze();
    // Five seconds rule out the one-second limit, so only the dead zone can keep the player
    // asleep. Its edge lies between 8000, which is ignored, and 9000, which woke the player above.
    e.now += 5s;
    stick(8000);
    stick(-8000);
    EXPECT_FALSE(awake());
}

TEST(LobbyInput, FrameTextForGames) {
    std::vector<EncodedPad> frame{{"ordinal:0", {0, -32767, 32767, 0, 0, 12}, bit_a | bit_start}, {"ordinal:3", {}, 0}};
    // The buttons value 129 is 1 for A plus 128 for Start. A pad at rest is still listed, with
    // zeros.
    EXPECT_EQ(controller_frame_text(frame),
              R"({"type":"controller_frame","controllers":[)"
              R"({"controller":"ordinal:0","axes":[0,-32767,32767,0,0,12],"buttons":129},)"
              R"({"controller":"ordinal:3","axes":[0,0,0,0,0,0],"buttons":0}]})");
    // Without pads the message is still complete, with an empty list, so a client can tell that
    // the last pad has gone.
    EXPECT_EQ(controller_frame_text({}), R"({"type":"controller_frame","controllers":[]})");
}

protocol::GameMeta fake_lobby() {
    protocol::GameMeta game;
    game.id = "lobby";
    game.title = "Lobby";
    game.launch = protocol::LaunchSpec{FAKE_GAME_PATH, {"--hang"}, std::nullopt, {}};
    return game;
}

TEST(LauncherWatch, BackReplacesALobbyThatDiedBeforeItsHello) {
    auto lobby = fake_lobby();
    // This child exits by itself and never says hello, so its entry stays among the pending
    // launches.
    lobby.launch->args = {"--exit-early=3"};
    Evening e({lobby});
    e.state.party.lobby_game = "lobby";
    on_launcher_back_press(e.state, "lobby");
    ASSERT_TRUE(e.state.processes.pending_launches.contains("lobby"));
    const pid_t first = e.state.processes.pending_launches.at("lobby").child.pid();
    // The second press must find a child that has already exited. Without this wait it could meet
    // one that is still running, and the test would depend on timing.
    ASSERT_TRUE(testing::wait_until([&] {
        auto exited = e.state.processes.pending_launches.at("lobby").child.try_wait();
        return exited && exited->has_value();
    }));

    on_launcher_back_press(e.state, "lobby");
    ASSERT_TRUE(e.state.processes.pending_launches.contains("lobby"));
    EXPECT_NE(e.state.processes.pending_launches.at("lobby").child.pid(), first);
    kill_all_games(e.state.processes, e.state.executor);
    // Gives the work that ending the games left on the executor a chance to run before the fixture
    // goes away.
    e.io.run_for(50ms);
}

TEST(LauncherWatch, BackLaunchesAMissingLobbyEvenAfterAnIssue) {
    Evening e({fake_lobby()});
    e.state.party.lobby_game = "lobby";
    // A game marked as closed must not stop a launch that a player asks for with Back. The launch
    // also removes the mark, while a press that launches nothing leaves it alone.
    e.state.processes.closed_games.insert("lobby");

    // Connected: nothing happens.
    e.state.connections.game_connections.emplace("lobby", ConnectionOutbox{});
    on_launcher_back_press(e.state, "lobby");
    EXPECT_FALSE(e.state.processes.pending_launches.contains("lobby"));
    EXPECT_TRUE(e.state.processes.closed_games.contains("lobby"));

    e.state.connections.game_connections.erase("lobby");
    on_launcher_back_press(e.state, "lobby");
    EXPECT_TRUE(e.state.processes.pending_launches.contains("lobby"));
    EXPECT_FALSE(e.state.processes.closed_games.contains("lobby"));

    pid_t pid = e.state.processes.pending_launches.at("lobby").child.pid();
    kill_all_games(e.state.processes, e.state.executor);
    EXPECT_TRUE(testing::wait_until([&] {
        e.io.run_for(10ms);
        // An io_context that has run out of work stays stopped, and later runs would return at
        // once without this restart.
        e.io.restart();
        // Signal 0 only asks whether the process exists. A child that has exited but has not been
        // waited for still exists, so this holds only once it has been reaped too.
        return ::kill(pid, 0) != 0;
    }));
}

// A request reaches the queue only if its game and session match the running one and its seat has
// a controller. Each refused request below breaks one of these conditions.
TEST(Rumble, OnlyTheRunningSessionsSeatFindsAController) {
    Evening e;
    auto queue = std::make_shared<RumbleQueue>();
    e.state.devices.rumble = queue;
    auto session = *json::Uuid::parse("00000000-0000-4000-8000-000000000001");
    auto other = *json::Uuid::parse("00000000-0000-4000-8000-000000000002");
    auto player = *json::Uuid::parse("00000000-0000-4000-8000-0000000000aa");
    auto rumble = [&](std::string game, json::Uuid s, std::uint8_t seat, std::uint32_t ms) {
        carry_out_rumble(e.state.party, e.state.devices.rumble, host::Rumble{std::move(game), protocol::client::Rumble{s, seat, 100, 200, ms}});
    };

    // No session yet.
    rumble("g", session, 0, 100);
    EXPECT_TRUE(queue->drain().empty());

    e.run_session("g");
    // The controller is looked up in the seats recorded for the session, not in the party's own
    // seats, which have no pad here. Both seats share one player, so the seat number alone decides
    // where a rumble goes.
    e.state.party.active_sent_seats = {protocol::Seat{0, protocol::SeatLocal{player}, "ordinal:3"},
                                       protocol::Seat{1, protocol::SeatLocal{player}, std::nullopt}};
    rumble("g", session, 0, 12000);
    rumble("h", session, 0, 100);      // another game
    rumble("g", other, 0, 100);        // another session
    rumble("g", session, 1, 100);      // a seat without a controller
    rumble("g", session, 5, 100);      // no such seat
    // Only the first request is left, with its 12000 ms cut to 5000. Draining also empties the
    // queue, so the last check sees only what is sent after this point.
    EXPECT_EQ(queue->drain(), (std::vector<platform::RumbleRequest>{{"ordinal:3", 5000, 100, 200}}));

    // Behind the overlay the game is not running.
    dispatch(e.state, core::event::OverlayOpened{});
    rumble("g", session, 0, 100);
    EXPECT_TRUE(queue->drain().empty());
}

}  // namespace
}  // namespace velvary::daemon
