#pragma once
// A game's phone screen as phones reach it: its files under
// /play/:game/*path, served only from inside the folder the game declared
// (every path checked after links are followed), and the phone-screen
// WebSocket at /api/companion/ws for a signed-in phone, the script its pages
// load and where the running game's phone screen is for a phone.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velvary/local_web/server/companion.hpp"
#include "velvary/local_web/server/router.hpp"
#include "velvary/local_web/server/state.hpp"

namespace velvary::local_web {

inline constexpr std::string_view sign_in_first = "sign in to this Velvary first";
inline constexpr std::string_view no_phone_screen = "this game has no phone screen";

// The content type by the file name's extension, compared exactly;
// "application/octet-stream" for anything not in the table.
std::string_view content_type_for_path(const std::filesystem::path& path);

// The canonical path of a regular file inside the canonical root that the
// request path names (leading slashes ignored, a folder meaning its
// index.html); none for anything else, a path that leaves the root through
// `..` or a link included.
std::optional<std::filesystem::path> resolve_phone_file(std::string_view root, std::string_view request_path);

// The relay's state and the player bound to the profile, if any.
std::pair<std::shared_ptr<CompanionHub>, std::optional<protocol::PlayerId>> companion_screen_for(
    const AppStateHandle& state, std::string_view profile);

// GET /play/:game/*path: the file with its content type and no-store; an
// empty 404 for every failure. The file is found and read on the blocking pool.
boost::asio::awaitable<WebResponse> serve_game_phone_files(AppStateHandle state, std::string game, std::string path);

// GET /api/companion/ws: 403 or 404 with their sentence, 400 for a bad
// query or no game, else the upgrade that runs the phone's session.
WebResponse companion_socket(const AppStateHandle& state, const WebRequest& request);

// GET /assets/companion.js: the script every phone-screen page loads.
WebResponse companion_script();

// GET /api/companion: where the running game's phone screen is for this
// phone, or `game` null and whether the profile is bound to a player.
WebResponse companion_status(const AppStateHandle& state, const WebRequest& request);

// The routes on the router.
void add_phone_screen_routes(Router& router, const AppStateHandle& state);

}  // namespace velvary::local_web
