#pragma once
// The user data directory and the files the launcher writes there: the
// package's lobby list, the shelf, the onboarding file. JSON objects are
// written with their keys in ascending byte order.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velvary/launcher/config.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;
namespace json = velvary::json;

// VELVARY_DATA_DIR when set (it must be absolute), else LOCALAPPDATA/Velvary,
// else <XDG_DATA_HOME when absolute, else ~/.local/share>/velvary: the
// folder the daemon's own defaults use on Linux.
std::expected<fs::path, std::string> user_data_dir(const LauncherConfig& config);

// Two spaces per level, one key or element per line, "key": value, [] and {}
// for empty containers, no line break at the end.
std::string write_pretty(const json::Value& value);

// The shelf-entry form of a game, keys sorted.
std::expected<json::Value, std::string> game_meta_to_json(const protocol::GameMeta& game);
json::Value launch_spec_to_json(const protocol::LaunchSpec& spec);

// The lobby program inside the package, per operating system.
fs::path lobby_program(const fs::path& package_dir);
fs::path lobby_folder(const fs::path& package_dir);

// The package's lobby list: one entry for the Hallvora lobby. Fails when a
// package path is not valid UTF-8.
std::expected<json::Value, std::string> bundled_lobby_list(const fs::path& package_dir);

// Writes a temporary file beside the target, then renames it over the target.
std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes,
                                                      std::string_view temp_name = {});

// Whether an entry is a lobby: launch.env.VELVARY_LOBBY_API is the string "1".
bool is_lobby_entry(const json::Value& entry);
void remove_entries_with_id(json::Value& shelf, std::string_view id);
void keep_selected_lobby(json::Value& shelf, std::string_view lobby_id);

// Merges local-games.json of the data directory into the shelf list; lines
// about skipped games go to standard error.
std::expected<void, std::string> load_local_games(json::Value& shelf, const fs::path& data_dir);

// {"complete":false} or {"complete":false,"game":"<id>"}.
std::string onboarding_text(const std::optional<std::string>& game);

}  // namespace velvary::launcher
