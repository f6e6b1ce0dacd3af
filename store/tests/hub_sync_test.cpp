// The hub sync: the origin and the address rule, the exact frames of a
// session against a scripted hub (its AUTH signature checked with OpenSSL),
// the limits and texts, the drive kept to its scope both ways, and two
// stores converging through the merging hub over ws:// and wss://.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "fake_hub/fake_hub.hpp"
#include "store_support.hpp"
#include "velvary/store/hub_sync.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/crdt/document.hpp"
#include "velvary/zorbin/crdt/value_mapping.hpp"
#include "velvary/zorbin/sync/protocol.hpp"
#include "velvary/zorbin/sync/ws_apply.hpp"
#include "velvary/zorbin/utils.hpp"

using namespace velvary;
using namespace velvary::store;
using namespace std::chrono_literals;
using store::testing::FakeHub;
using store::testing::FakeHubOptions;
using store::testing::HubPeer;
using store::testing::LogCapture;
using store::testing::TempDir;
using store::testing::grow_history;
using store::testing::open_at;

namespace {

const std::string alice_drive = "zorbin:drive-of-alice";
const std::string eve_drive = "zorbin:drive-of-eve";

HubLimits short_limits() {
    HubLimits limits;
    limits.connect = 300ms;
    limits.frame = 300ms;
    return limits;
}

protocol::SavedPlayerData saved(const char* text, std::uint64_t revision) {
    return protocol::SavedPlayerData{json::parse(text).value(), revision};
}

// A save of an owner whose drive is (made) linked, without a sync.
std::string save_in(PlayerStore& store, const std::string& owner, const std::string& drive, const char* data) {
    store.linked_drives[owner] = drive;
    NoHubSync none;
    auto done = run_store_command(store, none, SaveData{owner, "quiz", saved(data, 1)});
    EXPECT_TRUE(done) << done.error();
    return store.record_index.at(RecordKey{owner, "quiz"});
}

zorbin::Bytes text_bytes(std::string_view text) { return zorbin::Bytes(text.begin(), text.end()); }

zorbin::Bytes push_frame(const std::string& drive, const std::vector<zorbin::sync::SyncPushEntry>& entries, bool last) {
    return zorbin::sync::encode_sync_push_frame(drive, entries, last);
}

// HELLO in, a challenge out, AUTH in, AUTH_OK out, SYNC_STATE in.
bool greet(HubPeer& peer, const std::string& challenge = "c-123") {
    if (!peer.receive()) return false;
    peer.send(store::testing::challenge_frame(challenge));
    if (!peer.receive()) return false;
    peer.send(store::testing::auth_ok_frame());
    return peer.receive().has_value();
}

struct Run {
    StoreResult<SyncCounts> result;
    std::vector<zorbin::Bytes> frames;
    std::string origin;
};

// One session of the store on the drive against a scripted hub.
Run run_scripted(PlayerStore& store, const std::string& drive, std::function<void(HubPeer&)> script,
                 HubLimits limits = short_limits(), int receive_buffer = 0) {
    FakeHub hub(FakeHubOptions{.script = std::move(script), .receive_buffer = receive_buffer});
    Run run{std::unexpected(std::string("not run")), {}, hub.origin()};
    auto connection = connect_hub(hub.url(), limits);
    if (!connection) {
        run.result = std::unexpected(connection.error());
        return run;
    }
    DirectStoreAccess access(store);
    run.result = run_sync_session(access, **connection, hub.origin(), drive, store.db->require_agent().value());
    // The hub's script ends once the client is gone.
    connection->reset();
    run.frames = hub.received();
    return run;
}

}  // namespace

TEST(HubOrigin, SchemeAndHostOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wss://hub.velvary.example/a/b/c", "https://hub.velvary.example"},
        {"ws://127.0.0.1:8080/sync", "http://127.0.0.1:8080"},
        {"hub.velvary.example/sync", "https://hub.velvary.example"},
        {"WSS://hub.velvary.example/x", "WSS://hub.velvary.example"},
        {"https://hub.velvary.example", "https://hub.velvary.example"},
        {"wss://hub.velvary.example?x=1#f", "https://hub.velvary.example?x=1#f"},
        {"", "https://"},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(hub_origin(url), origin) << url;
}

TEST(HubAddress, WsOrWssAsGiven) {
    for (const char* url : {"wss://hub.velvary.example/sync", "WSS://hub.velvary.example", "ws://127.0.0.1:9/sync",
                            "ws://[::1]:9/", "ws://localhost:9", "ws://127.0.0.2:9", "ws://hub.velvary.example/sync",
                            "WS://10.0.0.1:9/"})
        EXPECT_TRUE(check_hub_url(url)) << url;
    for (const char* url : {"http://127.0.0.1:9/", "127.0.0.1:9", "wss://", "ws://", "ws://user@127.0.0.1:9/"})
        EXPECT_FALSE(check_hub_url(url)) << url;
    EXPECT_TRUE(hub_without_tls("WS://hub.velvary.example"));
    EXPECT_FALSE(hub_without_tls("wss://hub.velvary.example"));
    // Refused before any socket is opened.
    auto connection = connect_hub("http://127.0.0.1:9/", short_limits());
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), "the hub's address must be a ws:// or wss:// address");
}

TEST(HubRefusal, Texts) {
    using store::testing::refused_frame;
    EXPECT_EQ(hub_refusal_text(refused_frame(1, 2, "drive is full")), "the hub refused: drive is full");
    EXPECT_EQ(hub_refusal_text(refused_frame(0, 0, "")), "the hub refused: ");
    EXPECT_EQ(hub_refusal_text(zorbin::Bytes{0x03, 0, 1, 0}), "the hub refused");
    EXPECT_EQ(hub_refusal_text(refused_frame(0, 0, "\xff\xfe")), "the hub refused");
}

TEST(SyncSession, ExactFramesAndAckRightAfterState) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    const std::string record = save_in(store, "cloud:alice", alice_drive, R"({"level":3})");
    auto run = run_scripted(store, alice_drive, [](HubPeer& peer) {
        if (greet(peer, "c-123")) peer.send(store::testing::ack_frame());
        while (peer.receive()) {
        }
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (SyncCounts{0, 0}));
    ASSERT_EQ(run.frames.size(), 3u);

    zorbin::Bytes hello{0x37, 0x00, 0x07};
    auto tail = text_bytes(R"(Velvary["commit-ok-slim","canonical-scheme"])");
    hello.insert(hello.end(), tail.begin(), tail.end());
    EXPECT_EQ(run.frames[0], hello);

    auto auth = store::testing::check_auth(run.frames[1]);
    ASSERT_TRUE(auth) << auth.error();
    const auto agent = store.db->require_agent().value();
    EXPECT_EQ(auth->requested_subject, run.origin + "#c-123");
    EXPECT_EQ(auth->agent, agent.subject.fmt());
    EXPECT_EQ(auth->public_key, agent.public_key);
    EXPECT_NEAR(static_cast<double>(auth->timestamp), static_cast<double>(zorbin::now_millis()), 60000.0);

    auto state = store::testing::read_sync_state(run.frames[2]);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->drive, alice_drive);
    EXPECT_EQ(state->digest, store::testing::digest_of(*state));
    ASSERT_EQ(state->resources.size(), 1u);
    EXPECT_TRUE(state->resources.contains(record));
    EXPECT_FALSE(state->peers.empty());
}

TEST(SyncSession, WhichFrameCountsAsTheChallenge) {
    using store::testing::kind_frame;
    struct Case {
        const char* name;
        std::vector<zorbin::Bytes> first;  // sent after HELLO, before AUTH is read
        std::string suffix;                // after the origin in the requested subject
    };
    const std::vector<Case> cases = {
        {"no challenge, AUTH_OK at once", {store::testing::auth_ok_frame()}, ""},
        {"empty challenge", {kind_frame(0x42)}, ""},
        {"challenge not UTF-8", {kind_frame(0x42, {0xff, 0xfe})}, ""},
        {"challenge as the second frame", {kind_frame(0x99), store::testing::challenge_frame("late")}, ""},
        {"empty first frame", {zorbin::Bytes{}}, ""},
        {"a challenge", {store::testing::challenge_frame("abc")}, "#abc"},
    };
    // The sessions write nothing, so one store serves every case.
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    for (const auto& c : cases) {
        auto run = run_scripted(store, alice_drive, [&](HubPeer& peer) {
            if (!peer.receive()) return;
            for (const auto& frame : c.first) peer.send(frame);
            if (!peer.receive()) return;
            if (c.first.front() != store::testing::auth_ok_frame()) peer.send(store::testing::auth_ok_frame());
            if (peer.receive()) peer.send(store::testing::ack_frame());
            while (peer.receive()) {
            }
        });
        ASSERT_TRUE(run.result) << c.name << ": " << run.result.error();
        ASSERT_GE(run.frames.size(), 3u) << c.name;
        auto auth = store::testing::check_auth(run.frames[1]);
        ASSERT_TRUE(auth) << c.name << ": " << auth.error();
        EXPECT_EQ(auth->requested_subject, run.origin + c.suffix) << c.name;
    }
}

TEST(SyncSession, PullIsServedOnlyInsideTheDrive) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    const std::string mine = save_in(store, "cloud:alice", alice_drive, R"({"level":3})");
    const std::string other = save_in(store, "cloud:eve", eve_drive, R"({"secret":1})");
    const std::string diff =
        fmt::format(R"({{"pull":["{}","{}","zorbin:not-here"],"push":[]}})", mine, other);
    std::optional<zorbin::sync::SyncPushFrame> answer;
    auto run = run_scripted(store, alice_drive, [&](HubPeer& peer) {
        if (!greet(peer)) return;
        peer.send(store::testing::diff_frame(alice_drive, diff));
        if (auto frame = peer.receive(); frame && !frame->empty() && (*frame)[0] == 0x33)
            answer = zorbin::sync::decode_sync_push(std::span<const std::uint8_t>(*frame).subspan(1));
        peer.send(store::testing::ack_frame());
        while (peer.receive()) {
        }
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (SyncCounts{1, 0}));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->last);
    EXPECT_EQ(answer->drive, alice_drive);
    ASSERT_EQ(answer->entries.size(), 1u);
    EXPECT_EQ(answer->entries[0].subject, mine);
    // The record with its whole history.
    auto served = store.db->get_resource(zorbin::Subject::parse(mine));
    ASSERT_TRUE(served && served->crdt_doc());
    EXPECT_EQ(answer->entries[0].data, zorbin::export_crdt_snapshot(*served->crdt_doc()));
}

TEST(SyncSession, AnEmptyAnswerStillWaitsForItsAck) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    for (bool ack : {true, false}) {
        zorbin::Bytes answer;
        auto run = run_scripted(store, alice_drive, [&](HubPeer& peer) {
            if (!greet(peer)) return;
            peer.send(store::testing::diff_frame(alice_drive, R"({"pull":["zorbin:unknown"],"push":[]})"));
            if (auto frame = peer.receive()) answer = *frame;
            if (ack) {
                peer.send(store::testing::ack_frame());
                while (peer.receive()) {
                }
            } else {
                peer.close();
            }
        });
        zorbin::Bytes empty{0x33, 0x00, static_cast<std::uint8_t>(alice_drive.size())};
        auto drive = text_bytes(alice_drive);
        empty.insert(empty.end(), drive.begin(), drive.end());
        empty.insert(empty.end(), {0x01, 0x00, 0x00});
        EXPECT_EQ(answer, empty);
        if (ack) {
            ASSERT_TRUE(run.result) << run.result.error();
            EXPECT_EQ(*run.result, (SyncCounts{0, 0}));
        } else {
            ASSERT_FALSE(run.result);
            EXPECT_EQ(run.result.error(), "the hub closed the connection");
        }
    }
}

TEST(SyncSession, HubPushesKeepTheSessionOpenUntilTheLastFrame) {
    TempDir source_dir;
    PlayerStore source = open_at(source_dir.path());
    const std::string record = save_in(source, "cloud:alice", alice_drive, R"({"level":9})");
    const auto snapshot = source.db->get_crdt_snapshot(record).value();

    TempDir dir;
    PlayerStore store = open_at(dir.path());
    auto run = run_scripted(store, alice_drive, [&](HubPeer& peer) {
        if (!greet(peer)) return;
        peer.send(store::testing::diff_frame(alice_drive, fmt::format(R"({{"pull":[],"push":["{}"]}})", record)));
        // Acknowledgements beyond those awaited change nothing.
        peer.send(store::testing::ack_frame());
        peer.send(store::testing::kind_frame(0x77));
        peer.send(push_frame(alice_drive, {}, false));
        peer.send(push_frame(alice_drive, {{record, snapshot}}, true));
        while (peer.receive()) {
        }
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (SyncCounts{0, 1}));
    auto held = store.db->get_resource(zorbin::Subject::parse(record));
    ASSERT_TRUE(held);
    EXPECT_NE(held->find(data_property()), nullptr);
}

TEST(SyncSession, APushOutsideTheDriveChangesNothing) {
    TempDir source_dir;
    PlayerStore source = open_at(source_dir.path());
    const std::string foreign = save_in(source, "cloud:eve", eve_drive, R"({"x":1})");
    const auto foreign_snapshot = source.db->get_crdt_snapshot(foreign).value();
    const std::string inside = save_in(source, "cloud:alice", alice_drive, R"({"x":2})");
    const auto inside_snapshot = source.db->get_crdt_snapshot(inside).value();

    TempDir dir;
    PlayerStore store = open_at(dir.path());
    // The store's own record, outside the drive being synced: a document
    // whose parent is the drive must not pull it in.
    const std::string own = save_in(store, "cloud:bob", eve_drive, R"({"y":2})");
    const auto own_before = store.db->get_crdt_snapshot(own).value();
    const auto drive_before = store.db->get_crdt_snapshot(store.default_drive);
    auto run = run_scripted(store, alice_drive, [&](HubPeer& peer) {
        if (!greet(peer)) return;
        peer.send(store::testing::diff_frame(alice_drive, R"({"pull":[],"push":["x"]})"));
        peer.send(push_frame(alice_drive,
                             {{foreign, foreign_snapshot}, {own, inside_snapshot}, {store.default_drive, inside_snapshot}},
                             true));
        while (peer.receive()) {
        }
    });
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (SyncCounts{0, 0}));
    EXPECT_FALSE(store.db->get_crdt_snapshot(foreign));
    EXPECT_FALSE(store.db->get_resource(zorbin::Subject::parse(foreign)));
    EXPECT_EQ(store.db->get_crdt_snapshot(own).value(), own_before);
    EXPECT_EQ(store.db->get_crdt_snapshot(store.default_drive), drive_before);
}

TEST(SyncSession, EndsWithTheTextOfWhatWentWrong) {
    using store::testing::kind_frame;
    struct Case {
        const char* name;
        std::function<void(HubPeer&)> script;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"close after HELLO", [](HubPeer& p) { if (p.receive()) p.close(); }, "the hub closed the connection"},
        {"refused instead of AUTH_OK",
         [](HubPeer& p) {
             if (!p.receive()) return;
             p.send(store::testing::challenge_frame("x"));
             if (p.receive()) p.send(store::testing::refused_frame(4, 1, "unknown agent"));
         },
         "the hub refused: unknown agent"},
        {"refused after the state",
         [](HubPeer& p) {
             if (greet(p)) p.send(kind_frame(0x03, {0, 0, 0}));
         },
         "the hub refused"},
        {"bad SYNC_DIFF",
         [](HubPeer& p) {
             if (greet(p)) p.send(store::testing::diff_frame(alice_drive, R"({"pull":[]})"));
         },
         "bad SYNC_DIFF"},
        {"bad SYNC_PUSH",
         [](HubPeer& p) {
             if (greet(p)) p.send(kind_frame(0x33, {0x00}));
         },
         "bad SYNC_PUSH"},
        {"pings and texts only",
         [](HubPeer& p) {
             if (!p.receive()) return;
             for (int i = 0; i < 200; ++i) {
                 if (!p.ping() || !p.send_text("still here")) return;
                 std::this_thread::sleep_for(5ms);
             }
         },
         "the hub stopped answering"},
    };
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    for (const auto& c : cases) {
        auto run = run_scripted(store, alice_drive, [&](HubPeer& peer) {
            c.script(peer);
            while (peer.receive()) {
            }
        });
        ASSERT_FALSE(run.result) << c.name;
        EXPECT_EQ(run.result.error(), c.error) << c.name;
    }
}

// A hub that sends its close frame and then leaves its TCP connection open
// ends the session at the frame, long before the frame limit.
TEST(SyncSession, AHubThatClosesButKeepsItsConnectionClosedIt) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    HubLimits limits = short_limits();
    limits.frame = 20s;
    auto run = run_scripted(store, alice_drive, [](HubPeer& p) { if (greet(p)) p.close_keeping_tcp(); }, limits);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "the hub closed the connection");
}

TEST(HubConnect, AHubThatNeverUpgradesDidNotAnswer) {
    TempDir dir;
    for (bool tls : {false, true}) {
        FakeHub hub(FakeHubOptions{.tls = tls, .upgrade = false, .script = {}});
        const auto ca = dir.path() / "ca.pem";
        hub.write_ca_file(ca);
        if (tls) ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
        const auto started = std::chrono::steady_clock::now();
        auto connection = connect_hub(hub.url(), short_limits());
        ::unsetenv("SSL_CERT_FILE");
        ASSERT_FALSE(connection) << tls;
        EXPECT_EQ(connection.error(), "the hub did not answer") << tls;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST(HubConnect, ANothingListeningPortGivesTheClientsText) {
    std::uint16_t port = 0;
    {
        FakeHub hub;
        port = hub.port();
    }
    auto connection = connect_hub(fmt::format("ws://127.0.0.1:{}/sync", port), short_limits());
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error(), "the hub did not answer");
    EXPECT_FALSE(connection.error().empty());
}

TEST(SyncPass, WithoutHubSettingsNothingHappens) {
    TempDir dir;
    PlayerStore store = open_at(dir.path());
    store.linked_drives["cloud:alice"] = alice_drive;
    LogCapture log;
    WsHubSync sync(short_limits());
    sync_linked_drives(store, sync, std::nullopt);
    EXPECT_FALSE(log.has("player store synced"));
    EXPECT_FALSE(log.has("could not sync the player store"));
}

namespace {

struct Host {
    TempDir dir;
    PlayerStore store;
    std::vector<StoredPlayerState> updates;
    Host() : store(open_at(dir.path())) {
        store.update_sender = [this](StoredPlayerState state) { updates.push_back(std::move(state)); };
    }
};

// Gives the log lines of the exchange.
std::vector<std::string> converge_through(FakeHub& hub) {
    WsHubSync sync(short_limits());
    Host a;
    Host b;
    const std::string owner = "cloud:alice";
    LogCapture log;
    EXPECT_TRUE(run_store_command(a.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    EXPECT_TRUE(run_store_command(a.store, sync, SaveData{owner, "quiz", saved(R"({"level":7})", 3)}));
    sync_linked_drives(a.store, sync, std::nullopt);
    EXPECT_FALSE(log.has("could not sync the player store"));
    EXPECT_TRUE(log.has("player store synced"));
    EXPECT_EQ(hub.subjects(alice_drive).size(), 1u);
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();

    EXPECT_TRUE(run_store_command(b.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    EXPECT_FALSE(b.updates.empty());
    if (!b.updates.empty()) EXPECT_EQ(b.updates.front().data[owner]["quiz"], saved(R"({"level":7})", 3));
    EXPECT_EQ(b.store.linked_drives.at(owner), alice_drive);

    // And back: B's newer save reaches A on A's next pass.
    EXPECT_TRUE(run_store_command(b.store, sync, SaveData{owner, "quiz", saved(R"({"level":8})", 4)}));
    sync_linked_drives(b.store, sync, std::nullopt);
    a.updates.clear();
    sync_linked_drives(a.store, sync, std::nullopt);
    EXPECT_FALSE(a.updates.empty());
    if (!a.updates.empty()) EXPECT_EQ(a.updates.back().data[owner]["quiz"], saved(R"({"level":8})", 4));
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();
    return log.lines();
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

}  // namespace

TEST(SyncConvergence, ASaveOnOneStoreReachesTheOtherOverWs) {
    // A hub at another address than this program's own loopback one; each
    // store warns once that it is reached without TLS, however many passes.
    FakeHub hub(FakeHubOptions{.tls = false, .upgrade = true, .script = {}, .host = "127.0.0.2"});
    ASSERT_TRUE(hub.url().starts_with("ws://127.0.0.2:"));
    const auto lines = converge_through(hub);
    EXPECT_EQ(count_of(lines, "warning velvary_store: the hub is reached without TLS hub=" + hub.origin()), 1u);
}

TEST(SyncConvergence, ASaveOnOneStoreReachesTheOtherOverWss) {
    TempDir dir;
    FakeHub hub(FakeHubOptions{.tls = true, .upgrade = true, .script = {}});
    const auto ca = dir.path() / "ca.pem";
    hub.write_ca_file(ca);
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    const auto lines = converge_through(hub);
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(count_of(lines, "without TLS"), 0u);
}

// A record saved more often than a document keeps changes for travels as its
// folded state: the other store takes it in, saves on top of it under its own
// peer, and the first store takes that back.
TEST(SyncConvergence, ARecordSavedManyTimesSyncsBothWays) {
    FakeHub hub;
    WsHubSync sync(short_limits());
    Host a;
    Host b;
    const std::string owner = "cloud:alice";
    ASSERT_TRUE(run_store_command(a.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    std::uint64_t revision = 0;
    const auto save_on = [&](Host& host, int times) {
        for (int i = 0; i < times; ++i) {
            ++revision;
            ASSERT_TRUE(run_store_command(host.store, sync,
                                          SaveData{owner, "quiz", saved(fmt::format(R"({{"level":{}}})", revision).c_str(), revision)}));
        }
        sync_linked_drives(host.store, sync, std::nullopt);
    };
    save_on(a, 10);
    ASSERT_TRUE(run_store_command(b.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    ASSERT_FALSE(b.updates.empty());
    EXPECT_EQ(b.updates.back().data[owner]["quiz"], saved(R"({"level":10})", 10));

    save_on(b, 10);
    a.updates.clear();
    sync_linked_drives(a.store, sync, std::nullopt);
    ASSERT_FALSE(a.updates.empty());
    EXPECT_EQ(a.updates.back().data[owner]["quiz"], saved(R"({"level":20})", 20));

    save_on(a, 1);
    b.updates.clear();
    sync_linked_drives(b.store, sync, std::nullopt);
    ASSERT_FALSE(b.updates.empty());
    EXPECT_EQ(b.updates.back().data[owner]["quiz"], saved(R"({"level":21})", 21));
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();
}

namespace {

// The saved data of a record's document as it was at a version: forked at
// its heads and checked out at its version vector, which must agree.
std::optional<std::string> data_at(PlayerStore& store, const std::string& subject, const zorbin::CrdtDoc& at) {
    auto record = store.db->get_resource(zorbin::Subject::parse(subject));
    if (!record || !record->crdt_doc()) return std::nullopt;
    auto fork = zorbin::fork_crdt_doc_at(*record->crdt_doc(), zorbin::encode_crdt_frontiers(zorbin::crdt_frontiers(at)));
    if (!fork) return std::nullopt;
    zorbin::CrdtVersionMap last;
    for (auto [peer, count] : zorbin::crdt_version_map(at)) last[peer] = count - 1;
    auto checkout = zorbin::checkout_crdt_doc(*record->crdt_doc(), last);
    if (!checkout) return std::nullopt;
    auto forked = zorbin::read_crdt_property(*fork, data_property());
    EXPECT_EQ(forked, zorbin::read_crdt_property(*checkout, data_property()));
    return forked;
}

// The whole snapshot of a store's record: at least that many changes, none folded.
void expect_whole(PlayerStore& store, const std::string& subject, std::uint32_t changes, const char* who) {
    auto record = store.db->get_resource(zorbin::Subject::parse(subject));
    ASSERT_TRUE(record && record->crdt_doc()) << who;
    auto meta = zorbin::crdt::decode_blob_meta(zorbin::export_crdt_snapshot(*record->crdt_doc()));
    ASSERT_TRUE(meta) << who;
    EXPECT_FALSE(meta->folded) << who;
    EXPECT_GE(meta->change_count, changes) << who;
}

}  // namespace

// A saves twelve times, synced after the first and the last save; B merges
// and saves on top; A takes B's save back, or (the other round) the hub
// sends A nothing but A's own state. Every version A's saves made still
// reads as that save on both stores, and the whole snapshot on each is
// every change, not a fold of them.
TEST(SyncHistory, EveryVersionOfARecordSurvivesTheHubBothWays) {
    const std::string owner = "cloud:alice";
    for (bool own_state_back : {false, true}) {
        SCOPED_TRACE(own_state_back ? "the hub sends A its own state" : "B saves on top");
        FakeHub hub;
        WsHubSync sync(short_limits());
        Host a;
        ASSERT_TRUE(run_store_command(a.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
        std::vector<zorbin::CrdtDoc> versions;
        std::string record;
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(run_store_command(a.store, sync,
                                          SaveData{owner, "quiz", saved(fmt::format(R"({{"data":{}}})", i).c_str(),
                                                                        static_cast<std::uint64_t>(i + 1))}));
            record = a.store.record_index.at(RecordKey{owner, "quiz"});
            versions.push_back(zorbin::import_crdt_snapshot(a.store.db->get_crdt_snapshot(record).value()).value());
            if (i == 0 || i == 11) sync_linked_drives(a.store, sync, std::nullopt);
        }
        ASSERT_TRUE(zorbin::crdt::decode_blob_meta(a.store.db->get_crdt_snapshot(record).value())->folded)
            << "A's stored state is folded, as every record past a few saves";
        std::uint32_t changes = 12;
        if (own_state_back) {
            const auto own = a.store.db->get_crdt_snapshot(record).value();
            auto run = run_scripted(a.store, alice_drive, [&](HubPeer& peer) {
                if (!greet(peer)) return;
                peer.send(store::testing::diff_frame(alice_drive, fmt::format(R"({{"pull":[],"push":["{}"]}})", record)));
                peer.send(push_frame(alice_drive, {{record, own}}, true));
                while (peer.receive()) {
                }
            });
            ASSERT_TRUE(run.result) << run.result.error();
            EXPECT_EQ(*run.result, (SyncCounts{0, 1}));
        } else {
            Host b;
            ASSERT_TRUE(run_store_command(b.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
            ASSERT_TRUE(run_store_command(b.store, sync, SaveData{owner, "quiz", saved(R"({"data":100})", 13)}));
            sync_linked_drives(b.store, sync, std::nullopt);
            a.updates.clear();
            sync_linked_drives(a.store, sync, std::nullopt);
            ASSERT_FALSE(a.updates.empty());
            EXPECT_EQ(a.updates.back().data[owner]["quiz"], saved(R"({"data":100})", 13));
            changes = 13;
            for (int i : {0, 2, 11}) EXPECT_EQ(data_at(b.store, record, versions[static_cast<std::size_t>(i)]),
                                               fmt::format(R"({{"data":{}}})", i)) << "on B, A's save " << i + 1;
            expect_whole(b.store, record, changes, "B");
            auto on_hub = zorbin::crdt::decode_blob_meta(hub.snapshot(record).value());
            ASSERT_TRUE(on_hub);
            EXPECT_FALSE(on_hub->folded);
            EXPECT_GE(on_hub->change_count, changes);
        }
        EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();
        for (int i : {0, 2, 11}) EXPECT_EQ(data_at(a.store, record, versions[static_cast<std::size_t>(i)]),
                                           fmt::format(R"({{"data":{}}})", i)) << "on A, save " << i + 1;
        expect_whole(a.store, record, changes, "A");
    }
}

// The state lists every record's counter for every peer, so it grows with
// records times peers: a store's records, new and saved again, are written
// under its one peer, and a second store adds only its own.
TEST(SyncConvergence, TheStateHasOnePeerAStoreWhateverItsRecords) {
    FakeHub hub;
    WsHubSync sync(short_limits());
    Host a;
    Host b;
    const std::string owner = "cloud:alice";
    const auto last_state = [&] {
        std::optional<store::testing::SyncState> state;
        for (const auto& frame : hub.received())
            if (!frame.empty() && frame[0] == 0x30) state = store::testing::read_sync_state(frame).value();
        return state.value();
    };
    ASSERT_TRUE(run_store_command(a.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    for (int game = 0; game < 6; ++game)
        for (std::uint64_t revision = 1; revision <= 2; ++revision)
            ASSERT_TRUE(run_store_command(a.store, sync,
                                          SaveData{owner, fmt::format("game-{}", game), saved(R"({"level":1})", revision)}));
    sync_linked_drives(a.store, sync, std::nullopt);
    auto state = last_state();
    EXPECT_EQ(state.resources.size(), 6u);
    EXPECT_EQ(state.peers.size(), 1u);

    ASSERT_TRUE(run_store_command(b.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    ASSERT_TRUE(run_store_command(b.store, sync, SaveData{owner, "game-0", saved(R"({"level":2})", 3)}));
    ASSERT_TRUE(run_store_command(b.store, sync, SaveData{owner, "game-new", saved(R"({"level":1})", 1)}));
    sync_linked_drives(b.store, sync, std::nullopt);
    state = last_state();
    EXPECT_EQ(state.resources.size(), 7u);
    EXPECT_EQ(state.peers.size(), 2u);
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();
}

// Two copies of one store folder (a restored backup, a second PC of the same
// host: one agent.secret) both save a record on top of the version they
// copied, then sync: each writes under a peer of its own opening, so both
// saves reach both stores and they end up holding the same record.
TEST(SyncConvergence, TwoCopiesOfOneStoreSavingBehindAnOldVersionConverge) {
    FakeHub hub;
    WsHubSync sync(short_limits());
    const std::string owner = "cloud:alice";
    TempDir first;
    TempDir second;
    {
        PlayerStore store = open_at(first.path());
        ASSERT_TRUE(run_store_command(store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
        for (std::uint64_t revision = 1; revision <= 3; ++revision)
            ASSERT_TRUE(run_store_command(store, sync, SaveData{owner, "quiz", saved(R"({"level":1})", revision)}));
        sync_linked_drives(store, sync, std::nullopt);
    }
    std::filesystem::copy(first.path(), second.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    PlayerStore a = open_at(first.path());
    PlayerStore b = open_at(second.path());
    // The hub is named each evening, as the web server names it.
    ASSERT_TRUE(run_store_command(a, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    ASSERT_TRUE(run_store_command(b, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    // Concurrent saves, each on the copied version, then passes in both orders.
    ASSERT_TRUE(run_store_command(a, sync, SaveData{owner, "quiz", saved(R"({"level":10})", 4)}));
    ASSERT_TRUE(run_store_command(b, sync, SaveData{owner, "quiz", saved(R"({"level":20})", 5)}));
    for (PlayerStore* store : {&a, &b, &a, &b}) sync_linked_drives(*store, sync, std::nullopt);
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();

    auto held_a = read_player_games(a);
    auto held_b = read_player_games(b);
    ASSERT_TRUE(held_a && held_b);
    const auto quiz = held_a->data[owner]["quiz"];
    EXPECT_EQ(quiz, held_b->data[owner]["quiz"]);
    EXPECT_TRUE(quiz == saved(R"({"level":10})", 4) || quiz == saved(R"({"level":20})", 5));
    // The same record, down to its version: every change reached both.
    const std::string subject = a.record_index.at(RecordKey{owner, "quiz"});
    const auto version_of = [&](PlayerStore& store) {
        auto snapshot = store.db->get_crdt_snapshot(subject);
        if (!snapshot) return zorbin::CrdtVersionMap{};
        auto version = zorbin::crdt_blob_version_map(*snapshot);
        return version ? *version : zorbin::CrdtVersionMap{};
    };
    EXPECT_FALSE(version_of(a).empty());
    EXPECT_EQ(version_of(a), version_of(b));
    EXPECT_NE(a.db->document_peer(), b.db->document_peer());
}

TEST(SyncConvergence, AHubWhoseCertificateIsNotTrustedIsNotSynced) {
    FakeHub hub(FakeHubOptions{.tls = true, .upgrade = true, .script = {}});
    TempDir dir;
    Host a;
    // Another CA than the hub's.
    FakeHub other(FakeHubOptions{.tls = true, .upgrade = true, .script = {}});
    const auto ca = dir.path() / "other-ca.pem";
    other.write_ca_file(ca);
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    DirectStoreAccess access(a.store);
    auto pass = sync_player_store(access, hub.url(), "cloud:alice", alice_drive, short_limits());
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(pass);
    EXPECT_TRUE(pass.error().starts_with("tls")) << pass.error();
    EXPECT_TRUE(hub.received().empty());
}

TEST(SyncPass, TheStoreTaskWarnsWithTheSessionsOwnText) {
    // One entry whose data length runs a byte past the end of the frame.
    zorbin::Bytes overrun = push_frame(alice_drive, {{"zorbin:x", zorbin::Bytes{1, 2, 3}}}, true);
    overrun.pop_back();
    struct Case {
        const char* name;
        std::function<void(HubPeer&)> script;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a close frame", [](HubPeer& p) { if (greet(p)) p.close(); }, "the hub closed the connection"},
        {"a diff without pull and push",
         [](HubPeer& p) { if (greet(p)) p.send(store::testing::diff_frame(alice_drive, "{}")); }, "bad SYNC_DIFF"},
        {"a push past its end", [&](HubPeer& p) { if (greet(p)) p.send(overrun); }, "bad SYNC_PUSH"},
    };
    // One store task, one hub per case, each named by the next SetDrives.
    std::list<FakeHub> hubs;
    for (const auto& c : cases) {
        hubs.emplace_back(FakeHubOptions{.script = [&c](HubPeer& peer) {
            c.script(peer);
            while (peer.receive()) {
            }
        }});
    }
    TempDir dir;
    StoreTaskOptions options;
    options.hub = std::make_shared<WsHubSync>(short_limits());
    LogCapture log;
    auto handle = spawn_store_task(open_at(dir.path()), options);
    for (const auto& hub : hubs) send_player_store_drives(handle, hub.url(), {{"cloud:alice", alice_drive}});
    // Closing cuts a running hub pass, so the three passes are waited for first.
    const auto warned = [&] {
        for (const auto& c : cases)
            if (!log.has("warning velvary_store: could not save to the player store error=\"" + c.error + "\""))
                return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!warned() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    handle.close();
    for (const auto& c : cases)
        EXPECT_TRUE(log.has("warning velvary_store: could not save to the player store error=\"" + c.error + "\""))
            << c.name;
}

namespace {

// Saves the owner's quiz record `times` times, each a new value of about
// `bytes` random letters (a game's saved text that does not shrink much);
// gives the last saved data.
protocol::SavedPlayerData save_large(PlayerStore& store, HubSync& sync, const std::string& owner, int times,
                                     std::size_t bytes, std::uint64_t& revision, const char* game = "quiz") {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937_64 rng(revision + 1);
    protocol::SavedPlayerData last;
    for (int i = 0; i < times; ++i) {
        std::string text;
        text.reserve(bytes);
        while (text.size() < bytes) text.push_back(letters[rng() % letters.size()]);
        last = protocol::SavedPlayerData{json::Value(std::move(text)), ++revision};
        auto done = run_store_command(store, sync, SaveData{owner, game, last});
        EXPECT_TRUE(done) << done.error();
    }
    return last;
}

std::size_t whole_history_bytes(PlayerStore& store, const std::string& subject) {
    auto record = store.db->get_resource(zorbin::Subject::parse(subject));
    if (!record || !record->crdt_doc()) return 0;
    return zorbin::export_crdt_snapshot(*record->crdt_doc()).size();
}

HubLimits roomy_limits() {
    // The merging hub takes in what it is sent before it answers; the
    // sanitizer build needs a while for records this large.
    HubLimits limits;
    limits.connect = 5s;
    limits.frame = 20s;
    return limits;
}

}  // namespace

TEST(SyncLargeRecords, AWholeHistoryOverSeventeenMiBPassesFromOneStoreToAnother) {
    FakeHub hub;
    WsHubSync sync(roomy_limits());
    Host a;
    Host b;
    const std::string owner = "cloud:alice";
    ASSERT_TRUE(run_store_command(a.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    std::uint64_t revision = 0;
    save_large(a.store, sync, owner, 1, 1024, revision);
    const std::string record = a.store.record_index.at(RecordKey{owner, "quiz"});
    grow_history(a.store, record, 70, 256 * 1024);
    const auto last = save_large(a.store, sync, owner, 1, 1024, revision);
    LogCapture log;
    sync_linked_drives(a.store, sync, std::nullopt);
    ASSERT_FALSE(log.has("could not sync the player store"));
    const auto on_hub = hub.snapshot(record);
    ASSERT_TRUE(on_hub);
    EXPECT_GT(on_hub->size(), std::size_t{17} << 20);

    ASSERT_TRUE(run_store_command(b.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    ASSERT_FALSE(b.updates.empty());
    EXPECT_EQ(b.updates.back().data[owner]["quiz"], last);
    EXPECT_GE(whole_history_bytes(b.store, record), on_hub->size());
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();
}

namespace {

// One store holding a record whose whole history is about 5 MB, for the
// sessions that only serve it.
class FiveMegabyteRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new Host();
        host_->store.linked_drives["cloud:alice"] = alice_drive;
        NoHubSync none;
        std::uint64_t revision = 0;
        save_large(host_->store, none, "cloud:alice", 1, 1024, revision);
        record_ = host_->store.record_index.at(RecordKey{"cloud:alice", "quiz"});
        grow_history(host_->store, record_, 20, 256 * 1024);
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }
    static Host* host_;
    static std::string record_;
};
Host* FiveMegabyteRecord::host_ = nullptr;
std::string FiveMegabyteRecord::record_;

}  // namespace

// A hub that takes the pull slowly but steadily gets all of it, however long
// past the silence bound the send lasts.
TEST_F(FiveMegabyteRecord, AHubReadingSlowlyTakesTheWholePull) {
    PlayerStore& store = host_->store;
    const std::size_t whole = whole_history_bytes(store, record_);
    ASSERT_GT(whole, std::size_t{5'000'000});
    constexpr std::size_t rate = 1'000'000;
    std::size_t got = 0;
    HubLimits limits = short_limits();
    limits.frame = 1s;
    const auto started = std::chrono::steady_clock::now();
    auto run = run_scripted(
        store, alice_drive,
        [&](HubPeer& peer) {
            if (!greet(peer)) return;
            peer.send(store::testing::diff_frame(alice_drive, fmt::format(R"({{"pull":["{}"],"push":[]}})", record_)));
            if (auto frame = peer.receive_at(rate); frame && !frame->empty()) {
                auto push = zorbin::sync::decode_sync_push(std::span<const std::uint8_t>(*frame).subspan(1));
                if (push && push->entries.size() == 1) got = push->entries[0].data.size();
            }
            peer.send(store::testing::ack_frame());
            while (peer.receive()) {
            }
        },
        limits, 64 * 1024);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, (SyncCounts{1, 0}));
    EXPECT_EQ(got, whole);
    // The hub's reading alone takes this long: the send outlasted the bound many times.
    EXPECT_GT(took, 4 * limits.frame);
}

// A hub that stops reading in the middle of the pull ends the pass the bound
// after it last took bytes, counted once: not again from a look that found it
// had taken some since the write began.
TEST_F(FiveMegabyteRecord, AHubThatStopsReadingEndsThePassWithinTheBound) {
    PlayerStore& store = host_->store;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Release() { now(); }
    };
    // Long enough to tell once from twice under load.
    HubLimits limits;
    limits.connect = 5s;
    limits.frame = 3s;
    std::atomic<std::int64_t> stalled_at{0};
    FakeHub hub(FakeHubOptions{.script =
                                   [&](HubPeer& peer) {
                                       if (!greet(peer)) return;
                                       peer.send(store::testing::diff_frame(
                                           alice_drive, fmt::format(R"({{"pull":["{}"],"push":[]}})", record_)));
                                       // The first bytes of the answer, then nothing more.
                                       if (!peer.take(64 * 1024)) return;
                                       stalled_at = std::chrono::steady_clock::now().time_since_epoch().count();
                                       released.wait();
                                   },
                               .receive_buffer = 64 * 1024});
    Release guard{release};
    auto connection = connect_hub(hub.url(), limits);
    ASSERT_TRUE(connection) << connection.error();
    DirectStoreAccess access(store);
    auto result = run_sync_session(access, **connection, hub.origin(), alice_drive, store.db->require_agent().value());
    const auto ended = std::chrono::steady_clock::now();
    guard.now();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the hub stopped answering");
    ASSERT_NE(stalled_at.load(), 0);
    const auto stalled = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stalled_at.load()));
    // Not cut early either (the hub's own note of the stall may come late).
    EXPECT_GE(ended - stalled, limits.frame / 2);
    EXPECT_LT(ended - stalled, limits.frame + limits.frame / 2);
}

// Past the bound a record does not pass whole: the serving store sends its
// state instead, the receiving store names it and goes on, each once, and
// the drive's other records pass both ways. No pass fails for it, so none is
// tried again at once.
TEST(SyncLargeRecords, ARecordPastTheBoundIsNamedOnceAndTheRestOfTheDrivePasses) {
    HubLimits small = roomy_limits();
    small.max_message = hub_push_overhead + 1024 * 1024;
    FakeHub hub;
    WsHubSync sync(small);
    const std::string owner = "cloud:alice";
    Host a;
    ASSERT_TRUE(run_store_command(a.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    std::uint64_t revision = 0;
    save_large(a.store, sync, owner, 1, 1024, revision);
    const std::string quiz = a.store.record_index.at(RecordKey{owner, "quiz"});
    grow_history(a.store, quiz, 12, 256 * 1024);
    const auto saved_quiz = save_large(a.store, sync, owner, 1, 1024, revision);
    const auto darts = save_large(a.store, sync, owner, 1, 100, revision, "darts");
    ASSERT_GT(whole_history_bytes(a.store, quiz), small.max_message);

    LogCapture log;
    const std::string sent_state =
        "a record's history is too large to send to the hub; its state is sent instead subject=" + quiz;
    sync_linked_drives(a.store, sync, std::nullopt);
    Host b;
    WsHubSync roomy(roomy_limits());
    ASSERT_TRUE(run_store_command(b.store, roomy, SetDrives{hub.url(), {{owner, alice_drive}}}));
    ASSERT_FALSE(b.updates.empty());
    EXPECT_EQ(b.updates.back().data[owner]["quiz"], saved_quiz);
    EXPECT_EQ(b.updates.back().data[owner]["darts"], darts);
    // Served again after a new save, it is not named again.
    save_large(a.store, sync, owner, 1, 1024, revision);
    sync_linked_drives(a.store, sync, std::nullopt);
    EXPECT_EQ(count_of(log.lines(), sent_state), 1u);
    EXPECT_FALSE(log.has("could not sync the player store"));

    // The hub now holds the whole history, past what a store of the small
    // bound takes: that store names it, takes the rest and succeeds.
    auto whole = a.store.db->get_resource(zorbin::Subject::parse(quiz)).value().crdt_doc();
    ASSERT_TRUE(whole);
    hub.put(alice_drive, quiz, zorbin::export_crdt_snapshot(*whole));
    const std::string too_large = "a record from the hub is too large to take in subject=" + quiz;
    Host c;
    ASSERT_TRUE(run_store_command(c.store, sync, SetDrives{hub.url(), {{owner, alice_drive}}}));
    ASSERT_FALSE(c.updates.empty());
    EXPECT_EQ(c.updates.back().data[owner]["darts"], darts);
    EXPECT_FALSE(c.updates.back().data[owner].contains("quiz"));
    // Its next pass downloads it again and names it no more.
    sync_linked_drives(c.store, sync, std::nullopt);
    EXPECT_EQ(count_of(log.lines(), too_large), 1u);
    EXPECT_FALSE(log.has("could not sync the player store"));
    EXPECT_TRUE(hub.errors().empty()) << hub.errors().front();
}
