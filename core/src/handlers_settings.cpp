// Match settings: a game's declaration, changes from anyone, and the
// lobby's revision-checked change, undo and keep.

#include "velvary/core/handlers.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/player_pushes.hpp"
#include "velvary/core/setting_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velvary::core {

namespace {

using protocol::SettingScope;
using protocol::SettingsAction;

constexpr std::string_view gone = "The game session or player is no longer connected";
constexpr std::string_view not_declared = "This game has not declared settings";
constexpr std::string_view stale = "Settings changed; read the current revision and retry";
constexpr std::string_view unsupported = "Unsupported settings action or empty change";
constexpr std::string_view nothing_to_undo = "No settings change to undo";
constexpr std::string_view nothing_to_keep = "No settings change to keep";

// Puts the separator before each key but the first: two keys give "a, b", and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += keys[i];
    }
    return out;
}

// The first spec with this key whose scope is (or, with `wanted` false, is not) `scope`.
const SettingSpec* find_spec(const GameSettings& settings, std::string_view key, SettingScope scope,
                             bool wanted = true) {
    for (const SettingSpec& spec : settings.specs) {
        // The scope test is compared with the wanted flag, so one loop serves both "has this
        // scope" and "has any other scope".
        if (spec.key == key && (spec.scope == scope) == wanted) return &spec;
    }
    return nullptr;
}

// The result points into the given vector and holds only while that vector is neither changed nor
// destroyed.
const SettingSpec* find_spec_by_key(const std::vector<SettingSpec>& specs, std::string_view key) {
    for (const SettingSpec& spec : specs) {
        if (spec.key == key) return &spec;
    }
    return nullptr;
}

// Returns the first problem found, or nothing when the declaration can be accepted. Defaults go
// through the same check as values set later.
std::optional<std::string> check_declaration(const std::vector<SettingSpec>& specs) {
    // Holds views of the keys rather than copies, which works because the specs outlive the set.
    std::set<std::string_view> seen;
    for (const SettingSpec& spec : specs) {
        if (!seen.insert(spec.key).second) return fmt::format("duplicate setting key '{}'", spec.key);
        if (auto error = check_setting_value(spec.kind, default_setting_value(spec.kind))) {
            return fmt::format("setting '{}' has an illegal default: {}", spec.key, *error);
        }
    }
    return std::nullopt;
}

bool seated(const PartyModel& model, const PlayerId& player) {
    return std::any_of(model.seats.begin(), model.seats.end(),
                       [&](const Seat& seat) { return seat_player(seat.occupant) == player; });
}

}  // namespace

void handle(PartyModel& model, event::DeclareSettings&& e, Effects& effects) {
    // Checked before the model is touched, so a rejected declaration leaves the earlier one in
    // force.
    if (auto problem = check_declaration(e.settings)) {
        reject(effects, std::move(*problem));
        return;
    }

    std::optional<GameSettings> old;
    auto it = std::find_if(model.settings.begin(), model.settings.end(),
                           [&](const GameSettings& s) { return s.game == e.game; });
    if (it != model.settings.end()) {
        // The earlier record is moved out and erased, then kept in `old` for its values and
        // revision. The new record goes to the end of the list.
        old = std::move(*it);
        model.settings.erase(it);
    }

    SettingValues values;
    for (const SettingSpec& spec : e.settings) {
        // Only party-scoped settings get a stored value here; the others remain in the specs
        // alone.
        if (spec.scope != SettingScope::party) continue;
        SettingValue fresh_default = default_setting_value(spec.kind);
        std::optional<SettingValue> candidate;
        if (old) {
            if (auto held = old->values.find(spec.key); held != old->values.end()) candidate = held->second;
            // A value left at the old default follows the new default.
            if (candidate) {
                const SettingSpec* before = find_spec_by_key(old->specs, spec.key);
                // With an old default of 5 and a new one of 8, a held 5 becomes 8, while a held 6
                // is kept if the new spec allows it. A party that chose 5 on purpose cannot be
                // told apart from one that never changed it.
                if (before && *candidate == default_setting_value(before->kind)) candidate.reset();
            }
        }
        // The check returns an error or nothing, so the negation means the held value is legal
        // under the new spec. Otherwise the new default takes its place.
        SettingValue value = candidate && !check_setting_value(spec.kind, *candidate) ? std::move(*candidate)
                                                                                      : fresh_default;
        // A value equal to the new default is stored but not announced.
        if (value != fresh_default) effects.push_back(effect::SettingChanged{e.game, spec.key, value});
        values.insert_or_assign(spec.key, std::move(value));
    }

    // The stored values belong to the previous declaration, so they go, and can_undo is set to
    // false below to match.
    model.settings_undo.erase(e.game);

    GameSettings record;
    record.game = e.game;
    // The specs are moved only now because the loop above still reads them.
    record.specs = std::move(e.settings);
    record.values = std::move(values);
    // A first declaration starts at 0, and a repeated one goes from, say, 4 to 5, so a lobby
    // change still expecting 4 is refused as stale.
    record.revision = old ? old->revision + 1 : 0;
    record.can_undo = false;
    model.settings.push_back(std::move(record));

    push_player_settings(model, e.game, std::nullopt, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::SetSetting&& e, Effects& effects) {
    std::optional<GameId> game = e.game;
    // A game named in the event wins; the active session only fills in when none is given.
    if (!game && model.active_session) game = model.active_session->game;
    if (!game) {
        reject(effects, "no game given and nothing is playing");
        return;
    }
    GameSettings* settings = find_settings(model, *game);
    if (!settings) {
        reject(effects, fmt::format("'{}' has not declared any settings", *game));
        return;
    }
    // Passing false finds a setting of any scope but player, so a player-scoped key is answered as
    // if it did not exist.
    const SettingSpec* spec = find_spec(*settings, e.key, SettingScope::player, false);
    if (!spec) {
        reject(effects, fmt::format("'{}' has no setting '{}'; available: {}", *game, e.key,
                                    joined(setting_keys(settings->specs))));
        return;
    }
    if (auto error = check_setting_value(spec->kind, e.value)) {
        reject(effects, fmt::format("'{}': {}", e.key, *error));
        return;
    }

    // A copy of all the values, taken before the change so that undo can bring them back.
    SettingValues before = settings->values;
    auto held = settings->values.find(e.key);
    // Setting the value already held keeps the revision and the stored undo, but still reports the
    // state.
    if (held != settings->values.end() && held->second == e.value) {
        state_changed(effects);
        return;
    }
    settings->values.insert_or_assign(e.key, e.value);
    // Replaces any earlier snapshot, so undo reaches back one change only.
    model.settings_undo.insert_or_assign(*game, std::move(before));
    settings->revision += 1;
    settings->can_undo = true;
    // The key and value can be moved here because the store above took copies.
    effects.push_back(effect::SettingChanged{*game, std::move(e.key), std::move(e.value)});
    state_changed(effects);
}

void handle(PartyModel& model, event::ControlSettings&& e, Effects& effects) {
    // The game must be connected, the session must be the active or warm one for that game, and
    // the player must have a seat. All three failures give the same answer.
    if (!model.connected_games.contains(e.game) || !is_live_session(model, e.game, e.session) ||
        !seated(model, e.player_id)) {
        reject(effects, std::string(gone));
        return;
    }
    GameSettings* settings = find_settings(model, e.game);
    if (!settings) {
        reject(effects, std::string(not_declared));
        return;
    }
    // Must match exactly. If two lobbies both read revision 7 and each sends a change, the first
    // moves it to 8 and the second is rejected.
    if (e.expected_revision != settings->revision) {
        reject(effects, std::string(stale));
        return;
    }

    // Filled by set or undo and then applied by the shared code below; keep finishes inside the
    // switch.
    SettingValues change;
    switch (e.action) {
        case SettingsAction::set:
            if (e.values.empty()) {
                reject(effects, std::string(unsupported));
                return;
            }
            change = std::move(e.values);
            break;
        case SettingsAction::undo: {
            // Undo and keep take no values, so an event that carries some is refused rather than
            // partly ignored.
            if (!e.values.empty()) {
                reject(effects, std::string(unsupported));
                return;
            }
            auto stored = model.settings_undo.find(e.game);
            if (stored == model.settings_undo.end()) {
                reject(effects, std::string(nothing_to_undo));
                return;
            }
            // Copied, not moved: the checks below can still reject the change, and the stored
            // values must survive that.
            change = stored->second;
            break;
        }
        case SettingsAction::keep:
            if (!e.values.empty()) {
                reject(effects, std::string(unsupported));
                return;
            }
            if (!settings->can_undo) {
                reject(effects, std::string(nothing_to_keep));
                return;
            }
            // Keeping changes no value. It gives up the way back and raises the revision, so
            // requests made against the earlier one become stale.
            model.settings_undo.erase(e.game);
            settings->can_undo = false;
            settings->revision += 1;
            effects.push_back(effect::SettingsAccepted{e.game, e.session, settings->revision});
            state_changed(effects);
            return;
    }

    // All pairs are checked before any is applied, so a bad pair changes nothing.
    for (const auto& [key, value] : change) {
        const SettingSpec* spec = find_spec(*settings, key, SettingScope::party);
        if (!spec || check_setting_value(spec->kind, value)) {
            reject(effects, fmt::format("Unsupported setting or value: {}", key));
            return;
        }
    }

    // Undo stores nothing in return, so a second undo in a row is rejected.
    if (e.action == SettingsAction::undo) {
        model.settings_undo.erase(e.game);
        settings->can_undo = false;
    } else {
        // Has to be built before the loop below overwrites the current values. It covers the keys
        // in this change, whereas SetSetting stores the whole set.
        model.settings_undo.insert_or_assign(e.game, values_for_keys(change, settings->values));
        settings->can_undo = true;
    }
    for (auto& [key, value] : change) {
        auto held = settings->values.find(key);
        // Pairs that match the held value send no effect, though the change as a whole still
        // counts.
        if (held != settings->values.end() && held->second == value) continue;
        settings->values.insert_or_assign(key, value);
        effects.push_back(effect::SettingChanged{e.game, key, std::move(value)});
    }
    // Raised once per request, however many keys it holds: a change of three settings takes 7 to
    // 8.
    settings->revision += 1;
    effects.push_back(effect::SettingsAccepted{e.game, e.session, settings->revision});
    state_changed(effects);
}

}  // namespace velvary::core
