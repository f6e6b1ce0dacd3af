// End to end: the real daemon with its web server and a launched game that
// declares a phone screen; a phone in headless Chromium opens the page the
// web server serves for it, and a message goes from the page to the game and
// the game's answer back to that page.

#include "daemon_process.hpp"
#include "http_test_client.hpp"

#include "velvary/protocol/json.hpp"
#include "support/desktop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;
using testing::DaemonProcess;
using Clock = std::chrono::steady_clock;

std::optional<std::string> find_chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (fs::exists(path)) return std::string(path);
    }
    return std::nullopt;
}

// A blocking JSON-lines connection to the daemon, reads limited to a second each.
class Line {
public:
    explicit Line(const std::string& addr) {
        const auto colon = addr.rfind(':');
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
        ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Line() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& text) {
        const std::string line = text + "\n";
        return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }
    // The next line; none after a second without one.
    std::optional<std::string> read() {
        for (;;) {
            if (auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The first message of that type within the time, skipping the rest.
    std::optional<json::Value> wait_for(std::string_view type, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            auto line = read();
            if (!line) continue;
            auto value = json::parse(*line);
            if (!value) continue;
            const json::Value* t = value->find("type");
            if (t && t->is_string() && t->as_string() == type) return std::move(*value);
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

// The launch token the daemon gave the game, from the fake game's record.
std::optional<std::string> launch_token(const fs::path& records, std::string_view game) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(records, ec)) {
            if (entry.path().extension() != ".record") continue;
            std::ifstream in(entry.path());
            std::string line, token;
            bool ours = false;
            while (std::getline(in, line)) {
                if (line == fmt::format("env VELVARY_GAME_ID={}", game)) ours = true;
                if (line.starts_with("env VELVARY_TOKEN=")) token = line.substr(18);
            }
            if (ours && !token.empty()) return token;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

constexpr const char* phone_page = R"(<!doctype html><html><body>
<script src="/assets/companion.js"></script>
<script>
var link = Velvary.connect(function (m) { document.body.dataset.got = JSON.stringify(m); },
                           function (s) { document.body.dataset.status = s; });
// Sent before the socket is open: it waits in the queue.
link.send({ hello: Velvary.game });
</script></body></html>)";

TEST(PhoneScreenBrowser, APagesMessageReachesTheGameAndTheAnswerComesBack) {
    auto chromium = find_chromium();
    VELVARY_REQUIRE_DESKTOP(chromium,
                            "chromium is not installed (Debian package chromium); the browser test cannot run");

    std::string pattern = (fs::temp_directory_path() / "velvary-phone-screen-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "records");
    fs::create_directories(dir / "quiz" / "phone");
    std::ofstream(dir / "quiz" / "phone" / "index.html") << phone_page;
    // A launched game that never connects itself: the test speaks for it with its token.
    std::ofstream(dir / "shelf.json") << fmt::format(
        R"([{{"id":"quiz","title":"Quiz Night","min_players":1,"max_players":8,"play_with":"controller_or_phone",)"
        R"("launch":{{"command":"{}","args":["--hang"],"cwd":"{}"}}}}])",
        FAKE_GAME_PATH, (dir / "quiz").string());

    const std::uint16_t web_port = testing::free_loopback_port();
    DaemonProcess daemon({"VELVARY_WEB=1", "VELVARY_TEST_WEB_PORT=" + std::to_string(web_port),
                          "VELVARY_PLAYER_MEMORY=" + (dir / "players.json").string(),
                          "VELVARY_LIBRARY=" + (dir / "shelf.json").string(),
                          "VELVARY_TEST_FAKE_GAME_DIR=" + (dir / "records").string()});
    ASSERT_TRUE(daemon.snapshot()) << "the daemon did not come up at " << daemon.addr;

    auto token = launch_token(dir / "records", "quiz");
    ASSERT_TRUE(token) << "the game was not launched";
    Line game(daemon.addr);
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(game.send(fmt::format(R"({{"type":"hello","role":"game","game":"quiz","token":"{}"}})", *token)));
    ASSERT_TRUE(game.wait_for("welcome", std::chrono::seconds(10)));
    ASSERT_TRUE(game.send(fmt::format(R"({{"type":"declare_companion","entry":"index.html","root":"{}"}})",
                                      (dir / "quiz" / "phone").string())));

    // The phone's profile joins the party; then the game's warm session starts.
    const std::string profile = "phone one";
    auto stored = testing::http_request(web_port, "POST", "/api/profiles",
                                        R"({"id":"phone one","username":"Ada","avatar":"fox"})", "application/json");
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    auto joined = testing::http_request(web_port, "POST", "/api/profiles/phone%20one/join", "{}", "application/json");
    ASSERT_TRUE(joined && joined->status == 200) << (joined ? joined->body : "no answer");

    // The game answers every session it is asked to prepare, as a real game
    // does: the party prepares afresh whenever it changes (the profile, the
    // phone now present), so only the last prepared session starts. The
    // waits end as soon as their step is done; their bounds are for a machine
    // busy with other browsers and daemons.
    bool started = false;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!started && Clock::now() < until) {
        auto line = game.read();
        if (!line) continue;
        auto message = json::parse(*line);
        const json::Value* type = message ? message->find("type") : nullptr;
        const json::Value* session = message ? message->find("session") : nullptr;
        if (!type || !type->is_string() || !session || !session->is_string()) continue;
        if (type->as_string() == "prepare")
            ASSERT_TRUE(game.send(fmt::format(R"({{"type":"ready","session":"{}"}})", session->as_string())));
        started = type->as_string() == "start";
    }
    ASSERT_TRUE(started) << "the game's session never started";

    // Where the phone finds the running game's screen.
    std::optional<std::string> url;
    std::string last;
    for (int i = 0; i < 300 && !url; ++i) {
        auto status = testing::http_request(web_port, "GET", "/api/companion?profile=phone%20one");
        if (status && status->status == 200) {
            last = status->body;
            auto view = json::parse(status->body);
            const json::Value* u = view ? view->find("url") : nullptr;
            if (u && u->is_string()) url = u->as_string();
        }
        if (!url) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(url) << "no phone screen for the phone: " << last;
    EXPECT_EQ(*url, "/play/quiz/index.html?profile=phone%20one&game=quiz");

    const std::string command =
        fmt::format("'{}' '{}/phone_screen.mjs' '{}' '{}' 'http://127.0.0.1:{}' '{}' '{}' 2>&1", VELVARY_NODE_PATH,
                    VELVARY_WEB_TEST_DIR, VELVARY_WEB_NODE_MODULES, *chromium, web_port, *url, profile);
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);

    // The page's queued message reaches the game from the phone's player.
    auto presence = game.wait_for("companion_presence", std::chrono::seconds(30));
    auto message = game.wait_for("companion_message", std::chrono::seconds(30));
    std::string player;
    if (message) {
        const json::Value* data = message->find("data");
        const json::Value* from = message->find("player_id");
        EXPECT_TRUE(data && data->find("hello") && data->find("hello")->as_string() == "quiz");
        if (from && from->is_string()) player = from->as_string();
        ASSERT_TRUE(game.send(fmt::format(R"({{"type":"companion_message","player_id":"{}","data":{{"echo":"hi Ada"}}}})",
                                          player)));
    }

    std::string out;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    const int rc = ::pclose(pipe);
    EXPECT_TRUE(presence) << "no presence from the phone";
    ASSERT_TRUE(message) << "no message from the page: " << out;
    EXPECT_FALSE(player.empty());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    EXPECT_NE(out.find(R"(echoed {"echo":"hi Ada"})"), std::string::npos) << out;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velvary::local_web
