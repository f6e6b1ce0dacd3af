// The game command relay against a stand-in daemon on 127.0.0.1 that
// answers the hello with a made-up party and plays back scripted frames
// once the command arrives.

#include "velvary/local_web/server/command_relay.hpp"
#include "velvary/protocol/messages.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace velvary::local_web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace protocol;

const PlayerId ann = *json::Uuid::parse("00000000-0000-0000-0000-0000000000a1");
const PlayerId bob = *json::Uuid::parse("00000000-0000-0000-0000-0000000000b2");

// What the stand-in sends after the command: a text frame, or "<ping>" or
// "<binary>" for a frame of that kind.
struct FakeDaemon {
    // Set the party, the script and send_welcome before start, because the serving thread reads
    // them without a lock.
    PartySnapshot party;
    std::vector<std::string> after_command;
    bool send_welcome = true;

    // The thread writes this and the next two fields, so a test may read them only after join.
    std::string hello;
    std::vector<std::string> received;  // every text frame after the hello
    bool closed_by_client = false;

    // Must stay declared before the acceptor, which is built from it; members are initialised in
    // the order they are declared.
    asio::io_context io;
    // Port 0 lets the system choose a free port, which addr then reports. The acceptor listens
    // from construction on, so the relay can connect even before the thread reaches accept.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::thread thread;

    std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }

    void start() {
        // The thread holds this pointer, so the daemon must stay where it is until join.
        thread = std::thread([this] {
            // The calls without an error code throw when the link drops, and an exception leaving
            // a thread function would end the whole test program.
            try {
                serve();
            } catch (const std::exception&) {
                // The relay hung up; what was seen so far is kept.
            }
        });
    }
    void join() {
        // The check lets the destructor join again after a test already has. Joining waits for
        // serve to return, which takes a relay that connects and later ends its link.
        if (thread.joinable()) thread.join();
    }
    // Destroying a thread that is still joinable ends the program, so this covers tests that leave
    // early or do not join themselves.
    ~FakeDaemon() { join(); }

    void serve() {
        // One connection is accepted and then served to its end, so each relay run needs a daemon
        // of its own.
        tcp::socket socket = acceptor.accept();
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        beast::flat_buffer buffer;
        ws.read(buffer);
        hello = beast::buffers_to_string(buffer.data());
        if (!send_welcome) {
            // Hold the link open without a welcome until the relay gives up.
            buffer.clear();
            boost::system::error_code ec;
            // Blocks until the relay drops the link. The result is ignored, so closed_by_client
            // stays false on this path even if a close frame came.
            ws.read(buffer, ec);
            return;
        }
        server::Welcome welcome;
        welcome.party = party;
        ws.text(true);
        ws.write(asio::buffer(server_message_to_json(ServerMessage{welcome})));
        for (;;) {
            buffer.clear();
            boost::system::error_code ec;
            // The error code tells a proper close from a dropped link: error::closed means a close
            // frame was received, and other errors leave closed_by_client false.
            ws.read(buffer, ec);
            if (ec == websocket::error::closed) {
                closed_by_client = true;
                return;
            }
            if (ec) return;
            received.push_back(beast::buffers_to_string(buffer.data()));
            // The script is played after every frame received, so a relay that sent two commands
            // would get all of it twice.
            for (const auto& frame : after_command) {
                if (frame == "<ping>") {
                    ws.ping({});
                } else if (frame == "<binary>") {
                    ws.binary(true);
                    ws.write(asio::buffer(std::string("xx")));
                    // The binary setting sticks to the stream, so it is set back before the next
                    // frame.
                    ws.binary(false);
                } else {
                    ws.text(true);
                    ws.write(asio::buffer(frame));
                }
            }
        }
    }
};

PartySnapshot party_with_ann_on_seat(std::uint8_t index) {
    PartySnapshot p;
    Seat empty;
    // The index is the seat's own number and not its place in the list: with index 2, Ann sits at
    // seats[1], which is the element the cases below change.
    empty.index = 0;
    Seat taken;
    taken.index = index;
    taken.occupant = SeatRemote{ann};
    p.seats = {empty, taken};
    // One game is active and another warm, so a request can name either, and any third name is a
    // game that is not running.
    SessionInfo active;
    active.game = "alpha";
    p.active_session = active;
    SessionInfo warm;
    warm.game = "beta";
    p.warm_session = warm;
    return p;
}

// The default seat agrees with party_with_ann_on_seat(2), so a plain request passes the room
// checks. The id and text come back in the expected command frame, and scripted results must carry
// "req-1" to match.
CommandRelayRequest request_for(const FakeDaemon& daemon, std::string game, std::uint8_t seat = 2) {
    CommandRelayRequest r;
    r.daemon_addr = daemon.addr();
    r.overlay_key = "key";
    r.seat = CloudSeat{seat, ann.to_string(), 0};
    r.player = ann;
    r.id = "req-1";
    r.game = std::move(game);
    r.text = "more zombies";
    return r;
}

RelayOutcome run(CommandRelayRequest request) {
    asio::io_context io;
    auto future = asio::co_spawn(io, relay_game_command(std::move(request)), asio::use_future);
    // Returns once the coroutine and whatever it started are done, so get finds the result ready,
    // or rethrows what the coroutine threw.
    io.run();
    return future.get();
}

// Puts the kind of outcome in front of its text, so one string comparison checks both.
std::string outcome_text(const RelayOutcome& outcome) {
    if (auto* a = std::get_if<RelayAnswered>(&outcome)) return "answered: " + a->message;
    if (auto* u = std::get_if<RelayUseAssistant>(&outcome)) return "assistant: " + u->mcp;
    return "failed: " + std::get<RelayFailed>(outcome).message;
}

std::string result(std::string_view game, std::string_view id, bool ok, std::string_view message) {
    return server_message_to_json(ServerMessage{server::CommandResult{std::string(game), std::string(id), ok, std::string(message)}});
}

TEST(CommandRelay, WaitsForTheMatchingResult) {
    struct Case {
        std::string_view what;
        std::string game;
        std::vector<std::string> frames;
        std::string outcome;
        bool closes;
    };
    const std::string error = server_message_to_json(ServerMessage{server::Error{"game is busy"}});
    // In the cases that end early, a matching result follows the error, ping or binary frame. A
    // relay that went on reading would report "answered: late", so the expected failure proves
    // that it stopped. Results for another game or id, and text it cannot use, are passed over
    // instead.
    const Case cases[] = {
        {"accepted by the active game", "alpha", {result("alpha", "req-1", true, "Done")}, "answered: Done", true},
        {"the warm game is asked too", "beta", {result("beta", "req-1", true, "Warm")}, "answered: Warm", true},
        {"refused by the game", "alpha", {result("alpha", "req-1", false, "No such thing")}, "failed: No such thing", true},
        {"other game or id skipped, garbage skipped",
         "alpha",
         {result("beta", "req-1", true, "x"), result("alpha", "req-2", true, "y"), "not json", R"({"type":"pong"})",
          result("alpha", "req-1", true, "Mine")},
         "answered: Mine",
         true},
        {"an error ends it without a close frame", "alpha", {error, result("alpha", "req-1", true, "late")},
         "failed: game is busy", false},
        {"a ping ends it", "alpha", {"<ping>", result("alpha", "req-1", true, "late")},
         "failed: Host disconnected before the game answered", false},
        {"a binary frame ends it", "alpha", {"<binary>", result("alpha", "req-1", true, "late")},
         "failed: Host disconnected before the game answered", false},
    };
    for (const auto& c : cases) {
        FakeDaemon daemon;
        daemon.party = party_with_ann_on_seat(2);
        daemon.after_command = c.frames;
        daemon.start();
        EXPECT_EQ(outcome_text(run(request_for(daemon, c.game))), c.outcome) << c.what;
        // Waits for the thread, so that the fields read below are complete and no longer being
        // written.
        daemon.join();
        // The token is the overlay_key from the request.
        EXPECT_EQ(daemon.hello, R"({"type":"hello","role":"overlay","token":"key"})") << c.what;
        // An assertion rather than an expectation, since the next check reads the first element.
        ASSERT_FALSE(daemon.received.empty()) << c.what;
        EXPECT_EQ(daemon.received[0], client_message_to_json(ClientMessage{client::GameCommand{
                                          c.game, ann, "req-1", "more zombies"}}))
            << c.what;
        // The relay closes properly only when the game itself has answered, whether it accepted or
        // refused.
        EXPECT_EQ(daemon.closed_by_client, c.closes) << c.what;
    }
}

TEST(CommandRelay, ChecksTheRoomBeforeSending) {
    struct Case {
        std::string_view what;
        std::function<void(PartySnapshot&)> change;
        std::string game;
        std::uint8_t seat;
        bool allowed;
        std::string outcome;
        bool closes;
    };
    // The room is judged by the party in the welcome. A failed check drops the link without a
    // close frame, while handing over to the assistant closes it properly.
    const Case cases[] = {
        {"player on another seat", [](PartySnapshot&) {}, "alpha", 3, true, "failed: Player left or changed seat", false},
        {"seat taken by a bot", [](PartySnapshot& p) { p.seats[1].occupant = SeatAi{}; }, "alpha", 2, true,
         "failed: Player left or changed seat", false},
        {"seat taken by another player", [](PartySnapshot& p) { p.seats[1].occupant = SeatLocal{bob}; }, "alpha", 2, true,
         "failed: Player left or changed seat", false},
        {"game neither active nor warm", [](PartySnapshot&) {}, "gamma", 2, true, "failed: That game is no longer running",
         false},
        {"live control: the first declaration counts",
         [](PartySnapshot& p) {
             // Both records are for "alpha" and both name a path; the outcome must carry the first
             // one.
             p.commands = {GameCommands{"alpha", "d", {}, "/run/alpha/mcp.json"}, GameCommands{"alpha", "d", {}, "/other"}};
         },
         "alpha", 2, true, "assistant: /run/alpha/mcp.json", true},
        {"first declaration without live control",
         [](PartySnapshot& p) {
             // The first record has no path, and the later one is not consulted, so the command
             // goes to the game in the ordinary way.
             p.commands = {GameCommands{"alpha", "d", {}, std::nullopt}, GameCommands{"alpha", "d", {}, "/other"}};
         },
         "alpha", 2, true, "answered: sent", true},
    };
    for (const auto& c : cases) {
        FakeDaemon daemon;
        daemon.party = party_with_ann_on_seat(2);
        c.change(daemon.party);
        // Scripted for every case, but played only if a command arrives, so the cases that stop
        // earlier do not see it.
        daemon.after_command = {result(c.game, "req-1", true, "sent")};
        daemon.start();
        auto request = request_for(daemon, c.game, c.seat);
        request.assistant_allowed = c.allowed;
        EXPECT_EQ(outcome_text(run(request)), c.outcome) << c.what;
        daemon.join();
        // Any other outcome must be reached before the command leaves the relay, so the daemon may
        // not have received a single frame.
        const bool sent = c.outcome == "answered: sent";
        EXPECT_EQ(daemon.received.size(), sent ? 1u : 0u) << c.what;
        EXPECT_EQ(daemon.closed_by_client, c.closes) << c.what;
    }
}

TEST(CommandRelay, AssistantNotAllowedSendsTheCommand) {
    FakeDaemon daemon;
    daemon.party = party_with_ann_on_seat(2);
    // The same kind of declaration that leads to the assistant above; only the flag on the request
    // makes the relay send the command instead.
    daemon.party.commands = {GameCommands{"alpha", "d", {}, "/run/mcp.json"}};
    daemon.after_command = {result("alpha", "req-1", true, "ok")};
    daemon.start();
    auto request = request_for(daemon, "alpha");
    request.assistant_allowed = false;
    EXPECT_EQ(outcome_text(run(request)), "answered: ok");
}

TEST(CommandRelay, UnreachableOrSilentHost) {
    {
        // A port nobody listens on.
        asio::io_context io;
        tcp::acceptor closed(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        const auto port = closed.local_endpoint().port();
        // The acceptor was opened just to learn a free port; with it closed again, a connection to
        // that port finds no listener.
        closed.close();
        CommandRelayRequest r;
        r.daemon_addr = "127.0.0.1:" + std::to_string(port);
        r.player = ann;
        EXPECT_EQ(outcome_text(run(r)), "failed: Host unavailable");
        // An address that cannot be split into host and port ends in the same outcome as a refused
        // connection, not in an exception.
        r.daemon_addr = "no port";
        EXPECT_EQ(outcome_text(run(r)), "failed: Host unavailable");
    }
    FakeDaemon daemon;
    // The connection and the handshake succeed here, so the outcome differs from "Host
    // unavailable". The test lasts as long as the relay is willing to wait for a welcome.
    daemon.send_welcome = false;
    daemon.start();
    EXPECT_EQ(outcome_text(run(request_for(daemon, "alpha"))), "failed: Host did not reply");
}

}  // namespace
}  // namespace velvary::local_web
