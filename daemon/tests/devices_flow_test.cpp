// The daemon end to end with scripted game controllers: frames reach the
// lobby with lobby gestures hidden, a pad seats a player, a game's rumble
// plays on its seat's pad, and the input thread is only there when asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_script(const fs::path& path, std::string_view text) {
    fs::path temp = path;
    temp += ".tmp";
    std::ofstream(temp) << text;
    fs::rename(temp, path);
}

std::string env_value(const FakeGameRecord& record, const std::string& name) {
    for (const auto& e : record.env) {
        if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
    }
    return {};
}

// The names of the daemon's threads.
std::vector<std::string> thread_names(int pid) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

std::size_t thread_count(int pid, const std::string& name) {
    auto names = thread_names(pid);
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

bool has_thread(int pid, const std::string& name) { return thread_count(pid, name) > 0; }

struct Evening {
    TempDir dir;
    fs::path records = dir.path / "records";
    fs::path script = dir.path / "pads.json";
    std::optional<DaemonProcess> daemon;
    std::uint16_t port = 0;

    // Starts the daemon with a lobby that speaks the lobby protocol and
    // never connects by itself.
    explicit Evening(const std::string& more_games = "", std::vector<std::pair<std::string, std::string>> env = {},
                     std::string_view pads = R"({"pads": []})") {
        fs::create_directory(records);
        write_script(script, pads);
        auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}, R"("VELVARY_LOBBY_API":"1")") +
                                               more_games + "]");
        env.emplace_back("VELVARY_LIBRARY", shelf.string());
        env.emplace_back("VELVARY_TEST_FAKE_GAME_DIR", records.string());
        env.emplace_back("VELVARY_TEST_GAMEPAD_SCRIPT", script.string());
        daemon.emplace(dir.path, DaemonRun{std::move(env)});
        if (auto p = daemon->wait_port()) port = *p;
    }

    std::string output() const { return daemon->output(); }
    bool logged(const std::string& text) const {
        return wait_until([&] { return output().find(text) != std::string::npos; });
    }

    // Says hello as the lobby with the token the daemon gave its process.
    std::optional<LineClient> connect_lobby() {
        std::vector<FakeGameRecord> lobby;
        if (!wait_until([&] { return !(lobby = fake_game_records(records)).empty(); })) return std::nullopt;
        auto client = LineClient::connect(port);
        if (!client) return std::nullopt;
        const std::string token = env_value(lobby[0], "VELVARY_TOKEN");
        if (!client->send_line(R"({"type":"hello","role":"lobby","game":"lobby","token":")" + token + R"("})"))
            return std::nullopt;
        return client;
    }
};

// Reads messages until one satisfies `wanted`; nothing when the time is up.
template <typename M>
std::optional<M> read_until(LineClient& client, const std::function<bool(const M&)>& wanted,
                            std::chrono::milliseconds timeout = 20000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = client.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line) return std::nullopt;
        auto message = protocol::parse_server_message(*line);
        if (!message) continue;
        if (auto* m = std::get_if<M>(&*message); m && wanted(*m)) return *m;
    }
    return std::nullopt;
}

using Frame = protocol::server::ControllerFrame;
using PartyState = protocol::server::PartyState;

const protocol::ControllerState* pad_in(const Frame& frame, const std::string& token) {
    for (const auto& c : frame.controllers) {
        if (c.controller == token) return &c;
    }
    return nullptr;
}

std::optional<std::string> seat_controller(const protocol::PartySnapshot& party, std::uint8_t index) {
    for (const auto& seat : party.seats) {
        if (seat.index == index) return seat.controller;
    }
    return std::nullopt;
}

TEST(DevicesFlow, FramesReachTheLobbyAndAPadSeatsAPlayer) {
    Evening evening;
    ASSERT_NE(evening.port, 0) << evening.daemon->errors();
    EXPECT_TRUE(wait_until([&] { return has_thread(evening.daemon->child().pid(), "lobby-input"); }))
        << fmt::format("{}", fmt::join(thread_names(evening.daemon->child().pid()), ","));

    auto lobby = evening.connect_lobby();
    ASSERT_TRUE(lobby);
    // With no pad connected the frames keep coming, empty.
    int empty = 0;
    ASSERT_TRUE(read_until<Frame>(*lobby, [&](const Frame& f) { return f.controllers.empty() && ++empty == 3; }));
    // Started at start-up, not again by the lobby's hello.
    EXPECT_EQ(thread_count(evening.daemon->child().pid(), "lobby-input"), 1u);

    // A pad appears with its stick up and right, A and Back held; then
    // everything is released, then A and Back are pressed again.
    write_script(evening.script, R"({"frames": [
        {"pads": [{"id": 0, "left_y": 1.0, "right_x": 1.0, "buttons": ["a", "back"]}]},
        {"after_ms": 400, "pads": [{"id": 0}]},
        {"after_ms": 400, "pads": [{"id": 0, "buttons": ["a", "back"]}]}
    ]})");
    auto first = read_until<Frame>(*lobby, [](const Frame& f) { return pad_in(f, "ordinal:0") != nullptr; });
    ASSERT_TRUE(first);
    const auto* pad = pad_in(*first, "ordinal:0");
    EXPECT_EQ(pad->axes, (std::array<std::int16_t, 6>{0, -32767, 32767, 0, 0, 0}));
    // Neither Back nor the A held at first sight reaches games.
    EXPECT_EQ(pad->buttons, 0u);

    // Back opened the overlay; A seated a new player with this pad.
    auto seated = read_until<PartyState>(*lobby, [](const PartyState& s) {
        return s.party.overlay_open && seat_controller(s.party, 0) == "ordinal:0";
    });
    ASSERT_TRUE(seated);
    ASSERT_EQ(seated->party.players.size(), 1u);
    EXPECT_EQ(seated->party.players[0].name, "Player 1");
    EXPECT_TRUE(evening.logged("INFO velvary_daemon::lobby_input: runtime controller devices changed "
                               "controllers=[ordinal:0]"))
        << evening.output();

    // Pressed again after a release, A reaches games; Back never does.
    auto pressed = read_until<Frame>(*lobby, [](const Frame& f) {
        const auto* p = pad_in(f, "ordinal:0");
        return p && p->buttons != 0;
    });
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pad_in(*pressed, "ordinal:0")->buttons, 1u);
    // The second Back closed the overlay; the player keeps the pad.
    auto closed = read_until<PartyState>(*lobby, [](const PartyState& s) { return !s.party.overlay_open; });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->party.players.size(), 1u);

    write_script(evening.script, R"({"pads": []})");
    EXPECT_TRUE(evening.logged("INFO velvary_daemon::lobby_input: runtime controller devices changed controllers=[]"))
        << evening.output();
}

TEST(DevicesFlow, ALobbyHelloStartsTheInput) {
    // The launch spec does not say the lobby speaks the lobby protocol; its
    // hello with the lobby role does.
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    auto script = dir.path / "pads.json";
    write_script(script, R"({"pads": [{"id": 2}]})");
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--hang"}, R"("VELVARY_LOBBY_API":"yes")") + "]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()},
                                     {"VELVARY_TEST_GAMEPAD_SCRIPT", script.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    std::vector<FakeGameRecord> lobby;
    ASSERT_TRUE(wait_until([&] { return !(lobby = fake_game_records(records)).empty(); }));
    EXPECT_FALSE(has_thread(daemon.child().pid(), "lobby-input"));

    auto client = LineClient::connect(*port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_line(R"({"type":"hello","role":"lobby","game":"lobby","token":")" +
                                  env_value(lobby[0], "VELVARY_TOKEN") + R"("})"));
    EXPECT_TRUE(read_until<Frame>(*client, [](const Frame& f) { return pad_in(f, "ordinal:2") != nullptr; }));
    EXPECT_EQ(thread_count(daemon.child().pid(), "lobby-input"), 1u);
}

TEST(DevicesFlow, AGamesRumblePlaysOnItsSeatsPad) {
    Evening evening(R"(,{"id":"g","title":"G"})");
    ASSERT_NE(evening.port, 0) << evening.daemon->errors();
    auto lobby = evening.connect_lobby();
    ASSERT_TRUE(lobby);
    ASSERT_TRUE(read_until<protocol::server::Welcome>(*lobby, [](const auto&) { return true; }));
    write_script(evening.script, R"({"pads": [{"id": 0, "buttons": ["a"]}, {"id": 1}]})");
    ASSERT_TRUE(read_until<PartyState>(*lobby, [](const PartyState& s) {
        return seat_controller(s.party, 0) == "ordinal:0";
    }));

    // A game started by hand and chosen by the lobby starts once it is ready.
    auto game = LineClient::connect(evening.port);
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->send_line(R"({"type":"hello","role":"game","game":"g"})"));
    ASSERT_TRUE(game->read_line());
    ASSERT_TRUE(lobby->send_line(R"({"type":"play_next","game":"g"})"));
    auto warm = read_until<PartyState>(*lobby, [](const PartyState& s) {
        return (s.party.warm_session && s.party.warm_session->game == "g") ||
               (s.party.active_session && s.party.active_session->game == "g");
    });
    ASSERT_TRUE(warm);
    const std::string session =
        (warm->party.warm_session ? warm->party.warm_session->id : warm->party.active_session->id).to_string();
    ASSERT_TRUE(game->send_line(R"({"type":"ready","session":")" + session + R"("})"));
    ASSERT_TRUE(read_until<PartyState>(*lobby, [](const PartyState& s) {
        return s.party.active_session && s.party.active_session->phase == protocol::SessionPhase::running &&
               !s.party.overlay_open;
    }));

    auto rumble = [&](std::uint8_t seat, std::uint16_t weak, std::uint16_t strong, std::uint32_t ms) {
        return game->send_line(fmt::format(R"({{"type":"rumble","session":"{}","seat":{},"weak":{},"strong":{},"ms":{}}})",
                                           session, seat, weak, strong, ms));
    };
    // Seat 1 has nobody: nothing plays. Then the seat's pad plays, capped,
    // replaced by a second request rounded up to a tick, then silenced.
    ASSERT_TRUE(rumble(1, 100, 200, 300));
    ASSERT_TRUE(rumble(0, 100, 200, 12000));
    EXPECT_TRUE(evening.logged("INFO velvary_daemon::lobby_input: test gamepad rumble controller=ordinal:0 weak=100 "
                               "strong=200 ms=5000"))
        << evening.output();
    ASSERT_TRUE(rumble(0, 7, 8, 1));
    EXPECT_TRUE(evening.logged("test gamepad rumble controller=ordinal:0 weak=7 strong=8 ms=50")) << evening.output();
    ASSERT_TRUE(rumble(0, 0, 0, 100));
    EXPECT_TRUE(wait_until([&] {
        auto out = evening.output();
        std::size_t stops = 0;
        for (auto at = out.find("test gamepad rumble stopped controller=ordinal:0"); at != std::string::npos;
             at = out.find("test gamepad rumble stopped controller=ordinal:0", at + 1))
            ++stops;
        // One stop for the replaced rumble, one for the silencing request.
        return stops == 2;
    })) << evening.output();
    EXPECT_EQ(evening.output().find("controller=ordinal:1"), std::string::npos) << evening.output();
    // The lobby and overlays are ignored without an answer.
    ASSERT_TRUE(lobby->send_line(fmt::format(
        R"({{"type":"rumble","session":"{}","seat":0,"weak":1,"strong":1,"ms":10}})", session)));
    auto error = read_until<protocol::server::Error>(*lobby, [](const auto&) { return true; }, 300ms);
    EXPECT_FALSE(error) << error->message;
}

TEST(DevicesFlow, NoControllersMeansNoInputThreadAndAWarnedWatch) {
    Evening evening("", {{"VELVARY_TEST_NO_CONTROLLERS", "1"}});
    ASSERT_NE(evening.port, 0) << evening.daemon->errors();
    EXPECT_TRUE(evening.logged("WARN velvary_daemon: launcher-watch: could not start the gamepad backend: game "
                               "controllers are turned off (VELVARY_TEST_NO_CONTROLLERS)"))
        << evening.output();
    auto lobby = evening.connect_lobby();
    ASSERT_TRUE(lobby);
    // No frames at all, only the welcome and party texts.
    EXPECT_FALSE(read_until<Frame>(*lobby, [](const Frame&) { return true; }, 500ms));
    EXPECT_FALSE(has_thread(evening.daemon->child().pid(), "lobby-input"));
}

TEST(DevicesFlow, APadLayerThatCannotOpenIsWarned) {
    Evening evening("", {}, R"({"open_error": "no pads here"})");
    ASSERT_NE(evening.port, 0) << evening.daemon->errors();
    EXPECT_TRUE(evening.logged(
        R"(WARN velvary_daemon::lobby_input: runtime controller input unavailable error="no pads here")"))
        << evening.output();
    EXPECT_TRUE(evening.logged("WARN velvary_daemon: launcher-watch: could not start the gamepad backend: no pads here"))
        << evening.output();
    auto lobby = evening.connect_lobby();
    ASSERT_TRUE(lobby);
    EXPECT_FALSE(read_until<Frame>(*lobby, [](const Frame&) { return true; }, 500ms));
    EXPECT_FALSE(has_thread(evening.daemon->child().pid(), "lobby-input"));
}

TEST(DevicesFlow, BackRelaunchesALobbyThatIsGone) {
    // A lobby without the lobby protocol that leaves as soon as it is
    // welcomed: only the launcher watch brings it back.
    TempDir dir;
    auto records = dir.path / "records";
    fs::create_directory(records);
    auto script = dir.path / "pads.json";
    write_script(script, R"({"pads": [{"id": 0}]})");
    auto shelf = write_shelf(dir.path, "[" + fake_game_entry("lobby", {"--exit-on=welcome"}) + "]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_TEST_FAKE_GAME_DIR", records.string()},
                                     {"VELVARY_TEST_GAMEPAD_SCRIPT", script.string()},
                                     {"VELVARY_LOG", "info,velvary_daemon=debug"}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    EXPECT_TRUE(wait_until([&] { return has_thread(daemon.child().pid(), "velvary-launche"); }));
    EXPECT_FALSE(has_thread(daemon.child().pid(), "lobby-input"));
    ASSERT_TRUE(wait_until([&] { return daemon.output().find("game disconnected game=lobby") != std::string::npos; }))
        << daemon.output();
    ASSERT_EQ(fake_game_records(records).size(), 1u);
    const std::string relaunch =
        "INFO velvary_daemon: back pressed with nothing running \u2014 launching the lobby lobby_game=lobby";
    EXPECT_EQ(daemon.output().find(relaunch), std::string::npos);

    // Back held over two frames: one press, one launch.
    write_script(script, R"({"frames": [
        {"pads": [{"id": 0, "buttons": ["back"]}]},
        {"after_ms": 100, "pads": [{"id": 0, "buttons": ["back", "a"]}]}
    ]})");
    ASSERT_TRUE(wait_until([&] { return fake_game_records(records).size() == 2; })) << daemon.output();
    // The held frame has reached the watch once its `a` press is logged, and
    // a press it saw there went to the state before this overlay's hello.
    ASSERT_TRUE(wait_until([&] {
        return daemon.output().find("DEBUG velvary_daemon: launcher-watch: pad event kind=pressed button=a") !=
               std::string::npos;
    })) << daemon.output();
    auto overlay = LineClient::connect(*port);
    ASSERT_TRUE(overlay && overlay->send_overlay_hello());
    ASSERT_TRUE(overlay->read_line(10000ms)) << daemon.output();
    auto out = daemon.output();
    std::size_t said = 0;
    for (auto at = out.find(relaunch); at != std::string::npos; at = out.find(relaunch, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << out;
    EXPECT_EQ(fake_game_records(records).size(), 2u);
}

TEST(DevicesFlow, DesktopModeHasNoLauncherWatch) {
    Evening evening("", {{"VELVARY_EXIT_WITH_LOBBY", "1"}});
    ASSERT_NE(evening.port, 0) << evening.daemon->errors();
    const int pid = evening.daemon->child().pid();
    EXPECT_TRUE(wait_until([&] { return has_thread(pid, "lobby-input"); }));
    EXPECT_FALSE(has_thread(pid, "velvary-launche"));
}

}  // namespace
}  // namespace velvary::daemon::testing
