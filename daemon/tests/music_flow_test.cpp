// The host's music end to end: the real daemon over the test media file
// (VELVARY_TEST_MEDIA_FILE), an overlay that watches `now_playing`, and the
// media commands that reach the sessions or fall back to the media key.

#include <gtest/gtest.h>

#include <fstream>

#include "support/daemon_process.hpp"
#include "support/party_messages.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::NowPlaying;

constexpr std::string_view media_log = "info,velvary_daemon::nowplaying=debug";

// Replaced whole, so that a poll never reads half a file.
void write_media(const fs::path& file, std::string_view text) {
    const fs::path temp = file.string() + ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, file);
}

NowPlaying track(std::string title, std::string artist, std::string source, bool playing) {
    NowPlaying np;
    np.title = std::move(title);
    np.artist = std::move(artist);
    np.source = std::move(source);
    np.playing = playing;
    return np;
}

std::string describe(const std::optional<NowPlaying>& np) {
    if (!np) return "nothing";
    return np->title + " / " + np->artist + " / " + np->source + (np->playing ? " (playing)" : " (paused)");
}

// The party of each welcome or party_state the client is sent.
std::optional<protocol::PartySnapshot> next_party(LineClient& client, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        auto line = client.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        if (!line) return std::nullopt;
        auto message = protocol::parse_server_message(*line);
        EXPECT_TRUE(message.has_value()) << *line;
        if (!message) continue;
        if (auto* party = party_of(*message)) return *party;
    }
}

// Reads parties until one shows `expected`; what it showed last otherwise.
std::optional<NowPlaying> wait_for_music(LineClient& client, const std::optional<NowPlaying>& expected,
                                         std::chrono::milliseconds timeout = 8000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<NowPlaying> seen;
    while (std::chrono::steady_clock::now() < deadline) {
        auto party = next_party(client, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()));
        if (!party) break;
        seen = party->now_playing;
        if (seen == expected) break;
    }
    return seen;
}

// What the next party a game is sent shows; games are sent one per change.
std::string game_music(LineClient& game) {
    auto party = next_party(game, 3000ms);
    return party ? describe(party->now_playing) : "no party";
}

LineClient overlay(std::uint16_t port) {
    auto client = LineClient::connect(port);
    EXPECT_TRUE(client.has_value());
    EXPECT_TRUE(client->send_overlay_hello());
    return std::move(*client);
}

bool output_has(DaemonProcess& daemon, const std::string& line) {
    return wait_until([&] { return daemon.output().find(line) != std::string::npos; }, 5000ms);
}

TEST(HostMusicFlow, NowPlayingAppearsChangesAndStopsAndCommandsReachItsSession) {
    TempDir dir;
    const fs::path media = dir.path / "media.json";
    write_media(media, R"({"current": 0, "sessions": [
        {"title": "Radio", "source": "app.radio"},
        {"title": "Song", "artist": "Band", "source": "app.music", "playing": true}]})");
    auto shelf = write_shelf(dir.path, "[]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_TEST_MEDIA_FILE", media.string()},
                                     {"VELVARY_LOG", std::string(media_log)}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    auto screen = overlay(*port);
    // A game started by hand: games get no broadcast, only news of the music.
    auto game = LineClient::connect(*port);
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->send_line(R"({"type":"hello","role":"game","game":"solo"})"));
    ASSERT_TRUE(next_party(*game, 5000ms).has_value());

    // The current session is paused, another plays: the one that plays is shown.
    const auto song = track("Song", "Band", "app.music", true);
    EXPECT_EQ(describe(wait_for_music(screen, song)), describe(song));
    EXPECT_EQ(game_music(*game), describe(song));
    EXPECT_TRUE(output_has(daemon, "DEBUG velvary_daemon::nowplaying: host music changed title=Song playing=true "
                                   "source=app.music\n"))
        << daemon.output();

    // A skip goes to the session of the source shown, not to the current one.
    ASSERT_TRUE(screen.send_line(R"({"type":"media_control","action":"next_track"})"));
    EXPECT_TRUE(output_has(daemon, "INFO velvary_daemon::nowplaying::platform: test media action source=app.music "
                                   "action=next_track accepted=true\n"))
        << daemon.output();
    EXPECT_TRUE(output_has(daemon, "DEBUG velvary_daemon::nowplaying::platform: Windows media command completed "
                                   "accepted=true\n"))
        << daemon.output();

    // The application changes the artist: a change worth showing.
    write_media(media, R"({"current": 1, "sessions": [
        {"title": "Radio", "source": "app.radio"},
        {"title": "Song", "artist": "Band II", "source": "app.music", "playing": true, "accepts": false}]})");
    const auto renamed = track("Song", "Band II", "app.music", true);
    EXPECT_EQ(describe(wait_for_music(screen, renamed)), describe(renamed));
    EXPECT_EQ(game_music(*game), describe(renamed));

    // A refused request is only logged: no second try, no key.
    ASSERT_TRUE(screen.send_line(R"({"type":"media_control","action":"previous_track"})"));
    EXPECT_TRUE(output_has(daemon, "DEBUG velvary_daemon::nowplaying::platform: Windows media command completed "
                                   "accepted=false\n"))
        << daemon.output();

    // Every session gone: the music is taken off the screen.
    write_media(media, R"({"sessions": []})");
    EXPECT_EQ(describe(wait_for_music(screen, std::nullopt)), describe(std::nullopt));
    EXPECT_EQ(game_music(*game), describe(std::nullopt));
    // Nothing else reaches the game: the next text it is sent is the news of
    // the next song.
    write_media(media, R"({"sessions": [{"title": "Tune", "artist": "Crew", "source": "app.music", "playing": true}]})");
    auto line = game->read_line(5000ms);
    ASSERT_TRUE(line) << daemon.output();
    auto message = protocol::parse_server_message(*line);
    ASSERT_TRUE(message) << *line;
    const protocol::PartySnapshot* party = party_of(*message);
    ASSERT_NE(party, nullptr) << *line;
    EXPECT_EQ(describe(party->now_playing), describe(track("Tune", "Crew", "app.music", true))) << *line;
    EXPECT_TRUE(output_has(daemon, "DEBUG velvary_daemon::nowplaying: host music stopped\n")) << daemon.output();

    const std::string out = daemon.output();
    std::size_t actions = 0;
    for (auto at = out.find("test media action "); at != std::string::npos; at = out.find("test media action ", at + 1))
        ++actions;
    EXPECT_EQ(actions, 2u) << out;
    EXPECT_EQ(out.find("media key"), std::string::npos) << out;
    // The artist is never logged.
    EXPECT_EQ(out.find("Band"), std::string::npos) << out;
}

TEST(HostMusicFlow, ResumeWithoutMusicWakesASessionOrPressesTheKey) {
    struct Case {
        std::string name;
        std::optional<std::string> media;  // the media file; nothing: no VELVARY_TEST_MEDIA_FILE
        std::vector<std::string> lines;    // in this order in the log
        std::vector<std::string> absent;
    };
    const std::string platform = "velvary_daemon::nowplaying::platform: ";
    const std::vector<Case> cases = {
        {"a paused session of another application takes play",
         R"({"current": 0, "sessions": [{"title": "Radio", "source": "app.radio"}]})",
         {"INFO " + platform + "test media action source=app.radio action=resume accepted=true\n",
          "DEBUG " + platform + "resumed the last media session\n"},
         {"media key"}},
        {"every session refuses",
         R"({"current": 0, "sessions": [{"title": "Radio", "source": "app.radio", "accepts": false}, {"source": "app.b", "accepts": false}]})",
         {"INFO " + platform + "test media action source=app.radio action=resume accepted=false\n",
          "INFO " + platform + "test media action source=app.radio action=resume accepted=false\n",
          "INFO " + platform + "test media action source=app.b action=resume accepted=false\n",
          "DEBUG " + platform + "no media session took play; pressing the media key result=\"no session accepted\"\n",
          "INFO " + platform + "test media key pressed\n", "DEBUG " + platform + "media play key pressed sent=2\n"},
         {"resumed the last media session"}},
        {"the sessions cannot be asked", R"({"error": "class not registered"})",
         {"DEBUG " + platform + "no media session took play; pressing the media key result=\"media file <media>: "
                                "class not registered\"\n",
          "INFO " + platform + "test media key pressed\n", "DEBUG " + platform + "media play key pressed sent=2\n"},
         {"test media action"}},
        // No session bus and no X display: no player to ask and no key to press.
        {"no media sessions at all", std::nullopt,
         {"DEBUG " + platform + "no media session took play; pressing the media key result=\"no session accepted\"\n",
          "DEBUG " + platform + "media play key pressed sent=0\n"},
         {"test media"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path media = dir.path / "media.json";
        auto shelf = write_shelf(dir.path, "[]");
        std::vector<std::pair<std::string, std::string>> env = {
            {"VELVARY_LIBRARY", shelf.string()}, {"VELVARY_NO_LOBBY_WATCH", ""}, {"VELVARY_LOG", std::string(media_log)}};
        if (c.media) {
            write_media(media, *c.media);
            env.emplace_back("VELVARY_TEST_MEDIA_FILE", media.string());
        }
        DaemonProcess daemon(dir.path, {env});
        auto port = daemon.wait_port();
        ASSERT_TRUE(port) << daemon.errors();
        auto screen = overlay(*port);
        auto welcome = next_party(screen, 5000ms);
        ASSERT_TRUE(welcome) << c.name;
        EXPECT_EQ(welcome->now_playing, std::nullopt) << c.name;
        // Without music shown, skipping does nothing at all.
        ASSERT_TRUE(screen.send_line(R"({"type":"media_control","action":"next_track"})"));
        ASSERT_TRUE(screen.send_line(R"({"type":"media_control","action":"resume"})"));

        std::string last = c.lines.back();
        if (auto at = last.find("<media>"); at != std::string::npos) last.replace(at, 7, media.string());
        ASSERT_TRUE(output_has(daemon, last)) << c.name << "\n" << daemon.output();
        const std::string out = daemon.output();
        std::size_t from = 0;
        for (std::string line : c.lines) {
            if (auto at = line.find("<media>"); at != std::string::npos) line.replace(at, 7, media.string());
            auto at = out.find(line, from);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << out;
            from = at + line.size();
        }
        for (const auto& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(out.find("action=next_track"), std::string::npos) << c.name << "\n" << out;
    }
}

TEST(HostMusicFlow, NoMusicEvenWhenSetToNothing) {
    TempDir dir;
    const fs::path media = dir.path / "media.json";
    write_media(media, R"({"current": 0, "sessions": [{"title": "Song", "source": "app.music", "playing": true}]})");
    auto shelf = write_shelf(dir.path, "[]");
    DaemonProcess daemon(dir.path, {{{"VELVARY_LIBRARY", shelf.string()},
                                     {"VELVARY_NO_LOBBY_WATCH", ""},
                                     {"VELVARY_NO_MUSIC", ""},
                                     {"VELVARY_TEST_MEDIA_FILE", media.string()},
                                     {"VELVARY_LOG", std::string(media_log)}}});
    auto port = daemon.wait_port();
    ASSERT_TRUE(port) << daemon.errors();
    EXPECT_TRUE(output_has(daemon, "INFO velvary_daemon: not watching the host's music (VELVARY_NO_MUSIC)\n"))
        << daemon.output();
    // No watcher runs (HostMusicWatcher.NoMusicStartsNoWatcher), so no poll
    // will show the music later either.
    auto screen = overlay(*port);
    auto welcome = next_party(screen, 5000ms);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->now_playing, std::nullopt);
    EXPECT_EQ(daemon.output().find("host music"), std::string::npos) << daemon.output();

    // Unwatched music can still be woken.
    ASSERT_TRUE(screen.send_line(R"({"type":"media_control","action":"resume"})"));
    EXPECT_TRUE(output_has(daemon, "INFO velvary_daemon::nowplaying::platform: test media action source=app.music "
                                   "action=resume accepted=true\n"))
        << daemon.output();
    EXPECT_TRUE(output_has(daemon, "DEBUG velvary_daemon::nowplaying::platform: resumed the last media session\n"))
        << daemon.output();
}

}  // namespace
}  // namespace velvary::daemon::testing
