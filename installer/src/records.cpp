/*
 * Finds installs already on disk. A folder counts as installed when its record parses, carries the
 * wanted digest and the entry file exists; a game that needs a runtime must pass the same test for
 * the runtime. A successful lookup saves the catalogue entry beside the game, and
 * find_installed_version later reads those saved entries to find a version other than the current
 * one. Failed reads count as not installed.
 */
#include "velvary/installer/records.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "file_ops.hpp"
#include "velvary/catalog/validate.hpp"
#include "velvary/installer/layout.hpp"
#include "velvary/platform/own_platform.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/text_reader.hpp"

namespace velvary::installer {

namespace fs = std::filesystem;

void write_marker_json(const Marker& marker, std::string& out) { protocol::write_record(out, marker); }

// Unknown members are skipped at any depth, so a record with extra fields still reads.
json::Result<Marker> read_marker_json(std::string_view text) {
    return protocol::from_json_text<Marker>(text, {}, protocol::skip_unknown_at_any_depth);
}

std::optional<fs::path> read_install_record(const fs::path& dir, const catalog::Download& download) {
    const auto text = detail::read_whole_file(dir / std::string(install_record_name));
    if (!text) return std::nullopt;
    const auto marker = read_marker_json(*text);
    if (!marker || !same_digest(marker->sha256, download.sha256)) return std::nullopt;
    auto entry = entry_path(dir, download);
    if (!entry) return std::nullopt;
    std::error_code ec;
    // The error_code form turns a failed file check into "not installed" instead of an exception.
    if (!fs::is_regular_file(*entry, ec)) return std::nullopt;
    return entry;
}

void write_entry_marker(const fs::path& version_dir, const catalog::CatalogEntry& entry) {
    const fs::path marker = version_dir / std::string(entry_marker_name);
    std::error_code ec;
    // An existing marker is left as it is, so its modification time, which find_installed_version
    // sorts by, doesn't move with each lookup.
    if (fs::is_regular_file(marker, ec)) return;
    const std::string bytes = entry.to_json();
    // The random part keeps two writers in the same folder from sharing a temporary file.
    const fs::path temporary = version_dir / fmt::format("{}{}", entry_temp_prefix, json::Uuid::random_v4().to_string());
    // A marker that cannot be written is only missing: the install stands.
    (void)platform::replace_owner_only_file(marker, bytes, {temporary, true});
}

std::optional<InstalledGame> find_installed_game(const fs::path& install_dir, const catalog::CatalogEntry& entry,
                                                 const catalog::Download& download) {
    // Both values become folder names, so they are checked before any path is built from them.
    if (!is_plain_component(entry.id) || !is_plain_component(download.sha256)) return std::nullopt;
    const fs::path dir = game_version_dir(install_dir, entry.id, download);
    auto game_entry = read_install_record(dir, download);
    if (!game_entry) return std::nullopt;
    std::optional<InstalledRuntime> runtime;
    if (download.runtime) {
        const auto& rt = *download.runtime;
        if (!is_plain_component(rt.id) || !is_plain_component(rt.sha256)) return std::nullopt;
        auto runtime_entry = read_install_record(resolve_runtimes_dir(install_dir, rt), rt.to_download());
        // A game whose runtime is missing can't start, so the whole game is reported as not
        // installed.
        if (!runtime_entry) return std::nullopt;
        runtime = InstalledRuntime{std::move(*runtime_entry), rt.argument};
    }
    write_entry_marker(dir, entry);
    return InstalledGame{dir, std::move(*game_entry), std::move(runtime)};
}

std::optional<InstalledGame> find_installed_catalog_game(const catalog::CatalogEntry& entry, const fs::path& install_dir) {
    const catalog::Download* download = entry.download_for(platform::own_platform_key);
    if (!download) return std::nullopt;
    return find_installed_game(install_dir, entry, *download);
}

// Collects the version folders that hold a saved entry, newest marker first, and returns the first
// whose entry passes every check and whose files are still there.
std::optional<InstalledVersion> find_installed_version(const catalog::CatalogEntry& entry, const fs::path& install_dir) {
    if (!is_plain_component(entry.id)) return std::nullopt;
    struct Candidate {
        fs::path marker;
        std::optional<fs::file_time_type> modified;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    fs::directory_iterator it(install_dir / entry.id, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // A failed step ends the scan, but the candidates found so far are still tried.
        if (ec) break;
        fs::path marker = it->path() / std::string(entry_marker_name);
        std::error_code status_ec;
        if (!fs::exists(marker, status_ec)) continue;
        std::error_code time_ec;
        const auto modified = fs::last_write_time(marker, time_ec);
        candidates.push_back({std::move(marker), time_ec ? std::nullopt : std::optional(modified)});
    }
    // Newest first, with unreadable times last: times 10, none and 20 come out as 20, 10, none.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified && b.modified) return *a.modified > *b.modified;
        return a.modified.has_value() && !b.modified.has_value();
    });
    for (const auto& candidate : candidates) {
        const auto text = detail::read_whole_file(candidate.marker);
        if (!text) continue;
        auto older = catalog::CatalogEntry::read_json(*text);
        // The saved entry must name the game asked for, whatever folder it was found in.
        if (!older || older->id != entry.id) continue;
        // The validator takes a file name as well, so one is built from the entry's own id.
        if (!catalog::validate_local_catalog_entry(*older, fmt::format("{}.json", older->id)).empty()) continue;
        // This lookup builds the folder from the digest in the saved entry, not from the folder
        // the marker was read in.
        if (auto game = find_installed_catalog_game(*older, install_dir)) return InstalledVersion{std::move(*older), std::move(*game)};
    }
    return std::nullopt;
}

}  // namespace velvary::installer
