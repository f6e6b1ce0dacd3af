// The focus watch on a whole daemon state with real game processes behind
// the hidden-launch wrapper, a foreground read from a file and a clock of
// the test's own.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "support/daemon_process.hpp"
#include "support/party_messages.hpp"
#include "support/test_support.hpp"
#include "velvary/core/party_updates.hpp"
#include "velvary/daemon/shell/focus_watch.hpp"
#include "velvary/daemon/shell/game_processes.hpp"
#include "velvary/daemon/services/seams.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::SessionPhase;
using testing::TempDir;

// Each game has a program of its own, as on a real shelf: the watch also
// knows a game by its program's path.
fs::path own_program(const fs::path& dir, const std::string& id) {
    const fs::path program = dir / id;
    std::error_code linked;
    fs::create_hard_link(FAKE_GAME_PATH, program, linked);
    if (linked) fs::copy_file(FAKE_GAME_PATH, program);
    return program;
}

struct Evening {
    TempDir dir;
    fs::path records = dir.path / "records";
    fs::path front = dir.path / "foreground";
    boost::asio::io_context io;
    Clock::time_point now = Clock::now();
    DaemonState state;

    static protocol::GameMeta fake(const std::string& id, const fs::path& dir) {
        const fs::path program = own_program(dir, id);
        protocol::GameMeta game;
        game.id = id;
        game.title = id;
        game.launch = protocol::LaunchSpec{program.string(), {"--hang"}, std::nullopt,
                                           {{"VELVARY_TEST_FAKE_GAME_DIR", (dir / "records").string()}}};
        return game;
    }

    Evening()
        : state({fake("lobby", dir.path), fake("g1", dir.path), fake("g2", dir.path)}, "127.0.0.1:1", std::nullopt,
                io.get_executor()) {
        fs::create_directory(records);
        state.now = [this] { return now; };
        state.party.lobby_game = "lobby";
        state.devices.foreground_probe = platform::file_foreground_probe(front);
        for (const char* game : {"lobby", "g1", "g2"}) launch_game(state, game);
    }

    // The pid of the game's own process (below the wrapper for g1 and g2).
    int pid_of(const std::string& game) {
        int pid = 0;
        testing::wait_until([&] {
            for (const auto& r : testing::fake_game_records(records)) {
                for (const auto& e : r.env) {
                    if (e == "VELVARY_GAME_ID=" + game) pid = r.pid;
                }
            }
            return pid != 0;
        });
        return pid;
    }

    void in_front(int pid) { std::ofstream(front) << pid << "\n"; }

    // One pass of the watch, `later` after the previous one.
    void pass(std::chrono::milliseconds later) {
        now += later;
        watch_focus(state);
    }

    core::LiveSession& play(const std::string& game, SessionPhase phase) {
        state.party.active_session = core::LiveSession{};
        state.party.active_session->game = game;
        state.party.active_session->id = core::new_random_id(state.party);
        state.party.active_session->phase = phase;
        state.party.active_sent_seats = core::seats_for_game(state.party, game);
        return *state.party.active_session;
    }
};

TEST(FocusFlow, WhoHoldsTheScreen) {
    Evening evening;
    auto& state = evening.state;
    const int g1 = evening.pid_of("g1");
    const int g2 = evening.pid_of("g2");
    const int lobby = evening.pid_of("lobby");
    ASSERT_NE(g1, 0);
    ASSERT_NE(g2, 0);
    ASSERT_NE(lobby, 0);

    auto owner = [&](const std::string& who_is_in_front_text) {
        std::ofstream(evening.front) << who_is_in_front_text;
        auto view = look_at_foreground(*state.devices.foreground_probe);
        return screen_owner(state.processes, state.party.lobby_game, view, "g1");
    };
    struct Case {
        std::string front;
        ScreenOwner expected;
    };
    const std::vector<Case> cases = {
        {std::to_string(g1), ScreenOwner::game},
        {std::to_string(g2), ScreenOwner::undecided},
        {std::to_string(lobby), ScreenOwner::elsewhere},
        {std::to_string(::getpid()), ScreenOwner::elsewhere},
        {"", ScreenOwner::undecided},
    };
    for (const auto& c : cases) EXPECT_EQ(owner(c.front), c.expected) << c.front;

    // The lobby holds no screen of a game, even its own process in front.
    std::ofstream(evening.front) << lobby;
    auto view = look_at_foreground(*state.devices.foreground_probe);
    ASSERT_TRUE(view);
    EXPECT_FALSE(process_holds_screen(state.processes, state.party.lobby_game, *view, "lobby"));
    EXPECT_EQ(foreground_canonical_path(state.devices), fs::canonical(evening.dir.path / "lobby"));
}

TEST(FocusFlow, LosingTheScreenPausesAndGettingItBackResumes) {
    Evening evening;
    auto& state = evening.state;
    const int g1 = evening.pid_of("g1");
    ASSERT_NE(g1, 0);
    evening.play("g1", SessionPhase::running);

    evening.in_front(g1);
    evening.pass(200ms);
    EXPECT_TRUE(state.devices.focus_watch.seen_in_front);

    // A short look elsewhere changes nothing.
    evening.in_front(::getpid());
    evening.pass(200ms);
    evening.pass(200ms);
    EXPECT_EQ(state.party.active_session->phase, SessionPhase::running);
    evening.in_front(g1);
    evening.pass(200ms);

    // Away for half a second: paused for the lobby.
    evening.in_front(::getpid());
    evening.pass(200ms);
    evening.pass(400ms);
    EXPECT_EQ(state.party.active_session->phase, SessionPhase::running);
    evening.pass(100ms);
    EXPECT_EQ(state.party.active_session->phase, SessionPhase::paused);
    EXPECT_TRUE(state.party.overlay_open);
    EXPECT_TRUE(state.devices.focus_watch.paused_by_focus);

    // Back for 0.3 s: resumed, the overlay closed.
    evening.in_front(g1);
    evening.pass(200ms);
    evening.pass(200ms);
    EXPECT_EQ(state.party.active_session->phase, SessionPhase::paused);
    evening.pass(100ms);
    EXPECT_EQ(state.party.active_session->phase, SessionPhase::running);
    EXPECT_FALSE(state.party.overlay_open);
    EXPECT_FALSE(state.devices.focus_watch.paused_by_focus);
}

TEST(FocusFlow, AnotherGameOfOursInFrontPausesNothing) {
    Evening evening;
    auto& state = evening.state;
    const int g1 = evening.pid_of("g1");
    const int g2 = evening.pid_of("g2");
    ASSERT_NE(g1, 0);
    ASSERT_NE(g2, 0);
    evening.play("g1", SessionPhase::running);
    evening.in_front(g1);
    evening.pass(200ms);
    evening.in_front(g2);
    for (int i = 0; i < 5; ++i) evening.pass(500ms);
    EXPECT_EQ(state.party.active_session->phase, SessionPhase::running);
    EXPECT_FALSE(state.party.overlay_open);
}

TEST(FocusFlow, AReadyWaitingGameBroughtToTheFrontStarts) {
    Evening evening;
    auto& state = evening.state;
    const int g2 = evening.pid_of("g2");
    ASSERT_NE(g2, 0);
    state.party.warm_session = core::LiveSession{};
    state.party.warm_session->game = "g2";
    state.party.warm_session->id = core::new_random_id(state.party);
    state.party.warm_session->phase = SessionPhase::ready;
    state.party.warm_sent_seats = core::seats_for_game(state.party, "g2");

    // In front from the start: not this rule's business.
    evening.in_front(g2);
    evening.pass(200ms);
    evening.pass(400ms);
    EXPECT_FALSE(state.party.active_session.has_value());

    // Behind the lobby, then brought forward for 0.3 s.
    evening.in_front(evening.pid_of("lobby"));
    evening.pass(200ms);
    evening.in_front(g2);
    evening.pass(200ms);
    evening.pass(200ms);
    EXPECT_FALSE(state.party.active_session.has_value());
    evening.pass(100ms);
    ASSERT_TRUE(state.party.active_session.has_value());
    EXPECT_EQ(state.party.active_session->game, "g2");
}

// The same rules through the real daemon: a game launched behind the
// hidden-launch wrapper, whose hello and replies the test speaks, and the
// foreground read from a file.
struct PartyWatcher {
    testing::LineClient client;

    // The next party that satisfies the condition, and when it was read.
    std::optional<std::pair<protocol::PartySnapshot, Clock::time_point>> until(
        const std::function<bool(const protocol::PartySnapshot&)>& holds) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            auto line = client.read_line(10000ms);
            if (!line) return std::nullopt;
            auto message = protocol::parse_server_message(*line);
            if (!message) continue;
            const protocol::PartySnapshot* party = testing::party_of(*message);
            if (party && holds(*party)) return std::pair{*party, Clock::now()};
        }
        return std::nullopt;
    }
};

bool phase_is(const protocol::PartySnapshot& p, SessionPhase phase) {
    return p.active_session && p.active_session->phase == phase;
}

// Speaks for the launched game `id` with the token from its record.
std::optional<std::pair<testing::LineClient, testing::FakeGameRecord>> speak_for(std::uint16_t port,
                                                                                const fs::path& records,
                                                                                const std::string& id) {
    std::optional<testing::FakeGameRecord> game;
    testing::wait_until([&] {
        for (auto& r : testing::fake_game_records(records)) {
            if (std::find(r.env.begin(), r.env.end(), "VELVARY_GAME_ID=" + id) != r.env.end()) game = r;
        }
        return game.has_value();
    });
    if (!game) return std::nullopt;
    std::string token;
    for (const auto& e : game->env) {
        if (e.starts_with("VELVARY_TOKEN=")) token = e.substr(14);
    }
    auto client = testing::LineClient::connect(port);
    if (!client ||
        !client->send_line(R"({"type":"hello","role":"game","game":")" + id + R"(","token":")" + token + R"("})"))
        return std::nullopt;
    return std::pair{std::move(*client), std::move(*game)};
}

TEST(FocusFlowEndToEnd, AnEveningOfTwoGamesFollowsTheScreen) {
    TempDir dir;
    const fs::path records = dir.path / "records";
    const fs::path front = dir.path / "foreground";
    fs::create_directory(records);
    auto entry = [&](const std::string& id) {
        return R"({"id":")" + id + R"(","title":")" + id + R"(","launch":{"command":")" +
               own_program(dir.path, id).string() + R"(","args":["--hang"]}})";
    };
    auto shelf = testing::write_shelf(dir.path, "[" + entry("g1") + "," + entry("g2") + "]");
    testing::DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                              {"VELVARY_NO_LOBBY_WATCH", ""},
                                              {"VELVARY_LOG", "info,velvary_daemon=debug"},
                                              {"VELVARY_TEST_FOREGROUND_FILE", front.string()},
                                              {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto overlay = testing::LineClient::connect(*port);
    ASSERT_TRUE(overlay && overlay->send_overlay_hello());
    PartyWatcher screen{std::move(*overlay)};
    ASSERT_TRUE(screen.client.send_line(R"({"type":"join_party","name":"Ada"})"));

    // The test speaks for the launched game; its process stays the one on screen.
    auto g1 = speak_for(*port, records, "g1");
    ASSERT_TRUE(g1) << daemon.output();
    auto& speaker = g1->first;
    const testing::FakeGameRecord* game = &g1->second;
    auto warming = screen.until([](const auto& p) { return p.warm_session && p.warm_session->game == "g1"; });
    ASSERT_TRUE(warming) << daemon.output();
    const std::string session = warming->first.warm_session->id.to_string();
    ASSERT_TRUE(speaker.send_line(R"({"type":"ready","session":")" + session + R"("})"));
    // Nothing else is playing, so the ready game starts at once.
    auto started = screen.until([](const auto& p) { return phase_is(p, SessionPhase::running); });
    ASSERT_TRUE(started) << daemon.output();

    auto show = [&](int pid) {
        std::ofstream(front.string() + ".tmp") << pid;
        fs::rename(front.string() + ".tmp", front);
        return Clock::now();
    };
    auto logged = [&](const std::string& line) {
        return testing::wait_until([&] { return daemon.output().find(line) != std::string::npos; });
    };
    // The game has the screen for a moment, as a game does once it starts:
    // only a game seen in front is paused when it loses the screen.
    show(game->pid);
    ASSERT_TRUE(logged("DEBUG velvary_daemon: the running game holds the screen game=g1")) << daemon.output();

    // Alt+Tab away: paused no sooner than half a second later.
    auto away = show(::getpid());
    auto paused = screen.until([](const auto& p) { return phase_is(p, SessionPhase::paused) && p.overlay_open; });
    ASSERT_TRUE(paused) << daemon.output();
    EXPECT_GE(paused->second - away, 500ms);
    EXPECT_NE(daemon.output().find("INFO velvary_daemon: the game lost the screen (Alt+Tab); pausing it for the lobby"),
              std::string::npos);

    // Back: resumed no sooner than 0.3 s later, the overlay closed.
    auto back = show(game->pid);
    auto resumed = screen.until([](const auto& p) { return phase_is(p, SessionPhase::running) && !p.overlay_open; });
    ASSERT_TRUE(resumed) << daemon.output();
    EXPECT_GE(resumed->second - back, 300ms);
    EXPECT_NE(daemon.output().find("INFO velvary_daemon: the party switched back to the game; resuming it"),
              std::string::npos);

    // The next game warms behind it; once ready, switching to its window
    // starts it 0.3 s later, and the game that lost the screen to it is not
    // paused: another game of ours holds the screen.
    auto g2 = speak_for(*port, records, "g2");
    ASSERT_TRUE(g2) << daemon.output();
    auto next = screen.until([](const auto& p) { return p.warm_session && p.warm_session->game == "g2"; });
    ASSERT_TRUE(next) << daemon.output();
    ASSERT_TRUE(g2->first.send_line(R"({"type":"ready","session":")" + next->first.warm_session->id.to_string() +
                                    R"("})"));
    ASSERT_TRUE(screen.until([](const auto& p) { return p.warm_session && p.warm_session->phase == SessionPhase::ready; }));
    // Only a ready game seen behind another window starts when it comes forward.
    ASSERT_TRUE(logged("DEBUG velvary_daemon: the waiting game is behind another window game=g2")) << daemon.output();
    auto switched = show(g2->second.pid);
    auto second = screen.until([](const auto& p) { return p.active_session && p.active_session->game == "g2"; });
    ASSERT_TRUE(second) << daemon.output();
    EXPECT_GE(second->second - switched, 300ms);
    EXPECT_EQ(second->first.active_session->phase, SessionPhase::running);
    EXPECT_FALSE(second->first.overlay_open);
    const std::string log = daemon.output();
    EXPECT_NE(log.find("INFO velvary_daemon: the party switched to the waiting game; starting it game=g2"),
              std::string::npos);
    EXPECT_EQ(log.find("pausing it for the lobby", log.find("resuming it")), std::string::npos) << log;
}

}  // namespace
}  // namespace velvary::daemon
