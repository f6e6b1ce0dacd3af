/*
 * Turns lobby list files into the lobbies a host can pick from, and keeps the pick. One list is
 * parsed and filtered by read_lobby_file, two are merged by selectable_lobbies, and choosing,
 * listing and saving all go through that merge, so a recorded id counts only while its entry still
 * passes the filter. A single call may read the same file more than once, so a file that changes
 * meanwhile can give it two different views.
 */
#include "velvary/common/lobby_list.hpp"

#include <algorithm>
#include <system_error>

#include "velvary/platform/browser.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/platform/read_file.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/lobby_entries.hpp"

namespace velvary::common {

namespace fs = std::filesystem;

namespace {

// None for a file that cannot be read whole: a missing list is an empty one.
std::optional<std::string> read_list_file(const fs::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

bool is_lobby_capable(const protocol::GameMeta& game) {
    if (game.id == "lobby" || !game.launch) return false;
    const auto& spec = *game.launch;
    auto api = spec.env.find("VELVARY_LOBBY_API");
    if (api == spec.env.end() || api->second != "1") return false;
    // With an error code the file checks answer false when they fail instead of throwing, so an
    // unreadable path just makes the game not capable.
    std::error_code ec;
    const fs::path command(spec.command);
    if (!command.is_absolute() || !fs::is_regular_file(command, ec)) return false;
    // A missing cwd is fine, but an empty one is refused, since an empty path is not absolute.
    if (spec.cwd) {
        const fs::path cwd(*spec.cwd);
        if (!cwd.is_absolute() || !fs::is_directory(cwd, ec)) return false;
    }
    return true;
}

std::vector<protocol::GameMeta> read_lobby_file(const fs::path& path) {
    auto bytes = read_list_file(path);
    if (!bytes) return {};
    // This is the parser in protocol, not a call to itself. One error there discards the list,
    // whereas an entry that is merely not capable is skipped on its own below.
    auto entries = protocol::read_lobby_file(*bytes);
    if (!entries) return {};
    std::vector<protocol::GameMeta> capable;
    for (auto& entry : *entries) {
        if (is_lobby_capable(entry)) capable.push_back(std::move(entry));
    }
    return capable;
}

std::vector<protocol::GameMeta> selectable_lobbies(const fs::path& local_games_path,
                                                   const std::optional<fs::path>& package_lobbies_path) {
    std::vector<protocol::GameMeta> list;
    if (package_lobbies_path) list = read_lobby_file(*package_lobbies_path);
    for (auto& entry : read_lobby_file(local_games_path)) {
        // The check sees local entries added earlier in the loop as well: package a, b and local
        // b, c, c give a, b, c. Repeats within the package list are not removed.
        const bool listed = std::ranges::any_of(list, [&](const auto& e) { return e.id == entry.id; });
        if (!listed) list.push_back(std::move(entry));
    }
    return list;
}

std::optional<std::string> read_selected_lobby_id(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    // Points into value, so the text has to be taken out before this function returns.
    const json::Value* id = value->find("id");
    if (!id || !id->is_string()) return std::nullopt;
    return id->as_string();
}

std::optional<protocol::GameMeta> selected_lobby(const LobbyConfig& config) {
    std::optional<std::string> id;
    if (auto bytes = read_list_file(config.selected_path)) id = read_selected_lobby_id(*bytes);
    auto list = selectable_lobbies(config.local_games_path, config.package_lobbies_path);
    std::optional<protocol::GameMeta> fallback;
    // The fallback is read from the package list alone. Taking the front of the merged list would
    // pick a local game whenever the package has no capable lobby.
    if (config.package_lobbies_path) {
        auto package = read_lobby_file(*config.package_lobbies_path);
        if (!package.empty()) fallback = std::move(package.front());
    }
    if (id) {
        auto found = std::ranges::find_if(list, [&](const auto& e) { return e.id == *id; });
        if (found != list.end()) return std::move(*found);
    }
    return fallback;
}

std::vector<protocol::LobbyChoice> lobby_choices(const LobbyConfig& config) {
    std::optional<std::string> current;
    // Without a selection current stays empty and no choice is marked.
    if (auto selected = selected_lobby(config)) current = selected->id;
    std::vector<protocol::LobbyChoice> choices;
    for (const auto& entry : selectable_lobbies(config.local_games_path, config.package_lobbies_path)) {
        choices.push_back({entry.id, entry.title, current && *current == entry.id});
    }
    return choices;
}

std::expected<LobbySaved, std::string> save_selected_lobby(const LobbyConfig& config, const std::string& id) {
    const auto list = selectable_lobbies(config.local_games_path, config.package_lobbies_path);
    // Checked before anything is written, so an unknown id leaves the earlier choice in place.
    if (std::ranges::none_of(list, [&](const auto& e) { return e.id == id; })) return LobbySaved::not_a_choice;
    std::string text = "{\"id\":";
    // Escaping keeps an id with quotes or backslashes valid JSON, and the call supplies the
    // surrounding quotes: id a gives {"id":"a"}.
    json::write_escaped_json_string(text, id);
    text += "}";
    // The launcher reads this file at its next start: never half-written.
    if (auto written = platform::write_owner_only_file(config.selected_path, text); !written)
        return std::unexpected(written.error());
    return LobbySaved::written;
}

std::expected<void, std::string> open_in_browser(const std::optional<fs::path>& request_file, std::string_view url,
                                                 std::uint16_t web_port) {
    // Only this branch opens anything itself, and only here does web_port play a part; with a
    // request file the address is written as given.
    if (!request_file) {
        auto opened = platform::open_in_host_browser(url, web_port);
        if (!opened) return std::unexpected(opened.error().message);
        return {};
    }
    // The launcher polls the file: it must never see half an address.
    return platform::write_owner_only_file(*request_file, url);
}

}  // namespace velvary::common
