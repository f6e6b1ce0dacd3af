#pragma once
// Finding the package's catalogue directory and loading the catalogue: every
// "*.json" file of the directory read, validated and checked for repeated
// ids, then the published catalogue merged over it. Nothing is cached; each
// call reads the files again.

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "velvary/catalog/entry.hpp"
#include "velvary/catalog/validate.hpp"

namespace velvary::catalog {

// Entries ascending by id, each id once; or every problem found.
using CatalogLoad = std::expected<std::vector<CatalogEntry>, Problems>;

// VELVARY_CATALOG when set (unchanged, not tested); else the first existing
// directory of "../Resources/catalog/games", "../catalog/games" and
// "catalog/games" beside the running program; else the source tree's
// catalogue directory. Never fails.
std::filesystem::path resolve_catalog_dir();
// The same choice from given inputs: the variable's value (null when unset)
// and the program's path (none when it cannot be found).
std::filesystem::path resolve_catalog_dir_from(const char* catalog_variable,
                                               const std::optional<std::filesystem::path>& executable);
// The running program's file, from /proc/self/exe.
std::optional<std::filesystem::path> current_executable();
// The source tree's catalog/games directory, recorded at build time.
std::filesystem::path source_tree_catalog_dir();

// Loads `dir` and, when VELVARY_PUBLISHED_CATALOG is set, merges that file.
CatalogLoad load_published_catalog(const std::filesystem::path& dir);
// Loads `dir` and merges `published` when given.
CatalogLoad load_catalog(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& published);

}  // namespace velvary::catalog
