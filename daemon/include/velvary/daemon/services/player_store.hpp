#pragma once
// The player store as the daemon holds it: the handle of the store's own
// task (store/), on which per-player settings and saved game data are
// queued. Sending never waits, so callers on the state's strand may send.

#include <cstdint>
#include <map>
#include <string>

#include "velvary/core/model.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/settings.hpp"
#include "velvary/store/store_task.hpp"

namespace velvary::daemon {

// A handle of the store's task; present in the state means saving is on.
struct PlayerStore {
    store::PlayerStoreHandle handle;
};

// Saves one owner's per-player settings for one game. The outcome is not
// reported back.
void send_save_player_settings(const PlayerStore& store, const std::string& owner, const std::string& game,
                               protocol::SettingValues values);

// Saves one owner's data for one game at its revision; false when the store
// refused it (its queue full, or closed).
bool send_save_player_data(const PlayerStore& store, const std::string& owner, const std::string& game,
                           json::Value data, std::uint64_t revision);

struct SaveAcks;
// The store's answer for a saved-data command: the held `player_data` it
// covers go out, the answer to a save that was not stored as the error in
// its place, followed by what the party now holds for the pair (its data and
// revision, which the game's next save is to name). The party's data is not
// touched: it stays for the evening.
void answer_held_saves(const core::PartyModel& party, SaveAcks& acks, const store::DataSettled& settled);

// Hands the hub's address and the players' drives to the store.
void send_player_store_drives(const PlayerStore& store, const std::string& url,
                              std::map<std::string, std::string> drives);

}  // namespace velvary::daemon
