#pragma once
// Playtest builds install apart from the catalogue's games, below
// "<install>/.playtests", laid out the same way, so a test build never
// overwrites the released version and two builds never share a directory.
// The entry comes from the local web server without the catalogue's checks,
// yet its texts become paths and its entry file is what a launch runs: it
// gets the same form checks as a catalogue entry first.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/catalog/entry.hpp"
#include "velvary/installer/download.hpp"
#include "velvary/installer/error.hpp"
#include "velvary/installer/install.hpp"
#include "velvary/installer/records.hpp"

namespace velvary::installer {

inline constexpr std::string_view playtests_dir_name = ".playtests";

std::filesystem::path playtest_root(const std::filesystem::path& install_dir);

// A kebab-case id; a download for this host over https with a 64-digit sha256 and
// an entrypoint, when given, relative and inside the archive; its runtime,
// when named, with a kebab-case id, an https url, a 64-digit sha256 and a
// relative entrypoint. The problem names the first check that fails.
std::optional<std::string> playtest_form_problem(const catalog::CatalogEntry& entry);

// Installs the build under playtest_root, as install_catalog_entry does.
std::expected<InstalledGame, InstallError> install_playtest_build(const catalog::CatalogEntry& entry,
                                                                  const std::filesystem::path& install_dir,
                                                                  StatusSink sink, const DownloadLimits& limits = {});

}  // namespace velvary::installer
