#pragma once
// Where installs live: <install>/<game id>/<sha256 in lower case> for a
// game's version, <install>/.runtimes/<runtime id>/<sha256> for a runtime,
// and the entry file inside either. Pure path arithmetic, no I/O.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/catalog/entry.hpp"

namespace velvary::installer {

inline constexpr std::string_view install_record_name = ".velvary-install.json";
inline constexpr std::string_view entry_marker_name = ".velvary-entry.json";
inline constexpr std::string_view runtimes_dir_name = ".runtimes";
inline constexpr std::string_view download_prefix = ".download-";
inline constexpr std::string_view staging_prefix = ".staging-";
inline constexpr std::string_view damaged_prefix = ".damaged-";
inline constexpr std::string_view entry_temp_prefix = ".entry-";

// From the values the program's configuration read (null when unset):
// VELVARY_INSTALL_DIR when set (the empty value included); else
// <APPDATA>/velvary/games; else <XDG_DATA_HOME when absolute, else
// <home>/.local/share>/velvary/games, `home` being the home folder the
// configuration found (platform::home_dir) or why there is none. Never a
// relative default: without a home the error names what is missing.
std::expected<std::filesystem::path, std::string> resolve_install_dir_from(
    const char* install_variable, const char* appdata, const char* xdg_data_home,
    const std::expected<std::filesystem::path, std::string>& home);

// ASCII A to Z turned into a to z; nothing else changes.
std::string ascii_lower(std::string_view text);
// Equal lengths and equal bytes once A to Z are folded on both sides.
bool same_digest(std::string_view a, std::string_view b);

// Whether a catalogue text can name one directory level: not empty, not "."
// or "..", and without "/", "\" or NUL. Ids and digests are joined into
// paths, so anything else could reach outside the install directory.
bool is_plain_component(std::string_view text);

std::filesystem::path game_version_dir(const std::filesystem::path& install_dir, std::string_view game_id,
                                       const catalog::Download& download);
std::filesystem::path resolve_runtimes_dir(const std::filesystem::path& install_dir,
                                           const catalog::RuntimeDownload& runtime);

// The name a download without entrypoint is stored and started under: the
// URL's text after its last "/" (a query stays part of it), "game" when that
// is empty.
std::string single_file_name(std::string_view url);

// The download's entry file relative to its directory: the entrypoint, else
// single_file_name. None when that path could leave the directory (empty,
// absolute, or holding a ".." step).
std::optional<std::filesystem::path> relative_entry(const catalog::Download& download);
// The directory joined with relative_entry.
std::optional<std::filesystem::path> entry_path(const std::filesystem::path& dir, const catalog::Download& download);

}  // namespace velvary::installer
