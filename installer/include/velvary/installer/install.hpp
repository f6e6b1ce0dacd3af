#pragma once
// Installing one catalogue game: its runtime first when it names one, then
// the game. Each download streams into a ".download-<uuid>" file while its
// SHA-256 is computed, is unpacked into a ".staging-<uuid>" directory beside
// the target, and becomes the target by one rename once the entry file and
// the install record are in place, so the target is never half-built. The
// whole run blocks (network, hashing, unpacking): callers run it on a worker
// of their own, never on the daemon's strand.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "velvary/catalog/entry.hpp"
#include "velvary/installer/download.hpp"
#include "velvary/installer/error.hpp"
#include "velvary/installer/records.hpp"
#include "velvary/platform/own_platform.hpp"
#include "velvary/protocol/records/install.hpp"

namespace velvary::installer {

// Where reports go; it must not block. Empty: nobody hears of the install.
using StatusSink = std::function<void(protocol::InstallStatus)>;

struct InstallReporter {
    std::string game;
    std::string title;
    StatusSink sink;

    void report(protocol::InstallState state, std::optional<std::uint8_t> percent = std::nullopt,
                std::optional<std::string> label = std::nullopt) const;
};

// The platform whose download is installed: the host's own, so what the
// game lists offer is what installs and runs here.
inline constexpr std::string_view install_platform = platform::own_platform_key;

// Installs the entry's own-platform download (and its runtime) under `root`,
// writes the entry marker and reports `installed`, or `failed` with the
// error's text as label.
std::expected<InstalledGame, InstallError> install_catalog_entry(const catalog::CatalogEntry& entry,
                                                                 const std::filesystem::path& root, StatusSink sink,
                                                                 const DownloadLimits& limits = {});

// Installs one download into `target` under the target's install lock and
// gives the entry file's path there. Nothing is fetched when the target
// already holds a good install of the download.
std::expected<std::filesystem::path, InstallError> install_catalog_game(const catalog::Download& download,
                                                                        const std::filesystem::path& target,
                                                                        const InstallReporter& reporter,
                                                                        const DownloadLimits& limits = {});

}  // namespace velvary::installer
