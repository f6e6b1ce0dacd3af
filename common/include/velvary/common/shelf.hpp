#pragma once
// The shelf: the games the party can play, from the launcher's library file
// or the built-in demo entry, with art filled from the catalogue.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "velvary/catalog/entry.hpp"
#include "velvary/platform/error.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::common {

using Shelf = std::vector<protocol::GameMeta>;

// Reads a JSON array of GameMeta. Relative art paths inside the file's folder
// become PNG data addresses; anything else that is not a web or data address
// is dropped with a warning. Errors: the file's own read error (an os
// error; invalid data for text that is not UTF-8), or invalid data "bad
// library file <path>: <reader's message>".
platform::Result<Shelf> load_library_file(const std::filesystem::path& path);

// The one demo entry; launchable when a demo executable is found next to
// the program or under target/.
Shelf build_demo_shelf();

// Art the shelf lacks (absent or empty text) taken from the catalogue entry
// of the same id.
void fill_shelf_art_from_catalog(Shelf& shelf, const std::vector<catalog::CatalogEntry>& catalog);

}  // namespace velvary::common
