/*
 * Gives access to the lobby configuration and opens pages in the browser, either on the calling
 * thread or on the blocking pool so that no runtime thread waits.
 */
#include "velvary/local_web/server/lobby_list.hpp"

#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/platform/browser.hpp"

namespace velvary::local_web {

// A server set up without lobby files answers 501; otherwise the caller gets its own copy of the
// configuration.
std::expected<LobbyConfig, unsigned> lobby_config_load(const WebSettings& settings) {
    if (!settings.lobby_files) return std::unexpected(501u);
    return *settings.lobby_files;
}

std::optional<LobbyConfig> lobby_config(const WebSettings& settings) { return settings.lobby_files; }

std::expected<void, std::string> open_in_browser(const WebSettings& settings, std::string_view url) {
    return open_in_browser(settings.browser_request, url, settings.port);
}

boost::asio::awaitable<std::expected<void, std::string>> open_in_browser_off_thread(AppStateHandle state,
                                                                                  WebSettings settings,
                                                                                  std::string url) {
    // Only the pool handle is fetched under the state's lock; the browser call itself runs after
    // the lock is released.
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    // Made before the await: g++ 12 destroys temporaries of an awaited expression twice.
    auto opened = run_blocking<std::expected<void, std::string>>(
        std::move(pool), [settings = std::move(settings), url = std::move(url)] { return open_in_browser(settings, url); });
    auto got = co_await std::move(opened);
    // The pool's own failure and the browser call's failure come back nested; flatten makes them
    // one error text.
    co_return flatten(std::move(got));
}

}  // namespace velvary::local_web
