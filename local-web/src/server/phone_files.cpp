/*
 * Serves a game's phone screen: its files under /play, the companion script, the socket upgrade
 * and the JSON that tells a phone what to open. Requests enter through the routes registered at
 * the end. The handlers for status, socket and files take the companion hub from the shared state
 * and ask it for a screen. A file request then passes through path resolution and a whole-file
 * read on the blocking pool before its content type is chosen. The URLs in the status answer have
 * the shape that the files route matches, so the two must change together.
 */
#include "velvary/local_web/server/phone_files.hpp"

#include <iterator>
#include <system_error>

#include "velvary/platform/read_file.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/local_web/server/embedded.hpp"
#include "velvary/local_web/server/off_thread.hpp"
#include "velvary/local_web/server/room_api.hpp"
#include "velvary/local_web/web_records.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::local_web {

namespace fs = std::filesystem;

// Matches the text after the last dot, case-sensitively: "a.min.js" gives "js", while "A.PNG" and
// "a." fall back to the octet-stream type. The returned view points at a string literal, so it
// outlives the path.
std::string_view content_type_for_path(const fs::path& path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"woff2", "font/woff2"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
        {"apk", "application/vnd.android.package-archive"},
    };
    constexpr std::string_view fallback = "application/octet-stream";
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return fallback;
    const auto dot = name.rfind('.');
    // No dot, or only the leading dot of a hidden name.
    if (dot == std::string::npos || dot == 0) return fallback;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!protocol::is_valid_utf8(extension)) return fallback;
    for (const auto& [ext, type] : types) {
        if (ext == extension) return type;
    }
    return fallback;
}

namespace {

// Compares whole path components rather than characters. With root /srv/play, the path
// /srv/play2/a fails at "play2" against "play", although the text of one begins with the text of
// the other. A path equal to the root counts as inside.
bool lies_inside(const fs::path& inner, const fs::path& root) {
    auto i = inner.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++i) {
        if (r->empty()) continue;
        if (i == inner.end() || *i != *r) return false;
    }
    return true;
}

}  // namespace

// Both paths are made canonical before they are compared, so ".." and symbolic links are already
// followed when containment is judged. A missing file, a path that leads outside the root and
// anything but a regular file all give nullopt. The result is the canonical path, so a link takes
// its content type from its target's name.
std::optional<fs::path> resolve_phone_file(std::string_view root, std::string_view request_path) {
    // A NUL would end the path where the system reads it, not where we checked it.
    if (root.find('\0') != std::string_view::npos || request_path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(fs::path(root), ec);
    if (ec) return std::nullopt;
    while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    // An absolute right-hand side would replace the root in this join, which is why the leading
    // slashes are stripped first. An empty request path leaves the root itself, which then becomes
    // its index.html.
    fs::path joined = canonical_root / fs::path(request_path);
    if (fs::is_directory(joined, ec)) joined /= "index.html";
    const fs::path resolved = fs::canonical(joined, ec);
    if (ec) return std::nullopt;
    // This check has to follow the second canonical call: index.html may itself be a link that
    // leads out of the root.
    if (!lies_inside(resolved, canonical_root)) return std::nullopt;
    if (!fs::is_regular_file(resolved, ec)) return std::nullopt;
    return resolved;
}

// Reads the hub and the player bound to the profile in a single visit to the state, so the two
// belong to the same moment. Either can be empty independently of the other, and callers check
// both. The shared pointer keeps the hub alive after the visit.
std::pair<std::shared_ptr<CompanionHub>, std::optional<protocol::PlayerId>> companion_screen_for(
    const AppStateHandle& state, std::string_view profile) {
    return state->with([&](AppState& s) {
        std::optional<protocol::PlayerId> player;
        if (auto it = s.bindings.find(std::string(profile)); it != s.bindings.end()) player = it->second;
        return std::pair{s.companion, player};
    });
}

namespace {

std::shared_ptr<CompanionHub> hub_of(const AppStateHandle& state) {
    return state->with([](AppState& s) { return s.companion; });
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

WebResponse sentence(unsigned status, std::string_view text) {
    return WebResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::string(text)};
}

}  // namespace

// An absent hub, an unknown game, a screen without a root and an unreadable file all answer the
// same bare 404. The parameters are taken by value because the coroutine uses them across a
// suspension.
boost::asio::awaitable<WebResponse> serve_game_phone_files(AppStateHandle state, std::string game, std::string path) {
    auto hub = hub_of(state);
    if (!hub) co_return empty_response(404);
    auto screen = hub->phone_screen_for_game(game);
    if (!screen || !screen->root) co_return empty_response(404);
    auto pool = state->with([](AppState& s) { return s.blocking.lock(); });
    // Looked up and read on the blocking pool: a slow disk holds no runtime thread.
    auto read = run_blocking<std::optional<std::pair<fs::path, std::string>>>(
        std::move(pool), [root = *screen->root, path = std::move(path)]() -> std::optional<std::pair<fs::path, std::string>> {
            auto file = resolve_phone_file(root, path);
            if (!file) return std::nullopt;
            auto bytes = read_whole_file(*file);
            if (!bytes) return std::nullopt;
            return std::pair{std::move(*file), std::move(*bytes)};
        });
    auto found = co_await std::move(read);
    // A read that failed on the pool (background_task_failed) is a file not served.
    if (!found || !*found) co_return empty_response(404);
    // The type comes from the first member of the pair and only the second is moved from, so the
    // order in which the arguments are evaluated doesn't matter.
    WebResponse answer = content_response(content_type_for_path((*found)->first), std::move((*found)->second));
    answer.headers.emplace_back("cache-control", "no-store");
    co_return answer;
}

// The order of the checks decides which refusal a phone sees: bad query, failed handshake, unbound
// profile (403), no game named (400), then no screen to open (404). A screen that has an app but
// no entry page is refused here too.
WebResponse companion_socket(const AppStateHandle& state, const WebRequest& request) {
    auto query = read_companion_query(request.query());
    if (!query) return sentence(query.error().status, query.error().text);
    // A request that cannot become a WebSocket learns that first, before
    // anything about the phone or the game.
    if (auto refused = websocket_handshake_refusal(request)) return std::move(*refused);
    auto [hub, player] = companion_screen_for(state, query->profile);
    if (!player) return sentence(403, sign_in_first);
    if (!query->game) return empty_response(400);
    auto screen = hub ? hub->phone_screen_for_game(*query->game) : std::nullopt;
    if (!screen || !screen->entry) return sentence(404, no_phone_screen);
    WebResponse answer = empty_response(101);
    // The upgrade runs after this function has returned, so it holds its own share of the hub and
    // copies of the game and player instead of references to the query.
    answer.upgrade = [hub, game = *query->game, player = *player](net::Transport transport) {
        return companion_socket_task(std::move(transport), hub, game, player);
    };
    answer.upgrade_message_limit = max_phone_message;
    return answer;
}

WebResponse companion_script() {
    auto bytes = embedded_file("assets/companion.js");
    // If the embedded asset isn't found, the script is served with an empty body.
    WebResponse answer = content_response("text/javascript; charset=utf-8", bytes ? std::string(*bytes) : std::string{});
    answer.headers.emplace_back("cache-control", "no-store");
    return answer;
}

// Builds the status answer for a bound player. "app" and "url" are null when the screen lacks
// them, so their keys are present either way. For game "chess", entry "index.html" and profile
// "p1", the url is "/play/chess/index.html?profile=p1&game=chess".
json::Value phone_screen_answer(const protocol::CompanionScreen& screen, std::string_view title,
                                const protocol::PlayerId& player, std::string_view profile) {
    const std::string& game = screen.game;
    json::Value app = json::Null{};
    if (screen.app) {
        json::Value download = json::Null{};
        if (screen.app->download) {
            // A path inside the screen's folder is served by the files route.
            download = screen.app->download->starts_with("https://") ? *screen.app->download
                                                                      : "/play/" + game + "/" + *screen.app->download;
        }
        app = json::Object{{"android", screen.app->android ? json::Value(*screen.app->android) : json::Value(json::Null{})},
                           {"download", std::move(download)},
                           {"name", json::Value(screen.app->name)}};
    }
    json::Value url = json::Null{};
    if (screen.entry)
        url = "/play/" + game + "/" + *screen.entry + "?profile=" + protocol::percent_encode(profile, protocol::uri_component_set) + "&game=" + game;
    return json::Object{{"app", std::move(app)},
                        {"game", json::Value(game)},
                        {"player_id", json::Value(player.to_string())},
                        {"title", json::Value(std::string(title))},
                        {"url", std::move(url)}};
}

// The full answer needs both a bound player and a current screen. Otherwise "game" is null and
// "linked" tells the two cases apart: true means the phone is bound but there is no screen to
// show, false means the profile has no player, even if a game is showing one.
WebResponse companion_status(const AppStateHandle& state, const WebRequest& request) {
    auto query = read_companion_query(request.query());
    if (!query) return sentence(query.error().status, query.error().text);
    auto [hub, player] = companion_screen_for(state, query->profile);
    auto current = hub ? hub->current_phone_screen() : std::nullopt;
    if (player && current) return json_response(phone_screen_answer(current->first, current->second, *player, query->profile));
    return json_response(json::Object{{"game", json::Value(json::Null{})}, {"linked", json::Value(player.has_value())}});
}

void add_phone_screen_routes(Router& router, const AppStateHandle& state) {
    router.get("/assets/companion.js", [](const RouteCall&) { return companion_script(); });
    router.get("/api/companion", [state](const RouteCall& call) { return companion_status(state, call.request); });
    router.get("/api/companion/ws", [state](const RouteCall& call) { return companion_socket(state, call.request); });
    // The parameters are copied into strings here because the coroutine may still need them after
    // the route call is gone.
    router.get_async("/play/:game/*path", [state](const RouteCall& call) {
        return serve_game_phone_files(state, std::string(call.params.get("game")), std::string(call.params.get("path")));
    });
}

}  // namespace velvary::local_web
