#pragma once
// The lobbies the host may switch to, shared with the local web server's
// host lobby page: the same files, read the same way.

#include "velvary/local_web/server/lobby_list.hpp"

namespace velvary::daemon {

using local_web::is_lobby_capable;
using local_web::lobby_choices;
using local_web::LobbyConfig;
using local_web::LobbySaved;
using local_web::open_in_browser;
using local_web::save_selected_lobby;
using local_web::selectable_lobbies;
using local_web::selected_lobby;

// The lobby-capable entries of a lobby list file, in file order.
inline std::vector<protocol::GameMeta> read_lobby_list_file(const std::filesystem::path& path) {
    return local_web::read_lobby_file(path);
}

}  // namespace velvary::daemon
