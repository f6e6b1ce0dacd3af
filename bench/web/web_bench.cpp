// velvary-web-bench: the daemon's web server beside a minimal HTTP server of
// our own that answers every request with a fixed body of the same size and
// type, over loopback, in the same run.
//
//   velvary-web-bench [--daemon PATH] [--clients 1,16,64] [--phones 1,4,8|none] [--seconds 2] [--brief]
//
// For each page (the app page, an asset, a QR code, a room API call) and each
// count of keep-alive clients: requests per second and p99 latency of both
// servers, and their ratio (web server / minimal server; above 1 means ours is
// faster for requests per second).
//
// Then the phone relay: phones on the web server's phone-screen WebSocket send
// a message, the game (this program again, started by the daemon) answers it,
// and the answer comes back to that phone; beside a minimal WebSocket echo
// server of the same message sizes.
//
//   velvary-web-bench --as-game ROOT   (the game: started by the daemon only)

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../load/child.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Defaults stand for flags not given. Each figure lasts `seconds`, so they set the length of a
// run: five pages at three client counts on two servers, plus a third server for the two linked
// pages, make 36 figures, or 72 s at 2 s each.
struct Options {
    std::string daemon;
    std::vector<int> clients = {1, 16, 64};
    // A party seats at most eight phone players.
    std::vector<int> phones = {1, 4, 8};
    double seconds = 2.0;
    // Kept after parsing because run() also reads it, to choose 8 joins at once in place of 64.
    bool brief = false;
};

struct Page {
    const char* figure;
    const char* target;
    // Read from the party over a daemon link of its own: measured beside the
    // bare floor and beside a floor that also opens a loopback WebSocket to
    // a bare echo daemon for every request.
    bool linked = false;
};

// The same target is sent to the web server and to the floors, which ignore the path and answer
// with the body sampled from the web server.
constexpr Page pages[] = {
    {"app page", "/"},
    {"asset", "/assets/qr-scanner.js"},
    {"QR code", "/qr"},
    // Answered for the seated player of the bench's profile (see seat_profile).
    {"room API", "/api/games?profile=p-bench", true},
    {"playlist", "/api/playlist", true},
};

// Exits with 2, while a run with failures gives 1. It is called only while options are read,
// before a daemon has been started, so leaving without unwinding abandons no child.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "velvary-web-bench: %s\nusage: velvary-web-bench [--daemon PATH] [--clients 1,16,64] [--phones 1,4,8|none] [--seconds S] "
                 "[--brief]\n",
                 why.c_str());
    std::exit(2);
}

// Splits on commas: "1,16,64" gives three counts. A comma at the very end is accepted, since the
// loop stops once `start` reaches the end, but "1,,4" has an empty part and is refused.
std::vector<int> int_list(const std::string& text) {
    std::vector<int> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto comma = text.find(',', start);
        // With no comma left the end of the text stands in for one, so the last number takes the
        // same path and `start` then passes the end.
        if (comma == std::string::npos) comma = text.size();
        const std::string part = text.substr(start, comma - start);
        char* end = nullptr;
        const long v = std::strtol(part.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "4x" leaves `end` on the x. An
        // empty part leaves it on the terminator and needs its own test. The upper bound also
        // catches overflow, where strtol returns the largest long, and keeps the cast to int
        // exact.
        if (part.empty() || *end != '\0' || v <= 0 || v > 4096) usage("bad count: " + part);
        out.push_back(static_cast<int>(v));
        start = comma + 1;
    }
    // Reached with nothing collected only for an empty text, as other bad input has already ended
    // in usage().
    if (out.empty()) usage("no client counts");
    return out;
}

Options read_options(int argc, char** argv) {
    Options o;
#ifdef VELVARY_BENCH_DAEMON_PATH
    // A path built in by the compiler definition is only a default; --daemon replaces it.
    o.daemon = VELVARY_BENCH_DAEMON_PATH;
#endif
    // Remembers an explicit --phones, so that --brief does not put its own list over it: "--phones
    // none --brief" still skips the relay, in either order.
    bool phones_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop's own `i` on to the value, so the loop's increment then steps past it.
        // usage() does not return, so argv is not read past its end.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--daemon") o.daemon = value();
        else if (a == "--clients") o.clients = int_list(value());
        else if (a == "--phones") {
            const std::string list = value();
            // An empty list makes run() leave the relay out. It needs a word of its own because
            // int_list refuses an empty text.
            o.phones = list == "none" ? std::vector<int>{} : int_list(list);
            phones_given = true;
            for (int n : o.phones) {
                // The same limit as max_players in the shelf that write_relay_shelf writes.
                if (n > 8) usage("a party seats at most 8 phones");
            }
        }
        else if (a == "--seconds") {
            const std::string v = value();
            char* end = nullptr;
            o.seconds = std::strtod(v.c_str(), &end);
            // Written as a negated range so that "nan", which strtod accepts, is refused too. An
            // empty value parses as 0 and fails the lower bound.
            if (*end != '\0' || !(o.seconds > 0 && o.seconds <= 600)) usage("bad seconds: " + v);
        } else if (a == "--brief") {
            o.brief = true;
        } else {
            usage("unknown argument " + a);
        }
    }
    // Applied after all arguments are read, so it overrides --clients and --seconds wherever they
    // stand.
    if (o.brief) {
        o.clients = {1, 4};
        if (!phones_given) o.phones = {1, 4};
        o.seconds = 0.2;
    }
    if (o.daemon.empty()) usage("--daemon is needed");
    return o;
}

// Binding port 0 makes the system pick an unused port. The acceptor closes on return, which leaves
// the number free for the daemon to bind.
unsigned short free_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// ------------------------------------------------------------ the floor

// One coroutine a connection on a pool of a thread per core, every request
// answered with the same body. With an echo port, each request first opens a
// WebSocket to it, says the overlay hello, takes the echo for a welcome and
// closes: the least a read with a daemon link of its own can cost.
class FloorServer {
public:
    // The acceptor is bound and listening before the body runs, so port() is valid at once and
    // early connections queue. The accept loop is spawned before the threads start, because
    // io_.run() returns at once when it finds no work.
    FloorServer(std::string body, std::string content_type, std::optional<unsigned short> echo_port = std::nullopt)
        : body_(std::move(body)), type_(std::move(content_type)), echo_port_(echo_port),
          acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        // hardware_concurrency() may return 0 when the count is unknown; at least one thread is
        // needed to serve.
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    // stop() makes run() return without waiting for open connections. The threads must be joined
    // before the members they use are destroyed.
    ~FloorServer() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            // Each connection gets a strand of its own, so its handlers do not overlap even though
            // several threads run the io_context. as_tuple hands errors back as values, where
            // plain use_awaitable would throw.
            auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
        }
    }
    asio::awaitable<void> serve(tcp::socket socket) {
        // Kept across requests: a read may take in bytes of the next request, and they must still
        // be there for the next async_read.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::empty_body> req;
            auto [rec, rn] = co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
            if (rec) co_return;
            // The link runs to its end before the response is built, so its whole cost falls into
            // the client's latency. A failed link drops the connection, which run_clients counts
            // as a failure.
            if (echo_port_ && !co_await echo_link(*echo_port_)) co_return;
            http::response<http::string_body> res(http::status::ok, req.version());
            res.set(http::field::content_type, type_);
            res.keep_alive(req.keep_alive());
            res.body() = body_;
            // Sets Content-Length from the body, so it has to follow the body. A keep-alive client
            // needs that length to know where the answer ends.
            res.prepare_payload();
            auto [wec, wn] = co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
            if (wec || !res.keep_alive()) co_return;
        }
    }

    // Opens a new connection on each call, on the caller's strand, and reports a failed step as
    // false. It expects the peer to send something back after the hello, as EchoFloorServer does.
    static asio::awaitable<bool> echo_link(unsigned short port) {
        websocket::stream<tcp::socket> ws(co_await asio::this_coro::executor);
        auto [cec] = co_await ws.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                             asio::as_tuple(asio::use_awaitable));
        if (cec) co_return false;
        // Turns off Nagle's algorithm, so small frames are not held back waiting for an
        // acknowledgement.
        ws.next_layer().set_option(tcp::no_delay(true));
        auto [hec] = co_await ws.async_handshake(fmt::format("127.0.0.1:{}", port), "/", asio::as_tuple(asio::use_awaitable));
        if (hec) co_return false;
        ws.text(true);
        // asio::buffer only refers to this string; as a local of the coroutine it lives on while
        // the write is suspended.
        const std::string hello = R"({"type":"hello","role":"overlay"})";
        auto [wec, wn] = co_await ws.async_write(asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return false;
        beast::flat_buffer welcome;
        auto [rec, rn] = co_await ws.async_read(welcome, asio::as_tuple(asio::use_awaitable));
        if (rec) co_return false;
        // The close handshake is waited for, so it counts in the request's time, but its error is
        // dropped because the echo has already arrived.
        auto [clec] = co_await ws.async_close(websocket::close_code::none, asio::as_tuple(asio::use_awaitable));
        (void)clec;
        co_return true;
    }

    std::string body_;
    std::string type_;
    std::optional<unsigned short> echo_port_;
    // Declared before the acceptor, which is built on it and must be destroyed first. The body and
    // type come earlier still, so they outlive the coroutine frames that io_ destroys.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

// ------------------------------------------------------------ the clients

struct Response {
    unsigned status = 0;
    std::string content_type;
    std::string body;
};

// One blocking request on a fresh connection. Connection and protocol errors throw, which
// wait_serving uses to retry, while an HTTP error status comes back as an ordinary Response for
// the caller to check. The body is sent only when the verb is not GET.
Response fetch_once(unsigned short port, const std::string& target, http::verb verb = http::verb::get,
                    std::string body = {}) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    if (verb != http::verb::get) {
        req.set(http::field::content_type, "application/json");
        req.body() = std::move(body);
        // Must come after the body is set, since it derives Content-Length from it.
        req.prepare_payload();
    }
    http::write(s, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    return {res.result_int(), std::string(res[http::field::content_type]), res.body()};
}

// A client stops at its first failure, so `failures` is at most the number of clients. With no
// completed request the rate and latency stay 0.
struct Figures {
    double per_second = 0;
    double p99_us = 0;
    std::size_t failures = 0;
};

// `clients` keep-alive connections, each sending its next request once the
// last answer is read, for `seconds`.
Figures run_clients(unsigned short port, const std::string& target, int clients, double seconds) {
    asio::io_context io;
    const std::string host = fmt::format("127.0.0.1:{}", port);
    // One list per client, sized before any thread starts. Each coroutine appends only to its own,
    // so no lock is needed; resizing the outer vector during the run would break that.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<std::size_t> failures{0};
    const auto start = Clock::now();
    // The deadline is tested before each send, so a request begun just before it still finishes
    // and counts.
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The closure captures this function's locals by reference, and the coroutines use them
    // through it. They stay alive because every thread's run() ends before the function returns.
    // The index is a parameter, so each coroutine keeps its own copy.
    auto client = [&](std::size_t index) -> asio::awaitable<void> {
        tcp::socket s(co_await asio::this_coro::executor);
        auto [cec] = co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                              asio::as_tuple(asio::use_awaitable));
        if (cec) {
            ++failures;
            co_return;
        }
        s.set_option(tcp::no_delay(true));
        // Built once and sent again unchanged for each request; HTTP/1.1 keeps the connection open
        // by default.
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, host);
        beast::flat_buffer buffer;
        auto& mine = latencies[index];
        while (Clock::now() < until) {
            const auto sent = Clock::now();
            auto [wec, wn] = co_await http::async_write(s, req, asio::as_tuple(asio::use_awaitable));
            http::response<http::string_body> res;
            // After a failed write the read is skipped, and a tuple of the same shape carries the
            // write's error on.
            auto [rec, rn] = wec ? std::tuple{wec, std::size_t{0}}
                                 : co_await http::async_read(s, buffer, res, asio::as_tuple(asio::use_awaitable));
            if (wec || rec || res.result_int() != 200) {
                ++failures;
                co_return;
            }
            // Runs from just before the write to the complete answer, read and parsed. Connecting
            // is not in it.
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
    };
    for (int i = 0; i < clients; ++i) asio::co_spawn(io, client(static_cast<std::size_t>(i)), asio::detached);
    // The clients get a thread for every four of them, at most four: enough to
    // keep both servers busy without taking their cores.
    const int threads = std::clamp(clients / 4, 1, 4);
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread runs the io_context as well.
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    // Taken once all clients are done, so the rate divides by the time really used, including
    // answers that came after the deadline.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    Figures f;
    f.failures = failures.load();
    // Without samples there is nothing to index below; the failure count still goes back to the
    // caller.
    if (all.empty()) return f;
    std::sort(all.begin(), all.end());
    f.per_second = static_cast<double>(all.size()) / elapsed;
    // The index is cut down, not rounded: 250 samples give 247.5 and so index 247, with two slower
    // ones above it. The min keeps it inside the list.
    f.p99_us = all[std::min(all.size() - 1, static_cast<std::size_t>(static_cast<double>(all.size()) * 0.99))];
    return f;
}

std::string num(double v) {
    if (v >= 100) return fmt::format("{:.0f}", v);
    if (v >= 10) return fmt::format("{:.1f}", v);
    return fmt::format("{:.2f}", v);
}

// ------------------------------------------------------------ the run

// `library` set: the daemon's games come from that shelf file.
ChildSpec daemon_child(const Options& o, const TempDir& dir, unsigned short web_port,
                       std::optional<fs::path> library = std::nullopt) {
    // Created before the daemon starts; the names must match the paths handed over below.
    for (const char* sub : {"daemon", "home", "data", "install"}) fs::create_directories(dir.path() / sub);
    // The home variable and the per-user directories of Windows and of the XDG convention all
    // point under the temp dir, so a daemon that looks them up there does not reach the user's own
    // data.
    const fs::path home = dir.path() / "home";
    ChildSpec spec{o.daemon,
                   {"127.0.0.1:0"},
                   {{"VELVARY_OFFLINE", "1"},
                    {"VELVARY_WEB", "1"},
                    {"VELVARY_TEST_WEB_PORT", std::to_string(web_port)},
                    {"VELVARY_TEST_NO_CONTROLLERS", "1"},
                    {"VELVARY_NO_LOBBY_WATCH", ""},
                    {"VELVARY_NO_MUSIC", "1"},
                    {"VELVARY_NO_PREWARM", "1"},
                    {"VELVARY_INSTALL_DIR", (dir.path() / "install").string()},
                    {"VELVARY_DATA_DIR", (dir.path() / "data").string()},
                    {"HOME", home.string()},
                    {"APPDATA", (home / "appdata").string()},
                    {"LOCALAPPDATA", (home / "local").string()},
                    {"XDG_DATA_HOME", (home / "share").string()},
                    {"XDG_CONFIG_HOME", (home / "config").string()},
                    {"XDG_CACHE_HOME", (home / "cache").string()}},
                   dir.path() / "daemon"};
    if (library) spec.env.emplace_back("VELVARY_LIBRARY", library->string());
    return spec;
}

// Waits in stages, each with its own limit of a minute: two lines of daemon output, then a page
// answered with 200. An "unavailable" store also passes the second stage, so the run goes on
// without one.
void wait_serving(Child& daemon, unsigned short port) {
    // The daemon says it listens before its store opens; it takes the web server's links once the store
    // has opened (or is given up), which it also says.
    if (!daemon.wait_output(std::regex(R"(velvary daemon (listening))"), 60s) ||
        !daemon.wait_output(std::regex(R"(player store (open|unavailable))"), 60s))
        throw std::runtime_error("the daemon did not start:\n" + daemon.errors() + daemon.output());
    const auto until = Clock::now() + 60s;
    while (Clock::now() < until) {
        // A daemon that has exited ends the wait at once, and its output goes into the error
        // below, instead of polling for the rest of the minute.
        if (!daemon.running()) break;
        try {
            // A refused connection throws and is swallowed below; like any status other than 200,
            // it means another try after 50 ms.
            if (fetch_once(port, "/").status == 200) return;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the web server did not start:\n" + daemon.errors() + daemon.output());
}

// A stored profile joined to the party, so room calls have a seated player.
void seat_profile(unsigned short port, const std::string& id = "p-bench", const std::string& name = "Bench") {
    // Stored first, because the join names the profile by its id. Id and name go into the JSON and
    // the path unescaped, so callers must pass plain text. The default id has to match the one in
    // the room API target in `pages`.
    auto stored = fetch_once(port, "/api/profiles", http::verb::post,
                             fmt::format(R"({{"id":"{}","username":"{}","avatar":"fox"}})", id, name));
    // Sent even if storing failed, so that the error can show both answers.
    auto joined = fetch_once(port, fmt::format("/api/profiles/{}/join", id), http::verb::post, "{}");
    if (stored.status != 200 || joined.status != 200)
        throw std::runtime_error(fmt::format("could not seat the bench's profile: {} {} / {} {}", stored.status,
                                             stored.body, joined.status, joined.body));
}


// ------------------------------------------------------------ the phone relay

// The floor of the relay: every text a phone sends comes straight back, one
// coroutine a connection on a thread a core, as FloorServer.
class EchoFloorServer {
public:
    // Spawns the accept loop before starting the threads, for the same reason as FloorServer.
    // Besides the relay's floor, run() uses this server as the far end of FloorServer's linked
    // requests.
    EchoFloorServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~EchoFloorServer() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket socket) {
        // Set before the socket is moved into the stream, after which it is reached only through
        // next_layer().
        socket.set_option(tcp::no_delay(true));
        websocket::stream<tcp::socket> ws(std::move(socket));
        // The upgrade is accepted whatever path it names, so clients can simply use "/".
        auto [aec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (aec) co_return;
        beast::flat_buffer buffer;
        for (;;) {
            auto [rec, rn] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (rec) co_return;
            // Answers in the kind of frame that came in, text or binary.
            ws.text(ws.got_text());
            auto [wec, wn] = co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
            if (wec) co_return;
            // Only after the write, which sends straight from this buffer. Without it the next
            // read would append and every echo would carry the earlier messages too.
            buffer.consume(buffer.size());
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

// Failures and valid figures can stand side by side: one phone may stop while the others go on.
// Only the first reason is kept.
struct RelayFigures {
    double per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
    std::size_t failures = 0;
    std::string first_failure;
};

// Needs an ascending, non-empty list, since size() - 1 wraps around on an empty one. For 64
// samples 0.5 picks index 32 and 0.99 picks 63, the slowest.
double percentile(const std::vector<double>& sorted, double q) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(static_cast<double>(sorted.size()) * q))];
}

// A message of exactly `size` bytes, its number first so that every answer
// names the message it answers.
std::string phone_message(std::size_t size, std::uint64_t n) {
    // For n = 1 the opening takes 14 bytes, so 64 bytes need 48 of padding before the 2 closing
    // ones; n = 10 needs 47. A size smaller than the frame itself gets no padding and a longer
    // message.
    std::string text = fmt::format(R"({{"n":{},"pad":")", n);
    const std::size_t tail = 2;  // the closing quote and brace
    if (text.size() + tail < size) text.append(size - text.size() - tail, 'x');
    text += "\"}";
    return text;
}

// One WebSocket a phone, each sending its next message once the answer to the
// last has come back, for `seconds`. Other texts arriving in between (none are
// expected) are skipped; an answer missing for five seconds is a failure.
RelayFigures run_phones(unsigned short port, const std::vector<std::string>& targets, std::size_t size, double seconds) {
    // All phones connect and shake hands one by one, blocking, before the clock starts, so only
    // messages are timed. A failure here throws and ends the whole run.
    asio::io_context io;
    const std::string host = fmt::format("127.0.0.1:{}", port);
    RelayFigures f;
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> phones;
    for (const auto& target : targets) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
        beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        beast::get_lowest_layer(*ws).set_option(tcp::no_delay(true));
        ws->handshake(host, target);
        ws->text(true);
        // An answer missing for five seconds ends the phone with a timeout; so does a close left unanswered.
        ws->set_option(websocket::stream_base::timeout{5s, 5s, false});
        phones.push_back(std::move(ws));
    }
    std::vector<std::vector<double>> latencies(phones.size());
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Needs no lock or atomic because a single thread runs this io_context; more threads would
    // need one.
    auto fail = [&](std::string why) {
        if (f.failures++ == 0) f.first_failure = std::move(why);
    };
    auto phone = [&](std::size_t index) -> asio::awaitable<void> {
        auto& ws = *phones[index];
        auto& mine = latencies[index];
        beast::flat_buffer buffer;
        std::uint64_t n = 0;
        while (Clock::now() < until) {
            // Lives in the coroutine until the answer is in: the write sends from it, and the
            // answer is compared with it.
            const std::string message = phone_message(size, ++n);
            const auto sent = Clock::now();
            auto [wec, wn] = co_await ws.async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
            if (wec) {
                fail("send: " + wec.message());
                co_return;
            }
            for (;;) {
                // Drops the previous text first, since async_read appends to what the buffer
                // holds.
                buffer.consume(buffer.size());
                auto [rec, rn] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
                if (rec) {
                    fail("answer: " + rec.message());
                    co_return;
                }
                // The answer must match byte for byte. A game or relay that changed key order or
                // spacing would leave this loop reading until the timeout, reported as an "answer"
                // failure.
                if (beast::buffers_to_string(buffer.data()) == message) break;
            }
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        auto [cec] = co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        // error::closed is the normal end of a WebSocket, so it is not counted.
        if (cec && cec != websocket::error::closed) fail("close: " + cec.message());
    };
    // One thread is plenty for at most eight phones, and keeps them off the servers' cores.
    for (std::size_t i = 0; i < phones.size(); ++i) asio::co_spawn(io, phone(i), asio::detached);
    io.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    // The zero rate returned here makes run_relay mark the figure as failed, even when no failure
    // was counted.
    if (all.empty()) return f;
    std::sort(all.begin(), all.end());
    f.per_second = static_cast<double>(all.size()) / elapsed;
    f.p50_us = percentile(all, 0.5);
    f.p99_us = percentile(all, 0.99);
    return f;
}

constexpr std::size_t relay_sizes[] = {64, 4096};
// Names the game both in the shelf and in the phones' WebSocket target, so the two must agree. It
// is pasted in unescaped and has to stay plain text.
constexpr const char* relay_game = "bench-relay";

std::string profile_id(int phone) { return fmt::format("phone-{}", phone); }

// The shelf of one game whose phone screen answers every message; the game
// is this program in its --as-game mode.
fs::path write_relay_shelf(const TempDir& dir) {
    // Passed to the game as its --as-game argument; run_game declares it as the root that holds
    // index.html.
    const fs::path root = dir.path() / "game" / "phone";
    fs::create_directories(root);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // daemon starts.
    std::ofstream(root / "index.html") << "<!doctype html><title>bench</title>\n";
    // Resolved here because /proc/self/exe names whichever process reads it; handed on as it
    // stands, it would mean the daemon.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::string shelf = R"([{"id":")";
    shelf += relay_game;
    shelf += R"(","title":"Bench Relay","min_players":1,"max_players":8,"launch":{"command":)";
    // Writes the quotes as well as the escapes, which is why the fixed pieces around it have none.
    // Paths may hold characters that JSON must escape.
    json::write_escaped_json_string(shelf, self.string());
    shelf += R"(,"args":["--as-game",)";
    json::write_escaped_json_string(shelf, root.string());
    shelf += R"(],"cwd":)";
    json::write_escaped_json_string(shelf, (dir.path() / "game").string());
    shelf += "}}]";
    const fs::path library = dir.path() / "shelf.json";
    std::ofstream(library) << shelf;
    return library;
}

// Seats a profile for each phone, then waits until every one of them sees
// the game's phone screen (the game is launched and its session ready).
void seat_phones(const Options& o, Child& daemon, unsigned short web_port) {
    // Seats enough for the longest run once, and smaller runs use the first ones: {1, 4, 8} seats
    // phone-0 to phone-7. The list must not be empty, which run() checks before it calls
    // run_relay.
    const int most = *std::max_element(o.phones.begin(), o.phones.end());
    for (int i = 0; i < most; ++i) seat_profile(web_port, profile_id(i), fmt::format("Phone {}", i));
    // One deadline shared by all phones, not a minute for each.
    const auto until = Clock::now() + 60s;
    for (int i = 0; i < most; ++i) {
        for (;;) {
            const Response status = fetch_once(web_port, "/api/companion?profile=" + profile_id(i));
            auto view = json::parse(status.body);
            // An answer that does not parse, or has no url yet, gives null here and is simply
            // asked for again.
            const json::Value* url = view ? view->find("url") : nullptr;
            if (status.status == 200 && url && url->is_string()) break;
            if (Clock::now() > until || !daemon.running())
                throw std::runtime_error("the game's phone screen did not come up: " + status.body + "\n" +
                                         daemon.errors());
            std::this_thread::sleep_for(50ms);
        }
    }
}

bool run_relay(const Options& o) {
    // The relay has a daemon of its own, since the shelf is given in its environment at start. The
    // directory is declared before the child, so it is destroyed after it.
    TempDir dir;
    const unsigned short web_port = free_port();
    Child daemon(daemon_child(o, dir, web_port, write_relay_shelf(dir)));
    wait_serving(daemon, web_port);
    seat_phones(o, daemon, web_port);
    EchoFloorServer floor;
    std::printf("\nphone relay: a phone's message to the game and its answer back, beside a WebSocket echo\n");
    std::printf("  %7s %7s %10s %10s %7s %9s %9s %7s %9s %9s %7s\n", "phones", "bytes", "msg/s", "floor", "ratio",
                "p50 us", "floor", "ratio", "p99 us", "floor", "ratio");
    bool failed = false;
    for (std::size_t size : relay_sizes) {
        for (int phones : o.phones) {
            std::vector<std::string> ours, base;
            for (int i = 0; i < phones; ++i) {
                ours.push_back(fmt::format("/api/companion/ws?profile={}&game={}", profile_id(i), relay_game));
                base.push_back("/");
            }
            // The two servers are measured one after the other, so their loads do not compete for
            // the cores.
            const RelayFigures a = run_phones(web_port, ours, size, o.seconds);
            const RelayFigures b = run_phones(floor.port(), base, size, o.seconds);
            // A rate of 0 means no answer came back at all. The row is printed all the same, and
            // the failure shows in the exit status.
            if (a.failures || b.failures || a.per_second == 0 || b.per_second == 0) {
                std::fprintf(stderr, "relay of %zu bytes with %d phones: %zu failures (%s), floor %zu (%s)\n", size,
                             phones, a.failures, a.first_failure.c_str(), b.failures, b.first_failure.c_str());
                failed = true;
            }
            // Rates are given as ours over floor and latencies as floor over ours, so above 1 is
            // better for the web server in each column. 5000 msg/s against 20000 gives 0.25, and
            // so does 200 us against 50 us. A zero divisor gives 0.
            auto ratio = [](double x, double y) { return num(y > 0 ? x / y : 0); };
            std::printf("  %7d %7zu %10s %10s %6sx %9s %9s %6sx %9s %9s %6sx\n", phones, size, num(a.per_second).c_str(),
                        num(b.per_second).c_str(), ratio(a.per_second, b.per_second).c_str(), num(a.p50_us).c_str(),
                        num(b.p50_us).c_str(), ratio(b.p50_us, a.p50_us).c_str(), num(a.p99_us).c_str(),
                        num(b.p99_us).c_str(), ratio(b.p99_us, a.p99_us).c_str());
            std::fflush(stdout);
        }
    }
    return !failed;
}

// ------------------------------------------------------------ the game

// Started by the daemon as the relay's game: says hello with its launch
// token, declares the phone screen in `root`, readies the session it is
// given and sends every phone's message back to that phone. Ends with its
// connection.
int run_game(const std::string& root) {
    const char* addr = std::getenv("VELVARY_ADDR");
    const char* token = std::getenv("VELVARY_TOKEN");
    const char* game = std::getenv("VELVARY_GAME_ID");
    if (!addr || !token || !game) {
        std::fprintf(stderr, "velvary-web-bench --as-game: started without VELVARY_ADDR, VELVARY_TOKEN or VELVARY_GAME_ID\n");
        return 2;
    }
    const std::string where = addr;
    // Splits at the last colon, so only what follows it is read as the port.
    const auto colon = where.rfind(':');
    if (colon == std::string::npos) return 2;
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address(where.substr(0, colon)),
                            static_cast<unsigned short>(std::stoi(where.substr(colon + 1)))));
    s.set_option(tcp::no_delay(true));
    auto send = [&](const std::string& line) { asio::write(s, asio::buffer(line)); };
    std::string hello = R"({"type":"hello","role":"game","game":)";
    json::write_escaped_json_string(hello, game);
    hello += R"(,"token":)";
    json::write_escaped_json_string(hello, token);
    // Messages in both directions are one JSON text per line; the newline ends the message.
    send(hello + "}\n");
    std::string pending;
    boost::system::error_code ec;
    for (;;) {
        // May read past the newline. `n` counts up to and including it, and what lies beyond stays
        // in `pending` for the next round.
        const std::size_t n = asio::read_until(s, asio::dynamic_buffer(pending), '\n', ec);
        if (ec) return 0;
        const std::string_view line(pending.data(), n - 1);
        auto value = json::parse(line);
        const json::Value* type = value ? value->find("type") : nullptr;
        // A view into `value`, which must therefore outlive it. Lines that do not parse or have no
        // text as their type give an empty kind, match no branch and are skipped.
        const std::string_view kind = type && type->is_string() ? std::string_view(type->as_string()) : "";
        std::string out;
        if (kind == "welcome") {
            out = R"({"type":"declare_companion","entry":"index.html","root":)";
            json::write_escaped_json_string(out, root);
            out += "}\n";
        } else if (kind == "prepare") {
            const json::Value* session = value->find("session");
            if (session && session->is_string()) {
                out = R"({"type":"ready","session":)";
                json::write_escaped_json_string(out, session->as_string());
                out += "}\n";
            }
        } else if (kind == "companion_message") {
            const json::Value* player = value->find("player_id");
            const json::Value* data = value->find("data");
            if (player && player->is_string() && data) {
                out = R"({"type":"companion_message","player_id":)";
                json::write_escaped_json_string(out, player->as_string());
                out += R"(,"data":)";
                // Written out again from the parsed value, not copied from the line, so the writer
                // must reproduce the compact text that run_phones compares.
                json::write_value(out, *data);
                out += "}\n";
            }
        }
        // Removes just this line, and only now, because `line` is a view into `pending`. Clearing
        // everything would lose messages already read behind it.
        pending.erase(0, n);
        if (!out.empty()) send(out);
    }
}

// `count` profiles joining the party at once, each over the web server's
// join route (its own daemon link and its own new player): how many were
// confirmed and how long each took.
bool run_joins(unsigned short port, int count) {
    // Profiles are stored one by one before the clock starts, so only the joins are timed.
    for (int i = 0; i < count; ++i) {
        auto stored = fetch_once(port, "/api/profiles", http::verb::post,
                                 fmt::format(R"({{"id":"joiner-{}","username":"Joiner {}","avatar":"owl"}})", i, i));
        if (stored.status != 200) throw std::runtime_error("could not store a joining profile");
    }
    // One slot per thread, sized in advance, so the threads write without a lock; only the shared
    // count is atomic.
    std::vector<double> latencies(static_cast<std::size_t>(count));
    std::atomic<int> confirmed{0};
    std::vector<std::thread> phones;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // `i` is captured by value because the loop goes on changing it. The rest is by reference,
        // which holds because every thread is joined before this function returns.
        phones.emplace_back([&, i] {
            const auto sent = Clock::now();
            // An exception leaving a thread's function would end the process. Here it only leaves
            // the join unconfirmed, and its time is still recorded.
            try {
                auto joined = fetch_once(port, fmt::format("/api/profiles/joiner-{}/join", i), http::verb::post,
                                         R"({"link_revision":0})");
                // Status 200 is not enough: the body must also say joined. This is a plain text
                // search, so it depends on there being no space after the colon.
                if (joined.status == 200 && joined.body.find(R"("status":"joined")") != std::string::npos) ++confirmed;
            } catch (const std::exception&) {
            }
            latencies[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
        });
    }
    for (auto& t : phones) t.join();
    // Covers starting the threads as well, up to the last one finished.
    const double all_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    std::printf("\njoins at once: every profile joins the party over its own daemon link\n");
    std::printf("  %7s %10s %12s %12s %12s\n", "joins", "confirmed", "p50 us", "p99 us", "all ms");
    std::printf("  %7d %10d %12s %12s %12s\n", count, confirmed.load(), num(percentile(latencies, 0.5)).c_str(),
                num(percentile(latencies, 0.99)).c_str(), num(all_ms).c_str());
    std::fflush(stdout);
    return confirmed.load() == count;
}

int run(const Options& o) {
    TempDir dir;
    const unsigned short web_port = free_port();
    Child daemon(daemon_child(o, dir, web_port));
    wait_serving(daemon, web_port);
    // Before any page is fetched, as the room API target names this profile.
    seat_profile(web_port);
    std::printf("velvary-web-bench: %.1f s a figure, %u cores\n", o.seconds, std::thread::hardware_concurrency());
    std::printf("  %-10s %7s %10s %12s %12s %7s %12s %12s %7s\n", "page", "clients", "bytes", "req/s", "floor req/s",
                "ratio", "p99 us", "floor p99", "ratio");
    bool failed = false;
    // Declared outside the page loop, so it outlives each linked floor that connects to it.
    EchoFloorServer echo;
    for (const auto& page : pages) {
        // Gives the floors their body and type, so both sides send the same amount. A page that
        // fails here is left out, but the others still run and the exit status becomes 1.
        const Response sample = fetch_once(web_port, page.target);
        if (sample.status != 200) {
            std::fprintf(stderr, "%s %s answered %u\n", page.figure, page.target, sample.status);
            failed = true;
            continue;
        }
        FloorServer floor(sample.body, sample.content_type);
        std::optional<FloorServer> linked_floor;
        // Built in place, since a FloorServer's threads hold a pointer to it and it cannot be
        // moved.
        if (page.linked) linked_floor.emplace(sample.body, sample.content_type, echo.port());
        for (int clients : o.clients) {
            const Figures ours = run_clients(web_port, page.target, clients, o.seconds);
            const Figures base = run_clients(floor.port(), page.target, clients, o.seconds);
            if (ours.failures || base.failures) {
                std::fprintf(stderr, "%s with %d clients: %zu failed requests (floor %zu)\n", page.figure, clients,
                             ours.failures, base.failures);
                failed = true;
            }
            auto row = [&](const char* figure, const Figures& floor_figures) {
                std::printf("  %-10s %7d %10zu %12s %12s %6sx %12s %12s %6sx\n", figure, clients, sample.body.size(),
                            num(ours.per_second).c_str(), num(floor_figures.per_second).c_str(),
                            num(floor_figures.per_second > 0 ? ours.per_second / floor_figures.per_second : 0).c_str(),
                            num(ours.p99_us).c_str(), num(floor_figures.p99_us).c_str(),
                            num(ours.p99_us > 0 ? floor_figures.p99_us / ours.p99_us : 0).c_str());
            };
            row(page.figure, base);
            if (linked_floor) {
                // Only the floor is measured again; the row sets it beside the web server's
                // figures already taken.
                const Figures with_link = run_clients(linked_floor->port(), page.target, clients, o.seconds);
                if (with_link.failures) {
                    std::fprintf(stderr, "%s link floor with %d clients: %zu failed requests\n", page.figure, clients,
                                 with_link.failures);
                    failed = true;
                }
                const std::string figure = std::string(page.figure) + "+ws";
                row(figure.c_str(), with_link);
            }
            std::fflush(stdout);
        }
    }
    // After the pages, so that the added players are not in the party while the pages are
    // measured.
    if (!run_joins(web_port, o.brief ? 8 : 64)) failed = true;
    // An earlier failure does not stop the relay; the failures are gathered into one exit status.
    if (!o.phones.empty() && !run_relay(o)) failed = true;
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace velvary::bench

int main(int argc, char** argv) {
    try {
        // Tested before read_options, which would refuse --as-game as unknown. The shelf's launch
        // arguments must keep to exactly these two.
        if (argc == 3 && std::string_view(argv[1]) == "--as-game") return velvary::bench::run_game(argv[2]);
        return velvary::bench::run(velvary::bench::read_options(argc, argv));
    } catch (const std::exception& e) {
        // Start-up errors from wait_serving and seat_profile end here with the daemon's output in
        // their text, after the stack, and with it the Child objects, has been unwound.
        std::fprintf(stderr, "velvary-web-bench: %s\n", e.what());
        return 1;
    }
}
