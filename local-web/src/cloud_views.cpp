/*
 * Builds JSON views of a party snapshot's settings and commands. Each view taken from a snapshot
 * first picks a session, then looks up that session's game in the snapshot's lists, and gives
 * nothing as soon as a needed match is absent. Both settings views share one filter that joins
 * specs of a scope to their values, fed with the party's values in one case and a single player's
 * in the other. The helpers return pointers into the snapshot, which must stay alive and unchanged
 * while they are used.
 */
#include "velvary/local_web/cloud_views.hpp"

#include "velvary/local_web/json_values.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace {

using protocol::GameSettings;
using protocol::PartySnapshot;
using protocol::SessionInfo;
using protocol::SettingScope;

// With a game id, the active session when it plays that game, else the warm
// one when it does; without, the active session, else the warm one.
const SessionInfo* chosen_session(const PartySnapshot& party, std::optional<std::string_view> game) {
    // A named game never falls back to another one: with "a" active and "b" warm, asking for "b"
    // gives the warm session and asking for "c" gives null.
    if (game) {
        if (party.active_session && party.active_session->game == *game) return &*party.active_session;
        if (party.warm_session && party.warm_session->game == *game) return &*party.warm_session;
        return nullptr;
    }
    if (party.active_session) return &*party.active_session;
    if (party.warm_session) return &*party.warm_session;
    return nullptr;
}

const GameSettings* settings_of(const PartySnapshot& party, std::string_view game) {
    auto at = std::ranges::find_if(party.settings, [&](const GameSettings& s) { return s.game == game; });
    return at == party.settings.end() ? nullptr : &*at;
}

// The settings of one scope with their values; nothing when one of them
// has no value or none has that scope.
std::optional<Value> scoped_settings(const GameSettings& settings, SettingScope scope,
                                     const protocol::SettingValues& values) {
    // A view is all or nothing: with two specs in scope and a value for just one of them, the
    // caller gets nothing instead of a partial list.
    json::Object out;
    bool found = false;
    for (const auto& spec : settings.specs) {
        // The scope test comes before the value lookup, so a player setting without a value in the
        // party's map does not spoil the party view.
        if (spec.scope != scope) continue;
        auto value = values.find(spec.key);
        if (value == values.end()) return std::nullopt;
        put_member(out, spec.key, setting_spec_view(spec, value->second));
        found = true;
    }
    // Tells "no setting of this scope" apart from a filled object, so callers never show an empty
    // settings panel.
    if (!found) return std::nullopt;
    return Value(std::move(out));
}

}  // namespace

// The kind decides which extra members appear: a toggle adds none, a number adds its bounds, and
// the remaining kind adds its options. A new kind would fall into the last branch and must have
// `options` to compile.
Value setting_spec_view(const protocol::SettingSpec& spec, const protocol::SettingValue& value) {
    json::Object out;
    put_member(out, "applies", "See game description");
    put_member(out, "description", spec.description.value_or(""));
    put_member(out, "label", spec.label);
    // The value is written by its own stored type; nothing here checks it against the spec's kind
    // or bounds.
    std::visit([&](const auto& v) { put_member(out, "value", Value(v)); }, value);
    std::visit(
        [&]<class K>(const K& kind) {
            if constexpr (std::is_same_v<K, protocol::SettingToggle>) {
                put_member(out, "kind", "toggle");
            } else if constexpr (std::is_same_v<K, protocol::SettingNumber>) {
                put_member(out, "kind", "number");
                put_member(out, "integer", true);
                put_member(out, "max", Value(kind.max));
                put_member(out, "min", Value(kind.min));
            } else {
                put_member(out, "kind", "choice");
                put_member(out, "options", texts_to_array(kind.options));
            }
        },
        spec.kind);
    return Value(std::move(out));
}

std::optional<Value> game_settings_view(const PartySnapshot& party, std::optional<std::string_view> game) {
    const SessionInfo* session = chosen_session(party, game);
    if (!session) return std::nullopt;
    // The party's controls need the session's game to be connected, even when the session and its
    // settings are present. The player view below has no such condition.
    if (std::ranges::find(party.connected_games, session->game) == party.connected_games.end()) return std::nullopt;
    const GameSettings* settings = settings_of(party, session->game);
    if (!settings || settings->specs.empty()) return std::nullopt;
    auto members = scoped_settings(*settings, SettingScope::party, settings->values);
    if (!members) return std::nullopt;
    json::Object out;
    put_member(out, "can_undo", settings->can_undo);
    put_member(out, "game", session->game);
    // The session's id goes out beside the game, so two sessions of the same game can be told
    // apart.
    put_member(out, "instance", Value(session->id.to_string()));
    put_member(out, "revision", Value(settings->revision));
    put_member(out, "settings", std::move(*members));
    return Value(std::move(out));
}

std::optional<Value> player_settings_view(const PartySnapshot& party, std::optional<std::string_view> game,
                                          const protocol::PlayerId& player) {
    const SessionInfo* session = chosen_session(party, game);
    if (!session) return std::nullopt;
    const GameSettings* settings = settings_of(party, session->game);
    if (!settings) return std::nullopt;
    // A player without an entry of their own gets no view; the party's values are not used in its
    // place.
    auto values = settings->players.find(player);
    if (values == settings->players.end()) return std::nullopt;
    auto members = scoped_settings(*settings, SettingScope::player, values->second);
    if (!members) return std::nullopt;
    auto meta = std::ranges::find_if(party.library, [&](const protocol::GameMeta& g) { return g.id == session->game; });
    json::Object out;
    put_member(out, "game", session->game);
    put_member(out, "settings", std::move(*members));
    // A game missing from the library still gets its view, with an empty title value.
    put_member(out, "title", meta == party.library.end() ? Value() : Value(meta->title));
    return Value(std::move(out));
}

// Takes no game id, so an active session hides the warm one: if the active game has no commands,
// the result is nothing even when the warm game has some.
std::optional<Value> game_commands_view(const PartySnapshot& party) {
    const SessionInfo* session = chosen_session(party, std::nullopt);
    if (!session) return std::nullopt;
    auto at = std::ranges::find_if(party.commands,
                                   [&](const protocol::GameCommands& c) { return c.game == session->game; });
    if (at == party.commands.end()) return std::nullopt;
    json::Object out;
    put_member(out, "description", at->description);
    put_member(out, "examples", texts_to_array(at->examples));
    put_member(out, "game", at->game);
    return Value(std::move(out));
}

}  // namespace velvary::local_web
