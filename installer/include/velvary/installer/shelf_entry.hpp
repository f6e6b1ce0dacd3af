#pragma once
// An installed catalogue game as the shelf shows it: its shelf entry and the
// launch spec that starts what is on disk. Pure: no file is read.

#include <string>

#include "velvary/catalog/entry.hpp"
#include "velvary/installer/records.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::installer {

// "min–max", then " (best)" when the entry names a best count.
std::string players_label(const catalog::Players& players);

// Without a runtime the game's entry file runs in its version directory;
// with one the runtime's entry file runs in the directory of the game's
// entry file, given that file or that directory as its one argument.
protocol::LaunchSpec launch_spec_for_install(const InstalledGame& game);

// The entry's shelf members with the players label and the launch spec;
// the entry's other members stay behind.
protocol::GameMeta shelf_entry_for_install(const catalog::CatalogEntry& entry, const InstalledGame& game);

}  // namespace velvary::installer
