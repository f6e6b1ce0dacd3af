#pragma once
// velvary://play/<game-id> links: reading one, handing it to the launcher
// that already runs, and registering the scheme for the current user (an XDG
// desktop entry made the handler through xdg-mime).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/launcher/config.hpp"

namespace velvary::launcher {

namespace fs = std::filesystem;

inline constexpr std::string_view play_link_prefix = "velvary://play/";

// The game id when the link is valid.
std::optional<std::string_view> parse_play_link(std::string_view link);

// {"game":"<id>"} into catalog-request.json, through catalog-request-<pid>.tmp.
std::expected<void, std::string> forward_play_link(const fs::path& data_dir, std::string_view game_id);

inline constexpr std::string_view desktop_file_name = "velvary-launcher.desktop";

// The desktop entry whose Exec line opens links with this executable.
std::string desktop_entry(const fs::path& executable);

// XDG_DATA_HOME/applications (when absolute), else
// ~/.local/share/applications; the error says why there is neither.
std::expected<fs::path, std::string> applications_dir(const LauncherConfig& config);

struct LinkRegistration {
    fs::path executable;
    fs::path applications;
    std::string xdg_mime = "xdg-mime";  // found on PATH
};

// Writes the desktop entry, then runs
// `xdg-mime default velvary-launcher.desktop x-scheme-handler/velvary`.
std::expected<void, std::string> register_link_scheme(const LinkRegistration& registration);
// Removes the desktop entry; none there is fine.
std::expected<void, std::string> unregister_link_scheme(const LinkRegistration& registration);

// The update framework's hooks: after an install or an update the scheme is
// registered again, before an uninstall it is removed. The version is not
// needed; errors are dropped.
void register_links_hook(const LauncherConfig& config);
void unregister_links_hook(const LauncherConfig& config);

}  // namespace velvary::launcher
