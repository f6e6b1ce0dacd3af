#pragma once
// The lobbies the host may switch to, shared with the launcher and the local
// web server's host lobby page: the same files, read the same way.

#include "velvary/common/lobby_list.hpp"

namespace velvary::daemon {

using common::is_lobby_capable;
using common::lobby_choices;
using common::LobbyConfig;
using common::LobbySaved;
using common::open_in_browser;
using common::save_selected_lobby;
using common::selectable_lobbies;
using common::selected_lobby;

// The lobby-capable entries of a lobby list file, in file order.
inline std::vector<protocol::GameMeta> read_lobby_list_file(const std::filesystem::path& path) {
    return common::read_lobby_file(path);
}

}  // namespace velvary::daemon
