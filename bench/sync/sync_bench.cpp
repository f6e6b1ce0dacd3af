// velvary-sync-bench: how long a change on one player store takes to reach a
// second one through the merging fake hub on loopback, beside a floor
// measured in the same run.
//
//   velvary-sync-bench [--counts 1,100,10000] [--brief]
//
// For each count N: the first store saves N records of one owner on a linked
// drive and syncs that drive; the clock starts, the second store (fresh, in
// its own temp dir) syncs the drive and is checked to hold every record; the
// clock stops. The floor is the same snapshot bytes the hub then holds for
// the drive, each sent as one binary message through a bare Boost.Beast
// WebSocket echo on loopback and read back (connection and handshake
// included, as the sync pays for them too). Ratio: sync / floor.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fake_hub/fake_hub.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/store/hub_sync.hpp"
#include "velvary/store/store_db.hpp"
#include "velvary/store/store_task.hpp"

#include "../common/temp_dir.hpp"

namespace velvary::bench {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string owner = "cloud:bench";
const std::string drive = "zorbin:drive-of-bench";

struct Options {
    std::vector<int> counts{1, 100, 10000};
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "velvary-sync-bench: %s\nusage: velvary-sync-bench [--counts 1,100,10000] [--brief]\n",
                 why.c_str());
    std::exit(2);
}

std::vector<int> read_counts(const std::string& text) {
    std::vector<int> counts;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        char* end = nullptr;
        const long v = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || v <= 0 || v > 100000) usage("bad count: " + part);
        counts.push_back(static_cast<int>(v));
        at = comma + 1;
    }
    return counts;
}

Options read_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--brief") {
            o.counts = {1, 100};
        } else if (a == "--counts" && i + 1 < argc) {
            o.counts = read_counts(argv[++i]);
        } else {
            usage("unknown argument " + a);
        }
    }
    return o;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "velvary-sync-bench: %s\n", why.c_str());
    std::exit(1);
}


store::PlayerStore open_at(const fs::path& dir) {
    store::OpenStoreOptions options;
    options.durable_flush = false;
    auto opened = store::open_store_db(dir, options);
    if (!opened) fail("cannot open a store: " + opened.error());
    return std::move(*opened);
}

std::string game_of(int i) { return fmt::format("game-{:05}", i); }

protocol::SavedPlayerData data_of(int i) {
    return protocol::SavedPlayerData{json::parse(fmt::format(R"({{"level":{},"name":"round {}"}})", i, i)).value(),
                                     static_cast<std::uint64_t>(i + 1)};
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends each message through a bare WebSocket echo on loopback and reads it back.
double echo_floor(const std::vector<zorbin::Bytes>& messages) {
    asio::io_context server_io;
    tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor.local_endpoint().port();
    std::thread server([&] {
        tcp::socket socket(server_io);
        acceptor.accept(socket);
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.read_message_max(64 * 1024 * 1024);
        ws.accept();
        beast::flat_buffer buffer;
        beast::error_code ec;
        for (;;) {
            ws.read(buffer, ec);
            if (ec) return;
            ws.binary(true);
            ws.write(buffer.data(), ec);
            if (ec) return;
            buffer.consume(buffer.size());
        }
    });

    const auto start = Clock::now();
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.read_message_max(64 * 1024 * 1024);
    ws.handshake("127.0.0.1", "/echo");
    ws.binary(true);
    beast::flat_buffer buffer;
    for (const auto& m : messages) {
        ws.write(asio::buffer(m));
        ws.read(buffer);
        if (buffer.size() != m.size()) fail("the echo lost bytes");
        buffer.consume(buffer.size());
    }
    const double took = ms_since(start);
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
    server.join();
    return took;
}

struct Figures {
    double write_ms = 0;
    double first_sync_ms = 0;
    double second_sync_ms = 0;
    double floor_ms = 0;
    std::size_t snapshot_bytes = 0;
    std::size_t subjects = 0;
};

Figures run_once(int count) {
    store::testing::FakeHub hub;
    store::WsHubSync sync;
    Figures f;

    TempDir dir_a;
    store::PlayerStore a = open_at(dir_a.path());
    a.linked_drives[owner] = drive;
    store::NoHubSync none;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto done = store::run_store_command(a, none, store::SaveData{owner, game_of(i), data_of(i)});
        if (!done) fail("a save failed: " + done.error());
    }
    f.write_ms = ms_since(start);
    a.hub = store::HubSettings{hub.url(), {{owner, drive}}};
    start = Clock::now();
    if (auto pass = sync.sync(a, owner, drive); !pass) {
        // The hub's side of it says why it closed.
        std::string why = "the first store's sync failed: " + pass.error();
        for (const auto& e : hub.errors()) why += "; the hub found: " + e;
        fail(why);
    }
    f.first_sync_ms = ms_since(start);
    if (!hub.errors().empty()) fail("the hub found: " + hub.errors().front());

    TempDir dir_b;
    store::PlayerStore b = open_at(dir_b.path());
    std::optional<store::StoredPlayerState> update;
    b.update_sender = [&](store::StoredPlayerState state) { update = std::move(state); };
    b.linked_drives[owner] = drive;
    b.hub = store::HubSettings{hub.url(), {{owner, drive}}};
    start = Clock::now();
    if (auto pass = sync.sync(b, owner, drive); !pass) fail("the second store's sync failed: " + pass.error());
    for (int i = 0; i < count; ++i)
        if (!b.record_index.contains(store::RecordKey{owner, game_of(i)}))
            fail(fmt::format("the second store lacks {} of {} records", game_of(i), count));
    if (!update) fail("the second store sent no update");
    const auto& data = update->data[owner];
    for (int i = 0; i < count; ++i) {
        auto it = data.find(game_of(i));
        if (it == data.end() || !(it->second == data_of(i))) fail("the second store holds wrong data for " + game_of(i));
    }
    f.second_sync_ms = ms_since(start);
    if (!hub.errors().empty()) fail("the hub found: " + hub.errors().front());

    std::vector<zorbin::Bytes> snapshots;
    for (const auto& subject : hub.subjects(drive))
        if (auto snapshot = hub.snapshot(subject)) {
            f.snapshot_bytes += snapshot->size();
            snapshots.push_back(std::move(*snapshot));
        }
    f.subjects = snapshots.size();
    f.floor_ms = echo_floor(snapshots);
    return f;
}

}  // namespace
}  // namespace velvary::bench

int main(int argc, char** argv) {
    using namespace velvary::bench;
    const Options options = read_options(argc, argv);
    spdlog::set_level(spdlog::level::warn);
    std::printf("%8s %10s %12s %12s %12s %10s %10s %8s\n", "records", "write ms", "first sync", "second sync",
                "floor ms", "subjects", "bytes", "ratio");
    for (int count : options.counts) {
        const Figures f = run_once(count);
        std::printf("%8d %10.1f %12.1f %12.1f %12.2f %10zu %10zu %8.1f\n", count, f.write_ms, f.first_sync_ms,
                    f.second_sync_ms, f.floor_ms, f.subjects, f.snapshot_bytes,
                    f.floor_ms > 0 ? f.second_sync_ms / f.floor_ms : 0.0);
    }
    std::printf("ratio: second sync (until the second store holds every record) / floor (the hub's snapshot bytes\n"
                "of the drive through a bare loopback WebSocket echo); above 1 means the sync is slower.\n");
    return 0;
}
