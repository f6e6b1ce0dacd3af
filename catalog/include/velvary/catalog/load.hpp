#pragma once
// Building the catalogue from its files: every "*.json" file of the
// package's catalogue directory validated and checked for repeated ids, then
// the published catalogue merged over it. Pure: the caller reads the files
// (installer/catalog_files.hpp) and hands their texts in.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/catalog/entry.hpp"
#include "velvary/catalog/validate.hpp"

namespace velvary::catalog {

// Entries ascending by id, each id once; or every problem found.
using CatalogLoad = std::expected<std::vector<CatalogEntry>, Problems>;

// One "*.json" file of the directory: its name, and its text or why it
// could not be read.
struct CatalogFile {
    std::string name;
    std::expected<std::string, std::string> text;
};

// The directory's files in the order of their paths; `published` is the
// published catalogue's text when there is one (ignored when it does not
// read as schema 1 or holds an entry that is not fit to host).
CatalogLoad build_catalog(const std::vector<CatalogFile>& files, const std::optional<std::string>& published);

// Where a program looks for the package's catalogue, beside its own file,
// in this order.
inline constexpr std::array<std::string_view, 3> catalog_dir_candidates = {"../Resources/catalog/games",
                                                                          "../catalog/games", "catalog/games"};

// The source tree's catalog/games directory, recorded at build time.
std::filesystem::path source_tree_catalog_dir();

}  // namespace velvary::catalog
