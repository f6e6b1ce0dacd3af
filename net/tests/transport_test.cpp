#include "velvary/net/transport.hpp"
#include "velvary/net/bursts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/net_test_server.hpp"

namespace velvary::net {
namespace {

using testing::Event;
using testing::LineClient;
using testing::TestServer;
using testing::WsClient;
namespace asio = boost::asio;
using namespace std::chrono_literals;

SharedText shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::string snapshot(int n) { return R"({"type":"party_state","n":)" + std::to_string(n) + "}"; }

// The texts a client of either framing reads, one at a time.
struct AnyClient {
    std::optional<LineClient> lines;
    std::optional<WsClient> ws;

    AnyClient(bool websocket, std::uint16_t port) {
        if (websocket) {
            ws.emplace(port);
        } else {
            lines.emplace(port);
        }
    }
    void send(const std::string& text) {
        if (ws) {
            ws->text(text);
        } else {
            lines->send(text + "\n");
        }
    }
    std::optional<std::string> read() { return ws ? ws->read() : lines->line(); }
};

TEST(Outbox, SnapshotReplacesTheSnapshotQueuedRightBeforeIt) {
    const std::string big(4 * 1024 * 1024, 'x');
    for (bool websocket : {false, true}) {
        SCOPED_TRACE(websocket ? "websocket" : "lines");
        // All of it is queued in one step on the connection's strand: the
        // first text goes out at once, the others wait behind it.
        TestServer server([&](const std::string& text, const ConnectionOutbox& outbox) {
            if (text != "queue them") return true;
            outbox.send_text(big);
            outbox.send_snapshot(shared(snapshot(1)));
            outbox.send_text("plain");
            outbox.send_snapshot(shared(snapshot(2)));
            outbox.send_snapshot(shared(snapshot(3)));
            outbox.send_shared(shared("after"));
            outbox.send_snapshot(shared(snapshot(4)));
            return true;
        });
        AnyClient client(websocket, server.port());
        client.send("queue them");
        std::vector<std::string> got;
        for (int i = 0; i < 5; ++i) {
            auto text = client.read();
            ASSERT_TRUE(text);
            got.push_back(text->size() == big.size() ? "big" : *text);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"big", snapshot(1), "plain", snapshot(3), "after"}));
        EXPECT_EQ(client.read(), snapshot(4));
    }
}

TEST(Outbox, AHeldTextAndWhatFollowsItWaitForItsRelease) {
    for (bool websocket : {false, true}) {
        SCOPED_TRACE(websocket ? "websocket" : "lines");
        TestServer server([&](const std::string& text, const ConnectionOutbox& outbox) {
            if (text == "hold") {
                outbox.send_text("before");
                outbox.send_held("held", 7);
                outbox.send_text("after");
                outbox.send_snapshot(shared(snapshot(1)));
                outbox.send_snapshot(shared(snapshot(2)));
            } else if (text == "release") {
                // An unknown hold changes nothing; the text read proves the
                // held one was still queued, not written, when it was released.
                outbox.release(8, "never");
                outbox.release(7, "released");
            }
            return true;
        });
        AnyClient client(websocket, server.port());
        client.send("hold");
        EXPECT_EQ(client.read(), "before");
        client.send("release");
        EXPECT_EQ(client.read(), "released");
        EXPECT_EQ(client.read(), "after");
        EXPECT_EQ(client.read(), snapshot(2));
    }
}

// A stop waits on this before it closes a connection: it must not fire
// while a held text or a large one is still on its way to the peer.
TEST(Outbox, WrittenOutFiresOnlyOnceEverythingQueuedBeforeItWasWritten) {
    const std::string big(8 * 1024 * 1024, 'b');
    // Declared before the server, whose end joins the connection threads:
    // a test cut short still has the callbacks below run as the writer stops.
    std::promise<void> idle_written;
    std::atomic<bool> written{false};
    std::promise<void> fired;
    TestServer server;
    LineClient client(server.port());
    client.send("hello\n");
    ASSERT_EQ(server.next_of("text")->value, "hello");
    auto outbox = server.outbox(0);
    ASSERT_TRUE(outbox);

    outbox->when_written([&] { idle_written.set_value(); });
    EXPECT_EQ(idle_written.get_future().wait_for(10s), std::future_status::ready) << "an empty queue is written out";

    outbox->send_text(big);
    outbox->send_held("held answer", 7);
    outbox->when_written([&] {
        written = true;
        fired.set_value();
    });
    auto first = client.line();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), big.size());
    EXPECT_FALSE(written) << "the held answer was not written yet";
    outbox->release(7);
    EXPECT_EQ(client.line(), "held answer");
    EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);

    outbox.reset();
    server.release_outboxes();
    client.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    EXPECT_TRUE(client.wait_closed());
}

TEST(Outbox, ABurstLeavesTheQueueWhenANewerOneOfItsKindFindsItUnsent) {
    for (bool websocket : {false, true}) {
        SCOPED_TRACE(websocket ? "websocket" : "lines");
        // All of it is queued in one step: the first text is being written,
        // everything else waits behind it.
        TestServer server([&](const std::string& text, const ConnectionOutbox& outbox) {
            if (text != "queue them") return true;
            in_burst(outbox, "update").send_text("update 0");
            const ConnectionOutbox first = in_burst(outbox, "prepare", "s1", true);
            first.send_text("prepare 1");
            first.send_text("data 1");
            on_topic(outbox, "s1").send_text("dispose 1");
            outbox.send_text("plain");
            // Its own topic only: the dispose of s1 is not about it.
            on_topic(outbox, "s2").send_text("about 2");
            in_burst(outbox, "update").send_text("update 1");
            const ConnectionOutbox second = in_burst(outbox, "prepare", "s2", true);
            second.send_text("prepare 2");
            second.send_text("data 2");
            const ConnectionOutbox last = in_burst(outbox, "update");
            last.send_text("update 2");
            last.send_text("update 2 data");
            // Another kind replaces nothing.
            in_burst(outbox, "other").send_text("other");
            return true;
        });
        AnyClient client(websocket, server.port());
        client.send("queue them");
        std::vector<std::string> got;
        for (int i = 0; i < 7; ++i) {
            auto text = client.read();
            ASSERT_TRUE(text);
            got.push_back(*text);
        }
        // The burst out at the time stays whole; of the others only the
        // newest of each kind is left, in the order it was queued.
        EXPECT_EQ(got, (std::vector<std::string>{"update 0", "plain", "about 2", "prepare 2", "data 2", "update 2",
                                                 "update 2 data"}));
        EXPECT_EQ(client.read(), "other");
    }
}

TEST(Outbox, ABurstWithAHeldTextNeverLeavesAsStale) {
    for (bool websocket : {false, true}) {
        SCOPED_TRACE(websocket ? "websocket" : "lines");
        TestServer server([&](const std::string& text, const ConnectionOutbox& outbox) {
            if (text == "queue them") {
                outbox.send_text("first");
                const ConnectionOutbox held = in_burst(outbox, "data");
                held.send_text("burst 1");
                held.send_held("held answer", 7);
                in_burst(outbox, "data").send_text("burst 2");
            } else if (text == "release") {
                outbox.release(7);
                in_burst(outbox, "data").send_text("burst 3");
            }
            return true;
        });
        AnyClient client(websocket, server.port());
        client.send("queue them");
        EXPECT_EQ(client.read(), "first");
        // The newer burst found the older one unsent but holding a text: both stay.
        EXPECT_EQ(client.read(), "burst 1");
        client.send("release");
        EXPECT_EQ(client.read(), "held answer");
        EXPECT_EQ(client.read(), "burst 2");
        EXPECT_EQ(client.read(), "burst 3");
    }
}

TEST(Outbox, StalledReaderHoldsOneSnapshotAndGetsTheLatestWhenItResumes) {
    const std::string filler(16 * 1024 * 1024, 'f');
    const std::string padding(1000, 'p');
    TransportOptions options;
    // Room for the filler and a few snapshots, far from ten thousand of them.
    options.max_queued_bytes = filler.size() + 64 * 1024;
    TestServer server({}, options);
    LineClient client(server.port());
    client.send("hello\n");
    ASSERT_EQ(server.next_of("text")->value, "hello");
    auto outbox = server.outbox(0);
    ASSERT_TRUE(outbox);
    outbox->send_text(filler);
    constexpr int changes = 10000;
    for (int i = 0; i < changes; ++i) {
        outbox->send_snapshot(shared(R"({"type":"party_state","n":)" + std::to_string(i) + ",\"pad\":\"" + padding + "\"}"));
    }
    auto first = client.line();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), filler.size());
    // The latest comes at once; a few older ones may have left while the
    // changes were still being queued.
    int received = 0;
    std::string last;
    const std::string tail = R"({"type":"party_state","n":)" + std::to_string(changes - 1) + ",";
    while (last.rfind(tail, 0) != 0) {
        auto text = client.line();
        ASSERT_TRUE(text);
        last = *text;
        ++received;
    }
    EXPECT_LT(received, changes / 2);
    EXPECT_FALSE(outbox->closed());
    outbox.reset();
    server.release_outboxes();
    client.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    EXPECT_TRUE(client.wait_closed());
}

TEST(Outbox, QueuePastItsByteLimitClosesTheConnection) {
    for (bool websocket : {false, true}) {
        SCOPED_TRACE(websocket ? "websocket" : "lines");
        TransportOptions options;
        options.max_queued_bytes = 1024 * 1024;
        TestServer server({}, options);
        AnyClient client(websocket, server.port());
        client.send("hello");
        ASSERT_EQ(server.next_of("text")->value, "hello");
        auto outbox = server.outbox(0);
        ASSERT_TRUE(outbox);
        // Texts that replace nothing, from a thread other than the strand,
        // while the client reads none of them.
        const std::string chunk(64 * 1024, 'c');
        // More than the kernel buffers of both ends hold.
        for (int i = 0; i < 512; ++i) outbox->send_text(chunk);
        auto overflow = server.next_of("overflow");
        ASSERT_TRUE(overflow);
        EXPECT_GT(std::stoul(overflow->value), options.max_queued_bytes);
        EXPECT_EQ(server.next_of("read-error")->connection, 0);
        EXPECT_TRUE(outbox->closed());
        outbox->send_text("dropped");
        outbox.reset();
        server.release_outboxes();
        EXPECT_TRUE(server.next_of("writer-done"));
        // What the client still reads ends early: the rest was dropped.
        std::size_t bytes = 0;
        while (auto text = client.read()) bytes += text->size();
        EXPECT_LT(bytes, 512 * chunk.size());
    }
}

TEST(Outbox, TextsFromManyThreadsKeepEachThreadsOrder) {
    TestServer server({}, {}, 4);
    LineClient client(server.port());
    client.send("hello\n");
    ASSERT_EQ(server.next_of("text")->value, "hello");
    auto outbox = server.outbox(0);
    ASSERT_TRUE(outbox);
    constexpr int per_thread = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) outbox->send_text(std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (auto& s : senders) s.join();
    outbox.reset();
    server.release_outboxes();
    std::array<int, 3> next{};
    for (int k = 0; k < 3 * per_thread; ++k) {
        auto line = client.line();
        ASSERT_TRUE(line);
        int t = (*line)[0] - '0';
        ASSERT_EQ(std::stoi(line->substr(2)), next[t]) << *line;
        ++next[t];
    }
    client.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    EXPECT_TRUE(client.wait_closed());
}

// One frame as the server wrote it, read straight off the socket.
struct RawFrame {
    bool fin = false;
    bool masked = false;
    int opcode = 0;
    std::string payload;
};

RawFrame read_raw_frame(asio::ip::tcp::socket& socket) {
    std::array<std::uint8_t, 2> head{};
    asio::read(socket, asio::buffer(head));
    RawFrame frame;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0F;
    frame.masked = (head[1] & 0x80) != 0;
    std::uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
        std::array<std::uint8_t, 8> extended{};
        const std::size_t bytes = length == 126 ? 2 : 8;
        asio::read(socket, asio::buffer(extended.data(), bytes));
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | extended[i];
    }
    frame.payload.resize(length);
    asio::read(socket, asio::buffer(frame.payload));
    return frame;
}

// The daemon's welcome of a large party is hundreds of KB: it must leave as
// one frame (not cut into frames of a write buffer's size), and the texts
// queued behind it each as one frame of their own, in their order.
TEST(WebSocketFraming, EveryMessageLeavesAsOneFrame) {
    const std::string welcome(700 * 1024, 'w');
    const std::string medium(60 * 1024, 'm');
    TestServer server([&](const std::string& text, const ConnectionOutbox& outbox) {
        if (text != "welcome me") return true;
        outbox.send_text(welcome);
        outbox.send_text("small");
        outbox.send_snapshot(shared(medium));
        outbox.send_text("");
        return true;
    });
    WsClient client(server.port());
    client.text("welcome me");
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) {
        RawFrame frame = read_raw_frame(client.ws.next_layer());
        EXPECT_TRUE(frame.fin) << "frame " << i << " of " << frame.payload.size() << " bytes is not a whole message";
        EXPECT_EQ(frame.opcode, 1) << "frame " << i;
        EXPECT_FALSE(frame.masked) << "frame " << i;
        got.push_back(std::move(frame.payload));
    }
    EXPECT_EQ(got, (std::vector<std::string>{welcome, "small", medium, ""}));
}

// A pong the WebSocket layer writes while a large message is on its way must
// not land inside that message's frame: the two writes take turns.
TEST(WebSocketFraming, APongWaitsForTheMessageBeingWritten) {
    // More than the kernel buffers of both ends hold, so the write is still
    // out while the client reads nothing.
    const std::string big(24 * 1024 * 1024, 'b');
    TestServer server([&](const std::string& text, const ConnectionOutbox& outbox) {
        if (text == "big") {
            outbox.send_text(big);
            outbox.send_text("after");
        }
        return true;
    });
    WsClient client(server.port());
    client.text("big");
    ASSERT_EQ(server.next_of("text")->value, "big");
    // The text was queued as it was read, so its write is out (and stuck,
    // the client reading nothing) by the time the ping arrives; the server's
    // reader stays on the ping until its pong is written.
    client.ws.ping("are you there");
    bool big_seen = false;
    bool after_seen = false;
    bool pong_seen = false;
    while (!(big_seen && after_seen && pong_seen)) {
        RawFrame frame = read_raw_frame(client.ws.next_layer());
        ASSERT_TRUE(frame.fin);
        if (frame.opcode == 0xA) {
            EXPECT_EQ(frame.payload, "are you there");
            pong_seen = true;
        } else {
            ASSERT_EQ(frame.opcode, 1);
            if (frame.payload == "after") {
                EXPECT_TRUE(big_seen) << "the texts keep their order";
                after_seen = true;
            } else {
                ASSERT_EQ(frame.payload.size(), big.size());
                EXPECT_EQ(frame.payload.find_first_not_of('b'), std::string::npos) << "the message was cut into";
                big_seen = true;
            }
        }
    }
}

TEST(WebSocketFraming, LengthWithTopBitSetIsAProtocolError) {
    TestServer server;
    WsClient client(server.port());
    client.text(R"({"type":"hello"})");
    ASSERT_EQ(server.next_of("text")->value, R"({"type":"hello"})");
    // A masked text frame claiming 2^63 + 1 bytes.
    const std::array<std::uint8_t, 14> frame = {0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44};
    asio::write(client.ws.next_layer(), asio::buffer(frame));
    EXPECT_FALSE(client.read());
    EXPECT_EQ(client.ws.reason().code, boost::beast::websocket::close_code::protocol_error);
    EXPECT_EQ(server.next_of("read-error")->connection, 0);
}

TEST(Timeouts, SwitchedOnTimeoutsEndAConnectionThatStopsMidway) {
    struct Case {
        std::string name;
        Timeouts timeouts;
        // Sent after the first line; "big" asks the server for more than the
        // client reads.
        std::string then;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"idle", {.idle = 50ms}, "", "idle timeout"},
        {"half a message", {.read = 50ms}, "{\"type\":", "read timeout"},
        {"a write the peer never reads", {.write = 50ms}, "big\n", "write timeout"},
    };
    const std::string big(32 * 1024 * 1024, 'b');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportOptions options;
        options.timeouts = c.timeouts;
        options.max_queued_bytes = 0;
        TestServer server(
            [&](const std::string& text, const ConnectionOutbox& outbox) {
                if (text == "big") outbox.send_text(big);
                return true;
            },
            options);
        LineClient client(server.port());
        client.send("hello\n" + c.then);
        ASSERT_EQ(server.next_of("text")->value, "hello");
        auto error = server.next_of("read-error");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->value, c.error);
    }
}

TEST(Timeouts, NoneSwitchedOnLeaveASilentPeerConnected) {
    TestServer server;
    LineClient client(server.port());
    client.send("hello\n");
    ASSERT_EQ(server.next_of("text")->value, "hello");
    EXPECT_FALSE(server.next_event(200ms));
    client.send("still here\n");
    EXPECT_EQ(server.next_of("text")->value, "still here");
}

}  // namespace
}  // namespace velvary::net
