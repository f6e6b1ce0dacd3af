// The real daemon on a real Linux desktop: an X display (Xvfb) with a window
// manager (openbox) whose active window the focus watch follows, windows
// raised with xdotool, the --allow-foreground helper, and the host's music
// from a real MPRIS player (mpv) on a private session bus.

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "support/daemon_process.hpp"
#include "support/desktop.hpp"
#include "support/party_messages.hpp"
#include "support/test_support.hpp"
#include "velvary/platform/media_sessions.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::XDesktop;
using protocol::SessionPhase;

// Reads parties until one satisfies `done`; the last one read otherwise.
std::optional<protocol::PartySnapshot> party_until(LineClient& client,
                                                   const std::function<bool(const protocol::PartySnapshot&)>& done,
                                                   std::chrono::milliseconds timeout = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<protocol::PartySnapshot> last;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return last;
        auto line = client.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        if (!line) return last;
        auto message = protocol::parse_server_message(*line);
        if (!message) continue;
        if (const auto* party = party_of(*message)) {
            last = *party;
            if (done(*last)) return last;
        }
    }
}

LineClient overlay(std::uint16_t port) {
    auto client = LineClient::connect(port);
    EXPECT_TRUE(client.has_value());
    EXPECT_TRUE(client->send_overlay_hello());
    return std::move(*client);
}

std::optional<SessionPhase> active_phase(const protocol::PartySnapshot& party) {
    if (!party.active_session) return std::nullopt;
    return party.active_session->phase;
}

// The record of the one fake game whose id is `game`, once it is there.
std::optional<FakeGameRecord> record_of(const fs::path& records, const std::string& game) {
    std::optional<FakeGameRecord> found;
    wait_until([&] {
        for (const auto& r : fake_game_records(records)) {
            if (env_map(r.env)["VELVARY_GAME_ID"] == game || (game.empty() && !env_map(r.env).contains("VELVARY_GAME_ID")))
                found = r;
        }
        return found.has_value() && found->window.has_value();
    });
    return found;
}

struct Desktop {
    TempDir dir;
    std::string error;
    std::optional<XDesktop> x = XDesktop::start(dir.path, true, &error);
    std::string skip_reason() const {
        if (!x) return error;
        return platform::testing::missing_programs({"xdotool"});
    }
};

TEST(DesktopFlow, AnotherProgramsWindowInFrontPausesTheGameAndTheGameBackResumesIt) {
    Desktop desktop;
    const std::string why = desktop.skip_reason();
    VELVARY_REQUIRE_DESKTOP(why.empty(), why + " not available");
    const fs::path records = desktop.dir.path / "records";
    fs::create_directory(records);

    // Another program's window, not started by the daemon. A program of its
    // own: the watch also knows a game by its program's path.
    const fs::path elsewhere = desktop.dir.path / "elsewhere";
    std::error_code linked;
    fs::create_hard_link(FAKE_GAME_PATH, elsewhere, linked);
    if (linked) fs::copy_file(FAKE_GAME_PATH, elsewhere);
    platform::SpawnOptions o;
    o.program = elsewhere.string();
    o.args = {"--window", "--hang", "--game=elsewhere"};
    o.env = {{"DISPLAY", desktop.x->display()}, {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}};
    o.env_remove = {"VELVARY_ADDR"};
    o.stdin_stream = platform::Stdio::null();
    auto other = platform::spawn(o);
    ASSERT_TRUE(other) << other.error().describe();
    std::optional<std::uint32_t> other_window;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& r : fake_game_records(records)) {
            if (r.pid == other->pid()) other_window = r.window;
        }
        return other_window.has_value();
    })) << "the other program opened no window";

    auto shelf = write_shelf(desktop.dir.path, "[" + fake_game_entry("g", {"--window"}) + "]");
    DaemonProcess daemon(desktop.dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                             {"VELVARY_NO_LOBBY_WATCH", ""},
                                             {"VELVARY_TEST_FAKE_GAME_DIR", records.string()},
                                             {"DISPLAY", desktop.x->display()}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto screen = overlay(*port);
    ASSERT_TRUE(screen.send_line(R"({"type":"join_party","name":"Ann","seat":0})"));
    ASSERT_TRUE(screen.send_line(R"({"type":"play_next","game":"g"})"));
    auto game = record_of(records, "g");
    ASSERT_TRUE(game) << daemon.output();
    // The game's window in front; the party plays it.
    ASSERT_TRUE(desktop.x->activate(*game->window));
    auto party = party_until(screen, [](const auto& p) { return active_phase(p) == SessionPhase::running; });
    ASSERT_TRUE(party && active_phase(*party) == SessionPhase::running) << daemon.output();

    // Another program's window raised: after half a second the game is paused
    // for the lobby. The watch must first have seen the running game in front
    // (a pass every 200 ms), so a switch that came before that is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(desktop.x->activate(*other_window));
        party = party_until(screen, [](const auto& p) { return active_phase(p) == SessionPhase::paused; }, 3000ms);
        if (party && active_phase(*party) == SessionPhase::paused) break;
        ASSERT_TRUE(desktop.x->activate(*game->window));
        party_until(screen, [](const auto&) { return false; }, 500ms);
    }
    ASSERT_TRUE(party && active_phase(*party) == SessionPhase::paused) << daemon.output();
    EXPECT_TRUE(party->overlay_open);
    EXPECT_NE(daemon.output().find("the game lost the screen (Alt+Tab); pausing it for the lobby"), std::string::npos);

    // The game's window back in front: resumed, the overlay closed.
    ASSERT_TRUE(desktop.x->activate(*game->window));
    party = party_until(screen, [](const auto& p) { return active_phase(p) == SessionPhase::running; });
    ASSERT_TRUE(party && active_phase(*party) == SessionPhase::running) << daemon.output();
    EXPECT_FALSE(party->overlay_open);
    EXPECT_NE(daemon.output().find("the party switched back to the game; resuming it"), std::string::npos);
    // The game itself was told both; it writes what it heard down after the
    // party has already changed, so its log is waited for.
    std::vector<std::string> log;
    auto has = [&](std::string_view type) {
        return std::ranges::any_of(log, [&](const std::string& t) {
            return t.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos;
        });
    };
    wait_until([&] {
        log = fake_game_log(records, game->pid);
        return has("pause") && has("resume");
    });
    EXPECT_TRUE(has("pause")) << ::testing::PrintToString(log);
    EXPECT_TRUE(has("resume")) << ::testing::PrintToString(log);
}

TEST(DesktopFlow, TheForegroundHelperRaisesTheWindowOfTheProgramThatRanIt) {
    Desktop desktop;
    VELVARY_REQUIRE_DESKTOP(desktop.x, desktop.error);
    auto own = platform::testing::OwnWindow::open(desktop.x->display());
    ASSERT_TRUE(own);
    const fs::path records = desktop.dir.path / "records";
    fs::create_directory(records);
    platform::SpawnOptions o;
    o.program = FAKE_GAME_PATH;
    o.args = {"--window", "--hang", "--game=front"};
    o.env = {{"DISPLAY", desktop.x->display()}, {"VELVARY_TEST_FAKE_GAME_DIR", records.string()}};
    o.env_remove = {"VELVARY_ADDR"};
    o.stdin_stream = platform::Stdio::null();
    auto other = platform::spawn(o);
    ASSERT_TRUE(other) << other.error().describe();
    ASSERT_TRUE(wait_until([&] {
        for (const auto& r : fake_game_records(records)) {
            if (r.pid == other->pid() && r.window && desktop.x->active_window() == r.window) return true;
        }
        return false;
    })) << "the other window never came to the front";

    platform::SpawnOptions helper;
    helper.program = VELVARY_DAEMON_PATH;
    helper.args = {"--allow-foreground"};
    helper.env = {{"DISPLAY", desktop.x->display()}};
    helper.env_remove = {"WAYLAND_DISPLAY"};
    helper.stdin_stream = platform::Stdio::null();
    auto run = platform::spawn(helper);
    ASSERT_TRUE(run) << run.error().describe();
    auto ended = run->wait();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code(), 0);
    EXPECT_TRUE(wait_until([&] { return desktop.x->active_window() == own->id(); }, 5000ms));

    // Without a display it does nothing, and still succeeds.
    helper.env = {};
    helper.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
    auto bare = platform::spawn(helper);
    ASSERT_TRUE(bare);
    auto bare_end = bare->wait();
    ASSERT_TRUE(bare_end);
    EXPECT_EQ(bare_end->code(), 0);
}

TEST(DesktopFlow, TheHostsMusicComesFromAnMprisPlayerAndTheLobbySteersIt) {
    TempDir dir;
    std::string error;
    auto bus = platform::testing::SessionBus::start(dir.path, &error);
    VELVARY_REQUIRE_DESKTOP(bus, error);
    platform::testing::write_silent_wav(dir.path / "one.wav", "Song One", "Artist One");
    platform::testing::write_silent_wav(dir.path / "two.wav", "Song Two", "Artist Two");
    auto player = platform::testing::start_mpris_player(dir.path, bus->address(),
                                                        {dir.path / "one.wav", dir.path / "two.wav"}, &error);
    VELVARY_REQUIRE_DESKTOP(player, error);

    auto shelf = write_shelf(dir.path, "[]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                     {"VELVARY_LOG", "info,velvary_daemon::nowplaying=debug"}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto screen = overlay(*port);
    // The party that shows the title, playing or not; none within the time.
    auto shows = [&](std::string title, bool playing) -> std::optional<protocol::NowPlaying> {
        auto party = party_until(screen, [&](const protocol::PartySnapshot& p) {
            return p.now_playing && p.now_playing->title == title && p.now_playing->playing == playing;
        });
        if (!party || !party->now_playing || party->now_playing->title != title ||
            party->now_playing->playing != playing) {
            return std::nullopt;
        }
        return party->now_playing;
    };
    auto first = shows("Song One", true);
    ASSERT_TRUE(first) << daemon.output();
    EXPECT_EQ(first->artist, "Artist One");
    EXPECT_EQ(first->source, "org.mpris.MediaPlayer2.mpv");
    // Each command reaches the player (asked here on the same bus) before the
    // next is sent: commands run side by side and may arrive in any order.
    auto media = platform::mpris_media_sessions(bus->address(), std::nullopt);
    auto player_is = [&](std::string title, bool playing) {
        return platform::testing::wait_for([&] {
            auto reading = platform::query_now_playing(*media);
            return reading && *reading && (*reading)->title == title && (*reading)->playing == playing;
        });
    };
    struct Step {
        const char* action;
        std::string title;
        bool playing;
    };
    for (const auto& step : {Step{"next_track", "Song Two", true}, Step{"play_pause", "Song Two", false},
                             Step{"resume", "Song Two", true}, Step{"previous_track", "Song One", true}}) {
        ASSERT_TRUE(screen.send_line(fmt::format(R"({{"type":"media_control","action":"{}"}})", step.action)));
        EXPECT_TRUE(player_is(step.title, step.playing)) << step.action;
        EXPECT_TRUE(shows(step.title, step.playing)) << step.action << daemon.output();
    }
    EXPECT_NE(daemon.output().find("Windows media command completed accepted=true"), std::string::npos)
        << daemon.output();
    // The player gone: the music is taken off the screen.
    *player = platform::Child();
    auto gone = party_until(screen, [](const auto& p) { return !p.now_playing.has_value(); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->now_playing, std::nullopt);
}

}  // namespace
}  // namespace velvary::daemon::testing
