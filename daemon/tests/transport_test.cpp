/*
 * Drives the daemon's transport over real loopback sockets: line clients, WebSocket clients and a
 * spawned fake game talk to a server that reports each connection's reading side as events, and
 * the tests compare those events and the replies. A server's events are taken in order with
 * expect_event, so even an event whose value does not matter has to be consumed before the next
 * one. A connection stays open for writing while an outbox handle is left, which is why tests that
 * await the server's close after a refusal call release_outboxes first.
 */
#include "velvary/daemon/connections/transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>

#include "support/net_test_server.hpp"
#include "support/test_support.hpp"
#include "velvary/platform/process.hpp"

namespace velvary::daemon {
namespace {

using testing::LineClient;
using TransportEvent = net::testing::Event;
using net::testing::WsClient;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

// The number is 16 * 1024 * 1024, written out rather than built from max_incoming_text. A change
// of the limit has to be repeated here and in the expected "read-error" values below.
const std::string too_long_reply = R"({"type":"error","message":"message too long: the limit is 16777216 bytes"})";

// The shared server runs everything on one thread, as the daemon does.
struct TransportServer : net::testing::TestServer {
    explicit TransportServer(Handler handler = {}) : TestServer(std::move(handler), {}, 1) {}
};

// The next event of the transport's reading side; a writer finishing or an
// outgoing queue overflowing is not one of them.
TransportEvent expect_event(TransportServer& server, const std::string& kind) {
    auto event = server.next_event();
    while (event && (event->kind == "writer-done" || event->kind == "overflow")) event = server.next_event();
    EXPECT_TRUE(event) << "waiting for " << kind;
    // After a timeout the caller gets an empty event, so reading its value gives a failed
    // comparison, not a crash.
    if (!event) return {};
    // A text can be 16 MiB long, so a mismatch prints no more than its first 200 bytes.
    EXPECT_EQ(event->kind, kind) << event->value.substr(0, 200);
    return *event;
}

LineClient connect(const TransportServer& server) {
    auto client = LineClient::connect(server.port());
    EXPECT_TRUE(client);
    return std::move(*client);
}

TEST(Transport, FakeGameSaysHelloAndAnswersPrepareInBothFramings) {
    const std::string welcome = R"({"type":"welcome","protocol_version":1,"godot_sdk":7})";
    const std::string prepare = R"({"type":"prepare","session":"s-1","game":"g1","seats":[],"players":[]})";
    for (bool ws : {false, true}) {
        SCOPED_TRACE(ws ? "websocket" : "lines");
        testing::TempDir dir;
        // The hello is answered with two texts and reading goes on. The next text, the game's
        // "ready", makes the handler return false, which is why the conversation ends with the
        // value "stopped".
        TransportServer server([&](const std::string& text, const ConnectionOutbox& outbox) {
            if (text.find(R"("type":"hello")") != std::string::npos) {
                outbox.send_text(welcome);
                outbox.send_text(prepare);
                return true;
            }
            return false;
        });
        platform::SpawnOptions game;
        game.program = FAKE_GAME_PATH;
        if (ws) game.args = {"--ws"};
        game.env = {{"VELVARY_ADDR", "127.0.0.1:" + std::to_string(server.port())},
                    {"VELVARY_GAME_ID", "g1"},
                    {"VELVARY_TOKEN", "tok"},
                    {"VELVARY_TEST_FAKE_GAME_DIR", dir.path.string()}};
        auto child = platform::spawn(game);
        ASSERT_TRUE(child);

        EXPECT_EQ(expect_event(server, "framing").value, ws ? "websocket" : "lines");
        EXPECT_EQ(expect_event(server, "text").value, R"({"type":"hello","role":"game","game":"g1","token":"tok"})");
        EXPECT_EQ(expect_event(server, "text").value, R"({"type":"ready","session":"s-1"})");
        EXPECT_EQ(expect_event(server, "end").value, "stopped");
        // Once the last handle is gone the writer closes and the game leaves.
        server.release_outboxes();
        auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 0);
        // The game's own log proves that both texts arrived whole and in the order they were
        // queued.
        EXPECT_EQ(testing::fake_game_log(dir.path, child->pid()), (std::vector<std::string>{welcome, prepare}));
    }
}

TEST(Transport, FirstFourBytesChooseTheFraming) {
    struct Case {
        std::string bytes;
        std::string framing;
        std::string first_text;
    };
    // Three of these miss "GET " narrowly: "get " by its case, "GET/" and "GETX" by the fourth
    // byte. The expected first text repeats the bytes that were examined, so it also shows that
    // detection hands them on to the reader.
    const std::vector<Case> cases = {
        {"get {}\n", "lines", "get {}"},
        {"GET/ {}\n", "lines", "GET/ {}"},
        {"{\"type\":\"hello\"}\n", "lines", "{\"type\":\"hello\"}"},
        {"GETX\n", "lines", "GETX"},
    };
    TransportServer server;
    for (const auto& c : cases) {
        auto client = connect(server);
        ASSERT_TRUE(client.send_raw(c.bytes));
        EXPECT_EQ(expect_event(server, "framing").value, c.framing) << c.bytes;
        EXPECT_EQ(expect_event(server, "text").value, c.first_text) << c.bytes;
        client.close();
        // All cases share one server, so an "end" left in the queue would be taken for the next
        // case's "framing".
        expect_event(server, "end");
    }
    // "GET " goes to the WebSocket handshake, which refuses a request that is no upgrade.
    auto client = connect(server);
    ASSERT_TRUE(client.send_raw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(expect_event(server, "framing").value, "websocket");
    expect_event(server, "open-error");
    EXPECT_TRUE(client.wait_closed());
}

TEST(Transport, FramingWaitsForFourBytes) {
    TransportServer server;
    auto client = connect(server);
    // Two bytes are too few to decide, so no event may come yet. Once the rest arrives, the text
    // must again include these two.
    ASSERT_TRUE(client.send_raw("{\""));
    EXPECT_TRUE(server.quiet_for(150ms));
    ASSERT_TRUE(client.send_raw("t\":1}\n"));
    EXPECT_EQ(expect_event(server, "framing").value, "lines");
    EXPECT_EQ(expect_event(server, "text").value, "{\"t\":1}");

    // Zero, two and three bytes, each followed by a close. "GET" could still have become either
    // framing, so it too counts as closed before hello.
    for (std::string sent : {"", "{\"", "GET"}) {
        auto early = connect(server);
        ASSERT_TRUE(early.send_raw(sent));
        early.close();
        EXPECT_EQ(expect_event(server, "detect-error").value, "closed before hello") << sent;
    }
}

TEST(Transport, LineFramingSkipsBlankLinesAndStripsLineEnds) {
    TransportServer server;
    auto client = connect(server);
    // In order: two empty lines are skipped, {"a":1} loses its carriage return, a line of space
    // and tab is skipped, and "  {b}  " keeps its spaces. A line of no-break space, ideographic
    // space and vertical tab is skipped as well, then one more empty line. The last text, {c}, has
    // no line feed and is completed by the end of input.
    ASSERT_TRUE(client.send_raw("\n\n{\"a\":1}\r\n \t\n  {b}  \n\xC2\xA0\xE3\x80\x80\x0B\n\n{c}"));
    client.shutdown_write();
    expect_event(server, "framing");
    EXPECT_EQ(expect_event(server, "text").value, "{\"a\":1}");
    EXPECT_EQ(expect_event(server, "text").value, "  {b}  ");
    EXPECT_EQ(expect_event(server, "text").value, "{c}");
    expect_event(server, "end");
}

TEST(Transport, LineThatIsNotUtf8EndsTheConversation) {
    TransportServer server;
    // In order: a byte that UTF-8 never uses, an overlong form of "/", an encoded surrogate
    // (U+D800), and a three-byte sequence cut short by the brace. The good line sent ahead of each
    // is still delivered as a text.
    for (std::string bad : {"{\xff}", "{\xC0\xAF}", "{\xED\xA0\x80}", "{\xE2\x82}"}) {
        auto client = connect(server);
        ASSERT_TRUE(client.send_raw("{}\n" + bad + "\n{}\n"));
        expect_event(server, "framing");
        expect_event(server, "text");
        EXPECT_EQ(expect_event(server, "read-error").value, "line is not valid UTF-8");
    }
}

// Blank means well-formed UTF-8 of white space only; the UTF-8 check itself
// is the protocol library's.
TEST(Transport, BlankLines) {
    struct Case {
        std::string text;
        bool blank;
    };
    const std::vector<Case> cases = {
        {"", true},
        {" \t\r\x0C", true},
        {"\xE2\x80\xA8\xE2\x80\x83\xC2\x85", true},  // line separator, em space, next line
        {"\xE2\x80\x8B", false},                     // zero-width space is no white space
        {"a", false},
        {"\xF0\x9F\x98\x80", false},
        {" \xC2", false},                              // white space, then a cut-short sequence
        {"\xE2\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank_line(c.text), c.blank) << c.text;
}

TEST(Transport, LinesAreCappedAtSixteenMebibytes) {
    TransportServer server;
    auto client = connect(server);
    std::string at_limit(max_incoming_text, 'a');
    // The line end does not count toward the limit: this sends max_incoming_text + 2 bytes, and
    // the text that arrives is exactly max_incoming_text long.
    ASSERT_TRUE(client.send_raw(at_limit + "\r\n"));
    expect_event(server, "framing");
    auto event = expect_event(server, "text");
    EXPECT_EQ(event.value.size(), max_incoming_text);
    ASSERT_TRUE(client.send_raw(std::string(max_incoming_text + 1, 'b') + "\n"));
    EXPECT_EQ(expect_event(server, "read-error").value, "message too long: the limit is 16777216 bytes");
    // The reply is queued in the outbox, and the writer closes the connection only when the copies
    // held for the test are gone too.
    server.release_outboxes();
    EXPECT_EQ(client.read_line(), too_long_reply);
    EXPECT_TRUE(client.wait_closed());

    // A line that never ends is refused once it passes the limit.
    auto endless = connect(server);
    // With no line feed, limit + 1 bytes could still be a full line and its carriage return. At
    // limit + 2 the line is too long whatever follows.
    ASSERT_TRUE(endless.send_raw(std::string(max_incoming_text + 2, 'c')));
    expect_event(server, "framing");
    EXPECT_EQ(expect_event(server, "read-error").value, "message too long: the limit is 16777216 bytes");
    server.release_outboxes();
    EXPECT_EQ(endless.read_line(), too_long_reply);
    EXPECT_TRUE(endless.wait_closed());
}

TEST(Transport, QueuedTextsArriveInOrderAndRefusalIsDeliveredBeforeClose) {
    TransportServer server([](const std::string& text, const ConnectionOutbox& outbox) {
        if (text == "refuse me") {
            // Queued before reading stops, so the client must still receive the refusal ahead of
            // the close.
            send_error(outbox, "say \"hello\" first");
            return false;
        }
        return true;
    });
    auto client = connect(server);
    ASSERT_TRUE(client.send_overlay_hello());
    expect_event(server, "framing");
    expect_event(server, "text");
    auto outbox = server.outbox(0);
    ASSERT_TRUE(outbox);
    outbox->send_text("first");
    outbox->send_text("second");
    EXPECT_EQ(client.read_line(), "first");
    EXPECT_EQ(client.read_line(), "second");

    ASSERT_TRUE(client.send_line("refuse me"));
    expect_event(server, "text");
    expect_event(server, "end");
    // This copy keeps the writer alive just as the server's does. Without dropping both,
    // wait_closed would run into its time limit.
    outbox.reset();
    server.release_outboxes();
    EXPECT_EQ(client.read_line(), R"({"type":"error","message":"say \"hello\" first"})");
    EXPECT_TRUE(client.wait_closed());
}

TEST(Transport, OneSharedTextReachesEveryFraming) {
    TransportServer server;
    auto lines = connect(server);
    ASSERT_TRUE(lines.send_overlay_hello());
    expect_event(server, "framing");
    expect_event(server, "text");
    // Connected only after the first client's events were taken, so the line client is connection
    // 0 and this one is connection 1.
    WsClient ws(server.port(), "/any/path");
    ws.text("hello");
    expect_event(server, "framing");
    expect_event(server, "text");
    auto shared = std::make_shared<const std::string>(R"({"type":"party_state"})");
    for (int id : {0, 1}) {
        auto outbox = server.outbox(id);
        ASSERT_TRUE(outbox);
        outbox->send_shared(shared);
        // A null text must put nothing on the wire: both clients read "after" directly behind the
        // shared text.
        outbox->send_shared(nullptr);
        outbox->send_text("after");
    }
    EXPECT_EQ(lines.read_line(), *shared);
    EXPECT_EQ(lines.read_line(), "after");
    EXPECT_EQ(ws.read(), *shared);
    EXPECT_EQ(ws.read(), "after");
}

TEST(Transport, SendsAfterTheWriterStoppedAreDropped) {
    TransportServer server;
    auto client = connect(server);
    ASSERT_TRUE(client.send_overlay_hello());
    expect_event(server, "framing");
    expect_event(server, "text");
    auto outbox = server.outbox(0);
    ASSERT_TRUE(outbox);
    EXPECT_FALSE(outbox->closed());
    client.close();
    // This ends the reading side only. The writer notices the lost peer when a write fails, hence
    // the polling below.
    expect_event(server, "end");
    // Writes to a peer that has gone fail sooner or later; the writer then stops.
    EXPECT_TRUE(testing::wait_until([&] {
        outbox->send_text("into the void");
        return outbox->closed();
    }));
    outbox->send_text("dropped");
    send_error(*outbox, "dropped too");
    EXPECT_TRUE(outbox->closed());
    // A default-constructed outbox has no connection behind it: it reports closed, and sending
    // through it does nothing.
    EXPECT_TRUE(ConnectionOutbox{}.closed());
    ConnectionOutbox{}.send_text("nowhere");
}

TEST(Transport, WebSocketCarriesTextsBothWaysAndSkipsTheRest) {
    TransportServer server;
    WsClient client(server.port(), "/any/path");
    client.text("one");
    client.ws.binary(true);
    client.ws.write(asio::buffer(std::string("binary")));
    client.ws.ping({});
    // Unlike a blank line in the other framing, an empty WebSocket message is delivered as a text.
    client.text("");
    client.text("two \xC3\xA9");
    EXPECT_EQ(expect_event(server, "framing").value, "websocket");
    // The events run "one", "", "two é" with nothing between them, so the binary message and the
    // ping were passed over without ending the conversation.
    EXPECT_EQ(expect_event(server, "text").value, "one");
    EXPECT_EQ(expect_event(server, "text").value, "");
    EXPECT_EQ(expect_event(server, "text").value, "two \xC3\xA9");

    auto outbox = server.outbox(0);
    ASSERT_TRUE(outbox);
    outbox->send_text("first");
    outbox->send_text("second");
    EXPECT_EQ(client.read(), "first");
    // got_text() describes the message read last, so it has to follow a read.
    EXPECT_TRUE(client.ws.got_text());
    EXPECT_EQ(client.read(), "second");
    client.ws.close(websocket::close_code::normal);
    expect_event(server, "end");
}

TEST(Transport, WebSocketWriterClosesOnceTheLastHandleIsGone) {
    TransportServer server([](const std::string& text, const ConnectionOutbox& outbox) {
        if (text != "bye") return true;
        outbox.send_text("last words");
        return false;
    });
    WsClient client(server.port(), "/any/path");
    client.text("bye");
    expect_event(server, "framing");
    expect_event(server, "text");
    expect_event(server, "end");
    server.release_outboxes();
    EXPECT_EQ(client.read(), "last words");
    // This read meets the close frame, so it yields nothing, and the stream is no longer open
    // afterwards. The queued text had to come first.
    EXPECT_EQ(client.read(), std::nullopt);
    EXPECT_FALSE(client.ws.is_open());
}

TEST(Transport, WebSocketMessagesAreCappedAtSixteenMebibytes) {
    TransportServer server;
    WsClient client(server.port(), "/any/path");
    client.text(std::string(max_incoming_text, 'a'));
    expect_event(server, "framing");
    EXPECT_EQ(expect_event(server, "text").value.size(), max_incoming_text);
    client.text(std::string(max_incoming_text + 1, 'b'));
    EXPECT_EQ(expect_event(server, "read-error").value, "message too long: the limit is 16777216 bytes");
    server.release_outboxes();
    EXPECT_EQ(client.read(), too_long_reply);
    EXPECT_EQ(client.read(), std::nullopt);
    // The close frame says why: 1009, message too big.
    EXPECT_EQ(client.ws.reason().code, websocket::close_code::too_big);
}

TEST(Transport, ErrorMessageTextEscapes) {
    EXPECT_EQ(error_message_text("plain"), R"({"type":"error","message":"plain"})");
    EXPECT_EQ(error_message_text("a\"b\\c\nd\x01"), R"({"type":"error","message":"a\"b\\c\nd\u0001"})");
}

}  // namespace
}  // namespace velvary::daemon
