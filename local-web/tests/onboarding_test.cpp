// First-run onboarding: the file forms and their writes, the ticket claims
// with their statuses and clock, the reconnect's header checks, the daemon
// step against the real daemon, the start-up flow and the catalogue-request
// watcher.

#include "velvary/local_web/server/onboarding.hpp"
#include "run_now.hpp"

#include "daemon_process.hpp"
#include "refusing_address.hpp"
#include "scripted_daemon.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace velvary::local_web {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::make_address;
using Clock = std::chrono::steady_clock;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("velvary-onboarding-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A catalogue entry with one download, for `platform` (this host is
// "linux"), or none when `platform` is empty.
std::string catalog_entry(std::string_view id, std::string_view title, std::string_view platform) {
    std::string downloads =
        platform.empty()
            ? ""
            : fmt::format(R"(,"downloads":{{"{}":{{"url":"https://velvary.example/g.zip","sha256":"0000000000000000000000000000000000000000000000000000000000000000","entrypoint":"{}"}}}})",
                          platform, platform == "windows" ? "run.exe" : "run");
    return fmt::format(R"({{"id":"{}","title":"{}","players":{{"min":1,"max":8}},"price":"free","integration":{{"level":"integrated","protocol":1}}{}}})",
                       id, title, downloads);
}

// An onboarding file, a catalogue of its own and a browser request file.
struct Onboarding {
    TempDir dir;
    fs::path file = dir.path / "onboarding.json";
    fs::path catalog = dir.path / "catalog";
    fs::path browser = dir.path / "onboarding-browser.txt";
    Clock::time_point now = Clock::now();
    std::mutex log_lock;
    std::vector<std::string> warnings;
    OnboardingContext context;

    Onboarding() {
        fs::create_directories(catalog);
        write_file(catalog / "starfall.json", catalog_entry("starfall", "Starfall", "linux"));
        write_file(catalog / "moss.json", catalog_entry("moss", "Moss Garden", ""));
        write_file(catalog / "glacier.json", catalog_entry("glacier", "Glacier", "windows"));
        context.settings.onboarding_file = file;
        context.settings.catalog_dir = catalog;
        context.settings.browser_request = browser;
        context.clock = [this] { return now; };
        context.log = [this](spdlog::level::level_enum, std::string_view target, std::string_view message,
                             const std::vector<LogField>& fields) {
            std::string line = std::string(target) + ": " + std::string(message);
            for (const auto& f : fields) line += " " + f.key + "=" + f.value;
            std::lock_guard guard(log_lock);
            warnings.push_back(line);
        };
    }

    AppStateHandle state(std::string daemon_addr) {
        return std::make_shared<SharedAppState>(app_state_new(std::move(daemon_addr), "http://127.0.0.1:7913"));
    }
    std::string issue(const AppStateHandle& state) {
        return state->with([&](AppState& s) { return issue_onboarding_ticket(s, file, now).ticket; });
    }
};

// Held for the whole run, so it refuses every test's connection.
std::string closed_port_addr() {
    static const testing::RefusingAddress refusing;
    return refusing.addr();
}

TEST(OnboardingFile, WritesReplaceTheFileThroughAPidTemporary) {
    TempDir dir;
    const fs::path target = dir.path / "onboarding.json";
    write_file(target, R"({"complete":false,"game":null,"launcher":"kept?"})");
    ASSERT_TRUE(write_json_file(target, onboarding_failed_form("It broke.", "starfall")));
    EXPECT_EQ(read_file(target), R"({"complete":false,"error":"It broke.","game":"starfall"})");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"onboarding.json"});
    ASSERT_TRUE(write_json_file(target, onboarding_started_form(std::nullopt)));
    EXPECT_EQ(read_file(target), R"({"complete":false,"game":null})");
    ASSERT_TRUE(write_json_file(target, onboarding_queued_form(true, "starfall")));
    EXPECT_EQ(read_file(target), R"({"complete":true,"game":"starfall"})");

    // The temporary name: the last extension becomes "<pid>.tmp". A folder
    // in its way makes the write fail and leaves the target as it was.
    fs::create_directories(dir.path / fmt::format("onboarding.{}.tmp", ::getpid()));
    EXPECT_FALSE(write_json_file(target, onboarding_started_form("x")));
    EXPECT_EQ(read_file(target), R"({"complete":true,"game":"starfall"})");
    fs::create_directories(dir.path / fmt::format("plain.{}.tmp", ::getpid()));
    EXPECT_FALSE(write_json_file(dir.path / "plain", onboarding_started_form("x")));
}

TEST(OnboardingFile, SentencesTicketsAndGameIds) {
    const std::string long_id(100, 'a');
    EXPECT_EQ(install_error_message(long_id, 422),
              std::string(80, 'a') +
                  " is not available on this computer. Add or update the game, then restart Velvary. Your choice is saved.");
    EXPECT_EQ(install_error_message("starfall", 504),
              "Could not prepare starfall. Your choice is saved; try again from the lobby or restart Velvary.");
    EXPECT_EQ(install_error_message("starfall", 500), install_error_message("starfall", 502));
    EXPECT_EQ(install_error_message("é" + std::string(90, 'b'), 422).substr(0, 81), "é" + std::string(79, 'b'));
    EXPECT_EQ(status_with_reason(504), "504 Gateway Timeout");

    const auto ticket = new_onboarding_ticket();
    EXPECT_EQ(ticket.size(), 32u);
    EXPECT_TRUE(std::ranges::all_of(ticket, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_EQ(ticket[12], '4');
    EXPECT_NE(ticket, new_onboarding_ticket());

    for (std::string_view bad : {"", "Starfall", "lobby", "demo-game", "a b", "a_b"})
        EXPECT_FALSE(is_acceptable_requested_game(bad)) << bad;
    EXPECT_FALSE(is_acceptable_requested_game(std::string(81, 'a')));
    EXPECT_TRUE(is_acceptable_requested_game(std::string(80, 'a')));
    EXPECT_TRUE(is_acceptable_requested_game("neon-2"));
}

TEST(OnboardingFile, TheCatalogueOffersDownloadableGamesOnly) {
    Onboarding setup;
    EXPECT_TRUE(catalog_offers_game(setup.context.settings, "starfall"));
    EXPECT_FALSE(catalog_offers_game(setup.context.settings, "moss"));     // no download
    EXPECT_FALSE(catalog_offers_game(setup.context.settings, "glacier"));  // another computer's only
    EXPECT_FALSE(catalog_offers_game(setup.context.settings, "lobby"));  // reserved even when listed
    EXPECT_FALSE(catalog_offers_game(setup.context.settings, "Starfall"));
    EXPECT_FALSE(catalog_offers_game(setup.context.settings, ""));
    write_file(setup.catalog / "broken.json", "{");
    EXPECT_FALSE(catalog_offers_game(setup.context.settings, "starfall"));
}

TEST(OnboardingClaims, TicketChecksAndTheClaimedGame) {
    Onboarding setup;
    auto state = setup.state(closed_port_addr());
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, "whatever", std::nullopt)), 410u);
    const auto ticket = setup.issue(state);
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context,
                                    "0" + ticket.substr(1) == ticket ? "1" + ticket.substr(1) : "0" + ticket.substr(1),
                                    std::nullopt)),
              403u);
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, ticket, std::string("moss"))), 422u);
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, ticket, std::string("glacier"))), 422u);
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, ticket, std::string(""))), 422u);
    EXPECT_FALSE(fs::exists(setup.file));

    // The daemon is down: 502, the started form stays, the ticket can be claimed again.
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, ticket, std::string("starfall"))), 502u);
    EXPECT_EQ(read_file(setup.file), R"({"complete":false,"game":"starfall"})");
    EXPECT_FALSE(state->with([](AppState& s) { return s.onboarding->claiming || s.onboarding->game.has_value(); }));

    // A claim without a game needs no daemon; afterwards only that claim repeats.
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, ticket, std::nullopt)), 0u);
    EXPECT_EQ(read_file(setup.file), R"({"complete":true,"game":null})");
    write_file(setup.file, "untouched");
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, ticket, std::nullopt)), 0u);
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, ticket, std::string("starfall"))), 409u);
    EXPECT_EQ(read_file(setup.file), "untouched");

    // A claim running keeps a second one out.
    const auto fresh = setup.issue(state);
    state->with([](AppState& s) { s.onboarding->claiming = true; });
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, fresh, std::nullopt)), 409u);
    state->with([](AppState& s) { s.onboarding->claiming = false; });

    // The ticket's 1200 seconds, on the injected clock.
    setup.now += std::chrono::seconds(1199);
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, fresh, std::nullopt)), 0u);
    const auto late = setup.issue(state);
    setup.now += std::chrono::seconds(1200);
    EXPECT_EQ(run_now(redeem_ticket(state, setup.context, late, std::nullopt)), 403u);
}

WebRequest local_post(std::string target, std::string body) {
    WebRequest request;
    request.method = "POST";
    request.target = std::move(target);
    request.peer.address = make_address("127.0.0.1");
    request.headers = {{"Host", "localhost:7913"},
                       {"Origin", "http://localhost:7913"},
                       {"X-Velvary-Host", "1"},
                       {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

TEST(OnboardingRoutes, ClaimsAndReconnectsFromThisPcOnly) {
    Onboarding setup;
    auto state = setup.state(closed_port_addr());
    Router router;
    add_onboarding_routes(router, state, setup.context);

    auto page = handle_now(router, WebRequest{"GET", "/onboarding", {}, {}, {}});
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    EXPECT_NE(page.body.find("<title>Ready for your game | Velvary</title>"), std::string::npos);

    // No ticket yet; then a reconnect issues one with the catalogue's games.
    EXPECT_EQ(handle_now(router, local_post("/api/onboarding", R"({"ticket":"x"})")).status, 410u);
    write_file(setup.file, R"({"complete":true,"game":"starfall"})");
    auto reconnect = handle_now(router, local_post("/api/onboarding/reconnect", "{}"));
    ASSERT_EQ(reconnect.status, 200u);
    const auto ticket = state->with([](AppState& s) { return s.onboarding->ticket; });
    EXPECT_EQ(reconnect.body,
              fmt::format(R"({{"game":"starfall","games":[{{"id":"starfall","title":"Starfall"}}],"ticket":"{}"}})", ticket));

    // A phone with the right ticket, a foreign Host, no marker: 403.
    auto claim = local_post("/api/onboarding", fmt::format(R"({{"ticket":"{}","game":null}})", ticket));
    auto phone = claim;
    phone.peer.address = make_address("192.168.1.40");
    EXPECT_EQ(handle_now(router, phone).status, 403u);
    auto rebound = claim;
    rebound.headers[0].second = "velvary.attacker.example";
    EXPECT_EQ(handle_now(router, rebound).status, 403u);
    auto unmarked = claim;
    unmarked.headers.erase(unmarked.headers.begin() + 2);
    EXPECT_EQ(handle_now(router, unmarked).status, 403u);
    EXPECT_EQ(handle_now(router, local_post("/api/onboarding", "{}")).status, 422u);

    auto accepted = handle_now(router, claim);
    EXPECT_EQ(accepted.status, 200u);
    EXPECT_EQ(accepted.body, R"({"accepted":true})");

    // The reconnect's own checks.
    struct Case {
        std::string host;
        std::optional<std::string> origin;
        unsigned status;
    };
    for (const auto& c : std::vector<Case>{{"localhost:7913", "http://127.0.0.1:7913", 403},
                                           {"LOCALHOST:7913", "http://LOCALHOST:7913", 403},
                                           {"[::1]:7913", "http://[::1]:7913", 403},
                                           {"127.0.0.1:7913", std::nullopt, 403},
                                           {"127.0.0.1:7913", "http://127.0.0.1:7913", 200},
                                           {"127.0.0.1", "http://127.0.0.1", 200}}) {
        auto request = local_post("/api/onboarding/reconnect", "{}");
        request.headers[0].second = c.host;
        if (c.origin) {
            request.headers[1].second = *c.origin;
        } else {
            request.headers.erase(request.headers.begin() + 1);
        }
        EXPECT_EQ(handle_now(router, request).status, c.status) << c.host << " " << c.origin.value_or("(none)");
    }
    auto bad_byte = local_post("/api/onboarding/reconnect", "{}");
    bad_byte.headers[1].second = "http://localhost:7913\x01";
    EXPECT_EQ(handle_now(router, bad_byte).status, 403u);

    // While a claim runs: 409 and the ticket stays.
    state->with([](AppState& s) { s.onboarding->claiming = true; });
    const auto held = state->with([](AppState& s) { return s.onboarding->ticket; });
    EXPECT_EQ(handle_now(router, local_post("/api/onboarding/reconnect", "{}")).status, 409u);
    EXPECT_EQ(state->with([](AppState& s) { return s.onboarding->ticket; }), held);
    state->with([](AppState& s) { s.onboarding->claiming = false; });

    // A file that is not JSON, and a catalogue that does not load.
    write_file(setup.file, "{");
    write_file(setup.catalog / "broken.json", "{");
    auto empty = handle_now(router, local_post("/api/onboarding/reconnect", "{}"));
    EXPECT_EQ(empty.status, 200u);
    EXPECT_TRUE(empty.body.starts_with(R"({"game":null,"games":[],"ticket":")")) << empty.body;

    Router unset;
    auto context = setup.context;
    context.settings = WebSettings{};
    add_onboarding_routes(unset, state, context);
    EXPECT_EQ(handle_now(unset, local_post("/api/onboarding/reconnect", "{}")).status, 404u);
}

TEST(OnboardingDaemon, TheQueueStepAgainstTheRealDaemon) {
    testing::DaemonProcess daemon;
    auto party = daemon.snapshot();
    ASSERT_TRUE(party);
    // Not in the library: with the library required, 422 and nothing sent.
    EXPECT_EQ(run_now(queue_requested_game(DaemonTarget{daemon.addr, ""}, "starfall")).error(), 422u);
    EXPECT_EQ(run_now(queue_requested_game(DaemonTarget{daemon.addr, ""}, "Starfall")).error(), 422u);
    EXPECT_EQ(run_now(onboarding_step_with_deadline(DaemonTarget{closed_port_addr(), ""}, false, "starfall")).error(), 502u);

    // Without the library check the daemon queues and warms a game it has
    // still to download: success, not launchable yet.
    auto queued = run_now(onboarding_step_with_deadline(DaemonTarget{daemon.addr, ""}, false, "starfall"));
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_FALSE(*queued);

    // A game of the daemon's library is queued and warmed.
    std::optional<std::string> known;
    for (const auto& meta : party->library) {
        if (meta.launch) known = meta.id;
    }
    if (known) {
        auto step = run_now(onboarding_step_with_deadline(DaemonTarget{daemon.addr, ""}, true, *known));
        ASSERT_TRUE(step) << step.error();
        EXPECT_TRUE(*step);
    }
}

TEST(OnboardingFlow, NoGameOpensThePlayPage) {
    for (std::string_view file : {R"({"complete":false,"game":null})", R"({"game":5})", "[1,2]"}) {
        Onboarding setup;
        auto state = setup.state(closed_port_addr());
        const auto ticket = setup.issue(state);
        run_now(run_onboarding_now(state, setup.context, ticket, *json::parse(file), 7913));
        EXPECT_EQ(read_file(setup.browser),
                  fmt::format("https://cloud.velvary.example/play#desktop={}&port=7913&platform=linux", ticket))
            << file;
    }
    // Without the launcher the page goes to xdg-open (a stand-in here that
    // notes the address); without xdg-open either, a warning and nothing else.
    Onboarding setup;
    setup.context.settings = WebSettings{};
    const fs::path bin = setup.dir.path / "bin";
    const fs::path opened = setup.dir.path / "opened";
    fs::create_directories(bin);
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (const bool has_opener : {true, false}) {
        ::setenv("PATH", (has_opener ? bin.string() + ":" + old_path : (setup.dir.path / "none").string()).c_str(), 1);
        setup.warnings.clear();
        auto state = setup.state(closed_port_addr());
        const auto ticket = setup.issue(state);
        run_now(run_onboarding_now(state, setup.context, ticket, json::Value(json::Object{}), 7913));
        if (has_opener) {
            EXPECT_TRUE(setup.warnings.empty()) << ::testing::PrintToString(setup.warnings);
            const std::string expected =
                fmt::format("https://cloud.velvary.example/play#desktop={}&port=7913&platform=linux\n", ticket);
            // xdg-open runs on in the background: its note comes when it comes.
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (read_file(opened) != expected && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(read_file(opened), expected);
        } else {
            ASSERT_EQ(setup.warnings.size(), 1u);
            EXPECT_TRUE(setup.warnings[0].starts_with(
                "velvary_local_web::onboarding: Could not open catalog setup; local play is still available error="));
        }
    }
    ::setenv("PATH", old_path.c_str(), 1);
}

TEST(OnboardingFlow, ANamedGameIsClaimedOrQueued) {
    {
        // A catalogue game with the daemon down: the claim fails, the failed form says so.
        Onboarding setup;
        auto state = setup.state(closed_port_addr());
        const auto ticket = setup.issue(state);
        run_now(run_onboarding_now(state, setup.context, ticket, *json::parse(R"({"game":"starfall"})"), 7913));
        EXPECT_EQ(read_file(setup.file),
                  R"({"complete":false,"error":"Could not prepare starfall. Your choice is saved; try again from the lobby or restart Velvary.","game":"starfall"})");
        ASSERT_EQ(setup.warnings.size(), 1u);
        EXPECT_NE(setup.warnings[0].find("Requested game could not be queued game=starfall error=502 Bad Gateway message="),
                  std::string::npos);
    }
    {
        // A reconnect replaced the ticket: the flow's own claim is refused (403).
        Onboarding setup;
        auto state = setup.state(closed_port_addr());
        const auto ticket = setup.issue(state);
        setup.issue(state);
        run_now(run_onboarding_now(state, setup.context, ticket, *json::parse(R"({"game":"starfall"})"), 7913));
        EXPECT_NE(read_file(setup.file).find("Could not prepare starfall."), std::string::npos);
        EXPECT_NE(setup.warnings.at(0).find("error=403 Forbidden"), std::string::npos);
    }
    {
        // A game the catalogue does not offer and the daemon's library lacks.
        testing::DaemonProcess daemon;
        ASSERT_TRUE(daemon.snapshot());
        Onboarding setup;
        auto state = setup.state(daemon.addr);
        run_now(run_onboarding_now(state, setup.context, setup.issue(state), *json::parse(R"({"game":"moss"})"), 7913));
        EXPECT_EQ(read_file(setup.file),
                  R"({"complete":false,"error":"moss is not available on this computer. Add or update the game, then restart Velvary. Your choice is saved.","game":"moss"})");
    }
}

TEST(OnboardingWatcher, RequestsAreTakenOnceAndBadOnesDropped) {
    Onboarding setup;
    auto state = setup.state(closed_port_addr());
    const fs::path request = setup.dir.path / "catalog-request.json";
    EXPECT_FALSE(run_now(catalog_request_pass(state, setup.context, setup.file)));
    for (std::string_view bad : {R"({"game":"Starfall"})", R"({"game":"lobby"})", R"({"game":""})", R"({"game":7})",
                                 "not json"}) {
        write_file(request, bad);
        EXPECT_TRUE(run_now(catalog_request_pass(state, setup.context, setup.file))) << bad;
        EXPECT_FALSE(fs::exists(setup.file)) << bad;
    }
    write_file(request, fmt::format(R"({{"game":"{}"}})", std::string(81, 'a')));
    EXPECT_TRUE(run_now(catalog_request_pass(state, setup.context, setup.file)));
    EXPECT_FALSE(fs::exists(setup.file));
    EXPECT_TRUE(setup.warnings.empty());

    // A catalogue game while the daemon is down: started, then failed, and a warning.
    write_file(setup.file, R"({"complete":true,"game":null})");
    write_file(request, R"({"game":"starfall","source":"play link"})");
    EXPECT_TRUE(run_now(catalog_request_pass(state, setup.context, setup.file)));
    EXPECT_EQ(read_file(setup.file),
              R"({"complete":false,"error":"Could not prepare starfall. Your choice is saved; try again from the lobby or restart Velvary.","game":"starfall"})");
    ASSERT_EQ(setup.warnings.size(), 1u);
    EXPECT_EQ(setup.warnings[0],
              "velvary_local_web::onboarding: Catalog selection could not reach the lobby; saved for next launch "
              "game=starfall error=502 Bad Gateway");
    EXPECT_EQ(names_in(setup.dir.path), (std::vector<std::string>{"catalog", "onboarding.json"}));
}

// The claim and the catalogue-request pass write onboarding.json (and take
// the request file) on the server's blocking pool, never on a runtime
// thread: while the pool is busy they wait, and nothing is written.
TEST(OnboardingFile, WrittenOnTheBlockingPool) {
    Onboarding setup;
    const fs::path request = setup.dir.path / "catalog-request.json";
    struct Case {
        const char* what;
        std::function<boost::asio::awaitable<bool>(AppStateHandle)> run;
        std::string written;
    };
    const Case cases[] = {
        {"a claim without a game",
         [&](AppStateHandle state) -> boost::asio::awaitable<bool> {
             const auto ticket = setup.issue(state);
             // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
             auto claim = redeem_ticket(state, setup.context, ticket, std::nullopt);
             co_return co_await std::move(claim) == 0;
         },
         R"({"complete":true,"game":null})"},
        {"a catalogue request with the daemon down",
         [&](AppStateHandle state) -> boost::asio::awaitable<bool> {
             write_file(request, R"({"game":"starfall"})");
             auto pass = catalog_request_pass(state, setup.context, setup.file);
             co_return co_await std::move(pass);
         },
         R"({"complete":false,"error":"Could not prepare starfall. Your choice is saved; try again from the lobby or restart Velvary.","game":"starfall"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(setup.file);
        auto state = setup.state(closed_port_addr());
        auto pool = std::make_shared<boost::asio::thread_pool>(1);
        state->with([&](AppState& s) { s.blocking = pool; });
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        boost::asio::post(*pool, [opened] { opened.wait(); });

        boost::asio::io_context io;
        std::promise<bool> finished;
        boost::asio::co_spawn(io, c.run(state), [&](std::exception_ptr failed, bool ok) { finished.set_value(!failed && ok); });
        std::thread runner([&] { io.run(); });
        auto done = finished.get_future();
        // A wait that only ends early when the write is made elsewhere.
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_FALSE(fs::exists(setup.file));
        gate.set_value();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        runner.join();
        EXPECT_TRUE(done.get());
        EXPECT_EQ(read_file(setup.file), c.written);
        EXPECT_FALSE(fs::exists(request));
        pool->join();
    }
}

TEST(OnboardingStart, TicketOnlyForAFileThatIsNotComplete) {
    struct Case {
        std::optional<std::string> file;
        bool ticket;
    };
    for (const auto& c : std::vector<Case>{{R"({"complete":true})", false},
                                           {R"({"complete":"yes"})", true},
                                           {R"("just text")", true},
                                           {"{", false},
                                           {std::nullopt, false}}) {
        Onboarding setup;
        if (c.file) write_file(setup.file, *c.file);
        auto state = setup.state("");
        {
            boost::asio::io_context idle;
            OnboardingTasks tasks;
            tasks.start(idle.get_executor(), state, setup.context, 7913);
            EXPECT_EQ(state->with([](AppState& s) { return s.onboarding.has_value(); }), c.ticket)
                << c.file.value_or("(missing)");
        }
        // Stopped before its second: the play page was not opened.
        EXPECT_FALSE(fs::exists(setup.browser));
    }
}

// The onboarding steps run their daemon links on the server's four threads:
// whatever a step hands to its own executor (a link's timers, its
// completions) runs one at a time, never on two threads at once.
TEST(OnboardingStart, EveryStepRunsOnAStrandOfItsOwn) {
    boost::asio::thread_pool runtime(4);
    constexpr int handlers = 32;
    struct Watch {
        std::atomic<bool> busy{false};
        std::atomic<bool> overlapped{false};
        std::atomic<int> done{0};
        std::promise<void> all;
    };
    auto watch = std::make_shared<Watch>();
    auto step = [](std::shared_ptr<Watch> w) -> boost::asio::awaitable<bool> {
        const auto executor = co_await boost::asio::this_coro::executor;
        for (int i = 0; i < handlers; ++i) {
            boost::asio::post(executor, [w] {
                if (w->busy.exchange(true)) w->overlapped = true;
                // Held a moment, so that two handlers let loose at once meet.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                w->busy = false;
                if (++w->done == handlers) w->all.set_value();
            });
        }
        co_return true;
    };
    std::stop_source stop;
    EXPECT_TRUE(run_on_strand(runtime.get_executor(), stop.get_token(), step(watch)));
    ASSERT_EQ(watch->all.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(watch->overlapped) << "two of a step's handlers ran at once";
    runtime.join();
}

// Set once, from any thread; waited for with a deadline.
struct Signal {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    std::once_flag once;
    void set() {
        std::call_once(once, [&] { promise.set_value(); });
    }
    bool wait(std::chrono::seconds limit) const { return future.wait_for(limit) == std::future_status::ready; }
};

// Holds the daemon's side of the links that wait on it, until opened.
class DaemonHold {
public:
    boost::asio::awaitable<void> wait() {
        const auto executor = co_await boost::asio::this_coro::executor;
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
        {
            std::lock_guard guard(lock_);
            if (open_) co_return;
            timers_.push_back(timer);
        }
        co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        for (auto& held : timers_) {
            auto timer = held.lock();
            if (!timer) continue;
            boost::asio::post(timer->get_executor(), [held] {
                if (auto t = held.lock()) t->cancel();
            });
        }
    }

private:
    std::mutex lock_;
    bool open_ = false;
    // Owned by the waiting links, which go with the daemon's runtime.
    std::vector<std::weak_ptr<boost::asio::steady_timer>> timers_;
};

// A runtime of the test's own on one thread: the steps run on it while the
// test watches from outside.
struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
    ~Runtime() {
        work.reset();
        io.stop();
        thread.join();
    }
    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> task) {
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        boost::asio::co_spawn(io, std::move(task), [done](std::exception_ptr failed, T value) {
            if (failed) {
                done->set_exception(failed);
            } else {
                done->set_value(std::move(value));
            }
        });
        return result;
    }
    std::future<bool> spawn(boost::asio::awaitable<void> task) {
        return spawn([](boost::asio::awaitable<void> t) -> boost::asio::awaitable<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)));
    }
};

template <class T>
bool ready_within(std::future<T>& result, std::chrono::seconds limit) {
    return result.wait_for(limit) == std::future_status::ready;
}

constexpr std::string_view moss_unavailable =
    R"({"complete":false,"error":"moss is not available on this computer. Add or update the game, then restart Velvary. Your choice is saved.","game":"moss"})";
constexpr std::string_view moss_unreachable =
    R"({"complete":false,"error":"Could not prepare moss. Your choice is saved; try again from the lobby or restart Velvary.","game":"moss"})";

// The start-up flow fails for a game the catalogue does not offer and the
// library lacks while a claim from the page waits on the daemon: the failure
// is written all the same, and the claim, when it ends, leaves it there.
TEST(OnboardingFlow, TheFailureIsWrittenWhileAClaimRuns) {
    Onboarding setup;
    Signal claim_waits;
    DaemonHold hold;
    testing::ScriptedDaemon daemon([&](testing::ScriptedDaemon& d, testing::ScriptedDaemon::Socket& ws) -> boost::asio::awaitable<void> {
        co_await d.read(ws);  // the hello
        co_await d.send(ws, testing::ScriptedDaemon::welcome());
        auto next = co_await d.read(ws);
        if (!next || next->find(R"("queue_next")") == std::string::npos) co_return;
        claim_waits.set();
        // Left unanswered until the test lets go; then the link closes.
        co_await hold.wait();
    });
    auto state = setup.state(daemon.addr);
    auto pool = std::make_shared<boost::asio::thread_pool>(4);
    state->with([&](AppState& s) { s.blocking = pool; });
    const auto ticket = setup.issue(state);
    Runtime runtime;
    // However the test ends, the daemon lets go and the pool's work is done
    // before the runtime it reports to goes away.
    struct Finish {
        DaemonHold& hold;
        boost::asio::thread_pool& pool;
        ~Finish() {
            hold.open();
            pool.join();
        }
    } finish{hold, *pool};

    auto claim = runtime.spawn(redeem_ticket(state, setup.context, ticket, std::string("starfall")));
    ASSERT_TRUE(claim_waits.wait(std::chrono::seconds(20)));
    EXPECT_EQ(read_file(setup.file), R"({"complete":false,"game":"starfall"})");

    auto flow = runtime.spawn(run_onboarding_now(state, setup.context, ticket, *json::parse(R"({"game":"moss"})"), 7913));
    ASSERT_TRUE(ready_within(flow, std::chrono::seconds(20)));
    EXPECT_EQ(read_file(setup.file), moss_unavailable);
    EXPECT_TRUE(state->with([](AppState& s) { return s.onboarding->claiming; }));

    hold.open();
    ASSERT_TRUE(ready_within(claim, std::chrono::seconds(20)));
    EXPECT_EQ(claim.get(), 502u);
    EXPECT_EQ(read_file(setup.file), moss_unavailable);
    EXPECT_FALSE(state->with([](AppState& s) { return s.onboarding->claiming || s.onboarding->game.has_value(); }));
}

// A reconnect or a claim that comes while the flow's failure is being
// written waits for that write, then is answered as at any other time: no
// 409, and what the claim writes lands after the failure.
TEST(OnboardingFlow, AClaimOrReconnectDuringTheFailureWriteWaitsItsTurn) {
    struct Case {
        const char* what;
        std::function<boost::asio::awaitable<unsigned>(Onboarding&, AppStateHandle, const std::string&)> request;
        unsigned answer;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"a reconnect",
         [](Onboarding& setup, AppStateHandle state, const std::string&) -> boost::asio::awaitable<unsigned> {
             Router router;
             add_onboarding_routes(router, state, setup.context);
             const WebRequest request = local_post("/api/onboarding/reconnect", "{}");
             // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
             auto handling = router.handle(request);
             auto answer = co_await std::move(handling);
             co_return answer.status;
         },
         200, {std::string(moss_unreachable)}},
        {"a claim without a game",
         [](Onboarding& setup, AppStateHandle state, const std::string& ticket) -> boost::asio::awaitable<unsigned> {
             auto claim = redeem_ticket(state, setup.context, ticket, std::nullopt);
             co_return co_await std::move(claim);
         },
         0, {std::string(moss_unreachable), R"({"complete":false,"game":null})", R"({"complete":true,"game":null})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Onboarding setup;
        Signal failure_writing;
        Signal release;
        std::mutex writes_lock;
        std::vector<std::string> writes;
        setup.context.before_write = [&](const json::Value& value) {
            if (value.find("error")) {
                failure_writing.set();
                release.future.wait();
            }
            std::lock_guard guard(writes_lock);
            writes.push_back(json::to_string(value));
        };
        auto state = setup.state(closed_port_addr());
        auto pool = std::make_shared<boost::asio::thread_pool>(4);
        state->with([&](AppState& s) { s.blocking = pool; });
        const auto ticket = setup.issue(state);
        Runtime runtime;
        // However the case ends, the held write goes on and the pool's work
        // is done before the runtime it reports to goes away.
        struct Finish {
            Signal& release;
            boost::asio::thread_pool& pool;
            ~Finish() {
                release.set();
                pool.join();
            }
        } finish{release, *pool};

        auto flow = runtime.spawn(run_onboarding_now(state, setup.context, ticket, *json::parse(R"({"game":"moss"})"), 7913));
        ASSERT_TRUE(failure_writing.wait(std::chrono::seconds(20)));
        const std::string copy = ticket;
        auto answered = runtime.spawn(c.request(setup, state, copy));
        // A wait that only ends early when the request did not wait its turn.
        EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        release.set();
        ASSERT_TRUE(ready_within(answered, std::chrono::seconds(20)));
        EXPECT_EQ(answered.get(), c.answer);
        ASSERT_TRUE(ready_within(flow, std::chrono::seconds(20)));
        {
            std::lock_guard guard(writes_lock);
            EXPECT_EQ(writes, c.writes);
        }
        EXPECT_EQ(read_file(setup.file), c.writes.back());
        EXPECT_FALSE(state->with([](AppState& s) { return s.onboarding->claiming; }));
    }
}

// From start-up, with a claim from the page under way: a game the catalogue
// does not offer and the daemon's library lacks is marked failed within the
// flow's first second or so, not once the claim ends.
TEST(OnboardingFlow, AnUnavailableGameIsMarkedFailedPromptly) {
    Onboarding setup;
    write_file(setup.file, R"({"complete":false,"game":"moss"})");
    testing::ScriptedDaemon daemon([](testing::ScriptedDaemon& d, testing::ScriptedDaemon::Socket& ws) -> boost::asio::awaitable<void> {
        co_await d.read(ws);
        co_await d.send(ws, testing::ScriptedDaemon::welcome());
        co_await d.drain(ws);
    });
    auto state = setup.state(daemon.addr);
    Runtime runtime;
    OnboardingTasks tasks;
    tasks.start(runtime.io.get_executor(), state, setup.context, 7913);
    state->with([](AppState& s) { s.onboarding->claiming = true; });

    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (read_file(setup.file) != moss_unavailable && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(setup.file), moss_unavailable);
    EXPECT_TRUE(state->with([](AppState& s) { return s.onboarding->claiming; }));
}

}  // namespace
}  // namespace velvary::local_web
