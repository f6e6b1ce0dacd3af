/*
 * Checks setting values against their declared kinds and works out which values apply to each
 * player. Stored values are treated as possibly outdated: each is checked again when read, and the
 * declared default takes over when it is missing or no longer valid. player_settings_for ties this
 * together by finding a game's specs and the player's stored values and resolving the two. The
 * functions change nothing in the model or in the stores they are given; results are returned as
 * new maps.
 */
#include "velvary/core/setting_values.hpp"
#include "velvary/core/overload.hpp"

#include <fmt/format.h>

namespace velvary::core {

namespace {

std::string joined(const std::vector<std::string>& options) {
    std::string out;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i) out += ", ";
        out += options[i];
    }
    return out;
}

}  // namespace

// No value means the setting is acceptable; otherwise the result is a message for the user. The
// value must hold the exact type of the kind, with no conversion, so the integer 1 is not accepted
// for a toggle.
std::optional<std::string> check_setting_value(const SettingKind& kind, const SettingValue& value) {
    return std::visit(
        Overload{
            [&](const protocol::SettingToggle&) -> std::optional<std::string> {
                if (std::holds_alternative<bool>(value)) return std::nullopt;
                return "expected true or false, got " + protocol::to_text(value);
            },
            [&](const protocol::SettingNumber& number) -> std::optional<std::string> {
                if (const auto* integer = std::get_if<std::int64_t>(&value)) {
                    // Both ends are allowed. With a range of 1 to 10, 10 passes and 11 gives "must
                    // be an integer between 1 and 10, got 11". A value of another type gets the
                    // "expected" wording below instead.
                    if (*integer >= number.min && *integer <= number.max) return std::nullopt;
                    return fmt::format("must be an integer between {} and {}, got {}", number.min, number.max,
                                       *integer);
                }
                return fmt::format("expected an integer between {} and {}, got {}", number.min, number.max,
                                   protocol::to_text(value));
            },
            [&](const protocol::SettingChoice& choice) -> std::optional<std::string> {
                if (const auto* text = std::get_if<std::string>(&value)) {
                    // Options must match exactly, including case. An empty option list refuses
                    // every text.
                    for (const std::string& option : choice.options) {
                        if (option == *text) return std::nullopt;
                    }
                    return fmt::format("must be one of [{}], got '{}'", joined(choice.options), *text);
                }
                return fmt::format("expected one of [{}], got {}", joined(choice.options), protocol::to_text(value));
            },
        },
        kind);
}

SettingValue default_setting_value(const SettingKind& kind) {
    return std::visit(Overload{
                          [](const protocol::SettingToggle& t) { return SettingValue{t.default_value}; },
                          [](const protocol::SettingNumber& n) { return SettingValue{n.default_value}; },
                          [](const protocol::SettingChoice& c) { return SettingValue{c.default_value}; },
                      },
                      kind);
}

// Builds one value for each player-scope spec. Stored keys that no spec declares are left out, and
// a null stored map yields the defaults.
SettingValues resolve_player_settings(const std::vector<SettingSpec>& specs, const SettingValues* stored) {
    SettingValues values;
    for (const SettingSpec& spec : specs) {
        if (spec.scope != protocol::SettingScope::player) continue;
        if (stored) {
            auto it = stored->find(spec.key);
            // check_setting_value returns an error text, so "not" here means valid. For a range of
            // 1 to 10 with default 3, a stored 12 is passed over and 3 is used; the stored 12
            // itself is not changed.
            if (it != stored->end() && !check_setting_value(spec.kind, it->second)) {
                values.insert_or_assign(spec.key, it->second);
                continue;
            }
        }
        values.insert_or_assign(spec.key, default_setting_value(spec.kind));
    }
    return values;
}

std::map<PlayerId, SettingValues> player_settings_by_player(const std::vector<Player>& players,
                                                            const PlayerSettingsLookup& lookup) {
    std::map<PlayerId, SettingValues> result;
    for (const Player& player : players) {
        // A player for whom the lookup gives nothing has no entry at all, rather than an empty
        // one.
        if (auto values = lookup(player)) result.insert_or_assign(player.id, std::move(*values));
    }
    return result;
}

PlayerSettingsStore profile_owned_settings(const PlayerSettingsStore& store) {
    PlayerSettingsStore owned;
    for (const auto& [owner, games] : store) {
        // Owners whose key begins with this prefix belong to the party rather than to a profile,
        // so they are left out of the copy.
        if (owner.starts_with("party:")) continue;
        owned.emplace(owner, games);
    }
    return owned;
}

SettingValues values_for_keys(const SettingValues& keys, const SettingValues& current) {
    SettingValues copy;
    // Just the keys of the first map matter; the values come from the second. A key that the
    // second map lacks is skipped, not filled with a default.
    for (const auto& [key, unused] : keys) {
        auto it = current.find(key);
        if (it != current.end()) copy.emplace(key, it->second);
    }
    return copy;
}

std::optional<SettingValues> player_settings_for(const PartyModel& model, std::string_view game,
                                                 const PlayerId& player) {
    const GameSettings* settings = find_settings(model, game);
    if (!settings) return std::nullopt;
    // Stays null when the owner has stored nothing for this game, which makes the resolver use
    // defaults throughout.
    const SettingValues* stored = nullptr;
    auto owner = model.player_settings.find(owner_key(model, player));
    if (owner != model.player_settings.end()) {
        auto values = owner->second.find(GameId(game));
        if (values != owner->second.end()) stored = &values->second;
    }
    SettingValues values = resolve_player_settings(settings->specs, stored);
    // A game with party-scope settings only has nothing to send per player.
    if (values.empty()) return std::nullopt;
    return values;
}

}  // namespace velvary::core
