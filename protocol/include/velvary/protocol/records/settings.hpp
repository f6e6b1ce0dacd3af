#pragma once
// Match settings: what a game declares (SettingSpec with its flattened
// SettingKind), the values the party holds for it (GameSettings) and one value.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velvary::protocol {

// A boolean, a signed 64-bit integer or a text; on the wire the bare scalar.
using SettingValue = std::variant<bool, std::int64_t, std::string>;

// "true"/"false", the decimal integer, or the text itself: how a value is shown to people.
std::string to_text(const SettingValue& value);

namespace kind {
// Untagged: a boolean, an integer within i64, or a text, tried in that order.
struct SettingValueKind {
    using type = SettingValue;
    static Result<type> read(const Value& node);
    static void write(std::string& out, const type& value);
};
}  // namespace kind

template <>
struct KindFor<SettingValue> {
    using type = kind::SettingValueKind;
};

inline Result<SettingValue> read_setting_value(const Value& node) { return kind::SettingValueKind::read(node); }

using SettingValues = std::map<std::string, SettingValue>;

struct SettingToggle {
    bool default_value = false;
    friend bool operator==(const SettingToggle&, const SettingToggle&) = default;
};
struct SettingNumber {
    std::int64_t default_value = 0;
    std::int64_t min = 0;
    std::int64_t max = 0;
    friend bool operator==(const SettingNumber&, const SettingNumber&) = default;
};
struct SettingChoice {
    std::string default_value;
    std::vector<std::string> options;
    friend bool operator==(const SettingChoice&, const SettingChoice&) = default;
};

template <>
struct RecordOf<SettingToggle> {
    static constexpr std::string_view expecting = "struct variant SettingKind::Toggle";
    static constexpr auto fields = std::tuple{field("default", &SettingToggle::default_value, Read::required)};
};
template <>
struct RecordOf<SettingNumber> {
    static constexpr std::string_view expecting = "struct variant SettingKind::Number";
    static constexpr auto fields = std::tuple{
        field("default", &SettingNumber::default_value, Read::required),
        field("min", &SettingNumber::min, Read::required),
        field("max", &SettingNumber::max, Read::required),
    };
};
template <>
struct RecordOf<SettingChoice> {
    static constexpr std::string_view expecting = "struct variant SettingKind::Choice";
    static constexpr auto fields = std::tuple{
        field("default", &SettingChoice::default_value, Read::required),
        field("options", &SettingChoice::options, Read::required),
    };
};

using SettingKind = std::variant<SettingToggle, SettingNumber, SettingChoice>;

template <>
struct TaggedOf<SettingKind> {
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 3> names{"toggle", "number", "choice"};
    static constexpr std::string_view expecting = "internally tagged enum SettingKind";
};

// Reads a SettingKind from the entries a SettingSpec left over.
inline Result<SettingKind> read_setting_kind(std::span<const json::Member* const> entries) {
    return kind::Tagged<SettingKind>::read_flat(entries);
}

struct SettingSpec {
    std::string key;
    std::string label;
    std::optional<std::string> description;
    SettingKind kind = SettingToggle{};
    SettingScope scope = SettingScope::party;

    friend bool operator==(const SettingSpec&, const SettingSpec&) = default;
};

template <>
struct RecordOf<SettingSpec> {
    static constexpr std::string_view expecting = "struct SettingSpec";
    static constexpr auto fields = std::tuple{
        field("key", &SettingSpec::key, Read::required),
        field("label", &SettingSpec::label, Read::required),
        field("description", &SettingSpec::description, Read::optional, Write::omit_absent),
        flattened(&SettingSpec::kind),
        field("scope", &SettingSpec::scope, Read::defaulted, Write::omit_default),
    };
};

struct GameSettings {
    std::string game;
    std::uint64_t revision = 0;
    bool can_undo = false;
    std::vector<SettingSpec> specs;
    // Values of the party-scope settings, by setting key.
    SettingValues values;
    // Values of the player-scope settings per player; filled only in snapshots.
    std::map<PlayerId, SettingValues> players;

    friend bool operator==(const GameSettings&, const GameSettings&) = default;
};

template <>
struct RecordOf<GameSettings> {
    static constexpr std::string_view expecting = "struct GameSettings";
    static constexpr auto fields = std::tuple{
        field("game", &GameSettings::game, Read::required),
        field("revision", &GameSettings::revision, Read::defaulted),
        field("can_undo", &GameSettings::can_undo, Read::defaulted),
        field("specs", &GameSettings::specs, Read::required),
        field("values", &GameSettings::values, Read::required),
        field("players", &GameSettings::players, Read::defaulted, Write::omit_empty),
    };
};

inline Result<SettingValues> read_setting_values(const Value& node) { return read<SettingValues>(node); }

}  // namespace velvary::protocol
