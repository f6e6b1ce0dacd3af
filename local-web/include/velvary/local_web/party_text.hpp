#pragma once
// The party records' nested values read straight from JSON text: the unit
// enumerations (a name, or a one-key object whose value is null), the
// tagged seat occupant, the untagged setting value, and a player id key.

#include "velvary/local_web/codec.hpp"
#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/settings.hpp"

namespace velvary::local_web {

inline Result<protocol::SettingScope> read_setting_scope_json(json::Scanner& sc) {
    return read_json<protocol::SettingScope>(sc);
}
inline Result<protocol::SettingsAction> read_settings_action_json(json::Scanner& sc) {
    return read_json<protocol::SettingsAction>(sc);
}
inline Result<protocol::ActivityKind> read_activity_kind_json(json::Scanner& sc) {
    return read_json<protocol::ActivityKind>(sc);
}
inline Result<protocol::SeatOccupant> read_seat_occupant_json(json::Scanner& sc) {
    return read_json<protocol::SeatOccupant>(sc);
}
inline Result<protocol::SettingValue> read_setting_value_json(json::Scanner& sc) {
    return read_json<protocol::SettingValue>(sc);
}
inline Result<protocol::PlayerId> read_player_id_key_json(std::string_view key) {
    return protocol::kind::UuidText::read_key(key);
}

}  // namespace velvary::local_web
