#include "velvary/daemon/services/player_store.hpp"

#include "velvary/daemon/services/save_acks.hpp"

namespace velvary::daemon {

void send_save_player_settings(const PlayerStore& store, const std::string& owner, const std::string& game,
                               protocol::SettingValues values) {
    (void)store::send_save_player_settings(store.handle, owner, game, std::move(values));
}

bool send_save_player_data(const PlayerStore& store, const std::string& owner, const std::string& game,
                           json::Value data, std::uint64_t revision) {
    return store::send_save_player_data(store.handle, owner, game, protocol::SavedPlayerData{std::move(data), revision});
}

void answer_held_saves(SaveAcks& acks, const store::DataSettled& settled) {
    for (auto& answer : settle_saves(acks, {settled.owner, settled.game}, settled.revision, settled.stored)) {
        if (answer.stored) {
            answer.outbox.release(answer.hold);
        } else {
            answer.outbox.release(answer.hold, error_message_text(save_not_stored));
        }
    }
}

void send_player_store_drives(const PlayerStore& store, const std::string& url,
                              std::map<std::string, std::string> drives) {
    (void)store::send_player_store_drives(store.handle, url, std::move(drives));
}

}  // namespace velvary::daemon
