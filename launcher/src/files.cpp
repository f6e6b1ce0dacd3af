#include "velvary/launcher/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velvary/common/shelf.hpp"
#include "velvary/platform/private_file.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/utf8.hpp"

namespace velvary::launcher {

std::expected<fs::path, std::string> user_data_dir(const LauncherConfig& config) {
    if (config.data_dir) {
        fs::path path(*config.data_dir);
        if (!path.is_absolute()) return std::unexpected(std::string("VELVARY_DATA_DIR must be absolute"));
        return path;
    }
    if (config.local_app_data) return fs::path(*config.local_app_data) / "Velvary";
    auto data_home = platform::xdg_data_home(config.xdg_data_home, config.home);
    if (!data_home) {
        return std::unexpected(fmt::format("Cannot locate the user data directory: none of VELVARY_DATA_DIR, "
                                           "LOCALAPPDATA or an absolute XDG_DATA_HOME is set, and {}",
                                           data_home.error()));
    }
    return *data_home / "velvary";
}

namespace {

void pretty(std::string& out, const json::Value& value, std::size_t depth) {
    const auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
    if (value.is_array()) {
        const auto& array = value.as_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < array.size(); ++i) {
            indent(depth + 1);
            pretty(out, array[i], depth + 1);
            out += i + 1 < array.size() ? ",\n" : "\n";
        }
        indent(depth);
        out += ']';
    } else if (value.is_object()) {
        const auto& object = value.as_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (std::size_t i = 0; i < object.size(); ++i) {
            indent(depth + 1);
            json::write_escaped_json_string(out, object[i].first);
            out += ": ";
            pretty(out, object[i].second, depth + 1);
            out += i + 1 < object.size() ? ",\n" : "\n";
        }
        indent(depth);
        out += '}';
    } else {
        json::write_value(out, value);
    }
}

std::expected<std::string, std::string> utf8_path(const fs::path& path) {
    std::string text = path.string();
    if (!protocol::is_valid_utf8(text)) {
        return std::unexpected(fmt::format("The package path is not valid Unicode: {}", protocol::lossy_utf8(text)));
    }
    return text;
}

std::string system_text(const std::error_code& ec, const fs::path& path) {
    return fmt::format("{}: {}", path.string(), ec.message());
}

}  // namespace

std::string write_pretty(const json::Value& value) {
    std::string out;
    pretty(out, value, 0);
    return out;
}

std::expected<json::Value, std::string> game_meta_to_json(const protocol::GameMeta& game) {
    std::string compact;
    protocol::write_record(compact, game);
    auto parsed = json::parse(compact);
    if (!parsed) return std::unexpected(parsed.error().message);
    return json::sort_keys(std::move(*parsed));
}

json::Value launch_spec_to_json(const protocol::LaunchSpec& spec) {
    std::string compact;
    protocol::write_record(compact, spec);
    auto parsed = json::parse(compact);
    return parsed ? json::sort_keys(std::move(*parsed)) : json::Value();
}

fs::path lobby_folder(const fs::path& package_dir) { return package_dir / "lobbies" / "hallvora"; }

fs::path lobby_program(const fs::path& package_dir) {
#ifdef _WIN32
    return lobby_folder(package_dir) / "Hallvora.exe";
#else
    return lobby_folder(package_dir) / "Hallvora";
#endif
}

std::expected<json::Value, std::string> bundled_lobby_list(const fs::path& package_dir) {
    auto command = utf8_path(lobby_program(package_dir));
    if (!command) return std::unexpected(command.error());
    auto cwd = utf8_path(lobby_folder(package_dir));
    if (!cwd) return std::unexpected(cwd.error());
    json::Object env{{"VELVARY_LOBBY_API", json::Value("1")}};
    json::Object launch{
        {"args", json::Value(json::Array{})},
        {"command", json::Value(*command)},
        {"cwd", json::Value(*cwd)},
        {"env", json::Value(std::move(env))},
    };
    json::Object entry{
        {"color", json::Value("#7c5cff")},
        {"emoji", json::Value("")},
        {"id", json::Value("hallvora")},
        {"launch", json::Value(std::move(launch))},
        {"max_players", json::Value(8)},
        {"min_players", json::Value(1)},
        {"players", json::Value("1-8")},
        {"title", json::Value("Hallvora")},
    };
    return json::Value(json::Array{json::Value(std::move(entry))});
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes,
                                                      std::string_view temp_name) {
    // Named after this process: the daemon and a second launcher write into
    // the same folder, and no two processes share a temporary file.
    const fs::path temp = path.parent_path() /
                          (temp_name.empty() ? fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid())
                                             : std::string(temp_name));
    auto written = platform::replace_owner_only_file(path, bytes, {temp});
    if (!written) return std::unexpected(system_text(written.error().code, written.error().file));
    return {};
}

bool is_lobby_entry(const json::Value& entry) {
    if (!entry.is_object()) return false;
    const json::Value* launch = entry.find("launch");
    if (!launch || !launch->is_object()) return false;
    const json::Value* env = launch->find("env");
    if (!env || !env->is_object()) return false;
    const json::Value* api = env->find("VELVARY_LOBBY_API");
    return api && api->is_string() && api->as_string() == "1";
}

namespace {

bool has_id(const json::Value& entry, std::string_view id) {
    if (!entry.is_object()) return false;
    const json::Value* value = entry.find("id");
    return value && value->is_string() && value->as_string() == id;
}

}  // namespace

void remove_entries_with_id(json::Value& shelf, std::string_view id) {
    if (!shelf.is_array()) return;
    std::erase_if(shelf.as_array(), [&](const json::Value& entry) { return has_id(entry, id); });
}

void keep_selected_lobby(json::Value& shelf, std::string_view lobby_id) {
    if (!shelf.is_array()) return;
    std::erase_if(shelf.as_array(),
                  [&](const json::Value& entry) { return !has_id(entry, lobby_id) && is_lobby_entry(entry); });
}

std::expected<void, std::string> load_local_games(json::Value& shelf, const fs::path& data_dir) {
    const fs::path path = data_dir / "local-games.json";
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return {};
    auto games = common::load_library_file(path);
    if (!games) return std::unexpected(games.error().message);
    if (!shelf.is_array()) return std::unexpected(std::string("Shelf must be an array"));
    for (const auto& game : *games) {
        auto entry = game_meta_to_json(game);
        if (!entry) return std::unexpected(entry.error());
        const json::Value* id_value = entry->find("id");
        const std::string id = id_value && id_value->is_string() ? id_value->as_string() : std::string();
        if (id.empty() || id == "lobby" || !game.launch) continue;
        const auto& array = shelf.as_array();
        if (std::any_of(array.begin(), array.end(),
                        [&](const json::Value& e) { return has_id(e, id) && is_lobby_entry(e); })) {
            continue;
        }
        const fs::path command(game.launch->command);
        if (!command.is_absolute() || !fs::exists(command, ec)) {
            std::fprintf(stderr, "Skipping unavailable local game: %s\n", id.c_str());
            continue;
        }
        if (game.launch->cwd) {
            const fs::path cwd(*game.launch->cwd);
            if (!cwd.is_absolute() || !fs::is_directory(cwd, ec)) continue;
        }
        remove_entries_with_id(shelf, id);
        shelf.as_array().push_back(std::move(*entry));
    }
    return {};
}

std::string onboarding_text(const std::optional<std::string>& game) {
    std::string out = "{\"complete\":false";
    if (game) {
        out += ",\"game\":";
        json::write_escaped_json_string(out, *game);
    }
    out += '}';
    return out;
}

}  // namespace velvary::launcher
