#include "velvary/daemon/services/player_store.hpp"

namespace velvary::daemon {

void send_save_player_settings(const PlayerStore& store, const std::string& owner, const std::string& game,
                               protocol::SettingValues values) {
    (void)store::send_save_player_settings(store.handle, owner, game, std::move(values));
}

void send_save_player_data(const PlayerStore& store, const std::string& owner, const std::string& game,
                           json::Value data, std::uint64_t revision) {
    (void)store::send_save_player_data(store.handle, owner, game, protocol::SavedPlayerData{std::move(data), revision});
}

void send_player_store_drives(const PlayerStore& store, const std::string& url,
                              std::map<std::string, std::string> drives) {
    (void)store::send_player_store_drives(store.handle, url, std::move(drives));
}

}  // namespace velvary::daemon
