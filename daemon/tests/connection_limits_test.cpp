// What a hostile or careless peer can do to the real daemon: stop reading
// while the party changes, send messages near the size limit, open many
// connections, send a WebSocket length no frame can have.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "support/daemon_process.hpp"
#include "support/net_test_server.hpp"
#include "support/test_support.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::daemon {
namespace {

using testing::DaemonProcess;
using testing::DaemonRun;
using testing::LineClient;
using testing::TempDir;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

// Resident kilobytes of a process.
std::optional<long> resident_kb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// With the address sanitizer, freed memory waits in a quarantine first;
// without one the daemon's own allocator settings are what is measured.
std::string no_quarantine() {
    const char* set = std::getenv("ASAN_OPTIONS");
    std::string options = set ? std::string(set) + ":" : std::string();
    return options + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

struct Daemon {
    TempDir dir;
    std::optional<DaemonProcess> process;
    std::uint16_t port = 0;

    explicit Daemon(const std::string& title = "Board Night") {
        const std::string shelf = R"([{"id":"board","title":")" + title + "\"}]";
        std::vector<std::pair<std::string, std::string>> env = {
            {"VELVARY_NO_LOBBY_WATCH", ""},
            {"VELVARY_LIBRARY", testing::write_shelf(dir.path, shelf).string()},
            {"ASAN_OPTIONS", no_quarantine()}};
        process.emplace(dir.path, DaemonRun{env});
        port = process->wait_port().value_or(0);
        EXPECT_NE(port, 0) << process->errors();
    }
    int pid() { return process->child().pid(); }
    LineClient overlay() {
        auto client = LineClient::connect(port);
        EXPECT_TRUE(client);
        EXPECT_TRUE(client->send_overlay_hello());
        auto welcome = client->read_line();
        EXPECT_TRUE(welcome && welcome->find(R"("type":"welcome")") != std::string::npos);
        return std::move(*client);
    }
};

// The shared WebSocket client, taking messages of any size.
struct WsClient : net::testing::WsClient {
    explicit WsClient(std::uint16_t port) : net::testing::WsClient(port) { ws.read_message_max(0); }
};

bool is_party_state(const std::string& text) { return text.find(R"("type":"party_state")") != std::string::npos; }

TEST(ConnectionLimits, StalledOverlaysHoldOneSnapshotAndAResumingOneGetsTheLatest) {
    // A long title makes every snapshot about 20 kB: a queue of each of
    // them would hold tens of megabytes per overlay.
    Daemon daemon(std::string(20000, 't'));
    std::vector<LineClient> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(daemon.overlay());
    LineClient active = daemon.overlay();
    ASSERT_TRUE(active.send_line(R"({"type":"join_party","name":"Ann","seat":0})"));
    std::string player;
    while (player.empty()) {
        auto text = active.read_line();
        ASSERT_TRUE(text);
        std::smatch m;
        if (std::regex_search(*text, m, std::regex(R"re("players":\[\{"id":"([^"]+)")re"))) player = m[1];
    }
    auto before = resident_kb(daemon.pid());
    ASSERT_TRUE(before);

    constexpr int changes = 2000;
    std::string batch;
    for (int i = 0; i < changes; ++i) {
        batch += R"({"type":"rename_player","player_id":")" + player + R"(","name":"P)" + std::to_string(i) + "\"}\n";
        if (batch.size() > 64 * 1024 || i == changes - 1) {
            ASSERT_TRUE(active.send_raw(batch));
            batch.clear();
        }
    }
    // The active overlay reads only now: its queue holds one snapshot too.
    const std::string latest = "\"name\":\"P" + std::to_string(changes - 1) + "\"";
    for (bool seen = false; !seen;) {
        auto text = active.read_line(60s);
        ASSERT_TRUE(text) << "the last change never came";
        seen = is_party_state(*text) && text->find(latest) != std::string::npos;
    }
    auto after = resident_kb(daemon.pid());
    ASSERT_TRUE(after);
    // Four queues of every snapshot would hold over a hundred megabytes.
    EXPECT_LT(*after - *before, 64 * 1024) << "resident before " << *before << " kB, after " << *after << " kB";

    // A stalled overlay that reads again gets what the kernel kept, then the
    // latest party at once.
    int texts = 0;
    for (bool seen = false; !seen; ++texts) {
        auto text = stalled.front().read_line(60s);
        ASSERT_TRUE(text) << "the resuming overlay never got the latest party";
        seen = is_party_state(*text) && text->find(latest) != std::string::npos;
    }
    // What the kernel held before the overlay stalled, not every change.
    EXPECT_LT(texts, changes / 2);
}

// A join that changes the roster of the prepared game sends it `dispose`
// and a fresh `prepare` burst with every player's saved data: a game that
// reads slower than players arrive would be sent every roster on the way.
TEST(ConnectionLimits, AGameThatReadsLateGetsTheLatestPrepareBurstNotEveryOne) {
    Daemon daemon;
    LineClient overlay = daemon.overlay();
    auto board = LineClient::connect(daemon.port);
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->send_line(R"({"type":"hello","role":"game","game":"board"})"));
    auto welcome = board->read_line();
    ASSERT_TRUE(welcome && welcome->find(R"("type":"welcome")") != std::string::npos);

    auto join_lines = [](int from, int count) {
        std::string lines;
        for (int i = from; i < from + count; ++i) {
            lines += R"({"type":"join_party","name":"P)" + std::to_string(i) + R"(","avatar":""})" "\n";
        }
        return lines;
    };
    auto wait_party_of = [&](std::size_t players) {
        for (;;) {
            auto text = overlay.read_line(60s);
            if (!text) return false;
            if (!is_party_state(*text)) continue;
            auto message = protocol::parse_server_message(*text);
            if (!message) continue;
            auto* state = std::get_if<protocol::server::PartyState>(&*message);
            if (state && state->party.players.size() == players) return true;
        }
    };
    // The game's next prepare for this many players.
    auto next_prepare_of = [&](std::size_t players) -> std::optional<protocol::server::Prepare> {
        while (auto text = board->read_line(60s)) {
            if (text->find(R"("type":"prepare")") == std::string::npos) continue;
            auto message = protocol::parse_server_message(*text);
            if (!message) continue;
            auto* prepare = std::get_if<protocol::server::Prepare>(&*message);
            if (prepare && prepare->players.size() == players) return *prepare;
        }
        return std::nullopt;
    };

    // Players who each hold about 60 kB of saved data for the game.
    constexpr int saving = 20;
    ASSERT_TRUE(overlay.send_raw(join_lines(0, saving)));
    ASSERT_TRUE(wait_party_of(saving));
    auto prepared = next_prepare_of(saving);
    ASSERT_TRUE(prepared);
    const std::string blob(60000, 'x');
    std::string saves;
    std::set<std::string> saved;
    for (const auto& player : prepared->players) {
        saved.insert(player.id.to_string());
        saves += R"({"type":"save_player_data","player_id":")" + player.id.to_string() + R"(","data":{"blob":")" +
                 blob + "\"}}\n";
    }
    ASSERT_TRUE(board->send_raw(saves));
    for (std::size_t answers = 0; answers < saved.size();) {
        auto text = board->read_line(60s);
        ASSERT_TRUE(text) << "the saves were never answered";
        if (text->find(R"("type":"player_data")") != std::string::npos) ++answers;
    }

    // More players arrive one after another while the game reads nothing;
    // every burst would carry all the saved data again.
    constexpr int arriving = 24;
    ASSERT_TRUE(overlay.send_raw(join_lines(saving, arriving)));
    ASSERT_TRUE(wait_party_of(saving + arriving));

    // Now it reads: what the kernel held, then the last burst, whole.
    int prepares = 0;
    std::string session = prepared->session.to_string();
    std::optional<protocol::server::Prepare> last;
    std::vector<std::string> data_after_last;
    std::size_t bytes = 0;
    while (!last || data_after_last.size() < saved.size()) {
        auto text = board->read_line(60s);
        ASSERT_TRUE(text) << "the game's connection ended or the last burst never came, after " << prepares
                          << " prepares, " << bytes << " bytes";
        bytes += text->size();
        auto message = protocol::parse_server_message(*text);
        ASSERT_TRUE(message) << text->substr(0, 200);
        if (auto* prepare = std::get_if<protocol::server::Prepare>(&*message)) {
            ++prepares;
            session = prepare->session.to_string();
            data_after_last.clear();
            if (prepare->players.size() == saving + arriving) last = *prepare;
        } else if (auto* dispose = std::get_if<protocol::server::Dispose>(&*message)) {
            // Only sessions the game was told of are disposed.
            EXPECT_EQ(dispose->session.to_string(), session);
        } else if (auto* data = std::get_if<protocol::server::PlayerData>(&*message)) {
            data_after_last.push_back(data->player_id.to_string());
        }
    }
    std::vector<std::string> expected;
    for (const auto& player : last->players) {
        if (saved.contains(player.id.to_string())) expected.push_back(player.id.to_string());
    }
    EXPECT_EQ(data_after_last, expected) << "the last burst holds each player's data in the party's order";
    // Each burst is over a megabyte: the kernel's buffers hold a few, not all.
    EXPECT_LT(prepares, arriving / 2) << bytes << " bytes read";
    // Still connected, not taken for a peer that stopped reading.
    ASSERT_TRUE(board->send_line("not json"));
    for (;;) {
        auto text = board->read_line(60s);
        ASSERT_TRUE(text) << "the game's connection was closed";
        if (text->find(R"("type":"error")") != std::string::npos) break;
    }
}

TEST(ConnectionLimits, ResidentSizeReturnsAfterBurstsOfLargeMessages) {
    Daemon daemon;
    auto idle = resident_kb(daemon.pid());
    ASSERT_TRUE(idle);
    const std::string large = R"({"type":"no_such_message","pad":")" + std::string(15 * 1024 * 1024, 'a') + "\"}";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        LineClient line = daemon.overlay();
        WsClient socket(daemon.port);
        socket.text(R"({"type":"hello","role":"overlay"})");
        ASSERT_TRUE(socket.read());
        ASSERT_TRUE(line.send_line(large));
        socket.text(large);
        auto line_reply = line.read_line(60s);
        ASSERT_TRUE(line_reply);
        EXPECT_NE(line_reply->find(R"("type":"error")"), std::string::npos);
        auto socket_reply = socket.read();
        ASSERT_TRUE(socket_reply);
        EXPECT_NE(socket_reply->find(R"("type":"error")"), std::string::npos);
    }
    auto after = resident_kb(daemon.pid());
    ASSERT_TRUE(after);
    EXPECT_LT(*after - *idle, 96 * 1024) << "idle " << *idle << " kB, after the bursts " << *after << " kB";
}

TEST(ConnectionLimits, SoftDescriptorLimitIsRaisedAtStartUp) {
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = own;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::optional<Daemon> daemon;
    daemon.emplace();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);

    std::ifstream limits("/proc/" + std::to_string(daemon->pid()) + "/limits");
    std::string line;
    std::smatch m;
    bool found = false;
    while (std::getline(limits, line)) {
        if (!std::regex_search(line, m, std::regex(R"(^Max open files\s+(\d+)\s+(\d+))"))) continue;
        found = true;
        EXPECT_EQ(m[1], m[2]) << line;
        EXPECT_EQ(std::stoull(m[2]), static_cast<unsigned long long>(own.rlim_max));
    }
    EXPECT_TRUE(found);
}

TEST(ConnectionLimits, WebSocketLengthWithTopBitSetIsClosedAsAProtocolError) {
    Daemon daemon;
    WsClient client(daemon.port);
    client.text(R"({"type":"hello","role":"overlay"})");
    auto welcome = client.read();
    ASSERT_TRUE(welcome);
    EXPECT_NE(welcome->find(R"("type":"welcome")"), std::string::npos);
    // A masked text frame claiming 2^63 + 5 bytes, and five of them.
    const std::array<std::uint8_t, 19> frame = {0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 'a', 'b', 'c', 'd', 'e'};
    asio::write(client.ws.next_layer(), asio::buffer(frame));
    while (client.read()) {
    }
    EXPECT_EQ(client.ws.reason().code, websocket::close_code::protocol_error);
    // The daemon goes on serving others.
    LineClient other = daemon.overlay();
    EXPECT_TRUE(other.send_line(R"({"type":"join_party","name":"Bo","seat":0})"));
    EXPECT_TRUE(other.read_line());
}

}  // namespace
}  // namespace velvary::daemon
