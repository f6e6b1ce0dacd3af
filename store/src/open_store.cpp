/*
 * Opens the player store for a host program and hands back a handle to its running task together
 * with the state read at the start. The folder is found from the environment, the database opened,
 * and an old JSON settings file, when there is one, written into it before the state is read. A
 * store that cannot be opened gives an empty result and a warning, while a failed import or read
 * is only logged. The store object is moved into its task at the end, so whatever needs it
 * directly has to happen before that.
 */
#include "velvary/store/open_store.hpp"

#include <fstream>
#include <sstream>

#include "velvary/store/location.hpp"
#include "velvary/store/player_games.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/values.hpp"

namespace velvary::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view daemon_target = "velvary_daemon";

json::Result<std::map<std::string, json::Value>> object_members(const json::Value& node) {
    if (!node.is_object()) return std::unexpected(json::invalid_type(node, "a map"));
    std::map<std::string, json::Value> out;
    for (const auto& [key, value] : node.as_object()) out.insert_or_assign(key, value);
    return out;
}

}  // namespace

// Walks owner, then game, then setting key, starting under "players". One node of the wrong type
// fails the whole read, so the import gets all of the file's settings or none.
json::Result<SettingsByOwner> read_legacy_settings(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    json::Value players;
    if (parsed->is_object()) {
        if (const json::Value* found = parsed->find("players")) players = *found;
    }
    auto owners = object_members(players);
    if (!owners) return std::unexpected(owners.error());
    SettingsByOwner out;
    for (const auto& [owner, games_node] : *owners) {
        auto games = object_members(games_node);
        if (!games) return std::unexpected(games.error());
        // The owner's entry is made before its games are read, so an owner with an empty map still
        // appears in the result.
        auto& held = out[owner];
        for (const auto& [game, settings_node] : *games) {
            auto settings = object_members(settings_node);
            if (!settings) return std::unexpected(settings.error());
            SettingMap map;
            for (const auto& [key, value_node] : *settings) {
                auto value = protocol::read_setting_value(value_node);
                if (!value) return std::unexpected(value.error());
                map.insert_or_assign(key, std::move(*value));
            }
            held.insert_or_assign(game, std::move(map));
        }
    }
    return out;
}

void import_legacy_settings(PlayerStore& store, const fs::path& path) {
    auto text = read_text_file(path);
    // A file that cannot be read ends the import without a word, as there may be no old settings
    // at all.
    if (!text) return;
    auto fail = [&](const std::string& error) {
        zorbin::log_event(spdlog::level::warn, daemon_target, "could not move old player settings into the store",
                          {{"error", error}, {"path", path.string()}});
    };
    auto players = read_legacy_settings(*text);
    if (!players) return fail(players.error().text());
    std::size_t count = 0;
    for (const auto& [owner, games] : *players) {
        // Owners such as "party:1" are passed over: their settings are neither stored nor counted.
        if (owner.starts_with("party:")) continue;
        for (const auto& [game, settings] : games) {
            PropertyValues values;
            values.emplace_back(settings_property(), zorbin::Value::string(settings_json(settings)));
            // A failure here leaves the old file under its name, so the next opening starts over.
            // Pairs already written are found in the record index and updated, not created twice.
            if (auto saved = upsert_player_game(std::move(values), store, owner, game); !saved) return fail(saved.error());
            ++count;
        }
    }
    fs::path renamed = path;
    // Only the last extension is replaced, so settings.json becomes settings.json.migrated. It is
    // done after the last save, since the old name is what marks the import as still to do.
    renamed.replace_extension("json.migrated");
    std::error_code ec;
    fs::rename(path, renamed, ec);
    if (ec) return fail(ec.message());
    zorbin::log_event(spdlog::level::info, "velvary_store", "player settings moved into the store",
                      {{"count", std::to_string(count)}, {"path", path.string()}});
}

std::optional<OpenedPlayerStore> open_player_store(OpenPlayerStoreOptions options) {
    // With an empty function in its place, the calls to options.env below need no check.
    if (!options.env) options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    const auto located = store_dir(options.env);
    if (!located) {
        zorbin::log_event(spdlog::level::warn, daemon_target, "player store unavailable; saving nothing tonight",
                          {{"error", located.error()}});
        return std::nullopt;
    }
    const fs::path& dir = *located;
    // Only the default folder is the store's alone; one named by
    // VELVARY_STORE may hold files of others.
    options.db.own_folder = !options.env("VELVARY_STORE");
    auto store = open_store_db(dir, options.db);
    if (!store) {
        zorbin::log_event(spdlog::level::warn, daemon_target, "player store unavailable; saving nothing tonight",
                          {{"error", store.error()}, {"dir", dir.string()}});
        return std::nullopt;
    }
    // Has to come before the load, or the moved settings would be missing from the state the party
    // starts with.
    if (auto legacy = legacy_settings_path(options.env)) import_legacy_settings(*store, *legacy);

    OpenedPlayerStore opened;
    auto state = options.load ? options.load(*store) : read_player_games(*store);
    if (state) {
        opened.state = std::move(*state);
    } else {
        zorbin::log_event(spdlog::level::warn, daemon_target, "could not read the player store",
                          {{"error", state.error()}});
        // Nothing reached the party: saves go on, but none is written over a
        // record the party started without.
        for (const auto& [key, subject] : store->record_index) store->unread_records.insert(subject);
    }
    // Read here because the store is moved away two lines on.
    opened.agent = host_agent_subject(*store);
    store->update_sender = std::move(options.updates);
    opened.handle = spawn_store_task(std::move(*store), std::move(options.task));
    return opened;
}

}  // namespace velvary::store
