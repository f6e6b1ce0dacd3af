// velvary-load: fan-out latency, pipelined throughput and CPU per change of
// the real daemon beside a bare one-thread line relay, over loopback, in the
// same run.
//
//   velvary-load [--daemon PATH] [--listeners 1,4,16,64] [--party tiny,full]
//                [--senders M] [--rounds 3] [--changes L] [--pipelined P] [--brief]
//                [--capture DIR]
//   velvary-load --idle SECONDS [--daemon PATH]
//   velvary-load --flood PLAYERS [--rounds 5] [--brief] [--daemon PATH]
//
// --idle measures the daemon doing nothing with one scripted pad connected,
// one overlay and a stand-in lobby that speaks the lobby's API (so the pad's
// frames go to it at 60 Hz): its CPU (share of one core), context switches
// and the frames the lobby got, a second. The stand-in is this program again
// (--as-lobby), launched by the daemon from its shelf like the real lobby.
// --flood builds a party of PLAYERS players (each with a guest face, so the
// snapshot is large), connects ten listening overlays and one overlay that
// renames a player as fast as its socket takes it, and times a new overlay's
// whole welcome (from its connect until the welcome arrived), over JSON lines
// and over a WebSocket: with no flood, during it (--rounds tries) and just
// after it stopped, while the daemon may still hold a backlog. With every
// try, reads of the web server (on the daemon, each opening a WebSocket link
// of its own) go out 1, 4 and 16 at once.
// --capture DIR writes the party_state texts of the parties built, and the
// client messages that built them, for the JSON benchmarks.
//
// A change is a player's colour set by an overlay; every listening overlay
// sees it once a whole `party_state` line holding the new colour arrived. The
// relay gets the same snapshot text as its line, the colour patched in, so
// both carry lines of the same size. Figures are medians over the rounds.

#include <boost/asio.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child.hpp"
#include "fanout.hpp"
#include "relay.hpp"
#include "welcome.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::bench {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Options {
    std::string daemon;
    std::vector<int> listeners = {1, 4, 16, 64};
    std::vector<std::string> parties = {"tiny", "full"};
    int senders = 1;
    int rounds = 3;
    std::optional<int> changes;
    std::optional<int> pipelined;
    bool brief = false;
    // Where to write the texts the JSON benchmarks read.
    std::optional<std::string> capture;
    // Seconds of an idle daemon with one scripted pad to measure, in place of the parties.
    std::optional<int> idle;
    // Players of the party a flood of renames runs against, in place of the parties.
    std::optional<int> flood;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

int to_int(const std::string& text, const char* what) {
    try {
        std::size_t used = 0;
        int v = std::stoi(text, &used);
        if (used == text.size() && v > 0) return v;
    } catch (...) {
    }
    throw std::runtime_error(fmt::format("{} must be a positive number, not \"{}\"", what, text));
}

Options parse_options(int argc, char** argv) {
    Options o;
#ifdef VELVARY_BENCH_DAEMON_PATH
    o.daemon = VELVARY_BENCH_DAEMON_PATH;
#endif
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--daemon") o.daemon = value();
        else if (a == "--listeners") {
            o.listeners.clear();
            for (const auto& n : split(value())) o.listeners.push_back(to_int(n, "--listeners"));
        } else if (a == "--party") {
            o.parties = split(value());
            for (const auto& p : o.parties) {
                if (p != "tiny" && p != "full") throw std::runtime_error("--party takes tiny and/or full");
            }
        } else if (a == "--senders") o.senders = to_int(value(), "--senders");
        else if (a == "--rounds") o.rounds = to_int(value(), "--rounds");
        else if (a == "--changes") o.changes = to_int(value(), "--changes");
        else if (a == "--pipelined") o.pipelined = to_int(value(), "--pipelined");
        else if (a == "--brief") o.brief = true;
        else if (a == "--capture") o.capture = value();
        else if (a == "--idle") o.idle = to_int(value(), "--idle");
        else if (a == "--flood") o.flood = to_int(value(), "--flood");
        else throw std::runtime_error("unknown argument " + a);
    }
    if (o.daemon.empty()) throw std::runtime_error("no daemon: give --daemon PATH");
    if (o.senders > 8) throw std::runtime_error("--senders is at most 8 (one player each)");
    return o;
}

// ------------------------------------------------------------ the party

// Sender j changes player j; its k-th colour is unique over the whole run
// and never one of the colours the players start with (#ffff0j).
std::string colour(int sender, std::uint32_t k) { return fmt::format("#{:06x}", (sender << 20) | (k & 0xFFFFF)); }
std::string marker(int sender, std::uint32_t k) { return "\"color\":\"" + colour(sender, k) + "\""; }
std::string start_colour(int player) { return fmt::format("#ffff0{}", player); }

std::string to_line(const protocol::ClientMessage& m) { return protocol::client_message_to_json(m) + "\n"; }

struct Captured {
    std::string line;  // the last party_state, no line feed
    std::vector<protocol::PlayerId> players;
};

// Reads lines until a party_state shows what is wanted.
template <class Pred>
Captured wait_state(Line& line, Pred&& shows) {
    for (int i = 0; i < 10000; ++i) {
        std::string text = line.read_line_sync();
        auto message = protocol::parse_server_message(text);
        if (!message) continue;
        if (auto* error = std::get_if<protocol::server::Error>(&*message)) {
            throw std::runtime_error("the daemon refused a set-up step: " + error->message);
        }
        auto* state = std::get_if<protocol::server::PartyState>(&*message);
        if (!state || !shows(state->party)) continue;
        Captured c{std::move(text), {}};
        for (const auto& p : state->party.players) c.players.push_back(p.id);
        return c;
    }
    throw std::runtime_error("the party never showed a set-up step");
}

void hello_overlay(Line& line) {
    line.send_sync(R"({"type":"hello","role":"overlay"})");
    for (;;) {
        std::string text = line.read_line_sync();
        if (text.starts_with(R"({"type":"welcome")")) return;
        if (text.starts_with(R"({"type":"error")")) throw std::runtime_error("hello refused: " + text);
    }
}

fs::path write_shelf(const fs::path& dir, int games) {
    std::string shelf = "[";
    for (int g = 1; g <= games; ++g) {
        shelf += fmt::format(R"({}{{"id":"game{:02}","title":"Game Night {:02}"}})",
                             g == 1 ? "" : ",", g, g);
    }
    shelf += "]";
    fs::path path = dir / "shelf.json";
    std::ofstream(path) << shelf;
    return path;
}

// Builds the party on the daemon through one overlay: a tiny one (one
// player, no drawing) or a full one (8 players with their guest faces, 50 playlist
// entries, a full room log).
Captured build_party(Line& sender, bool full, int senders) {
    const int players = full ? 8 : 1;
    Captured c;
    for (int p = 0; p < players; ++p) {
        protocol::client::JoinParty join;
        join.name = fmt::format("Player {}", p + 1);
        join.color = start_colour(p);
        // The tiny party's one player has an empty drawing, not a guest face.
        if (!full) join.avatar = "";
        sender.send_sync(to_line(join));
        c = wait_state(sender, [&](const protocol::PartySnapshot& s) {
            return s.players.size() == static_cast<std::size_t>(p + 1);
        });
    }
    if (full) {
        protocol::client::SetPlaylist playlist;
        for (int e = 0; e < 50; ++e) {
            int g = e % 10 + 1;
            playlist.entries.push_back({fmt::format("game{:02}", g), fmt::format("Game Night {:02}", g)});
        }
        sender.send_sync(to_line(playlist));
        c = wait_state(sender, [](const protocol::PartySnapshot& s) { return s.playlist.entries.size() == 50; });
        // Renames fill the room log; names keep one length so every snapshot has one size.
        for (int r = 0; r < 220; ++r) {
            protocol::client::RenamePlayer rename{c.players[1], fmt::format("Guest {:03}", r)};
            sender.send_sync(to_line(rename));
            c = wait_state(sender, [&](const protocol::PartySnapshot& s) {
                return s.players.size() > 1 && s.players[1].name == rename.name;
            });
        }
    }
    if (senders > players) throw std::runtime_error("more senders than players in this party");
    return c;
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text << "\n";
}

// The snapshot as the daemon sent it, and (once) typical client messages,
// one a line as "<name> <text>".
void write_capture(const fs::path& dir, const std::string& party, const Captured& c) {
    write_text(dir / ("party_state_" + party + ".json"), c.line);
    if (party != "full") return;
    std::string lines;
    auto add = [&](const char* name, const protocol::ClientMessage& m) {
        lines += std::string(name) + " " + protocol::client_message_to_json(m) + "\n";
    };
    add("hello", protocol::client::Hello{protocol::ClientRole::overlay, std::nullopt, std::nullopt});
    protocol::client::JoinParty join;
    join.name = "Player 9";
    join.color = "#ffff08";
    add("join_party", join);
    add("set_player_color", protocol::client::SetPlayerColor{c.players[0], "#00002a"});
    add("rename_player", protocol::client::RenamePlayer{c.players[1], "Guest 042"});
    protocol::client::SetPlaylist playlist;
    for (int e = 0; e < 50; ++e) {
        int g = e % 10 + 1;
        playlist.entries.push_back({fmt::format("game{:02}", g), fmt::format("Game Night {:02}", g)});
    }
    add("set_playlist", playlist);
    // The lobby's array form of a command.
    lines += "next_array [\"next\"]\n";
    write_text(dir / "client_messages.txt", lines);
}

// ------------------------------------------------------------ figures

struct Figures {
    double p50_us = 0, p99_us = 0, max_us = 0;
    double cpu_us_latency = 0;  // per change, one at a time
    double per_second = 0;      // pipelined
    double cpu_us_pipelined = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

Figures median_of(const std::vector<Figures>& runs) {
    auto pick = [&](double Figures::* f) {
        std::vector<double> v;
        for (const auto& r : runs) v.push_back(r.*f);
        return median(v);
    };
    return {pick(&Figures::p50_us),         pick(&Figures::p99_us),     pick(&Figures::max_us),
            pick(&Figures::cpu_us_latency), pick(&Figures::per_second), pick(&Figures::cpu_us_pipelined)};
}

// One target (daemon or relay) with its connections for one listener count.
struct Target {
    const char* name;
    Child* child;
    std::vector<std::shared_ptr<Line>> senders;
    std::vector<std::shared_ptr<Line>> listeners;
    // What sender j sends for its k-th change.
    std::function<std::string(int, std::uint32_t)> change;
};

struct Counters {
    std::vector<std::uint32_t> next;  // per sender
};

void await_all(Target& t, std::vector<std::string> markers) {
    for (auto& l : t.listeners) {
        l->awaited = markers;
        l->seen_at.reset();
    }
}

void one_change(asio::io_context& io, Target& t, Counters& n, double* latency_us) {
    const std::uint32_t k = ++n.next[0];
    await_all(t, {marker(0, k)});
    auto text = std::make_shared<const std::string>(t.change(0, k));
    const auto start = Clock::now();
    send_async(*t.senders[0], text);
    if (!run_until_seen(io, t.listeners, 30s)) throw std::runtime_error(std::string(t.name) + ": a change never arrived");
    Clock::time_point last = start;
    for (const auto& l : t.listeners) last = std::max(last, *l->seen_at);
    if (latency_us) *latency_us = std::chrono::duration<double, std::micro>(last - start).count();
}

Figures measure(asio::io_context& io, Target& t, Counters& n, int changes, int pipelined) {
    Figures f;
    one_change(io, t, n, nullptr);  // warm-up
    std::vector<double> lat;
    lat.reserve(static_cast<std::size_t>(changes));
    std::uint64_t cpu0 = t.child->cpu_ns();
    for (int i = 0; i < changes; ++i) {
        double us = 0;
        one_change(io, t, n, &us);
        lat.push_back(us);
    }
    std::uint64_t cpu1 = t.child->cpu_ns();
    f.p50_us = percentile(lat, 0.5);
    f.p99_us = percentile(lat, 0.99);
    f.max_us = *std::max_element(lat.begin(), lat.end());
    f.cpu_us_latency = static_cast<double>(cpu1 - cpu0) / 1000.0 / changes;

    // Pipelined: every sender sends its share back to back; done once every
    // listener has seen each sender's last change.
    const int m = static_cast<int>(t.senders.size());
    std::vector<std::shared_ptr<const std::string>> payloads;
    std::vector<std::string> finals;
    int total = 0;
    for (int j = 0; j < m; ++j) {
        const int share = pipelined / m + (j < pipelined % m ? 1 : 0);
        std::string payload;
        for (int i = 0; i < share; ++i) payload += t.change(j, ++n.next[j]);
        total += share;
        if (share > 0) finals.push_back(marker(j, n.next[j]));
        payloads.push_back(std::make_shared<const std::string>(std::move(payload)));
    }
    await_all(t, finals);
    cpu0 = t.child->cpu_ns();
    const auto start = Clock::now();
    for (int j = 0; j < m; ++j) send_async(*t.senders[static_cast<std::size_t>(j)], payloads[static_cast<std::size_t>(j)]);
    if (!run_until_seen(io, t.listeners, 120s)) throw std::runtime_error(std::string(t.name) + ": pipelined changes never arrived");
    Clock::time_point last = start;
    for (const auto& l : t.listeners) last = std::max(last, *l->seen_at);
    cpu1 = t.child->cpu_ns();
    const double seconds = std::chrono::duration<double>(last - start).count();
    f.per_second = total / seconds;
    f.cpu_us_pipelined = static_cast<double>(cpu1 - cpu0) / 1000.0 / total;
    // Let what is still on its way drain before the next figure.
    one_change(io, t, n, nullptr);
    return f;
}

std::string fmt_num(double v) {
    if (v >= 100) return fmt::format("{:.0f}", v);
    if (v >= 10) return fmt::format("{:.1f}", v);
    return fmt::format("{:.2f}", v);
}

void print_row(const char* figure, double daemon, double relay) {
    const double ratio = relay > 0 ? daemon / relay : 0;
    std::printf("  %-26s %12s %12s %8s\n", figure, fmt_num(daemon).c_str(), fmt_num(relay).c_str(),
                (fmt_num(ratio) + "x").c_str());
}

// ------------------------------------------------------------ the run

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The daemon on 127.0.0.1:0 with every directory it writes in `dir`.
ChildSpec daemon_child(const Options& o, const TempDir& dir, int games) {
    for (const char* sub : {"daemon", "relay", "home", "data", "install"}) fs::create_directories(dir.path() / sub);
    const fs::path home = dir.path() / "home";
    return ChildSpec{o.daemon,
                     {"127.0.0.1:0"},
                     {{"VELVARY_OFFLINE", "1"},
                      {"VELVARY_NO_LOBBY_WATCH", ""},
                      {"VELVARY_NO_MUSIC", "1"},
                      {"VELVARY_NO_PREWARM", "1"},
                      {"VELVARY_LIBRARY", write_shelf(dir.path(), games).string()},
                      {"VELVARY_INSTALL_DIR", (dir.path() / "install").string()},
                      {"VELVARY_DATA_DIR", (dir.path() / "data").string()},
                      {"HOME", home.string()},
                      {"APPDATA", (home / "appdata").string()},
                      {"LOCALAPPDATA", (home / "local").string()},
                      {"XDG_DATA_HOME", (home / "share").string()},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"XDG_CACHE_HOME", (home / "cache").string()}},
                     dir.path() / "daemon"};
}

unsigned short free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

unsigned short wait_listening(Child& daemon) {
    auto port_text = daemon.wait_output(std::regex(R"(velvary daemon listening addr=127\.0\.0\.1:(\d+))"), 60s);
    if (!port_text) throw std::runtime_error("the daemon did not start listening:\n" + daemon.errors() + daemon.output());
    // Connections wait in the backlog until the store has opened (or is given up), which the daemon says.
    if (!daemon.wait_output(std::regex(R"(player store (open|unavailable))"), 60s))
        throw std::runtime_error("the daemon's store did not open:\n" + daemon.errors() + daemon.output());
    return static_cast<unsigned short>(std::stoi(*port_text));
}

// Voluntary and involuntary context switches of every thread.
std::uint64_t context_switches(pid_t pid) {
    std::uint64_t sum = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
                sum += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    return sum;
}

// The stand-in lobby: says hello with the launch token the daemon gave it,
// then reads every line until the daemon goes, writing how many controller
// frames it got to VELVARY_LOAD_LOBBY_COUNT after each.
int run_stand_in_lobby() {
    const char* addr = std::getenv("VELVARY_ADDR");
    const char* game = std::getenv("VELVARY_GAME_ID");
    const char* token = std::getenv("VELVARY_TOKEN");
    const char* count_file = std::getenv("VELVARY_LOAD_LOBBY_COUNT");
    if (!addr || !game || !token || !count_file) {
        std::fprintf(stderr, "velvary-load --as-lobby: not launched by the daemon\n");
        return 2;
    }
    const std::string_view a(addr);
    const auto port = static_cast<unsigned short>(std::stoi(std::string(a.substr(a.rfind(':') + 1))));
    asio::io_context io(1);
    auto line = Line::connect(io, port);
    protocol::client::Hello hello;
    hello.role = protocol::ClientRole::lobby;
    hello.game = game;
    hello.token = token;
    line->send_sync(to_line(hello));
    const std::string count_path(count_file);
    const std::string tmp_path = count_path + ".tmp";
    std::uint64_t frames = 0;
    asio::streambuf in;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = asio::read_until(line->socket(), in, '\n', ec);
        if (ec) break;
        std::string text(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
        in.consume(n);
        if (text.starts_with(R"({"type":"controller_frame")")) {
            ++frames;
            std::ofstream(tmp_path) << frames;
            fs::rename(tmp_path, count_path);
        }
    }
    return 0;
}

std::uint64_t read_count(const fs::path& path) {
    std::uint64_t n = 0;
    std::ifstream(path) >> n;
    return n;
}

void run_idle(const Options& o) {
    TempDir dir;
    ChildSpec spec = daemon_child(o, dir, 1);
    const fs::path pads = dir.path() / "pads.json";
    std::ofstream(pads) << R"({"pads":[{"id":0,"buttons":[]}]})";
    spec.env.emplace_back("VELVARY_TEST_GAMEPAD_SCRIPT", pads.string());
    // The lobby on the shelf is this program, speaking the lobby's API.
    const fs::path frames_file = dir.path() / "lobby-frames";
    std::ofstream(dir.path() / "shelf.json")
        << fmt::format(R"([{{"id":"game01","title":"Game Night 01"}},{{"id":"lobby","title":"Lobby","launch":{{)"
                       R"("command":"{}","args":["--as-lobby"],"env":{{"VELVARY_LOBBY_API":"1",)"
                       R"("VELVARY_LOAD_LOBBY_COUNT":"{}"}}}}}}])",
                       self_path(), frames_file.string());
    std::erase_if(spec.env, [](const auto& e) { return e.first == "VELVARY_NO_LOBBY_WATCH"; });
    spec.env.emplace_back("VELVARY_LOBBY_GAME", "lobby");
    Child daemon(spec);
    const auto port = wait_listening(daemon);
    asio::io_context io(1);
    auto overlay = Line::connect(io, port);
    hello_overlay(*overlay);
    overlay->start_reading();
    // Start-up work settles first, and the lobby's frames begin.
    const auto settle = Clock::now() + 20s;
    while (read_count(frames_file) == 0) {
        if (Clock::now() > settle || !daemon.running()) {
            throw std::runtime_error("the stand-in lobby got no controller frame:\n" + daemon.errors());
        }
        io.run_for(100ms);
    }
    io.run_for(1s);
    const std::uint64_t cpu0 = daemon.cpu_ns();
    const std::uint64_t switches0 = context_switches(daemon.pid());
    const std::uint64_t frames0 = read_count(frames_file);
    const auto start = Clock::now();
    io.run_for(std::chrono::seconds(*o.idle));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t cpu1 = daemon.cpu_ns();
    const std::uint64_t switches1 = context_switches(daemon.pid());
    const std::uint64_t frames1 = read_count(frames_file);
    if (!daemon.running()) throw std::runtime_error("the daemon ended while idle:\n" + daemon.errors());
    std::printf("\nidle daemon, one scripted pad, one overlay, the stand-in lobby connected, %.1f s\n", seconds);
    std::printf("  %-26s %12s   goal < 1\n", "CPU, % of one core",
                fmt_num(static_cast<double>(cpu1 - cpu0) / 1e7 / seconds).c_str());
    std::printf("  %-26s %12s\n", "context switches/s",
                fmt_num(static_cast<double>(switches1 - switches0) / seconds).c_str());
    std::printf("  %-26s %12s\n", "frames to the lobby/s", fmt_num(static_cast<double>(frames1 - frames0) / seconds).c_str());
}

std::vector<double> sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}

double median_of(const std::vector<double>& v) { return sorted(v)[v.size() / 2]; }

// The value below which `share` of the sorted figures lie (the nearest rank).
double rank_of(const std::vector<double>& v, double share) {
    auto s = sorted(v);
    auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(s.size()))) ;
    return s[std::min(s.size() - 1, at == 0 ? 0 : at - 1)];
}

// Web reads while the daemon is busy: every answer and how long it took.
struct ReadRuns {
    std::map<int, std::vector<WebRead>> by_at_once;
};

void web_read_round(ReadRuns& runs, unsigned short web_port, const std::vector<int>& levels) {
    for (int at_once : levels) {
        for (const char* target : {"/api/playlist"}) {
            auto reads = web_reads(web_port, target, at_once);
            auto& all = runs.by_at_once[at_once];
            all.insert(all.end(), reads.begin(), reads.end());
        }
    }
}

void run_flood(const Options& o) {
    const int players = *o.flood;
    const int tries = o.brief ? 2 : o.rounds;
    TempDir dir;
    ChildSpec spec = daemon_child(o, dir, 10);
    spec.env.emplace_back("VELVARY_TEST_NO_CONTROLLERS", "1");
    // The web server too, whose every read opens a WebSocket link to the daemon.
    const unsigned short web_port = free_port();
    spec.env.emplace_back("VELVARY_WEB", "1");
    spec.env.emplace_back("VELVARY_TEST_WEB_PORT", std::to_string(web_port));
    Child daemon(spec);
    const auto port = wait_listening(daemon);

    asio::io_context setup(1);
    auto builder = Line::connect(setup, port);
    hello_overlay(*builder);
    Captured c;
    for (int p = 0; p < players; ++p) {
        protocol::client::JoinParty join;
        join.name = fmt::format("Player {:03}", p + 1);
        join.color = fmt::format("#ff{:04x}", p);
        builder->send_sync(to_line(join));
        c = wait_state(*builder, [&](const protocol::PartySnapshot& s) {
            return s.players.size() == static_cast<std::size_t>(p + 1);
        });
    }
    builder->close();

    // Ten overlays read every snapshot on a thread of their own.
    asio::io_context io(1);
    std::vector<std::shared_ptr<Line>> listeners;
    for (int i = 0; i < 10; ++i) {
        listeners.push_back(Line::connect(io, port));
        hello_overlay(*listeners.back());
        listeners.back()->start_reading();
    }
    auto work = asio::make_work_guard(io);
    std::jthread listening([&io] { io.run(); });
    // A step that throws must not leave the listeners' thread running for ever.
    struct StopListening {
        asio::io_context& io;
        ~StopListening() { io.stop(); }
    } stop_listening{io};

    // The web server answers once it reads the party; a quiet read shows it does.
    const auto web_until = Clock::now() + 60s;
    for (;;) {
        auto first = web_reads(web_port, "/api/playlist", 1);
        if (first[0].status == 200) break;
        if (Clock::now() > web_until || !daemon.running()) {
            throw std::runtime_error(fmt::format("the web server's reads answer {}:\n{}", first[0].status, daemon.errors()));
        }
        std::this_thread::sleep_for(100ms);
    }
    const std::vector<int> levels = o.brief ? std::vector<int>{1, 4} : std::vector<int>{1, 4, 16};

    std::vector<double> quiet_lines, quiet_ws;
    for (int t = 0; t < (o.brief ? 1 : 3); ++t) {
        quiet_lines.push_back(line_welcome_ms(port));
        quiet_ws.push_back(websocket_welcome_ms(port));
    }
    ReadRuns quiet_reads;
    web_read_round(quiet_reads, web_port, levels);

    // The flooder writes renames with blocking sends until told to stop (or
    // its socket is shut); a second thread drops whatever the daemon sends it.
    asio::io_context flood_io(1);
    auto flooder = Line::connect(flood_io, port);
    hello_overlay(*flooder);
    const int fd = flooder->socket().native_handle();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::jthread drain([fd] {
        std::vector<char> sink(1 << 20);
        while (::recv(fd, sink.data(), sink.size(), 0) > 0) {
        }
    });
    const auto flood_start = Clock::now();
    std::jthread flood([&, fd] {
        for (std::uint32_t k = 0; !stop.load(); ++k) {
            protocol::client::RenamePlayer rename{c.players[0], fmt::format("Flood {:04}", k % 10000)};
            const std::string text = to_line(rename);
            std::size_t off = 0;
            while (off < text.size()) {
                const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return;
                off += static_cast<std::size_t>(n);
            }
            sent.fetch_add(1);
        }
    });

    std::vector<double> during_lines, during_ws;
    ReadRuns flood_reads;
    for (int t = 0; t < tries; ++t) {
        std::this_thread::sleep_for(o.brief ? 200ms : 1s);
        // In turns, so that neither framing always meets the flood fresher.
        if (t % 2 == 0) {
            during_lines.push_back(line_welcome_ms(port));
            during_ws.push_back(websocket_welcome_ms(port));
        } else {
            during_ws.push_back(websocket_welcome_ms(port));
            during_lines.push_back(line_welcome_ms(port));
        }
        web_read_round(flood_reads, web_port, levels);
    }
    stop = true;
    const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
    const std::uint64_t renames = sent.load();
    const double after_lines = line_welcome_ms(port);
    const double after_ws = websocket_welcome_ms(port);
    ::shutdown(fd, SHUT_RDWR);
    flood.join();
    drain.join();
    work.reset();
    io.stop();
    listening.join();
    if (!daemon.running()) throw std::runtime_error("the daemon ended during the flood:\n" + daemon.errors());

    std::printf("\nflood: %d players, snapshot %zu bytes, 10 listening overlays, one overlay renaming as fast as it can\n",
                players, c.line.size());
    std::printf("  whole welcome (connect, handshake, hello, the welcome read), ms\n");
    std::printf("  %-30s %12s %12s %8s\n", "", "JSON lines", "WebSocket", "ratio");
    auto row = [](const char* what, double lines, double ws, const char* goal) {
        std::printf("  %-30s %12s %12s %8s   %s\n", what, fmt_num(lines).c_str(), fmt_num(ws).c_str(),
                    (fmt_num(ws / lines) + "x").c_str(), goal);
    };
    row("no flood, median", median_of(quiet_lines), median_of(quiet_ws), "goal <= 1.5x");
    row("during the flood, median", median_of(during_lines), median_of(during_ws), "goal <= 1.5x");
    row("during the flood, max", sorted(during_lines).back(), sorted(during_ws).back(), "goal <= 1.5x");
    row("just after the flood", after_lines, after_ws, "");
    std::printf("  %-30s %12s\n", "renames sent/s", fmt_num(static_cast<double>(renames) / flood_seconds).c_str());

    std::printf("\n  web reads (/api/playlist, a connection each, N at once), ms\n");
    std::printf("  %-8s %8s %6s %8s %8s %8s %8s   %s\n", "", "at once", "reads", "in 2 s", "p50", "p99", "max",
                "goal: every read answered 200 within 2 s");
    auto read_rows = [](const char* when, const ReadRuns& runs) {
        for (const auto& [at_once, reads] : runs.by_at_once) {
            std::vector<double> ms;
            std::size_t within = 0;
            std::map<unsigned, std::size_t> other;
            for (const auto& r : reads) {
                ms.push_back(r.ms);
                if (r.status == 200 && r.ms <= 2000) ++within;
                if (r.status != 200) ++other[r.status];
            }
            std::string others;
            for (const auto& [status, n] : other) others += fmt::format(" {}x{}", n, status);
            std::printf("  %-8s %8d %6zu %8zu %8s %8s %8s  %s\n", when, at_once, reads.size(), within,
                        fmt_num(median_of(ms)).c_str(), fmt_num(rank_of(ms, 0.99)).c_str(),
                        fmt_num(sorted(ms).back()).c_str(), others.empty() ? "" : ("answers:" + others).c_str());
        }
    };
    read_rows("quiet", quiet_reads);
    read_rows("flood", flood_reads);
}

void run_party(const Options& o, const std::string& party) {
    const bool full = party == "full";
    const int changes = o.changes.value_or(o.brief ? 20 : (full ? 300 : 1000));
    const int pipelined = o.pipelined.value_or(o.brief ? 20 : (full ? 60 : 2000));
    const int rounds = o.brief ? 1 : o.rounds;

    TempDir dir;
    ChildSpec daemon_spec = daemon_child(o, dir, full ? 10 : 1);
    daemon_spec.env.emplace_back("VELVARY_TEST_NO_CONTROLLERS", "1");
    Child daemon(daemon_spec);
    const auto daemon_port = wait_listening(daemon);

    Child relay({self_path(), {"--relay"}, {}, dir.path() / "relay"});
    auto relay_text = relay.wait_output(std::regex(R"(relay listening port=(\d+))"), 10s);
    if (!relay_text) throw std::runtime_error("the relay did not start listening:\n" + relay.errors());
    const auto relay_port = static_cast<unsigned short>(std::stoi(*relay_text));

    asio::io_context io(1);
    std::vector<std::shared_ptr<Line>> daemon_senders;
    for (int j = 0; j < o.senders; ++j) {
        daemon_senders.push_back(Line::connect(io, daemon_port));
        hello_overlay(*daemon_senders.back());
    }
    Captured party_state = build_party(*daemon_senders[0], full, o.senders);
    for (int j = 0; j < o.senders; ++j) {
        protocol::client::SetPlayerColor set{party_state.players[static_cast<std::size_t>(j)], colour(j, 0)};
        daemon_senders[0]->send_sync(to_line(set));
        party_state = wait_state(*daemon_senders[0], [&](const protocol::PartySnapshot& s) {
            return s.players[static_cast<std::size_t>(j)].color == colour(j, 0);
        });
    }
    // Where each sender's colour stands in the snapshot, for the relay's lines.
    std::vector<std::size_t> colour_at;
    for (int j = 0; j < o.senders; ++j) {
        auto at = party_state.line.find(marker(j, 0));
        if (at == std::string::npos) throw std::runtime_error("the snapshot does not show the player colour");
        colour_at.push_back(at + marker(j, 0).size() - 8);
    }
    const std::string snapshot = party_state.line + "\n";
    std::vector<std::string> player_ids;
    for (const auto& id : party_state.players) player_ids.push_back(id.to_string());
    for (auto& s : daemon_senders) s->start_reading();
    if (o.capture) write_capture(*o.capture, party, party_state);

    std::vector<std::shared_ptr<Line>> relay_senders;
    for (int j = 0; j < o.senders; ++j) {
        relay_senders.push_back(Line::connect(io, relay_port));
        relay_senders.back()->start_reading();
    }

    Counters daemon_counter{std::vector<std::uint32_t>(static_cast<std::size_t>(o.senders), 0)};
    Counters relay_counter = daemon_counter;
    Target daemon_target{"daemon", &daemon, daemon_senders, {}, [&](int j, std::uint32_t k) {
                             protocol::client::SetPlayerColor set{party_state.players[static_cast<std::size_t>(j)],
                                                                  colour(j, k)};
                             return to_line(set);
                         }};
    Target relay_target{"relay", &relay, relay_senders, {}, [&](int j, std::uint32_t k) {
                            std::string line = snapshot;
                            line.replace(colour_at[static_cast<std::size_t>(j)], 7, colour(j, k));
                            return line;
                        }};

    std::printf("\n%s party: %zu players, snapshot %zu bytes, %d sender%s; %d changes one at a time, %d pipelined, "
                "median of %d round%s\n",
                party.c_str(), party_state.players.size(), party_state.line.size(), o.senders,
                o.senders == 1 ? "" : "s", changes, pipelined, rounds, rounds == 1 ? "" : "s");
    std::printf("  %-26s %12s %12s %8s\n", "figure", "daemon", "relay", "ratio");
    std::fflush(stdout);

    for (int n : o.listeners) {
        daemon_target.listeners.clear();
        relay_target.listeners.clear();
        for (int i = 0; i < n; ++i) {
            auto l = Line::connect(io, daemon_port);
            hello_overlay(*l);
            l->start_reading();
            daemon_target.listeners.push_back(l);
            auto r = Line::connect(io, relay_port);
            r->start_reading();
            relay_target.listeners.push_back(r);
        }
        std::vector<Figures> daemon_runs, relay_runs;
        for (int r = 0; r < rounds; ++r) {
            daemon_runs.push_back(measure(io, daemon_target, daemon_counter, changes, pipelined));
            relay_runs.push_back(measure(io, relay_target, relay_counter, changes, pipelined));
        }
        Figures d = median_of(daemon_runs), rl = median_of(relay_runs);
        std::printf(" %d listener%s\n", n, n == 1 ? "" : "s");
        print_row("p50 latency us", d.p50_us, rl.p50_us);
        print_row("p99 latency us", d.p99_us, rl.p99_us);
        print_row("max latency us", d.max_us, rl.max_us);
        print_row("CPU per change us", d.cpu_us_latency, rl.cpu_us_latency);
        print_row("pipelined changes/s", d.per_second, rl.per_second);
        print_row("pipelined CPU per change us", d.cpu_us_pipelined, rl.cpu_us_pipelined);
        std::fflush(stdout);
        for (auto& l : daemon_target.listeners) l->close();
        for (auto& l : relay_target.listeners) l->close();
        io.poll();
        if (io.stopped()) io.restart();
    }
    if (!daemon.running()) throw std::runtime_error("the daemon ended during the run:\n" + daemon.errors());
}

}  // namespace
}  // namespace velvary::bench

int main(int argc, char** argv) {
    using namespace velvary::bench;
    if (argc == 2 && std::string_view(argv[1]) == "--relay") return run_relay();
    if (argc == 2 && std::string_view(argv[1]) == "--as-lobby") return run_stand_in_lobby();
    try {
        Options o = parse_options(argc, argv);
        std::printf("velvary-load: daemon %s\n", o.daemon.c_str());
        if (o.idle) {
            run_idle(o);
            return 0;
        }
        if (o.flood) {
            run_flood(o);
            return 0;
        }
        for (const auto& party : o.parties) run_party(o, party);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velvary-load: %s\n", e.what());
        return 1;
    }
}
