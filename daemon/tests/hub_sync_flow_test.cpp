// Two hosts, one player: what a game saved for her on one host reaches the
// other through the hub once the web server hands over her drive.

#include <gtest/gtest.h>

#include "fake_hub/fake_hub.hpp"
#include "support/daemon_process.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::ServerMessage;

constexpr std::string_view key = "hub-flow-overlay-key";
const std::string drive = "zorbin:drive-of-ann";

template <class M>
std::optional<M> wait_for(LineClient& client, std::chrono::milliseconds timeout = 10000ms) {
    while (auto line = client.read_line(timeout)) {
        auto message = protocol::parse_server_message(*line);
        if (!message) continue;
        if (auto* m = std::get_if<M>(&*message)) return std::move(*m);
    }
    return std::nullopt;
}

struct Host {
    std::optional<DaemonProcess> daemon;
    std::uint16_t port = 0;

    Host(const fs::path& dir) {
        fs::create_directories(dir);
        daemon.emplace(dir, DaemonRun{{{"VELVARY_NO_LOBBY_WATCH", ""},
                                       {"VELVARY_LIBRARY", write_shelf(dir, R"([{"id":"board","title":"Board"}])").string()},
                                       {"VELVARY_LOG", "velvary_store=debug,velvary_daemon=debug,info"},
                                       {"VELVARY_OVERLAY_KEY", std::string(key)},
                                       {"VELVARY_STORE", (dir / "store").string()},
                                       {"XDG_DATA_HOME", (dir / "data").string()}}});
        port = daemon->wait_port().value_or(0);
        EXPECT_NE(port, 0) << daemon->errors();
    }
    LineClient hello(const std::string& line) {
        auto client = LineClient::connect(port);
        if (!client) throw std::runtime_error("the daemon took no connection");
        EXPECT_TRUE(client->send_line(line));
        EXPECT_TRUE(wait_for<protocol::server::Welcome>(*client).has_value());
        return std::move(*client);
    }
    LineClient web() { return hello(R"({"type":"hello","role":"overlay","token":")" + std::string(key) + "\"}"); }
    LineClient game() { return hello(R"({"type":"hello","role":"game","game":"board"})"); }
    // Ann joins with her profile; gives her player id.
    std::string ann_joins(LineClient& web) {
        EXPECT_TRUE(web.send_line(R"({"type":"join_party","name":"Ann","seat":0})"));
        std::string id;
        while (auto state = wait_for<protocol::server::PartyState>(web)) {
            if (state->party.players.empty()) continue;
            id = state->party.players[0].id.to_string();
            break;
        }
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(web.send_line(R"({"type":"set_player_profile","player_id":")" + id +
                                  R"(","profile":"local:ann"})"));
        return id;
    }
    void link(LineClient& web, const std::string& url) {
        EXPECT_TRUE(web.send_line(R"({"type":"player_store_drives","url":")" + url +
                                  R"(","drives":{"local:ann":")" + drive + R"("}})"));
    }
    bool logged(const std::string& text) const { return daemon->output().find(text) != std::string::npos; }
};

}  // namespace

TEST(HubSyncFlow, SavedDataReachesAnotherHostThroughTheHub) {
    store::testing::FakeHub hub;
    TempDir dir;

    Host first(dir.path / "first");
    LineClient first_web = first.web();
    const std::string ann = first.ann_joins(first_web);
    LineClient board = first.game();
    ASSERT_TRUE(board.send_line(R"({"type":"save_player_data","player_id":")" + ann + R"(","data":{"level":5}})"));
    ASSERT_TRUE(wait_until([&] { return first.logged("saved to the player store kind=data game=board"); }))
        << first.daemon->output();
    first.link(first_web, hub.url());
    // Told at debug level by count only: the drives are account links.
    ASSERT_TRUE(wait_until([&] { return first.logged("DEBUG velvary_daemon: player store drives updated owners=1\n"); }))
        << first.daemon->output();
    // Linked at once, sent to the hub by the partial pass a moment later.
    ASSERT_TRUE(wait_until([&] { return !hub.subjects(drive).empty(); }, 20s)) << first.daemon->output();

    Host second(dir.path / "second");
    LineClient second_web = second.web();
    const std::string ann_there = second.ann_joins(second_web);
    second.link(second_web, hub.url());
    ASSERT_TRUE(wait_until([&] { return second.logged("received=1"); }, 20s)) << second.daemon->output();
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();

    LineClient board_there = second.game();
    auto data = wait_for<protocol::server::PlayerData>(board_there);
    ASSERT_TRUE(data.has_value()) << second.daemon->output();
    EXPECT_EQ(data->player_id.to_string(), ann_there);
    EXPECT_EQ(json::to_string(data->data), R"({"level":5})");
    // Saved data stays out of the log.
    EXPECT_EQ(second.daemon->output().find(R"("level")"), std::string::npos);
}

// A hub that takes the connection, reads HELLO and says nothing more holds
// no game: while the pass waits on it (20 s), a game's save is answered, and
// so is the save queued right behind it.
TEST(HubSyncFlow, AHubThatStaysSilentHoldsNoGame) {
    store::testing::Greetings greetings;
    store::testing::FakeHub hub(store::testing::FakeHubOptions{.script = store::testing::silent_after_hello(greetings)});
    TempDir dir;
    Host host(dir.path);
    LineClient web = host.web();
    const std::string ann = host.ann_joins(web);
    LineClient board = host.game();
    host.link(web, hub.url());
    ASSERT_TRUE(greetings.wait_for(1, 20s)) << host.daemon->output();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(board.send_line(R"({"type":"save_player_data","player_id":")" + ann + R"(","data":{"level":5}})"));
    ASSERT_TRUE(board.send_line(R"({"type":"save_player_data","player_id":")" + ann + R"(","data":{"level":6}})"));
    // Both well before the hub's 20 s of silence run out.
    for (std::uint64_t revision : {1u, 2u}) {
        const auto left =
            5000ms - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        auto answer = wait_for<protocol::server::PlayerData>(board, std::max(left, 1ms));
        ASSERT_TRUE(answer) << revision << host.daemon->output();
        EXPECT_EQ(answer->revision, revision);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
}

}  // namespace velvary::daemon::testing
