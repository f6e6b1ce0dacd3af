#include "velvary/daemon/services/seams.hpp"

#include <filesystem>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "velvary/daemon/games/lobby_list.hpp"
#include "velvary/daemon/restarts/restarts.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/local_web/json_values.hpp"
#include "velvary/local_web/server/server.hpp"
#include "velvary/net/http_runtime.hpp"
#include "velvary/platform/browser.hpp"
#include "velvary/protocol/lan_address.hpp"
#include "velvary/store/hub_sync.hpp"
#include "velvary/zorbin/db/remote_fetch.hpp"
#include "velvary/zorbin/log.hpp"

namespace velvary::daemon {

std::optional<store::OpenedPlayerStore> open_player_store(std::shared_ptr<const platform::Environment> environment,
                                                          std::function<void(store::StoredPlayerState)> updates,
                                                          std::function<void(const store::DataSettled&)> settled) {
    // The store's lines (and its database's) go to the daemon's log.
    zorbin::set_log_sink([](spdlog::level::level_enum level, std::string_view target, std::string_view line) {
        logging::log(level, target, line);
    });
    store::OpenPlayerStoreOptions options;
    options.env = [environment = std::move(environment)](std::string_view name) { return environment->get(name); };
    options.updates = std::move(updates);
    // The hub's address arrives only with the web server's SetDrives.
    options.task.hub = std::make_shared<store::WsHubSync>();
    options.task.data_settled = std::move(settled);
    // Linked-data resources the store does not hold are read from their own servers.
    // One client for the store's life serves its fetches and its posted commits.
    auto http = std::make_shared<net::HttpRuntime>();
    options.db.fetcher = std::make_shared<zorbin::db::CurlFetcher>(http);
    options.db.http = std::move(http);
    return store::open_player_store(std::move(options));
}

namespace {
// Runs until the daemon stops it; a failed bind leaves the daemon without it.
std::unique_ptr<local_web::WebServerRuntime> web;
}  // namespace

void stop_web_server() { web.reset(); }

void start_web_server(const std::string& listen_addr, const OverlayKey& key, std::optional<json::Value> carried_web,
                      local_web::WebSettings settings) {
    local_web::WebServerOptions options;
    options.settings = std::move(settings);
    options.daemon_addr = listen_addr;
    options.overlay_key = key.reveal();
    options.carried_web = std::move(carried_web);
    options.log = [](spdlog::level::level_enum level, std::string_view target, std::string_view message,
                     const std::vector<local_web::LogField>& fields) {
        std::vector<logging::Field> converted;
        for (const auto& f : fields) converted.push_back(logging::Field{f.key, f.value});
        logging::log(level, target, logging::format_event(message, converted));
    };
    web = local_web::WebServerRuntime::start(std::move(options));
}

void set_web_daemon_addr(const std::string& bound_addr) {
    if (!web) return;
    web->state()->with([&](local_web::AppState& s) { s.daemon_addr = bound_addr; });
}

bool web_server_started() { return web != nullptr; }

std::expected<json::Value, std::string> capture_web_state() {
    if (!web) return std::unexpected(std::string("the web server is not running"));
    auto carry = web->state()->with([](local_web::AppState& s) { return local_web::capture_web_carry(s); });
    auto value = local_web::to_json_value(carry);
    if (!value) {
        // The reader's message may quote what it read: profiles and the cloud session.
        const auto& error = value.error();
        return std::unexpected(error.has_position()
                                   ? fmt::format("the web state cannot be written as JSON (line {} column {})", error.line,
                                                 error.column)
                                   : std::string("the web state cannot be written as JSON"));
    }
    return std::move(*value);
}

void open_recovery_page(const std::optional<std::filesystem::path>& browser_request_file,
                        const boost::asio::any_io_executor& blocking) {
    // On the port the web server bound; the one it was to bind when it has not.
    const auto port = web && web->port() ? *web->port() : protocol::web_port;
    boost::asio::post(blocking, [file = browser_request_file, url = platform::host_lobby_recovery_url(port), port] {
        if (auto opened = open_in_browser(file, url, port); !opened) {
            logging::warn("could not open lobby recovery", {logging::field("error", opened.error())});
        }
    });
}

}  // namespace velvary::daemon
