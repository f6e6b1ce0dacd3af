// A phone screen's WebSocket on the web server as the daemon starts it,
// against a stand-in daemon that declares the game's screen: a screen that
// only shows what the game sends is never cut for being quiet, one that
// stops reading loses its link at the send bound, and a message past the
// phone's limit ends the link in the WebSocket layer with nothing said to
// the page but the close.

#include "scripted_daemon.hpp"

#include "velvary/local_web/server/companion.hpp"
#include "velvary/local_web/server/server.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ScriptedDaemon;

const protocol::PlayerId phone_player = protocol::PlayerId::parse("6f1c2a8e-0b7d-4c1e-9a55-3d2b1f0e4c7a").value();

// What the web server's links told the daemon, and the daemon's side of the
// game: it declares the quiz's phone screen and, when a phone asks for a
// flood, sends that game's phones more than any socket holds.
class GameDaemon {
public:
    GameDaemon() : daemon_(script()) {}

    std::string addr() const { return daemon_.addr; }

    // Waits until `holds` is true of what was heard, or `limit` passed.
    bool heard(const std::function<bool(const std::vector<protocol::ClientMessage>&)>& holds, Clock::duration limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return holds(heard_); });
    }
    bool heard_presence(bool connected, Clock::duration limit) {
        return heard(
            [connected](const auto& all) {
                for (const auto& message : all) {
                    auto* presence = std::get_if<protocol::client::CompanionPresence>(&message);
                    if (presence && presence->connected == connected) return true;
                }
                return false;
            },
            limit);
    }
    bool heard_data(const json::Value& data, Clock::duration limit) {
        return heard(
            [&data](const auto& all) {
                for (const auto& message : all) {
                    auto* relayed = std::get_if<protocol::client::CompanionMessage>(&message);
                    if (relayed && relayed->data == data) return true;
                }
                return false;
            },
            limit);
    }

private:
    static protocol::PartySnapshot party() {
        protocol::PartySnapshot p;
        protocol::CompanionScreen screen;
        screen.game = "quiz";
        screen.entry = "index.html";
        p.companions.push_back(screen);
        return p;
    }

    ScriptedDaemon::Script script() {
        return [this](ScriptedDaemon& d, ScriptedDaemon::Socket& ws) -> asio::awaitable<void> {
            const protocol::ServerMessage welcome = ScriptedDaemon::welcome(party());
            // A quarter of a mebibyte for every phone of the quiz.
            const std::string flood = R"({"type":"companion_message","game":"quiz","data":")" +
                                      std::string(256 * 1024, 'f') + "\"}";
            if (!co_await d.read(ws)) co_return;
            co_await d.send(ws, welcome);
            while (auto text = co_await d.read(ws)) {
                auto message = protocol::parse_client_message(*text);
                if (!message) continue;
                auto* relayed = std::get_if<protocol::client::CompanionMessage>(&*message);
                const bool asks_flood = relayed && relayed->data.is_object() && relayed->data.find("flood");
                {
                    std::lock_guard guard(lock_);
                    heard_.push_back(std::move(*message));
                }
                changed_.notify_all();
                if (!asks_flood) continue;
                for (int i = 0; i < 64; ++i) co_await d.send_raw(ws, flood);
            }
        };
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<protocol::ClientMessage> heard_;
    // Last: its thread stops before what it records into goes.
    ScriptedDaemon daemon_;
};

struct WebServer {
    std::filesystem::path dir;
    std::unique_ptr<WebServerRuntime> runtime;
    std::uint16_t port = 0;

    WebServer(const std::string& daemon_addr, ConnectionLimits limits) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velvary-phone-socket-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        WebServerOptions options;
        options.daemon_addr = daemon_addr;
        options.settings.offline = true;
        options.settings.port = 0;
        options.settings.player_memory = dir / "players.json";
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        options.limits = limits;
        runtime = WebServerRuntime::start(std::move(options));
        port = runtime->port().value_or(0);
        runtime->state()->with([](AppState& s) { s.bindings["p-phone"] = phone_player; });
    }
    ~WebServer() {
        runtime.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Waits, within a deadline, for the relay's first snapshot: until then
    // no game has a phone screen.
    bool relay_up() {
        auto hub = runtime->state()->with([](AppState& s) { return s.companion; });
        const auto deadline = Clock::now() + seconds(10);
        while (Clock::now() < deadline) {
            if (hub && hub->current_party_snapshot()) return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }
};

// The phone page's WebSocket, blocking; reads give up after a few seconds.
struct PhoneScreen {
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws{io};
    bool open = false;

    // A small receive buffer makes a phone that stops reading push back on
    // the server soon.
    explicit PhoneScreen(std::uint16_t port, int receive_buffer = 0) {
        boost::system::error_code ec;
        ws.next_layer().open(asio::ip::tcp::v4(), ec);
        if (receive_buffer > 0) ws.next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (ec) return;
        timeval limit{10, 0};
        ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ws.read_message_max(64 * 1024 * 1024);
        ws.handshake("127.0.0.1", "/api/companion/ws?profile=p-phone&game=quiz", ec);
        open = !ec;
    }
    bool send(const std::string& text) {
        boost::system::error_code ec;
        ws.text(true);
        ws.write(asio::buffer(text), ec);
        return !ec;
    }
    // Every text the page gets until the link ends, then how it ended:
    // "close <code>" for a close frame, "dropped" for anything else.
    std::vector<std::string> until_the_end() {
        std::vector<std::string> seen;
        for (;;) {
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            ws.read(buffer, ec);
            if (ec == websocket::error::closed) {
                seen.push_back("close " + std::to_string(ws.reason().code));
                return seen;
            }
            if (ec) {
                seen.emplace_back("dropped");
                return seen;
            }
            seen.push_back("text " + beast::buffers_to_string(buffer.data()).substr(0, 80));
        }
    }
};

// A JSON text of exactly `size` bytes: one string.
std::string json_text_of(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST(PhoneScreenSocket, AQuietScreenKeepsItsLinkAndOneThatStopsReadingLosesItAtTheSendBound) {
    GameDaemon daemon;
    // The phone counts as one on the LAN, whose requests are held to short
    // idle and read limits; its queue is large enough that only the send
    // bound can end it.
    ConnectionLimits limits;
    limits.limit_loopback = true;
    limits.off_loopback = {.idle = milliseconds(200), .read = milliseconds(200), .write = seconds(5)};
    limits.phone_screen_send_bound = milliseconds(300);
    limits.phone_queue_bytes = 256 * 1024 * 1024;
    WebServer web(daemon.addr(), limits);
    ASSERT_NE(web.port, 0);
    ASSERT_TRUE(web.relay_up());

    PhoneScreen phone(web.port, 4096);
    ASSERT_TRUE(phone.open);
    ASSERT_TRUE(daemon.heard_presence(true, seconds(10)));

    // Quiet for many times the request limits: the game never hears the phone go.
    EXPECT_FALSE(daemon.heard_presence(false, milliseconds(1500))) << "a quiet phone screen was cut";
    ASSERT_TRUE(phone.send(R"({"after":"quiet"})"));
    EXPECT_TRUE(daemon.heard_data(*json::parse(R"({"after":"quiet"})"), seconds(10)));
    EXPECT_FALSE(daemon.heard_presence(false, milliseconds(0)));

    // The phone asks the game for more than its sockets hold and reads none of it.
    ASSERT_TRUE(phone.send(R"({"flood":true})"));
    EXPECT_TRUE(daemon.heard_presence(false, seconds(20))) << "a phone that stopped reading kept its link";
}

TEST(PhoneScreenSocket, APhoneMessagePastItsLimitEndsTheLinkWithOnlyTheClose) {
    GameDaemon daemon;
    WebServer web(daemon.addr(), ConnectionLimits{});
    ASSERT_NE(web.port, 0);
    ASSERT_TRUE(web.relay_up());

    // 16384 bytes are relayed.
    PhoneScreen phone(web.port);
    ASSERT_TRUE(phone.open);
    ASSERT_TRUE(daemon.heard_presence(true, seconds(10)));
    const std::string fits = json_text_of(max_phone_message);
    ASSERT_TRUE(phone.send(fits));
    EXPECT_TRUE(daemon.heard_data(*json::parse(fits), seconds(10)));

    // One byte more, or more than the transport takes at all: the link ends
    // with the close for a message too big, and the page is told nothing
    // else, least of all a text it would take for the game's.
    for (std::size_t size : {max_phone_message + 1, net::max_incoming_text + 1}) {
        PhoneScreen big(web.port);
        ASSERT_TRUE(big.open) << size;
        (void)big.send(json_text_of(size));
        EXPECT_EQ(big.until_the_end(), (std::vector<std::string>{"close 1009"})) << size;
    }
    // The game heard both of those phones go.
    EXPECT_TRUE(daemon.heard(
        [](const auto& all) {
            int gone = 0;
            for (const auto& message : all) {
                auto* presence = std::get_if<protocol::client::CompanionPresence>(&message);
                if (presence && !presence->connected) ++gone;
            }
            return gone >= 2;
        },
        seconds(10)));
}

}  // namespace
}  // namespace velvary::local_web
