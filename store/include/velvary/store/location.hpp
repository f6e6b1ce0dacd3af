#pragma once
// Where the player store lives: the store directory, and the per-user data
// directory it lies under by default. Both only compute paths.

#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velvary::store {

// One of the program's settings as its environment held them at start;
// nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// LOCALAPPDATA (taken unchanged, the empty value included), else
// XDG_DATA_HOME when it is an absolute path, else <home>/.local/share, the
// home being HOME or, without it, the password database's home of the user.
// Never a relative folder: with no home either, the error names what is
// missing.
std::expected<std::filesystem::path, std::string> data_dir(const EnvLookup& env);

// VELVARY_STORE, else <data dir>/velvary/store.
std::expected<std::filesystem::path, std::string> store_dir(const EnvLookup& env);

// The whole file as text; nothing when it cannot be read as a regular file.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Keeps the store's own files to their owner, and nothing else: the store
// file (made 0600 before the database first creates it), the files the
// database keeps beside it (<file>-wal, -shm, -journal and .lock) and the
// other files given are made 0600 where they are regular files, also those
// an older version left readable; the folder is made 0700 only when it is
// the store's own (own_folder). Every other file in the folder keeps its
// mode. Gives the first failure's text; what could be changed is changed.
std::optional<std::string> keep_store_owner_only(const std::filesystem::path& dir, std::string_view store_file,
                                                 std::initializer_list<std::string_view> other_files, bool own_folder);

// <data dir>/velvary/player-settings.json: the settings file from before the store.
std::expected<std::filesystem::path, std::string> legacy_settings_path(const EnvLookup& env);

}  // namespace velvary::store
