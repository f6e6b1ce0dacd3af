/*
 * Reads lobby records from JSON through a scanner that the caller or read_lobby_file sets up. Most
 * functions are plain entry points that fix the type given to read_text. read_lobby_file handles a
 * whole text: it checks for an array, opens it, lets read_game_meta_list take the elements, then
 * checks the end. The first error stops the reading, and no partial list is returned.
 */
#include "velvary/protocol/lobby_entries.hpp"

#include "velvary/protocol/text_reader.hpp"

namespace velvary::protocol {

Result<GameMeta> read_game_meta_json(json::Scanner& sc) { return read_text<GameMeta>(sc); }
Result<LaunchSpec> read_launch_spec_json(json::Scanner& sc) { return read_text<LaunchSpec>(sc); }
Result<std::optional<LaunchSpec>> read_optional_launch_spec_json(json::Scanner& sc) {
    return read_text<std::optional<LaunchSpec>>(sc);
}
Result<std::optional<std::string>> read_optional_text_json(json::Scanner& sc) {
    return read_text<std::optional<std::string>>(sc);
}
Result<std::optional<std::uint8_t>> read_optional_count_json(json::Scanner& sc) {
    return read_text<std::optional<std::uint8_t>>(sc);
}
Result<PlayWith> read_play_with_json(json::Scanner& sc) { return read_text<PlayWith>(sc); }

// The array must already be opened with begin_array; an empty one gives an empty list.
Result<std::vector<GameMeta>> read_game_meta_list(json::Scanner& sc) {
    std::vector<GameMeta> list;
    for (;;) {
        auto more = sc.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return list;
        auto entry = read_game_meta_json(sc);
        if (!entry) return std::unexpected(std::move(entry.error()));
        list.push_back(std::move(*entry));
    }
}

Result<std::vector<GameMeta>> read_lobby_file(std::string_view bytes) {
    json::Scanner sc(bytes, lobby_file_options);
    const json::Token token = sc.peek_token();
    if (token != json::Token::array) {
        // Nothing here starts a value, so read_value is run for its own syntax error; a wrong but
        // well-started value goes straight to the type error.
        if (token == json::Token::end || token == json::Token::other) {
            auto value = sc.read_value();
            if (!value) return std::unexpected(std::move(value.error()));
        }
        return std::unexpected(sc.invalid_type_here("a sequence"));
    }
    if (auto b = sc.begin_array(); !b) return std::unexpected(std::move(b.error()));
    auto list = read_game_meta_list(sc);
    if (!list) return list;
    if (auto end = sc.finish(); !end) return std::unexpected(std::move(end.error()));
    return list;
}

}  // namespace velvary::protocol
