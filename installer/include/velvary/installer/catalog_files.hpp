#pragma once
// Finding the package's catalogue directory and reading the catalogue's
// files; the catalogue itself is built from them by catalog/ (load.hpp).
// Nothing is cached; each call reads the files again.

#include <filesystem>
#include <optional>

#include "velvary/catalog/load.hpp"

namespace velvary::installer {

// The catalogue directory: `catalog_variable` (VELVARY_CATALOG as the
// program's configuration read it; null when unset) unchanged, not tested;
// else the first existing directory of the candidates beside the running
// program (`executable`, none when it cannot be found); else the source
// tree's catalogue directory. Never fails.
std::filesystem::path resolve_catalog_dir_from(const char* catalog_variable,
                                               const std::optional<std::filesystem::path>& executable);

// Reads every "*.json" file of `dir` and the `published` file when given.
catalog::CatalogLoad load_catalog(const std::filesystem::path& dir,
                                  const std::optional<std::filesystem::path>& published);

}  // namespace velvary::installer
