#include "velvary/daemon/services/player_store.hpp"

namespace velvary::daemon {

// Nothing to send to yet: the store's task does not exist in this build.
void send_save_player_settings(const PlayerStore&, const std::string&, const std::string&, protocol::SettingValues) {}

void send_save_player_data(const PlayerStore&, const std::string&, const std::string&, json::Value, std::uint64_t) {}

}  // namespace velvary::daemon
