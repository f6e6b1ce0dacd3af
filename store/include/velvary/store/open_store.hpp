#pragma once
// Bringing the player store into an evening: open it, carry the old settings
// file into it once, read every player's saved settings and data, start the
// store task. Nothing comes back when the store cannot be opened; the evening
// then saves nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velvary/store/location.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/store/store_db.hpp"
#include "velvary/store/store_task.hpp"

namespace velvary::store {

struct OpenedPlayerStore {
    std::optional<std::string> agent;
    PlayerStoreHandle handle;
    StoredPlayerState state;
};

struct OpenPlayerStoreOptions {
    // The program's settings (VELVARY_STORE and the data folders); unset
    // reads as none of them set.
    EnvLookup env;
    OpenStoreOptions db;
    StoreTaskOptions task;
    // How the saved state is read at start-up (read_player_games when empty).
    std::function<StoreResult<StoredPlayerState>(PlayerStore&)> load;
    // Saved settings and data of returning players, sent from the store task.
    std::function<void(StoredPlayerState)> updates;
};

std::optional<OpenedPlayerStore> open_player_store(OpenPlayerStoreOptions options = {});

// The settings file from before the store: {"players": {owner: {game: {key: value}}}}.
json::Result<SettingsByOwner> read_legacy_settings(std::string_view text);
// Saves its entries (guest owners skipped) and renames it to *.json.migrated.
void import_legacy_settings(PlayerStore& store, const std::filesystem::path& path);

}  // namespace velvary::store
