#pragma once
// Shelf and lobby entries read from the lobby list files (`bundled-lobbies.json`,
// `local-games.json`): the web server's lobby list loading and the launcher
// read them with these same functions. Entries are read straight from the
// text by the shared record declarations (text mode), so a unit variant's
// one-key object takes only null and a record's array form ends after its
// last field.
//
// These files may nest 128 levels (the outer array counted), one more than a
// message or the shelf; skipped values count.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/game.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::protocol {

inline constexpr json::ParseOptions lobby_file_options{.max_depth = 129};

// Each reads one value where the scanner stands and leaves it just after.
Result<GameMeta> read_game_meta_json(json::Scanner& sc);
Result<LaunchSpec> read_launch_spec_json(json::Scanner& sc);
Result<std::optional<LaunchSpec>> read_optional_launch_spec_json(json::Scanner& sc);
Result<std::optional<std::string>> read_optional_text_json(json::Scanner& sc);
Result<std::optional<std::uint8_t>> read_optional_count_json(json::Scanner& sc);
Result<PlayWith> read_play_with_json(json::Scanner& sc);

// The elements of an array whose `[` the caller has consumed, through its `]`;
// the first element that fails ends the read.
Result<std::vector<GameMeta>> read_game_meta_list(json::Scanner& sc);

// A whole lobby list file: one array of entries, then only whitespace.
Result<std::vector<GameMeta>> read_lobby_file(std::string_view bytes);

}  // namespace velvary::protocol
