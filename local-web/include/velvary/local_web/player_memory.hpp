#pragma once
// The player memory: players.json, the profiles remembered on this computer
// between evenings, the main player and the installation's device id. Read
// once when the web server starts, rewritten whole (owner only, through a
// temporary name and a rename) after every change. Holds profile texts:
// nothing of it is ever logged.

#include "velvary/local_web/web_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::local_web {

// The environment the file's place depends on, read once at start-up.
struct MemoryPathEnv {
    std::optional<std::string> player_memory;  // VELVARY_PLAYER_MEMORY
    std::optional<std::string> local_app_data;  // LOCALAPPDATA
    std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME
    // The home folder the configuration found (HOME, else the password
    // database's: platform::home_dir), or why there is none.
    std::expected<std::filesystem::path, std::string> home =
        std::unexpected(std::string("no home folder: HOME is not set"));
};

// VELVARY_PLAYER_MEMORY as it is; else <LOCALAPPDATA, else XDG_DATA_HOME
// when absolute, else <home>/.local/share>/velvary/players.json. A set
// VELVARY_PLAYER_MEMORY or LOCALAPPDATA counts even when empty. Without any
// of them and without a home, the error names what is missing.
std::expected<std::filesystem::path, std::string> player_memory_path(const MemoryPathEnv& env);

// The memory as loaded, with the file it belongs to. One without a path
// (the web state's before the load) is never saved.
struct PlayerMemory {
    Memory data;
    std::optional<std::filesystem::path> path;
    // Set: a change only counts up `changes` and its owner's writer saves
    // the latest memory later, away from whatever lock holds this one.
    bool deferred = false;
    std::uint64_t changes = 0;

    friend bool operator==(const PlayerMemory&, const PlayerMemory&) = default;
};

// The file's text: one Memory object, then only whitespace. The error text
// may quote the file: it is for tests and the fuzzer, not for the log.
Result<Memory> parse_player_memory(std::string_view text);
// Compact: device, profiles, main_profile (null when none), main_initialized.
std::string write_player_memory(const Memory& memory);

// A missing file is the empty memory; a new or empty device id is made and
// saved at once. The error names the path and the cause, never the content.
std::expected<PlayerMemory, std::string> load_player_memory(const std::filesystem::path& path);

// Creates the missing folders, then writes the file owner-only through its
// temporary name. A memory without a path: nothing written.
std::expected<void, std::string> save_player_memory(const PlayerMemory& memory);

// Each change works on a copy, saves it, and replaces the memory only when
// the save succeeded; a deferred memory takes the change at once.
std::expected<void, std::string> set_main_profile(PlayerMemory& memory, const Profile& profile, bool on);
std::expected<void, std::string> remember_profile(PlayerMemory& memory, const Profile& profile, bool on);
// A joining phone's choice: before the first main-player choice it decides
// the main player (none counts as yes); afterwards none changes nothing.
std::expected<void, std::string> remember_joined_profile(PlayerMemory& memory, const Profile& profile,
                                                         std::optional<bool> remember);

// The key the daemon files a profile's saved data under: none for an empty
// id or a cloud guest, "account:<rest>" for a cloud account, "local:<id>" otherwise.
std::optional<std::string> profile_owner_key(std::string_view profile_id);

// 64 lower-case hex digits: two random version-4 UUIDs without hyphens.
std::string generate_device_id();

}  // namespace velvary::local_web
