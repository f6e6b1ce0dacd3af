/*
 * Turns file texts into one sorted list in two stages. Package files are strict: every unreadable,
 * malformed or invalid file and every repeated id adds a problem, and a single problem fails the
 * whole load. The published text is optional and adds no problems: it is merged complete or not at
 * all, and only after the package files have passed.
 */
#include "velvary/catalog/load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velvary::catalog {

namespace fs = std::filesystem;

namespace {

// The published catalogue's games, or nothing when it is to be ignored.
std::optional<std::vector<CatalogEntry>> read_published(const std::string& text) {
    auto doc = PublishedCatalog::read_json(text);
    if (!doc || doc->schema != 1) return std::nullopt;
    // A returned list means at least one problem, so one bad game drops the whole document.
    if (check_hosted_entry(doc->games)) return std::nullopt;
    return std::move(doc->games);
}

// A published game replaces the package entry of the same id in place; a new id is appended.
void merge_published(std::vector<CatalogEntry>& entries, std::vector<CatalogEntry>&& published) {
    for (auto& game : published) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const CatalogEntry& e) { return e.id == game.id; });
        if (it == entries.end()) {
            entries.push_back(std::move(game));
            continue;
        }
        // Published art wins; what it lacks comes from the package entry.
        if (!game.cover) game.cover = std::move(it->cover);
        // The fallbacks must come before the assignment to `*it`, which overwrites the package
        // entry's art.
        if (!game.icon) game.icon = std::move(it->icon);
        if (!game.screenshot) game.screenshot = std::move(it->screenshot);
        *it = std::move(game);
    }
}

}  // namespace

fs::path source_tree_catalog_dir() { return fs::path(VELVARY_CATALOG_MODULE_DIR) / "../../catalog/games"; }

CatalogLoad build_catalog(const std::vector<CatalogFile>& files, const std::optional<std::string>& published) {
    Problems problems;
    std::vector<CatalogEntry> entries;
    for (const auto& file : files) {
        const std::string& name = file.name;
        if (!file.text) {
            problems.push_back(fmt::format("{}: unreadable: {}", name, file.text.error()));
            continue;
        }
        auto entry = CatalogEntry::read_json(*file.text);
        if (!entry) {
            problems.push_back(fmt::format("{}: {}", name, entry.error().text()));
            continue;
        }
        for (const auto& problem : validate_local_catalog_entry(*entry, name)) {
            problems.push_back(fmt::format("{}: {}", name, problem));
        }
        // An entry with problems is kept too, so the duplicate check below still sees its id.
        entries.push_back(std::move(*entry));
    }
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        if (!ids.insert(entry.id).second) problems.push_back(fmt::format("duplicate id '{}'", entry.id));
    }
    if (!problems.empty()) return std::unexpected(std::move(problems));

    if (published) {
        if (auto games = read_published(*published)) merge_published(entries, std::move(*games));
    }
    // Needed after the merge, since new published games were appended at the end.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CatalogEntry& a, const CatalogEntry& b) { return a.id < b.id; });
    return entries;
}

}  // namespace velvary::catalog
