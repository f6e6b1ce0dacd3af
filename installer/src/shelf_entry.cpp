/*
 * Turns an installed game and its catalogue entry into the record the shelf shows. Most fields are
 * copied across; the player label, the input kind and the launch command are worked out by the
 * helpers here. The launch part depends on whether the install carries a runtime.
 */
#include "velvary/installer/shelf_entry.hpp"

#include <fmt/format.h>

namespace velvary::installer {

namespace fs = std::filesystem;

namespace {

protocol::PlayWith shelf_play_with(catalog::PlayWith value) {
    switch (value) {
        case catalog::PlayWith::controller: return protocol::PlayWith::controller;
        case catalog::PlayWith::phone: return protocol::PlayWith::phone;
        case catalog::PlayWith::controller_and_phone: return protocol::PlayWith::controller_and_phone;
        case catalog::PlayWith::controller_or_phone: return protocol::PlayWith::controller_or_phone;
    }
    // Reached only by a value outside the four named ones.
    return protocol::PlayWith::controller;
}

}  // namespace

// Min 2, max 8 and best 4 give "2–8 (4)"; without a best the brackets are left out.
std::string players_label(const catalog::Players& players) {
    std::string label = fmt::format("{}\u2013{}", players.min, players.max);
    if (players.best) label += fmt::format(" ({})", *players.best);
    return label;
}

protocol::LaunchSpec launch_spec_for_install(const InstalledGame& game) {
    protocol::LaunchSpec spec;
    // Without a runtime the entry file is itself the command, run from the version folder.
    if (!game.runtime) {
        spec.command = game.entry.string();
        spec.cwd = game.dir.string();
        return spec;
    }
    // With a runtime, the game's folder is the one holding its entry: bin/main under the version
    // folder gives bin.
    const fs::path game_dir = game.entry.has_parent_path() ? game.entry.parent_path() : game.dir;
    spec.command = game.runtime->entry.string();
    // The runtime gets one argument, either the entry file or that folder, as the catalogue chose.
    spec.args.push_back(game.runtime->argument == catalog::RuntimeArgument::entry_point ? game.entry.string()
                                                                                         : game_dir.string());
    spec.cwd = game_dir.string();
    return spec;
}

protocol::GameMeta shelf_entry_for_install(const catalog::CatalogEntry& entry, const InstalledGame& game) {
    protocol::GameMeta meta;
    meta.id = entry.id;
    meta.title = entry.title;
    meta.tagline = entry.tagline;
    meta.cover = entry.cover;
    meta.icon = entry.icon;
    meta.screenshot = entry.screenshot;
    meta.color = entry.color;
    meta.emoji = entry.emoji;
    meta.players = players_label(entry.players);
    meta.min_players = entry.players.min;
    meta.max_players = entry.players.max;
    meta.best_players = entry.players.best;
    meta.play_with = shelf_play_with(entry.players.play_with);
    meta.min_phones = entry.players.min_phones;
    meta.launch = launch_spec_for_install(game);
    return meta;
}

}  // namespace velvary::installer
