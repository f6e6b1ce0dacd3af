#include "velvary/daemon/services/player_store.hpp"

#include <set>

#include "velvary/daemon/services/save_acks.hpp"

namespace velvary::daemon {

void send_save_player_settings(const PlayerStore& store, const std::string& owner, const std::string& game,
                               protocol::SettingValues values) {
    // Handed back only once the store has closed or is behind: the party
    // still holds the values, so nothing it shows changes.
    (void)store::send_save_player_settings(store.handle, owner, game, std::move(values));
}

bool send_save_player_data(const PlayerStore& store, const std::string& owner, const std::string& game,
                           json::Value data, std::uint64_t revision) {
    return store::send_save_player_data(store.handle, owner, game, protocol::SavedPlayerData{std::move(data), revision})
        .has_value();
}

void answer_held_saves(SaveAcks& acks, const store::DataSettled& settled) {
    const SaveAcks::Key key{settled.owner, settled.game};
    // Each save that was not stored is told so once; what else showed it
    // goes as it is, since the party keeps the data for the evening.
    std::set<std::uint64_t> told;
    for (auto& answer : settle_saves(acks, key, settled.revision, settled.stored)) {
        if (!answer.stored && answer.answers_save && told.insert(answer.revision).second) {
            answer.outbox.release(answer.hold, error_message_text(save_not_stored));
            continue;
        }
        answer.outbox.release(answer.hold);
    }
}

void send_player_store_drives(const PlayerStore& store, const std::string& url,
                              std::map<std::string, std::string> drives) {
    (void)store::send_player_store_drives(store.handle, url, std::move(drives));
}

}  // namespace velvary::daemon
