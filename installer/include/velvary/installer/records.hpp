#pragma once
// The records an install leaves in its directory and the one test of
// whether a download is installed. ".velvary-install.json" holds the
// Marker {sha256, url}; ".velvary-entry.json" a copy of the catalogue entry
// that led to the install, so an older version can still be offered after
// the catalogue has moved on. Every function here blocks on the file system:
// callers run them off the daemon's strand.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velvary/catalog/entry.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/marker.hpp"

namespace velvary::installer {

using protocol::Marker;

// Appends the compact record: {"sha256":…,"url":…}.
void write_marker_json(const Marker& marker, std::string& out);
// One record, object or array form, then only whitespace; unknown members
// are skipped.
json::Result<Marker> read_marker_json(std::string_view text);

// The entry file's path when the directory's install record reads, names
// the download's digest (letter case ignored) and the entry file is a
// regular file (links followed). Every failure is "not installed".
std::optional<std::filesystem::path> read_install_record(const std::filesystem::path& dir,
                                                         const catalog::Download& download);

// Writes the entry as ".velvary-entry.json" into the version directory,
// through a temporary ".entry-<uuid>" file and a rename, unless a marker is
// there already. Failures are swallowed: the next lookup tries again.
void write_entry_marker(const std::filesystem::path& version_dir, const catalog::CatalogEntry& entry);

struct InstalledRuntime {
    std::filesystem::path entry;
    catalog::RuntimeArgument argument = catalog::RuntimeArgument::entry_point;

    friend bool operator==(const InstalledRuntime&, const InstalledRuntime&) = default;
};

struct InstalledGame {
    std::filesystem::path dir;
    std::filesystem::path entry;
    std::optional<InstalledRuntime> runtime;

    friend bool operator==(const InstalledGame&, const InstalledGame&) = default;
};

// The game's version of `download` when it and the runtime it names are
// installed; writes a missing entry marker then.
std::optional<InstalledGame> find_installed_game(const std::filesystem::path& install_dir,
                                                 const catalog::CatalogEntry& entry,
                                                 const catalog::Download& download);
// The same for the entry's download for this host; nothing without one.
std::optional<InstalledGame> find_installed_catalog_game(const catalog::CatalogEntry& entry,
                                                         const std::filesystem::path& install_dir);

struct InstalledVersion {
    catalog::CatalogEntry entry;
    InstalledGame game;

    friend bool operator==(const InstalledVersion&, const InstalledVersion&) = default;
};

// A version of the entry's game installed under an earlier catalogue
// revision: the entry markers in the game's directory, newest first, whose
// entry has the same id, passes the local rules and is installed.
std::optional<InstalledVersion> find_installed_version(const catalog::CatalogEntry& entry,
                                                       const std::filesystem::path& install_dir);

}  // namespace velvary::installer
