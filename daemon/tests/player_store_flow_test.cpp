// The player store over the real daemon: what players saved one evening is
// theirs again the next, each game's apart, and a damaged store file makes
// an evening that saves nothing rather than one that fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::ServerMessage;

constexpr std::string_view shelf = R"([{"id":"board","title":"Board Night"},{"id":"quiz","title":"Quiz"}])";

std::optional<ServerMessage> next_message(LineClient& client, std::chrono::milliseconds timeout = 10000ms) {
    auto line = client.read_line(timeout);
    if (!line) return std::nullopt;
    auto message = protocol::parse_server_message(*line);
    EXPECT_TRUE(message.has_value()) << *line;
    if (!message) return std::nullopt;
    return std::move(*message);
}

// Reads until a message of this kind arrives.
template <class M>
std::optional<M> wait_for(LineClient& client) {
    while (auto message = next_message(client)) {
        if (auto* m = std::get_if<M>(&*message)) return std::move(*m);
    }
    return std::nullopt;
}

// What a game was last sent about each player, once it holds what `complete`
// asks and the line has then been quiet a moment. A player's values may come
// more than once: when the profile is taken after the game connected, the
// game is sent the profile's data, then prepared again with it.
struct GameView {
    std::map<protocol::PlayerId, protocol::SettingValues> settings;
    std::map<protocol::PlayerId, protocol::server::PlayerData> data;
    std::string lines;  // what came, for a failure's message
};
GameView read_game_view(LineClient& game, const std::function<bool(const GameView&)>& complete) {
    GameView view;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = next_message(game, complete(view) ? 1500ms : 10000ms);
        if (!message) {
            if (complete(view)) break;
            continue;
        }
        view.lines += protocol::server_message_to_json(*message).substr(0, 80) + "\n";
        if (auto* s = std::get_if<protocol::server::PlayerSettings>(&*message)) view.settings[s->player_id] = s->values;
        if (auto* d = std::get_if<protocol::server::PlayerData>(&*message)) view.data[d->player_id] = *d;
    }
    return view;
}

std::string declare_hints() {
    protocol::client::DeclareSettings declare;
    declare.settings.push_back(protocol::SettingSpec{"hints", "Hints", std::nullopt, protocol::SettingToggle{false},
                                                     protocol::SettingScope::player});
    return protocol::client_message_to_json(declare);
}

// One evening of the daemon over a folder that outlives it.
struct Evening {
    std::optional<DaemonProcess> daemon;
    std::uint16_t port = 0;

    // The store outlives the evening; each evening's own files (its log) do not.
    Evening(const fs::path& dir, const std::string& name) {
        const fs::path own = dir / name;
        fs::create_directories(own);
        std::vector<std::pair<std::string, std::string>> env = {
            {"VELVARY_NO_LOBBY_WATCH", ""},
            {"VELVARY_LIBRARY", write_shelf(own, std::string(shelf)).string()},
            {"VELVARY_LOG", "velvary_store=debug,info"},
            {"VELVARY_STORE", (dir / "store").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
        };
        daemon.emplace(own, DaemonRun{env});
        port = daemon->wait_port().value_or(0);
        EXPECT_NE(port, 0) << daemon->errors();
    }
    LineClient hello(const std::string& line) {
        auto client = LineClient::connect(port);
        EXPECT_TRUE(client.has_value());
        if (!client) throw std::runtime_error("the daemon took no connection");
        EXPECT_TRUE(client->send_line(line));
        EXPECT_TRUE(wait_for<protocol::server::Welcome>(*client).has_value());
        return std::move(*client);
    }
    LineClient overlay() { return hello(R"({"type":"hello","role":"overlay"})"); }
    LineClient game(const std::string& id) { return hello(R"({"type":"hello","role":"game","game":")" + id + "\"}"); }

    // Ann joins and takes her profile; gives her player id.
    std::string ann_joins(LineClient& overlay) {
        EXPECT_TRUE(overlay.send_line(R"({"type":"join_party","name":"Ann","seat":0})"));
        std::string id;
        while (auto message = next_message(overlay)) {
            auto* state = std::get_if<protocol::server::PartyState>(&*message);
            if (state && !state->party.players.empty()) {
                id = state->party.players[0].id.to_string();
                break;
            }
        }
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(overlay.send_line(R"({"type":"set_player_profile","player_id":")" + id +
                                      R"(","profile":"local:ann"})"));
        // The daemon takes one connection's lines in order but not in order
        // with another's: a game's save sent before the profile is taken
        // would be a guest's. A refused line after it is answered once the
        // profile is taken.
        EXPECT_TRUE(overlay.send_line(R"({"type":"set_player_profile","player_id":")" + id +
                                      R"(","profile":"party:not a profile"})"));
        auto refused = wait_for<protocol::server::Error>(overlay);
        EXPECT_TRUE(refused.has_value());
        if (refused) EXPECT_NE(refused->message.find("party:"), std::string::npos) << refused->message;
        return id;
    }
    // Lines from two connections are taken in no set order: a player's
    // setting is taken only once the game's declaration has been, so the
    // overlay waits to see the game's settings first.
    bool overlay_sees_settings(LineClient& overlay, const std::string& game) {
        while (auto message = next_message(overlay)) {
            auto* state = std::get_if<protocol::server::PartyState>(&*message);
            if (!state) continue;
            const auto& settings = state->party.settings;
            if (std::any_of(settings.begin(), settings.end(),
                            [&](const protocol::GameSettings& s) { return s.game == game; }))
                return true;
        }
        return false;
    }
    std::size_t count(const std::string& text) const {
        const std::string out = daemon->output();
        std::size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST(PlayerStoreFlow, SettingsAndSavedDataComeBackTheNextEveningEachGameApart) {
    TempDir dir;
    {
        Evening first(dir.path, "first");
        // A store that did not open (a full disk, say) saves nothing: said now,
        // not as a wait for saves that cannot come.
        ASSERT_EQ(first.count("player store open"), 1u) << first.daemon->output();
        LineClient overlay = first.overlay();
        const std::string ann = first.ann_joins(overlay);
        LineClient board = first.game("board");
        ASSERT_TRUE(board.send_line(declare_hints()));
        ASSERT_TRUE(first.overlay_sees_settings(overlay, "board")) << first.daemon->output();
        ASSERT_TRUE(overlay.send_line(R"({"type":"set_player_setting","game":"board","player_id":")" + ann +
                                      R"(","key":"hints","value":true})"));
        ASSERT_TRUE(board.send_line(R"({"type":"save_player_data","player_id":")" + ann +
                                    R"(","data":["sword","shield"]})"));
        // Text that looks like JSON is saved as the text it is.
        LineClient quiz = first.game("quiz");
        ASSERT_TRUE(quiz.send_line(R"({"type":"save_player_data","player_id":")" + ann +
                                   R"(","data":"[\"sword\",\"shield\"]"})"));
        const std::array<std::string, 3> saved = {"saved to the player store kind=settings game=board",
                                                  "saved to the player store kind=data game=board",
                                                  "saved to the player store kind=data game=quiz"};
        // Each save is a commit the disk must take: a busy disk makes them slow.
        ASSERT_TRUE(wait_until(
            [&] { return std::all_of(saved.begin(), saved.end(), [&](const auto& line) { return first.count(line) > 0; }); },
            60s))
            << first.daemon->output();
        // One change of each pair, so one save of each.
        for (const auto& line : saved) EXPECT_EQ(first.count(line), 1u) << line << "\n" << first.daemon->output();
        EXPECT_EQ(first.daemon->output().find("local:ann"), std::string::npos);
        EXPECT_EQ(first.daemon->output().find("sword"), std::string::npos);
    }
    EXPECT_EQ(fs::status(dir.path / "store" / "agent.secret").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    Evening second(dir.path, "second");
    EXPECT_TRUE(wait_until([&] { return second.count("player store open") == 1; })) << second.daemon->output();
    // The daemon says it listens before it opens the store.
    const std::string started = second.daemon->output();
    EXPECT_LT(started.find("velvary daemon listening"), started.find("player store open")) << started;
    LineClient overlay = second.overlay();
    const std::string ann = second.ann_joins(overlay);

    const protocol::PlayerId ann_id = *json::Uuid::parse(ann);
    // Settled: Ann's settings and her profile's data have come.
    auto holds_ann = [&](bool settings) {
        return [&, settings](const GameView& view) {
            auto data = view.data.find(ann_id);
            return (!settings || view.settings.contains(ann_id)) && data != view.data.end() && data->second.revision > 0;
        };
    };

    LineClient board = second.game("board");
    ASSERT_TRUE(board.send_line(declare_hints()));
    GameView board_view = read_game_view(board, holds_ann(true));
    ASSERT_EQ(board_view.settings.size(), 1u) << second.daemon->output() << board_view.lines;
    EXPECT_EQ(board_view.settings[ann_id], (protocol::SettingValues{{"hints", true}}));
    ASSERT_EQ(board_view.data.size(), 1u) << board_view.lines;
    EXPECT_EQ(json::to_string(board_view.data[ann_id].data), R"(["sword","shield"])");
    EXPECT_EQ(board_view.data[ann_id].revision, 1u);

    // The quiz is prepared once the board has gone.
    board.close();
    ASSERT_TRUE(wait_until([&] { return second.count("game disconnected game=board") == 1; }));
    LineClient quiz = second.game("quiz");
    GameView quiz_view = read_game_view(quiz, holds_ann(false));
    ASSERT_EQ(quiz_view.data.size(), 1u) << quiz_view.lines;
    EXPECT_EQ(json::to_string(quiz_view.data[ann_id].data), R"("[\"sword\",\"shield\"]")");
    EXPECT_EQ(quiz_view.data[ann_id].revision, 1u);

    // The next save goes on from the stored revision.
    ASSERT_TRUE(quiz.send_line(R"({"type":"save_player_data","player_id":")" + ann +
                               R"(","data":{"level":2},"expected_revision":1})"));
    auto answer = wait_for<protocol::server::PlayerData>(quiz);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->revision, 2u);
}

TEST(PlayerStoreFlow, ADamagedStoreFileMakesAnEveningThatSavesNothing) {
    TempDir dir;
    fs::create_directories(dir.path / "store");
    const std::string junk = "this is no store file, just some words written over it........";
    { std::ofstream(dir.path / "store" / "zorbin.db", std::ios::binary) << junk; }

    Evening evening(dir.path, "only");
    EXPECT_TRUE(wait_until([&] {
        return evening.count("WARN velvary_daemon: player store unavailable; saving nothing tonight error=") == 1;
    })) << evening.daemon->output();
    const std::string out = evening.daemon->output();
    const std::string dir_field = "dir=" + (dir.path / "store").string();
    EXPECT_NE(out.find(dir_field), std::string::npos) << out;

    // The party goes on; the save is the party's for tonight only.
    LineClient overlay = evening.overlay();
    const std::string ann = evening.ann_joins(overlay);
    LineClient board = evening.game("board");
    ASSERT_TRUE(board.send_line(R"({"type":"save_player_data","player_id":")" + ann + R"(","data":{"level":1}})"));
    auto answer = wait_for<protocol::server::PlayerData>(board);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->revision, 1u);
    EXPECT_EQ(evening.count("saved to the player store"), 0u);
    EXPECT_EQ(read_file(dir.path / "store" / "zorbin.db"), junk);
    EXPECT_FALSE(fs::exists(dir.path / "store" / "agent.secret"));
}

}  // namespace velvary::daemon::testing
