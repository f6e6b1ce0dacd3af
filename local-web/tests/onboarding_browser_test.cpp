// Onboarding end to end: the web server with its onboarding file, the real
// daemon behind it, and the page driven in headless Chromium from "Connect"
// through the game choice to the claimed game in the onboarding file.

#include "velvary/local_web/server/server.hpp"

#include "daemon_process.hpp"
#include "support/desktop.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;

// Returns the first path that exists. With neither there the result is empty, and the desktop
// requirement at the top of the test deals with that.
std::optional<std::string> find_chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (fs::exists(path)) return std::string(path);
    }
    return std::nullopt;
}

void write_file(const fs::path& path, std::string_view text) {
    // The stream closes on return, so the whole text is on disk before the server or a later read
    // opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& path) {
    // A file that can't be opened reads as empty text, so a comparison fails with a message
    // instead of an exception.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A catalogue entry whose one download is for `platform`; this host is "linux".
std::string entry(std::string_view id, std::string_view title, std::string_view platform = "linux") {
    const std::string sha(64, '0');
    // Doubled braces are fmt's escape for literal ones. The `id` goes in twice, as the entry's id
    // and as the zip's name.
    return fmt::format(
        R"({{"id":"{}","title":"{}","players":{{"min":1,"max":8}},"price":"free","integration":{{"level":"integrated","protocol":1}},"downloads":{{"{}":{{"url":"https://velvary.example/{}.zip","sha256":"{}","entrypoint":"{}"}}}}}})",
        id, title, platform, id, sha, platform == "windows" ? "run.exe" : "run");
}

TEST(OnboardingBrowser, ConnectChooseAndClaim) {
    auto chromium = find_chromium();
    VELVARY_REQUIRE_DESKTOP(chromium,
                            "chromium is not installed (Debian package chromium); the browser test cannot run");
    ASSERT_TRUE(fs::exists(fs::path(VELVARY_WEB_NODE_MODULES) / "playwright-core"));

    // The random suffix gives each run a folder of its own, so leftovers of an aborted run don't
    // mix in.
    const fs::path dir = fs::temp_directory_path() / ("velvary-onboarding-browser-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "catalog");
    write_file(dir / "catalog" / "starfall.json", entry("starfall", "Starfall"));
    write_file(dir / "catalog" / "moss.json", entry("moss", "Moss Garden"));
    // Not for this computer: never offered.
    write_file(dir / "catalog" / "glacier.json", entry("glacier", "Glacier", "windows"));
    const fs::path file = dir / "onboarding.json";
    const fs::path browser_request = dir / "onboarding-browser.txt";
    // Must be in place before the server starts: the start-up flow issues a ticket only for a
    // readable file that isn't complete, and with no game named it opens the play page.
    write_file(file, R"({"complete":false,"game":null})");

    testing::DaemonProcess daemon;
    ASSERT_TRUE(daemon.snapshot());

    WebServerOptions options;
    options.daemon_addr = daemon.addr;
    options.settings.onboarding_file = file;
    options.settings.catalog_dir = dir / "catalog";
    options.settings.browser_request = browser_request;
    options.settings.offline = true;
    options.lan_base = [] { return std::string("http://127.0.0.1:7913"); };
    // Port 0 lets the system pick a free port, so the page's address is built from
    // `server->port()` once the server is up.
    options.settings.port = 0;
    options.settings.player_memory = dir / "players.json";
    auto server = WebServerRuntime::start(std::move(options));
    ASSERT_TRUE(server->port());

    // Joining stderr to stdout puts the script's own errors into `out`, which the checks below
    // print. It also means that a successful run may print nothing but its JSON report.
    std::string command = fmt::format("'{}' '{}/onboarding.mjs' '{}' '{}' 'http://127.0.0.1:{}' 2>&1", VELVARY_NODE_PATH,
                                      VELVARY_WEB_TEST_DIR, VELVARY_WEB_NODE_MODULES, *chromium, *server->port());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    // Reached only after reading to the end of the output, so the script can't block on a full
    // pipe. The result is a wait status, not an exit code: `WIFEXITED` has to hold before
    // `WEXITSTATUS` means anything.
    int rc = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    auto report = json::parse(out);
    ASSERT_TRUE(report && report->is_object()) << out;
    ASSERT_TRUE(report->find("problems")->as_array().empty()) << out;
    const auto& steps = *report->find("steps");
    // A missing step, a missing key or a value that isn't a string becomes "(none)", so a text
    // comparison fails readably instead of following a null pointer.
    auto text = [&](std::string_view step, std::string_view key) -> std::string {
        const auto* s = steps.find(step);
        const auto* v = s ? s->find(key) : nullptr;
        return v && v->is_string() ? v->as_string() : std::string("(none)");
    };

    // The stale ticket: expired, and the ticket left the address bar.
    EXPECT_EQ(text("stale", "status"), "This setup link expired. Reconnect to continue.") << out;
    EXPECT_EQ(text("stale", "button"), "Reconnect to Velvary") << out;
    // The ticket travels in the address's fragment, as in `#desktop=`, so no `#` may be left.
    EXPECT_EQ(text("stale", "address").find('#'), std::string::npos) << out;

    EXPECT_EQ(text("waiting", "title"), "Set up your next game.") << out;
    EXPECT_EQ(text("waiting", "status"), "Connect to your running lobby to choose a game.") << out;

    EXPECT_EQ(text("choosing", "status"), "Choose a game. No account needed.") << out;
    EXPECT_EQ(text("choosing", "button"), "Get this game ready") << out;
    // Comparing the whole list as text also fixes its order and length: moss comes before starfall
    // although it was written second, and glacier would show up as a third pair.
    EXPECT_EQ(json::to_string(*steps.find("choosing")->find("games")),
              R"([["moss","Moss Garden"],["starfall","Starfall"]])")
        << out;

    // The claim reached the daemon, which queued the game; the file says so.
    EXPECT_EQ(text("claimed", "title"), "Your game is up next.") << out;
    // No `error` key, which the failed form would carry. `complete` is still false because the
    // daemon has yet to download the game.
    EXPECT_EQ(read_file(file), R"({"complete":false,"game":"starfall"})") << out;
    // The start-up flow had opened the play page with its ticket.
    EXPECT_TRUE(read_file(browser_request).starts_with("https://cloud.velvary.example/play#desktop=")) << read_file(browser_request);

    // The server goes first, since its onboarding file, catalogue and player memory all lie in the
    // folder removed next.
    server.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velvary::local_web
