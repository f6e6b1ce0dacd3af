#pragma once
// First-run onboarding: the onboarding file the launcher prepares, the
// ticket the host's browser claims with the chosen game, the page and its
// two routes, the daemon step that queues the game, and the two tasks that
// carry onboarding on without a browser (the start-up flow and the watcher
// of catalogue requests left by play links).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velvary/catalog/entry.hpp"
#include "velvary/local_web/server/daemon_link.hpp"
#include "velvary/local_web/server/dev_web.hpp"
#include "velvary/local_web/server/http.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"
#include "velvary/protocol/json.hpp"

namespace velvary::local_web {

inline constexpr std::string_view onboarding_target = "velvary_local_web::onboarding";
inline constexpr std::chrono::seconds onboarding_ticket_lifetime{1200};
inline constexpr std::chrono::seconds onboarding_step_deadline{10};
inline constexpr std::chrono::seconds onboarding_flow_delay{1};
inline constexpr std::chrono::milliseconds catalog_request_interval{250};
inline constexpr std::string_view play_page_base = "https://cloud.velvary.example/play";

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// What the onboarding pieces take from outside besides the web state: the
// settings (the onboarding file, the browser request file, the catalogue),
// the monotonic clock and the log.
struct OnboardingContext {
    WebSettings settings;
    MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
    WebLogger log;
    // Called on the writing thread just before each write of the onboarding
    // file, with the value to be written: lets a test hold a write back.
    std::function<void(const json::Value&)> before_write;
};

// The settings and log given, the steady clock.
OnboardingContext onboarding_context(WebSettings settings, WebLogger log);

// ---- file and shared operations

// Writes the value compactly to "<stem>.<pid>.tmp" beside the path, then
// renames it over the path; the error text when either fails.
std::expected<void, std::string> write_json_file(const std::filesystem::path& path, const json::Value& value);

// The three forms onboarding writes (keys in byte order).
json::Value onboarding_started_form(const std::optional<std::string>& game);
json::Value onboarding_queued_form(bool complete, const std::optional<std::string>& game);
json::Value onboarding_failed_form(std::string_view error, std::string_view game);

// 32 lowercase hex digits of a random version-4 UUID.
std::string new_onboarding_ticket();

// The catalogue as the settings' catalogue folder and published catalogue
// name it; empty when it does not load.
std::vector<catalog::CatalogEntry> load_onboarding_catalog(const WebSettings& settings);

// The catalogue lists the game with a download for this platform; never
// "lobby" or "demo-game", never an id over 80 bytes.
bool catalog_offers_game(const WebSettings& settings, std::string_view game);
// The same, read on the server's blocking pool (here without one); false
// when the read failed.
boost::asio::awaitable<bool> catalog_offers_game_off_thread(const AppStateHandle& state, WebSettings settings,
                                                           std::string game);

// The sentence stored in the onboarding file when queueing the game failed.
std::string install_error_message(std::string_view game, std::uint16_t status);

// "504 Gateway Timeout".
std::string status_with_reason(unsigned status);

// 1 to 80 bytes of a-z, 0-9 and '-', and not "demo-game" or "lobby".
bool is_acceptable_requested_game(std::string_view game);

// The onboarding file's value at start-up: complete only for `true`.
bool onboarding_file_complete(const json::Value& file_value);
// Its `game` when that is a string.
std::optional<std::string> onboarding_file_game(const json::Value& file_value);
// A catalogue request's bytes: its `game` when the text is JSON and the id
// is acceptable; none for anything else.
std::optional<std::string> catalog_request_game(std::string_view bytes);

// ---- the daemon step

// Queues the game as the next game and waits until the party warms it;
// gives whether the party's library holds it with a launch spec. With
// `require_library`, a game the welcome's library lacks is 422 and nothing
// is sent. 409 for the daemon's error, 502 for a broken link or a frame that
// is not a daemon message, 504 for a welcome that did not come in time. No
// deadline of its own beyond the welcome.
boost::asio::awaitable<std::expected<bool, unsigned>> send_onboarding_step(DaemonTarget target, bool require_library,
                                                                           std::string game);

// send_onboarding_step within 10 seconds; 504 after that.
boost::asio::awaitable<std::expected<bool, unsigned>> onboarding_step_with_deadline(DaemonTarget target,
                                                                                    bool require_library,
                                                                                    std::string game);

// 422 at once for a game id that is not acceptable; otherwise the step
// with the library required.
boost::asio::awaitable<std::expected<bool, unsigned>> queue_requested_game(DaemonTarget target, std::string game);

// ---- claims and routes

// Issues a fresh ticket for the file (replacing any other); the caller holds the lock.
const OnboardingTicket& issue_onboarding_ticket(AppState& state, const std::filesystem::path& path,
                                                std::chrono::steady_clock::time_point now);

// The claim shared by the page and the start-up flow: 0 when it went
// through, else the status to answer (410 no ticket, 403 wrong or expired
// ticket, 409 another game claimed or a claim running or the daemon's
// refusal, 422 not in the catalogue, 500 a file write, 502 and 504 the daemon).
boost::asio::awaitable<unsigned> redeem_ticket(AppStateHandle state, const OnboardingContext& context, std::string ticket,
                                              std::optional<std::string> game);

// GET /onboarding: the fixed page, no-store, no referrer.
WebResponse onboarding_page();
std::string_view onboarding_page_html();
// POST /api/onboarding
boost::asio::awaitable<WebResponse> claim_onboarding(AppStateHandle state, const OnboardingContext& context,
                                                    const WebRequest& request);
// POST /api/onboarding/reconnect
boost::asio::awaitable<WebResponse> reconnect_onboarding(AppStateHandle state, const OnboardingContext& context,
                                                        const WebRequest& request);

void add_onboarding_routes(Router& router, const AppStateHandle& state, OnboardingContext context);

// ---- the tasks

// The flow after its one-second wait: queues the game the file names, or
// opens the play page for the host to pick one.
boost::asio::awaitable<void> run_onboarding_now(AppStateHandle state, const OnboardingContext& context,
                                              std::string ticket, json::Value file_value, std::uint16_t port);

// The play page address handed to the host's browser.
std::string play_page_url(std::string_view ticket, std::uint16_t port);

// One pass of the catalogue-request watcher; true when it took a request.
boost::asio::awaitable<bool> catalog_request_pass(AppStateHandle state, const OnboardingContext& context,
                                                std::filesystem::path onboarding_path);

// Runs one step on a strand of its own of the server's runtime and waits for
// it on this thread (never one of the runtime's); false when a stop was asked
// for before it finished.
bool run_on_strand(const boost::asio::any_io_executor& runtime, std::stop_token stop, boost::asio::awaitable<bool> step);

// The two tasks on threads of their own, their daemon steps run on strands
// of the server's runtime; both stop when this is destroyed.
class OnboardingTasks {
public:
    OnboardingTasks() = default;
    ~OnboardingTasks();
    OnboardingTasks(const OnboardingTasks&) = delete;
    OnboardingTasks& operator=(const OnboardingTasks&) = delete;

    // The start-up step: without VELVARY_ONBOARDING_FILE nothing; else the
    // watcher, and when the file reads and is not complete, a ticket and the flow.
    void start(boost::asio::any_io_executor runtime, const AppStateHandle& state, OnboardingContext context,
               std::uint16_t port);

private:
    std::vector<std::jthread> threads_;
};

}  // namespace velvary::local_web
