#pragma once
// The lobbies the host may switch to: the package's own lobbies and the
// local games that speak the lobby protocol, which one is selected, and
// recording a new choice for the launcher's next start. Every call reads the
// files afresh; nothing is cached. The launcher, the daemon and the local web
// server's host lobby page all read them through these.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/protocol/lan_address.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::common {

struct LobbyConfig {
    // VELVARY_LOBBY_CONFIG: where the selected lobby is recorded.
    std::filesystem::path selected_path;
    // VELVARY_LOCAL_GAMES.
    std::filesystem::path local_games_path;
    // VELVARY_BUNDLED_LOBBIES, when set.
    std::optional<std::filesystem::path> package_lobbies_path;

    friend bool operator==(const LobbyConfig&, const LobbyConfig&) = default;
};

// Not the reserved id "lobby", VELVARY_LOBBY_API exactly "1", an absolute
// command naming an existing file, and a cwd (when given) that is an
// absolute existing directory.
bool is_lobby_capable(const protocol::GameMeta& game);

// The lobby-capable entries of a lobby list file, in file order; a file
// that is missing or not a valid list gives none at all.
std::vector<protocol::GameMeta> read_lobby_file(const std::filesystem::path& path);

// The package lobbies first (all of them), then the local ones whose id is
// not listed yet.
std::vector<protocol::GameMeta> selectable_lobbies(const std::filesystem::path& local_games_path,
                                                   const std::optional<std::filesystem::path>& package_lobbies_path);

// The recorded choice when it is still selectable, else the first package
// lobby; none without either.
std::optional<protocol::GameMeta> selected_lobby(const LobbyConfig& config);

std::vector<protocol::LobbyChoice> lobby_choices(const LobbyConfig& config);

// The selected-lobby file's id: a string member `id` of a top-level object,
// the whole text one JSON value; none for anything else.
std::optional<std::string> read_selected_lobby_id(std::string_view bytes);

enum class LobbySaved { written, not_a_choice };
// Records {"id":...} in the selected-lobby file (temporary name, then
// rename, so the launcher never reads half of it); a write failure is its
// error text.
std::expected<LobbySaved, std::string> save_selected_lobby(const LobbyConfig& config, const std::string& id);

// Asks the launcher to open the address in the host's browser: the address
// is the whole content of `request_file` (VELVARY_BROWSER_REQUEST), written
// under a temporary name and renamed into place (the launcher watches it and
// opens only addresses on its allow-list). Without that file the address,
// when it is on the same allow-list (host-lobby pages at `web_port`, the web
// server's port), is handed to xdg-open here.
std::expected<void, std::string> open_in_browser(const std::optional<std::filesystem::path>& request_file,
                                                 std::string_view url, std::uint16_t web_port = protocol::web_port);

}  // namespace velvary::common
