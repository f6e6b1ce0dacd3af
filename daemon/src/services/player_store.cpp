#include "velvary/daemon/services/player_store.hpp"

#include <set>

#include "velvary/core/player_data.hpp"
#include "velvary/daemon/services/save_acks.hpp"
#include "velvary/protocol/messages.hpp"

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

void forget_unstored_save(core::PartyModel& party, const SaveAcks& acks, const std::string& owner,
                          const std::string& game, std::uint64_t revision) {
    (void)core::forget_unstored_player_data(party, owner, game, revision, last_stored(acks, {owner, game}));
}

void answer_held_saves(core::PartyModel& party, SaveAcks& acks, store::DataSettled settled) {
    const SaveAcks::Key key{settled.owner, settled.game};
    if (settled.stored && settled.data) note_stored(acks, key, std::move(*settled.data));
    if (!settled.stored) forget_unstored_save(party, acks, key.first, key.second, settled.revision);
    // Each save that was not stored is told so once.
    std::set<std::uint64_t> told;
    for (auto& answer : settle_saves(acks, key, settled.revision, settled.stored)) {
        if (answer.stored) {
            answer.outbox.release(answer.hold);
            continue;
        }
        if (answer.answers_save) {
            // One error per save; further copies are as a burst's.
            if (told.insert(answer.revision).second) {
                answer.outbox.release(answer.hold, error_message_text(save_not_stored));
                continue;
            }
        }
        std::string instead;  // empty: the text goes
        if (auto current = core::saved_player_data(party, key.first, key.second);
            current && !shows_unsettled_save(acks, key, current->revision)) {
            instead = protocol::server_message_to_json(
                protocol::server::PlayerData{key.second, answer.player, std::move(current->data), current->revision});
        }
        answer.outbox.release(answer.hold, std::move(instead));
    }
}

void send_player_store_drives(const PlayerStore& store, const std::string& url,
                              std::map<std::string, std::string> drives) {
    (void)store::send_player_store_drives(store.handle, url, std::move(drives));
}

}  // namespace velvary::daemon
