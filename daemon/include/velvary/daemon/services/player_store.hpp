#pragma once
// The player store: where per-player settings and saved game data outlive the
// evening. It is not built yet: `open_player_store` (seams.hpp) gives none,
// and the two save commands below do nothing. Both only queue on the store's
// own task once it exists, so callers on the state's strand never wait.

#include <cstdint>
#include <string>

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/settings.hpp"

namespace velvary::daemon {

// A handle of the store's task; present in the state means saving is on.
struct PlayerStore {};

// Saves one owner's per-player settings for one game. The outcome is not
// reported back.
void send_save_player_settings(const PlayerStore& store, const std::string& owner, const std::string& game,
                               protocol::SettingValues values);

// Saves one owner's data for one game at its revision.
void send_save_player_data(const PlayerStore& store, const std::string& owner, const std::string& game,
                           json::Value data, std::uint64_t revision);

}  // namespace velvary::daemon
