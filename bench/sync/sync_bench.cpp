// velvary-sync-bench: how long a change on one player store takes to reach a
// second one through the merging fake hub on loopback, beside a floor
// measured in the same run.
//
//   velvary-sync-bench [--counts 1,100,10000] [--history 12000] [--value 1024] [--brief]
//
// For each count N: the first store saves N records of one owner on a linked
// drive and syncs that drive; the clock starts, the second store (fresh, in
// its own temp dir) syncs the drive and is checked to hold every record; the
// clock stops. The floor is the same snapshot bytes the hub then holds for
// the drive, each sent as one binary message through a bare Boost.Beast
// WebSocket echo on loopback and read back (connection and handshake
// included, as the sync pays for them too). Ratio: sync / floor.
//
// With --history N: one record instead, saved N times by the first store,
// each save a new value of --value bytes (random letters and digits), synced
// to the hub; then a second store, in a child process of its own, syncs the
// drive and is checked to read the first store's last save. Its figures: the
// entry's bytes (the record's whole history, as the hub holds it), the
// receiving pass's time, and the child's resident memory: its size just
// before the pass (the store opened, nothing synced), its peak during the
// pass (VmHWM, reset through /proc/self/clear_refs just before it), and its
// peak over its whole life (ru_maxrss as wait4 reports it: the store's
// opening, its ontology seeded, is in it too).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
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
    // Saves of the one record of the history run; 0: no such run.
    int history = 0;
    std::size_t value = 1024;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "velvary-sync-bench: %s\nusage: velvary-sync-bench [--counts 1,100,10000] [--history 12000] "
                 "[--value 1024] [--brief]\n",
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
            o.history = 20;
        } else if (a == "--counts" && i + 1 < argc) {
            o.counts = read_counts(argv[++i]);
        } else if (a == "--history" && i + 1 < argc) {
            const auto v = read_counts(argv[++i]);
            if (v.size() != 1) usage("one count of saves");
            o.history = v[0];
            o.counts.clear();
        } else if (a == "--value" && i + 1 < argc) {
            const auto v = read_counts(argv[++i]);
            if (v.size() != 1 || v[0] < 16 || v[0] > 65536) usage("a value is 16 to 65536 bytes");
            o.value = static_cast<std::size_t>(v[0]);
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
    store::DirectStoreAccess access_a(a);
    if (auto pass = sync.sync(access_a, hub.url(), owner, drive); !pass) {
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
    store::DirectStoreAccess access_b(b);
    if (auto pass = sync.sync(access_b, hub.url(), owner, drive); !pass) fail("the second store's sync failed: " + pass.error());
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

// The saved data of the history run's save number i: a text of `bytes`
// random letters and digits, as a game's saved JSON text.
protocol::SavedPlayerData history_value(std::mt19937_64& rng, std::size_t bytes, int i) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    while (text.size() + 2 < bytes) text.push_back(alphabet[rng() % alphabet.size()]);
    return protocol::SavedPlayerData{json::Value(std::move(text)), static_cast<std::uint64_t>(i + 1)};
}

// A "<name>: <n> kB" line of /proc/self/status; 0 when there is none.
long status_kb(const std::string& name) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::string_view(line).starts_with(name + ":")) kb = std::strtol(line + name.size() + 1, nullptr, 10);
    std::fclose(f);
    return kb;
}

// Sets the peak resident size back to the current one, so the next peak is
// what comes after; false where the system cannot.
bool reset_peak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool done = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && done;
}

// The child of the history run: a fresh store syncs the drive from the hub
// and reads the record back. Prints "<pass ms> <peak kB before> <revision>".
int receive_history(const std::string& url) {
    // Its standard output is the parent's to read: only errors are logged.
    spdlog::set_level(spdlog::level::err);
    TempDir dir;
    store::PlayerStore b = open_at(dir.path());
    std::optional<store::StoredPlayerState> update;
    b.update_sender = [&](store::StoredPlayerState state) { update = std::move(state); };
    store::WsHubSync sync;
    const long before = status_kb("VmRSS");
    if (!reset_peak()) fail("the peak resident size cannot be reset");
    const auto start = Clock::now();
    if (auto linked = store::run_store_command(b, sync, store::SetDrives{url, {{owner, drive}}}); !linked)
        fail("the receiving store's sync failed: " + linked.error());
    const double pass_ms = ms_since(start);
    const long peak = status_kb("VmHWM");
    if (!update) fail("the receiving store sent no update");
    const auto& data = update->data[owner];
    const auto it = data.find("history-game");
    if (it == data.end()) fail("the receiving store lacks the record");
    std::printf("%.1f %ld %ld %llu\n", pass_ms, before, peak, static_cast<unsigned long long>(it->second.revision));
    std::printf("%s\n", json::to_string(it->second.data).c_str());
    return 0;
}

// The answers of a store task's saves, by revision.
class Answers {
public:
    void add(const store::DataSettled& settled) {
        {
            std::lock_guard lock(mutex_);
            answered_[settled.revision] = Clock::now();
        }
        changed_.notify_all();
    }
    std::optional<Clock::time_point> wait(std::uint64_t revision) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return answered_.contains(revision); }))
            return std::nullopt;
        return answered_[revision];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Clock::time_point> answered_;
};

struct AnswerTimes {
    std::vector<double> ms;
    double at(double fraction) const {
        if (ms.empty()) return 0;
        auto sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())))];
    }
};

// Saves of another player, one after another, each sent once the one before
// is answered: at least `least`, and on while `going` holds.
AnswerTimes time_answers(const store::PlayerStoreHandle& handle, Answers& answers, int least,
                         const std::function<bool()>& going) {
    AnswerTimes times;
    for (std::uint64_t revision = 1; static_cast<int>(revision) <= least || going(); ++revision) {
        const auto sent = Clock::now();
        protocol::SavedPlayerData data{json::parse(fmt::format(R"({{"round":{}}})", revision)).value(), revision};
        if (!store::send_save_player_data(handle, "cloud:other", "answers", std::move(data))) fail("a save was refused");
        const auto answered = answers.wait(revision);
        if (!answered) fail("a save was not answered within a minute");
        times.ms.push_back(std::chrono::duration<double, std::milli>(*answered - sent).count());
    }
    return times;
}

void print_answers(const char* what, const AnswerTimes& times) {
    std::printf("%-34s %8zu %10.2f %10.2f %10.2f\n", what, times.ms.size(), times.at(0.5), times.at(0.99),
                times.at(1.0));
}

// A save's answer time through the store task: with no hub, while a pass
// waits on a hub silent after HELLO, and while a pass takes in the record
// the hub holds.
void run_answers(const std::string& url) {
    std::printf("%-34s %8s %10s %10s %10s\n", "save answered", "saves", "p50 ms", "p99 ms", "max ms");
    {
        TempDir dir;
        Answers answers;
        store::StoreTaskOptions options;
        options.data_settled = [&answers](const store::DataSettled& d) { answers.add(d); };
        auto handle = store::spawn_store_task(open_at(dir.path()), options);
        print_answers("with no hub", time_answers(handle, answers, 500, [] { return false; }));
    }
    {
        store::testing::Greetings greetings;
        store::testing::FakeHub silent(store::testing::FakeHubOptions{.script = store::testing::silent_after_hello(greetings)});
        TempDir dir;
        store::PlayerStore store = open_at(dir.path());
        store.linked_drives[owner] = drive;
        store.hub = store::HubSettings{silent.url(), {{owner, drive}}};
        store.pending_owners = {owner};
        Answers answers;
        store::StoreTaskOptions options;
        options.hub = std::make_shared<store::WsHubSync>();
        options.data_settled = [&answers](const store::DataSettled& d) { answers.add(d); };
        auto handle = store::spawn_store_task(std::move(store), options);
        if (!greetings.wait_for(1, std::chrono::seconds(20))) fail("no pass reached the hub");
        print_answers("while a pass waits on a silent hub", time_answers(handle, answers, 500, [] { return false; }));
    }
    {
        TempDir dir;
        store::PlayerStore store = open_at(dir.path());
        std::atomic<bool> taken{false};
        store.update_sender = [&taken](store::StoredPlayerState) { taken = true; };
        Answers answers;
        store::StoreTaskOptions options;
        options.hub = std::make_shared<store::WsHubSync>();
        options.data_settled = [&answers](const store::DataSettled& d) { answers.add(d); };
        auto handle = store::spawn_store_task(std::move(store), options);
        const auto start = Clock::now();
        if (!store::send_player_store_drives(handle, url, {{owner, drive}})) fail("SetDrives was refused");
        const auto times = time_answers(handle, answers, 1, [&taken] { return !taken.load(); });
        const double pass_ms = ms_since(start);
        print_answers("while a pass takes in the record", times);
        std::printf("(that pass: %.0f ms, SetDrives to the record read back)\n", pass_ms);
    }
}

void run_history(const Options& o, const char* self) {
    store::testing::FakeHub hub;
    store::WsHubSync sync;
    TempDir dir_a;
    store::PlayerStore a = open_at(dir_a.path());
    a.linked_drives[owner] = drive;
    store::NoHubSync none;
    std::mt19937_64 rng(o.value);
    protocol::SavedPlayerData last;
    auto start = Clock::now();
    for (int i = 0; i < o.history; ++i) {
        last = history_value(rng, o.value, i);
        if (auto done = store::run_store_command(a, none, store::SaveData{owner, "history-game", last}); !done)
            fail("a save failed: " + done.error());
    }
    const double write_ms = ms_since(start);
    a.hub = store::HubSettings{hub.url(), {{owner, drive}}};
    start = Clock::now();
    store::DirectStoreAccess access(a);
    if (auto pass = sync.sync(access, hub.url(), owner, drive); !pass) fail("the first store's sync failed: " + pass.error());
    const double first_ms = ms_since(start);
    const std::string subject = a.record_index.at(store::RecordKey{owner, "history-game"});
    const auto held = hub.snapshot(subject);
    if (!held) fail("the hub does not hold the record");

    // The receiving store in a child of its own, so its peak memory is its own.
    int out[2];
    if (::pipe(out) != 0) fail("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string url = hub.url();
    std::vector<char*> args{const_cast<char*>(self), const_cast<char*>("--receive-history"), const_cast<char*>(url.c_str()),
                            nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ) != 0) fail("cannot start the child");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the receiving child failed");
    double pass_ms = 0;
    long before_kb = 0;
    long peak_kb = 0;
    unsigned long long revision = 0;
    if (std::sscanf(said.c_str(), "%lf %ld %ld %llu", &pass_ms, &before_kb, &peak_kb, &revision) != 4)
        fail("the child said: " + said);
    const auto newline = said.find('\n');
    const std::string data = newline == std::string::npos ? "" : said.substr(newline + 1);
    if (revision != last.revision || data != json::to_string(last.data) + "\n")
        fail("the receiving store does not read the last save");

    std::printf("one record, %d saves of %zu bytes: write %.0f ms, first sync %.0f ms\n", o.history, o.value, write_ms,
                first_ms);
    std::printf("%14s %10s %16s %16s %16s\n", "entry bytes", "pass ms", "kB before pass", "peak kB in pass",
                "peak kB of all");
    std::printf("%14zu %10.1f %16ld %16ld %16ld\n", held->size(), pass_ms, before_kb, peak_kb, usage.ru_maxrss);
    run_answers(url);
}

}  // namespace
}  // namespace velvary::bench

int main(int argc, char** argv) {
    using namespace velvary::bench;
    spdlog::set_level(spdlog::level::warn);
    if (argc == 3 && std::string(argv[1]) == "--receive-history") return receive_history(argv[2]);
    const Options options = read_options(argc, argv);
    if (!options.counts.empty())
        std::printf("%8s %10s %12s %12s %12s %10s %10s %8s\n", "records", "write ms", "first sync", "second sync",
                    "floor ms", "subjects", "bytes", "ratio");
    for (int count : options.counts) {
        const Figures f = run_once(count);
        std::printf("%8d %10.1f %12.1f %12.1f %12.2f %10zu %10zu %8.1f\n", count, f.write_ms, f.first_sync_ms,
                    f.second_sync_ms, f.floor_ms, f.subjects, f.snapshot_bytes,
                    f.floor_ms > 0 ? f.second_sync_ms / f.floor_ms : 0.0);
    }
    if (!options.counts.empty())
        std::printf("ratio: second sync (until the second store holds every record) / floor (the hub's snapshot "
                    "bytes\nof the drive through a bare loopback WebSocket echo); above 1 means the sync is slower.\n");
    if (options.history > 0) run_history(options, argv[0]);
    return 0;
}
