/*
 * Builds the shelf from a library file or from one built-in demo entry, then fills gaps in its
 * art. Loading checks the text, parses it and rewrites each art field to an address or to nothing,
 * so no file path is left in those fields. A field emptied that way counts as lacking art, so the
 * catalogue step belongs after loading, where it can still supply a replacement.
 */
#include "velvary/common/shelf.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "velvary/catalog/load.hpp"
#include "velvary/platform/instance_lock.hpp"
#include "velvary/platform/read_file.hpp"
#include "velvary/logging/logging.hpp"
#include "velvary/protocol/avatar.hpp"
#include "velvary/protocol/text_reader.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::common {

namespace fs = std::filesystem;

namespace {

// Shelf art larger than this is refused by the PNG check anyway.
constexpr std::uintmax_t art_read_limit = 262144;

platform::Result<std::string> read_text_file(const fs::path& path) {
    auto text = platform::read_whole_file(path);
    if (!text) {
        const auto& error = text.error();
        // An os error keeps its code and gains the path, so callers can still tell the causes
        // apart. Other kinds pass through unchanged.
        if (error.kind == platform::ErrorKind::os) {
            return std::unexpected(platform::os_error(error.os_code, fmt::format("could not read {}", path.string())));
        }
        return std::unexpected(error);
    }
    // Checked before parsing, so bad bytes are reported under their own message and not as a JSON
    // error.
    if (!protocol::is_valid_utf8(*text)) {
        return std::unexpected(platform::invalid_data(fmt::format("{}: stream did not contain valid UTF-8", path.string())));
    }
    return std::move(*text);
}

// "://" may stand anywhere in the text, but "data:" only at its start and in lower case. Anything
// else is treated as a file path.
bool kept_as_is(const std::string& art) {
    return art.find("://") != std::string::npos || (art.size() >= 5 && art.starts_with("data:"));
}

// Only plain names and "." may make up the path, so nothing outside the
// library's folder is ever opened.
bool stays_inside(const fs::path& relative) {
    // On Windows a path such as "C:x" has a root yet is not absolute, so both tests are needed.
    if (relative.is_absolute() || relative.has_root_path()) return false;
    for (const auto& part : relative) {
        // Refuses "art/../x.png" too, although it would end up inside. A trailing slash yields an
        // empty last part and is refused as well.
        if (part == ".." || part.empty()) return false;
    }
    return true;
}

std::optional<std::string> read_art(const fs::path& base, const std::string& art) {
    if (kept_as_is(art)) return art;
    fs::path relative(art);
    if (!stays_inside(relative)) return std::nullopt;
    auto bytes = platform::read_whole_file(base / relative, art_read_limit);
    if (!bytes) return std::nullopt;
    return protocol::check_png_avatar(*bytes);
}

void fill_art_field(std::optional<std::string>& field, const std::optional<std::string>& from_catalog) {
    // If the catalogue has no art either, an empty text becomes an absent value.
    if (!field || field->empty()) field = from_catalog;
}

}  // namespace

platform::Result<Shelf> load_library_file(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    auto entries = protocol::from_json_text<Shelf>(*text);
    if (!entries) {
        return std::unexpected(
            platform::invalid_data(fmt::format("bad library file {}: {}", path.string(), entries.error().text())));
    }
    // A bare file name has an empty parent, so its art is looked up in the current folder.
    fs::path base = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (auto& entry : *entries) {
        for (auto* field : {&entry.cover, &entry.icon, &entry.screenshot}) {
            // Art that was never given is skipped without a warning.
            if (!*field) continue;
            *field = read_art(base, **field);
            // Only the field is lost; the game itself stays on the shelf.
            if (!*field) {
                logging::warn("cover unavailable; using title/color fallback", {logging::field("game", entry.id)});
            }
        }
    }
    return std::move(*entries);
}

Shelf build_demo_shelf() {
    protocol::GameMeta demo;
    demo.id = "demo-game";
    demo.title = "Demo Game";
    demo.tagline = "A tiny SDK game, warm and waiting.";
    demo.color = "#3ddc97";
    demo.emoji = "\xF0\x9F\x8E\xB2";
    // The literal is split because a hex escape takes in all hex digits that follow, so the 4
    // would otherwise become part of \x93.
    demo.players = "1\xE2\x80\x93" "4";
    demo.min_players = 1;
    demo.max_players = 4;
    demo.best_players = 2;

    // Tried in order and the first regular file wins: beside the program, then the debug build,
    // then the release build. The last two depend on the current folder. If none is found, launch
    // stays unset and the entry is still returned.
    std::vector<fs::path> candidates;
    if (auto exe = platform::current_executable(); exe && exe->has_parent_path()) {
        candidates.push_back(exe->parent_path() / "demo-game");
    }
    candidates.emplace_back("target/debug/demo-game");
    candidates.emplace_back("target/release/demo-game");
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        demo.launch = protocol::LaunchSpec{candidate.string(), {}, std::nullopt, {}};
        logging::info("demo game is launchable \xE2\x80\x94 it can be warmed",
                      {logging::field("command", candidate.string())});
        break;
    }
    return {std::move(demo)};
}

void fill_shelf_art_from_catalog(Shelf& shelf, const std::vector<catalog::CatalogEntry>& catalog) {
    for (auto& entry : shelf) {
        // The first catalogue entry with the id wins, and a game without one keeps its fields as
        // they are.
        auto it = std::find_if(catalog.begin(), catalog.end(),
                               [&](const catalog::CatalogEntry& c) { return c.id == entry.id; });
        if (it == catalog.end()) continue;
        fill_art_field(entry.cover, it->cover);
        fill_art_field(entry.icon, it->icon);
        fill_art_field(entry.screenshot, it->screenshot);
    }
}

}  // namespace velvary::common
