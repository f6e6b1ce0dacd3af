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

namespace {

// The `player_data` that follows the error for a save that was not stored:
// what the party holds for the pair, as a burst would show it. Nothing when
// the player no longer holds that owner, the party holds nothing for it, or
// what it holds is a later save still out, whose own answer or burst shows it.
std::string party_data_after_refusal(const core::PartyModel& party, const SaveAcks& acks, const SaveAcks::Key& key,
                                     const protocol::PlayerId& player) {
    if (core::owner_key(party, player) != key.first) return {};
    auto held = core::saved_player_data(party, key.first, key.second);
    if (!held || shows_unsettled_save(acks, key, held->revision)) return {};
    return protocol::server_message_to_json(
        protocol::server::PlayerData{key.second, player, std::move(held->data), held->revision});
}

}  // namespace

void answer_held_saves(const core::PartyModel& party, SaveAcks& acks, const store::DataSettled& settled) {
    const SaveAcks::Key key{settled.owner, settled.game};
    // Each save that was not stored is told so once, and the game is then
    // shown the party's data, so that its next save names a revision it
    // has seen; what else showed it goes as it is, since the party keeps the
    // data for the evening.
    std::set<std::uint64_t> told;
    for (auto& answer : settle_saves(acks, key, settled.revision, settled.stored)) {
        if (answer.after_answer) {
            // An empty text drops the slot: a stored save needs nothing after its answer.
            answer.outbox.release(answer.hold, told.contains(answer.revision)
                                                   ? party_data_after_refusal(party, acks, key, answer.player)
                                                   : std::string());
            continue;
        }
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
