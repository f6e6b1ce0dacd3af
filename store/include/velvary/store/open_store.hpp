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
#include "velvary/store/store_db.hpp"
#include "velvary/store/store_task.hpp"

namespace velvary::store {

struct OpenedPlayerStore {
    std::optional<std::string> agent;
    PlayerStoreHandle handle;
    StoredPlayerState state;
    // The load failed: the task writes nothing tonight, so saves of a party
    // that started without its stored settings cannot overwrite them.
    bool read_only = false;
};

struct OpenPlayerStoreOptions {
    EnvLookup env = process_env;
    OpenStoreOptions db;
    StoreTaskOptions task;
    // Saved settings and data of returning players, sent from the store task.
    std::function<void(StoredPlayerState)> updates;
};

std::optional<OpenedPlayerStore> open_player_store(OpenPlayerStoreOptions options = {});

// The settings file from before the store: {"players": {owner: {game: {key: value}}}}.
json::Result<SettingsByOwner> read_legacy_settings(std::string_view text);
// Saves its entries (guest owners skipped) and renames it to *.json.migrated.
void import_legacy_settings(PlayerStore& store, const std::filesystem::path& path);

}  // namespace velvary::store
