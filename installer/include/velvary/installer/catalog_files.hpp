#pragma once
// Finding the package's catalogue directory and reading the catalogue's
// files; the catalogue itself is built from them by catalog/ (load.hpp).
// Nothing is cached; each call reads the files again.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "velvary/catalog/load.hpp"

namespace velvary::installer {

// The catalogue directory: `catalog_variable` (VELVARY_CATALOG as the
// program's configuration read it; null when unset) unchanged, not tested;
// else the first existing directory of the candidates beside the running
// program (`executable`, none when it cannot be found); else the source
// tree's catalogue directory. Never fails.
std::filesystem::path resolve_catalog_dir_from(const char* catalog_variable,
                                               const std::optional<std::filesystem::path>& executable);

// A directory's listing, one item at a time: the next path, nothing at its
// end, or the error that broke it off.
class DirectoryListing {
public:
    virtual ~DirectoryListing() = default;
    virtual std::expected<std::optional<std::filesystem::path>, std::error_code> next() = 0;
};
using OpenListing =
    std::function<std::expected<std::unique_ptr<DirectoryListing>, std::error_code>(const std::filesystem::path&)>;
// The file system's listing of `dir`.
std::expected<std::unique_ptr<DirectoryListing>, std::error_code> open_directory_listing(const std::filesystem::path& dir);

// Reads every "*.json" file of `dir` and the `published` file when given. A
// listing that cannot be opened, or that breaks off part way, fails the
// load: a catalogue with games left out would pass for a whole one.
// `open` lists the directory (the file system's listing but in tests).
catalog::CatalogLoad load_catalog(const std::filesystem::path& dir,
                                  const std::optional<std::filesystem::path>& published,
                                  const OpenListing& open = open_directory_listing);

}  // namespace velvary::installer
