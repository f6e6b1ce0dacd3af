// The web server over real sockets on 127.0.0.1: assets with their headers,
// HEAD, keep-alive, the QR codes read back by a real decoder, the carried
// state and the bind failure.

#include "velvary/local_web/server/qr.hpp"
#include "velvary/local_web/server/server.hpp"
#include "support/desktop.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace velvary::local_web {
namespace {

// A status of 0 stands for no answer at all: fetch returns a default Reply when reading fails, and
// that matches no status the tests expect.
struct Reply {
    unsigned status = 0;
    // Looking up a missing name with [] gives an empty string, which is how the tests check that a
    // header was not sent. If a name is sent twice, the later value stays.
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Returns a connected socket that the caller must close, or -1 after closing it here.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Reads give up after ten seconds, so a server that never answers makes a test fail instead of
    // hang.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE would end the whole test
        // program.
        auto n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        // An error ends the sending silently. The caller notices it through the missing or
        // unexpected answer.
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads one answer; a HEAD answer has no body whatever its length says.
std::optional<Reply> read_reply(int fd, std::string& pending, bool head) {
    // Adds one chunk to `pending`. False covers a closed connection, an error and the receive
    // timeout alike.
    auto fill = [&] {
        char buf[65536];
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    // `pending` may already hold a full header left over from the previous call, in which case
    // nothing is read. Callers that send several requests on one connection must therefore pass
    // the same string each time.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    Reply r;
    std::istringstream lines(pending.substr(0, end));
    std::string line;
    std::getline(lines, line);
    // In "HTTP/1.1 200 OK" the status takes positions 9 to 11.
    r.status = static_cast<unsigned>(std::stoul(line.substr(9, 3)));
    while (std::getline(lines, line)) {
        // getline splits at the line feed and leaves the carriage return. The last header line has
        // none, because the text was cut off before its line end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the one space after it: for "Content-Type: text/css" the colon is at
        // 12 and the value starts at 14.
        r.headers[name] = line.substr(colon + 2);
    }
    pending.erase(0, end + 4);
    // The length header is the only way a body is recognised here; without it the body is taken as
    // empty, and chunked bodies are not decoded.
    std::size_t length = r.headers.contains("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // A HEAD answer states the length that GET would send. Waiting for those bytes would time out
    // or swallow the start of the next answer.
    if (head) length = 0;
    while (pending.size() < length) {
        if (!fill()) return std::nullopt;
    }
    r.body = pending.substr(0, length);
    pending.erase(0, length);
    return r;
}

Reply fetch(std::uint16_t port, const std::string& method, const std::string& target) {
    int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    send_all(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string pending;
    auto r = read_reply(fd, pending, method == "HEAD");
    ::close(fd);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(r) << method << " " << target;
    return r.value_or(Reply{});
}

std::filesystem::path make_memory_dir() {
    // mkdtemp replaces the six X characters inside the string itself, so it needs a writable
    // buffer and not a temporary path.
    std::string pattern = (std::filesystem::temp_directory_path() / "velvary-web-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// A running server with its own directory and its collected log lines. The log callback keeps a
// pointer to this object, so it must stay where it was built; the unique_ptr and the declared
// destructor rule out copying and moving.
struct Server {
    std::filesystem::path memory_dir = make_memory_dir();
    std::vector<std::string> log;
    std::unique_ptr<WebServerRuntime> runtime;
    std::uint16_t port = 0;

    // The default port 0 lets the system pick a free one, so tests can run servers side by side.
    // Passing nullopt keeps the port that the options start with, and a number asks for exactly
    // that port.
    explicit Server(std::optional<json::Value> carried = std::nullopt, std::optional<std::uint16_t> fixed = 0,
                    std::optional<ConnectionLimits> limits = std::nullopt) {
        WebServerOptions options;
        // No daemon: the server runs without its phone-screen relay.
        options.daemon_addr = "";
        options.carried_web = std::move(carried);
        // No cloud lobby for this server.
        options.settings.offline = true;
        options.log = [this](spdlog::level::level_enum level, std::string_view target, std::string_view message,
                             const std::vector<LogField>& fields) {
            std::string line = fmt::format("{} {}: {}", spdlog::level::to_string_view(level), target, message);
            for (const auto& f : fields) line += " " + f.key + "=" + f.value;
            log.push_back(line);
        };
        // A fixed LAN address makes the log line and the QR texts predictable on any machine.
        options.lan_base = [] { return std::string("http://192.168.1.20:7913"); };
        if (fixed) options.settings.port = *fixed;
        options.settings.player_memory = memory_dir / "players.json";
        if (limits) options.limits = *limits;
        runtime = WebServerRuntime::start(std::move(options));
        // The port actually bound, or 0 if binding failed, which is why the tests check for 0
        // before connecting.
        port = runtime->port().value_or(0);
    }
    ~Server() {
        // The server is stopped before its directory is removed, so it cannot use the directory
        // afterwards. The error_code form of remove_all reports a failure without throwing from
        // the destructor.
        runtime.reset();
        std::error_code ec;
        std::filesystem::remove_all(memory_dir, ec);
    }
};

TEST(WebServer, ServesAssetsWithTheirHeaders) {
    Server s;
    ASSERT_NE(s.port, 0);
    // An empty type or cache entry means that the header must be absent. The last row shows that
    // asset names are case-sensitive.
    const struct {
        std::string target;
        unsigned status;
        std::string type;
        std::string cache;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", ""},
        {"/web/site.css", 200, "text/css", ""},
        {"/web/fonts/Outfit-wght.woff2", 200, "font/woff2", ""},
        {"/assets/jsQR.js", 200, "text/javascript", ""},
        {"/assets/characters/sky", 200, "image/png", "no-cache"},
        {"/favicon.ico", 200, "image/x-icon", ""},
        {"/qr", 200, "image/svg+xml", ""},
        {"/nowhere", 404, "", ""},
        {"/web/Site.css", 404, "", ""},
    };
    for (const auto& c : cases) {
        auto r = fetch(s.port, "GET", c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.headers["content-type"], c.type) << c.target;
        EXPECT_EQ(r.headers["cache-control"], c.cache) << c.target;
        // Also holds for the 404 rows: their empty body needs a length of "0", as a missing header
        // would read as an empty string.
        EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size())) << c.target;
        if (c.status == 404) EXPECT_TRUE(r.body.empty()) << c.target;
    }
    EXPECT_EQ(fetch(s.port, "GET", "/assets/jsQR.js").body, fetch(s.port, "GET", "/assets/jsQR.js").body);
    auto refused = fetch(s.port, "POST", "/favicon.ico");
    EXPECT_EQ(refused.status, 405u);
    EXPECT_TRUE(refused.body.empty());
    // %ff decodes to a byte that is not valid UTF-8, so the path is refused with 400.
    auto bad = fetch(s.port, "GET", "/docs/%ff");
    EXPECT_EQ(bad.status, 400u);
}

TEST(WebServer, HeadSendsTheLengthWithoutABodyOnAKeptConnection) {
    Server s;
    ASSERT_NE(s.port, 0);
    auto full = fetch(s.port, "GET", "/web/studio.css");
    int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    // Two requests at once on one connection: the HEAD answer must not eat the next one.
    send_all(fd, "HEAD /web/studio.css HTTP/1.1\r\nHost: x\r\n\r\nGET /web/icon.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    auto head = read_reply(fd, pending, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->headers["content-type"], "text/css");
    EXPECT_EQ(head->headers["content-length"], std::to_string(full.body.size()));
    auto next = read_reply(fd, pending, false);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->headers["content-type"], "image/svg+xml");
    // rfind with position 0 only matches at the very start. A single byte too many or too few
    // taken for the HEAD answer would break this.
    EXPECT_EQ(next->body.rfind("<svg", 0), 0u);
    ::close(fd);
}

TEST(WebServer, LogsWhereItIsBoundAndTakesTheCarriedRoomCode) {
    auto carried = json::parse(R"({"profiles":{},"bindings":{},"room_code":"QWERTY","cloud_session":"secret"})");
    ASSERT_TRUE(carried);
    Server s(*carried);
    ASSERT_NE(s.port, 0);
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log[0], fmt::format("info velvary_local_web: 🌐 Velvary Web Server & Studio bound to 0.0.0.0:{}, "
                                    "reachable at http://192.168.1.20:7913",
                                    s.port));
    // Captures the state again as it would be handed on, which shows that the room code was taken
    // over.
    auto carry = s.runtime->state()->with([](AppState& st) { return capture_web_carry(st); });
    EXPECT_EQ(carry.room_code, "QWERTY");
    EXPECT_EQ(carry.cloud_session, std::nullopt);  // no cloud bridge to take it
    auto base = s.runtime->state()->with([](AppState& st) { return st.base_url; });
    EXPECT_TRUE(base.ends_with(fmt::format(":{}", s.port))) << base;

    // A null room code makes the server choose its own: six characters from an alphabet without I,
    // O, 0 and 1.
    Server fresh(json::parse(R"({"profiles":{},"bindings":{},"room_code":null})").value());
    auto code = fresh.runtime->state()->with([](AppState& st) { return st.room_code; });
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << code;
}

TEST(WebServer, ATakenPortIsLoggedAsAnErrorAndNothingListens) {
    Server first;
    ASSERT_NE(first.port, 0);
    Server second(std::nullopt, first.port);
    // The runtime object exists even though binding failed; only its port is empty.
    EXPECT_FALSE(second.runtime->port());
    ASSERT_EQ(second.log.size(), 1u);
    EXPECT_TRUE(second.log[0].starts_with("error velvary_local_web: web server could not bind address=0.0.0.0:"))
        << second.log[0];
    EXPECT_EQ(fetch(first.port, "GET", "/web/icon.svg").status, 200u);
}

// Waits for the server to end the connection; false when it is still open at the deadline.
bool closed_by_server(int fd, std::chrono::seconds deadline) {
    timeval tv{static_cast<time_t>(deadline.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    // recv returns 0 only when the peer has closed in an orderly way. A timeout or a reset gives
    // -1 and arriving data a positive number, and all of these count as not closed.
    return ::recv(fd, buf, sizeof buf, 0) == 0;
}

TEST(WebServer, BodiesOverTwoMebibytesAre413HoweverAnnounced) {
    Server s;
    ASSERT_NE(s.port, 0);
    const std::string head = "POST /api/profiles HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    // One byte over 2097152, then a huge length, and last the u64 maximum, where adding anything
    // to the length would wrap round to a small number.
    for (const char* length : {"2097153", "1000000000000", "18446744073709551615"}) {
        int fd = connect_to(s.port);
        ASSERT_GE(fd, 0);
        // The header alone: the answer comes before any of the body is read.
        send_all(fd, head + "Content-Length: " + length + "\r\n\r\n");
        std::string pending;
        auto reply = read_reply(fd, pending, false);
        ::close(fd);
        ASSERT_TRUE(reply) << length;
        EXPECT_EQ(reply->status, 413u) << length;
    }
    std::string pending;
    std::optional<Reply> reply;
    int fd = connect_to(s.port);
    // Exactly at the limit the body is read (and refused for what it says).
    send_all(fd, head + "Content-Length: 2097152\r\n\r\n" + std::string(2097152, ' '));
    reply = read_reply(fd, pending, false);
    ::close(fd);
    ASSERT_TRUE(reply);
    // The body is only spaces, which is not valid JSON, so some other refusal is expected. The
    // test checks only that the size was not the reason.
    EXPECT_NE(reply->status, 413u);
}

TEST(WebServer, SilentAndStalledPeersAreDroppedWhenLimited) {
    // The test connects over loopback, so the limits for other peers must be extended to it. They
    // are 200 milliseconds, against a deadline of five seconds that leaves room for a slow
    // machine.
    ConnectionLimits limits;
    limits.limit_loopback = true;
    limits.off_loopback = {.idle = std::chrono::milliseconds(200), .read = std::chrono::milliseconds(200),
                           .write = std::chrono::seconds(5)};
    Server s(std::nullopt, 0, limits);
    ASSERT_NE(s.port, 0);
    // This peer sends nothing at all, while the second one starts a request and stops before the
    // blank line, so waiting for a request and waiting for its rest are both tried.
    int silent = connect_to(s.port);
    EXPECT_TRUE(closed_by_server(silent, std::chrono::seconds(5)));
    ::close(silent);
    int stalled = connect_to(s.port);
    send_all(stalled, "GET /web/site.css HTTP/1.1\r\nHost: x\r\n");  // the header never ends
    EXPECT_TRUE(closed_by_server(stalled, std::chrono::seconds(5)));
    ::close(stalled);
    // Loopback peers are not limited by default: the host's own browser keeps its connection.
    Server open_server;
    int kept = connect_to(open_server.port);
    send_all(kept, "GET /web/icon.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    EXPECT_TRUE(read_reply(kept, pending, false));
    ::close(kept);
}

TEST(WebServer, PortFromTheTestSetting) {
    // Only a whole number from 1 to 65535 is taken. Everything else falls back to 7913, including
    // 0, 65536, which does not fit in 16 bits, and a number followed by letters.
    const struct {
        std::optional<std::string> value;
        std::uint16_t port;
    } cases[] = {{std::nullopt, 7913}, {"", 7913}, {"8123", 8123}, {"0", 7913}, {"65536", 7913}, {"12ab", 7913}, {"-5", 7913}};
    for (const auto& c : cases) {
        platform::Environment environment;
        if (c.value) environment = platform::Environment({{"VELVARY_TEST_WEB_PORT", *c.value}});
        EXPECT_EQ(read_web_settings(environment).port, c.port) << c.value.value_or("unset");
    }
}

// ------------------------------------------------------------------ QR codes

std::filesystem::path temp_file(const std::string& suffix) {
    std::random_device rd;
    return std::filesystem::temp_directory_path() / ("velvary-qr-" + std::to_string(rd()) + suffix);
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    // A failed ASSERT leaves only this helper, with the text unchanged; the calling test is marked
    // as failed but runs on.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// What zbarimg reads from the picture. The app's codes draw light modules on
// a dark ground, which the decoder does not take; with `light_modules` the two
// fills are swapped first (the colours themselves are checked elsewhere).
std::optional<std::string> decode_svg(std::string svg, bool light_modules = false) {
    if (light_modules) {
        replace_once(svg, R"(fill="#0f172a")", R"(fill="#ffffff")");
        replace_once(svg, R"(fill="#6366f1")", R"(fill="#000000")");
    }
    auto path = temp_file(".svg");
    std::ofstream(path) << svg;
    std::string command = "zbarimg --quiet --raw '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    // pclose gives the command's wait status, which is not 0 if nothing was decoded. A pipe that
    // could not be opened counts as -1.
    int rc = pipe ? ::pclose(pipe) : -1;
    std::filesystem::remove(path);
    // The failure is returned as text, so it appears in the message of the comparison that fails.
    if (rc != 0) return "zbarimg found no code (" + std::to_string(rc) + ")";
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool have_zbarimg() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

unsigned svg_side(const std::string& svg) {
    // The search starts at the svg tag. The 7 skips width=" and stoul stops at the closing quote.
    auto at = svg.find("width=\"", svg.find("<svg"));
    return static_cast<unsigned>(std::stoul(svg.substr(at + 7)));
}

TEST(QrCodes, DecodeToTheAddressTheyWereMadeFor) {
    VELVARY_REQUIRE_DESKTOP(have_zbarimg(), "zbarimg is not installed (Debian package zbar-tools)");
    Server s;
    ASSERT_NE(s.port, 0);
    auto app = fetch(s.port, "GET", "/qr");
    EXPECT_EQ(app.headers["content-type"], "image/svg+xml");
    EXPECT_EQ(decode_svg(app.body, true), "http://192.168.1.20:7913/mobile");
    auto session = fetch(s.port, "GET", "/qr/abc%20def");
    EXPECT_EQ(decode_svg(session.body, true), "http://192.168.1.20:7913/session/abc def");

    json::Value view(json::Object{{"room_code", json::Value(std::string("ABC234"))}});
    // The two slashes at the end of the base must be removed, so that exactly one stands before
    // the query.
    room_code_qr_svg(view, "http://10.1.2.3:7913//");
    ASSERT_TRUE(view.find("join_url"));
    EXPECT_EQ(view.find("join_url")->as_string(), "http://10.1.2.3:7913/?r=ABC234");
    // Decoded without swapping the fills, so this picture has dark modules on a light ground,
    // unlike the app's codes.
    EXPECT_EQ(decode_svg(view.find("qr_svg")->as_string()), "http://10.1.2.3:7913/?r=ABC234");
}

// /qr draws the app's code once per LAN address: the same address gives the
// kept picture, a new one a new picture, and going back draws again.
TEST(QrCodes, TheAppCodeIsKeptUntilTheLanAddressChanges) {
    // Records each call to the drawing function, which tells a kept picture from one drawn again
    // with the same content.
    std::vector<std::string> drawn;
    AppQrCache cache([&](std::string_view base) {
        drawn.emplace_back(base);
        return app_qr_svg(base);
    });
    const std::string home = "http://192.168.1.20:7913";
    const std::string moved = "http://10.0.0.5:7913";
    const WebResponse first = cache.get(home);
    EXPECT_EQ(first.body, app_qr_svg(home).body);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.get(home).body, first.body);
    EXPECT_EQ(drawn, std::vector<std::string>{home});
    const WebResponse second = cache.get(moved);
    EXPECT_NE(second.body, first.body);
    EXPECT_EQ(second.body, app_qr_svg(moved).body);
    EXPECT_EQ(cache.get(moved).body, second.body);
    EXPECT_EQ(cache.get(home).body, first.body);
    // Only the latest address is kept, so going back to the first one costs a third drawing.
    EXPECT_EQ(drawn, (std::vector<std::string>{home, moved, home}));
}

TEST(QrCodes, TheExactPictureAndItsModuleSize) {
    auto svg = qr_svg("HELLO", 200, "#6366f1", "#0f172a");
    ASSERT_TRUE(svg);
    // "HELLO" at level M is a version 1 symbol: 21 modules, 29 with the quiet zone.
    EXPECT_EQ(svg_side(*svg), 29u * 7u);
    // The first dark module starts at 28, which is the four modules of quiet zone times 7 pixels.
    const std::string head =
        R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="203" height="203" viewBox="0 0 203 203" shape-rendering="crispEdges"><rect x="0" y="0" width="203" height="203" fill="#0f172a"/><path fill="#6366f1" d="M28 28h7v7H28V28M35 28h7v7H35V28)";
    EXPECT_EQ(svg->substr(0, head.size()), head);
    EXPECT_TRUE(svg->ends_with("\"/></svg>"));
    EXPECT_EQ(svg->find('\n'), std::string::npos);

    // A 29-module symbol (version 3) gives 37 modules with the quiet zone.
    const std::string v3(40, 'a');
    // With 37 modules, 200 and 220 both need 6 pixels per module and give 222, while 256 needs 7
    // and gives 259. A requested side of 0 still uses one pixel per module.
    const struct {
        unsigned min_side, side;
    } sides[] = {{200, 222}, {220, 222}, {256, 259}, {1, 37}, {0, 37}};
    for (const auto& c : sides) {
        auto drawn = qr_svg(v3, c.min_side, "#000", "#fff");
        ASSERT_TRUE(drawn);
        EXPECT_EQ(svg_side(*drawn), c.side) << c.min_side;
    }
    EXPECT_FALSE(qr_svg(std::string(3000, 'x'), 200, "#000", "#fff"));
}

TEST(QrCodes, RoomViewsOnlyForPlainCodes) {
    // Only ASCII letters and digits make a usable code. A refused view must stay exactly as it
    // was, even when it already has an old address and picture, as in the last row.
    const char* refused[] = {R"({})", R"({"room_code":null})", R"({"room_code":5})", R"({"room_code":""})",
                             R"({"room_code":"AB-12"})", R"({"room_code":"AB 12"})", R"({"room_code":"ÄB12"})",
                             R"({"room_code":"AB-1","join_url":"old","qr_svg":"old"})"};
    for (auto text : refused) {
        auto view = json::parse(text).value();
        auto before = json::to_string(view);
        room_code_qr_svg(view, "http://h:7913");
        EXPECT_EQ(json::to_string(view), before) << text;
    }
    auto view = json::parse(R"({"room_code":"abc234","join_url":"old"})").value();
    room_code_qr_svg(view, "http://h:7913");
    EXPECT_EQ(view.find("join_url")->as_string(), "http://h:7913/?r=abc234");
    // The old address is replaced and not added a second time, so the view holds the code, the
    // address and the picture. The code keeps its lower case.
    EXPECT_EQ(view.as_object().size(), 3u);
    EXPECT_GE(svg_side(view.find("qr_svg")->as_string()), 256u);
}

TEST(QrCodes, TooLongForAnySymbolIsRefused) {
    Server s;
    ASSERT_NE(s.port, 0);
    // 3000 bytes are more than the largest QR symbol can hold, so the request itself is read
    // normally and the refusal comes from drawing the code.
    auto r = fetch(s.port, "GET", "/qr/" + std::string(3000, 'x'));
    EXPECT_EQ(r.status, 414u);
    EXPECT_TRUE(r.body.empty());
}

}  // namespace
}  // namespace velvary::local_web
