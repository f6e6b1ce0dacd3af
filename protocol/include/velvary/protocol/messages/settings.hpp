/*
 * Carries match settings over the wire: games declare them, clients change them singly or in a
 * batch, and the server side answers with the accepted revision, a changed value or a player's
 * values. Each struct is bare data, and its RecordOf declaration decides which keys may be missing
 * and what is written when a value is absent. Nothing here compares revisions or checks a value
 * against its declared setting; the types only bring the needed data to the code that does.
 */
#pragma once
// Declared match settings, their values and checked batch changes.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/session.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velvary::protocol::client {

// Filed under the sending game's own id; the message names no game.
struct DeclareSettings {
    // An empty list is valid input and is written as []; only a missing key is refused.
    std::vector<SettingSpec> settings;
    friend bool operator==(const DeclareSettings&, const DeclareSettings&) = default;
};

struct SetSetting {
    // None from the lobby or an overlay: the game playing now.
    std::optional<std::string> game;
    std::string key;
    // False is just a starting value for code that fills the struct. The declaration makes value
    // required, so a message that omits it fails instead of switching a setting off.
    SettingValue value = false;
    friend bool operator==(const SetSetting&, const SetSetting&) = default;
};

struct SetPlayerSetting {
    std::optional<std::string> game;
    PlayerId player_id;
    std::string key;
    SettingValue value = false;
    friend bool operator==(const SetPlayerSetting&, const SetPlayerSetting&) = default;
};

// Applied whole, and only while `expected_revision` is the game's current one.
struct ControlSettings {
    std::string game;
    SessionId session;
    // A missing revision is refused while reading, so this 0 never stands in for one the sender
    // forgot.
    std::uint64_t expected_revision = 0;
    PlayerId player_id;
    // As with the revision, the initialiser is no wire default: the action must be given even when
    // it is set.
    SettingsAction action = SettingsAction::set;
    SettingValues values;
    friend bool operator==(const ControlSettings&, const ControlSettings&) = default;
};

}  // namespace velvary::protocol::client

namespace velvary::protocol::server {

// The revision here is what a sender needs as expected_revision in its next ControlSettings,
// provided no other change to the game's settings comes in between.
struct SettingsAccepted {
    std::string game;
    SessionId session;
    // The game's settings revision after the change.
    std::uint64_t revision = 0;
    friend bool operator==(const SettingsAccepted&, const SettingsAccepted&) = default;
};

struct SettingChanged {
    std::string game;
    std::string key;
    SettingValue value = false;
    friend bool operator==(const SettingChanged&, const SettingChanged&) = default;
};

struct PlayerSettings {
    std::string game;
    PlayerId player_id;
    // Every per-player setting: the player's own value, else the declared default.
    SettingValues values;
    friend bool operator==(const PlayerSettings&, const PlayerSettings&) = default;
};

}  // namespace velvary::protocol::server

namespace velvary::protocol {

template <>
struct RecordOf<client::DeclareSettings> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::DeclareSettings";
    static constexpr auto fields = std::tuple{field("settings", &client::DeclareSettings::settings, Read::required)};
};

template <>
struct RecordOf<client::SetSetting> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetSetting";
    // With no game the key is left out entirely, unlike the session of ControllerInput, which is
    // written as null. Reading accepts both forms as none.
    static constexpr auto fields = std::tuple{
        field("game", &client::SetSetting::game, Read::optional, Write::omit_absent),
        field("key", &client::SetSetting::key, Read::required),
        field("value", &client::SetSetting::value, Read::required),
    };
};

template <>
struct RecordOf<client::SetPlayerSetting> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetPlayerSetting";
    // In array form game keeps its place at the front, so a message without one must begin with
    // null, as in null, player, key, value. Dropping the element would shift the player into the
    // game's place.
    static constexpr auto fields = std::tuple{
        field("game", &client::SetPlayerSetting::game, Read::optional, Write::omit_absent),
        field("player_id", &client::SetPlayerSetting::player_id, Read::required),
        field("key", &client::SetPlayerSetting::key, Read::required),
        field("value", &client::SetPlayerSetting::value, Read::required),
    };
};

template <>
struct RecordOf<client::ControlSettings> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::ControlSettings";
    // values is the one key that may be left out, and then keeps its value-initialised state.
    // Standing last, it can also be dropped from an array: five elements read, four are refused
    // because action is missing at the end. A new required field placed after it would end that.
    // The writer emits values even when nothing is in it.
    static constexpr auto fields = std::tuple{
        field("game", &client::ControlSettings::game, Read::required),
        field("session", &client::ControlSettings::session, Read::required),
        field("expected_revision", &client::ControlSettings::expected_revision, Read::required),
        field("player_id", &client::ControlSettings::player_id, Read::required),
        field("action", &client::ControlSettings::action, Read::required),
        field("values", &client::ControlSettings::values, Read::defaulted),
    };
};

template <>
struct RecordOf<server::SettingsAccepted> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::SettingsAccepted";
    static constexpr auto fields = std::tuple{
        field("game", &server::SettingsAccepted::game, Read::required),
        field("session", &server::SettingsAccepted::session, Read::required),
        field("revision", &server::SettingsAccepted::revision, Read::required),
    };
};

template <>
struct RecordOf<server::SettingChanged> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::SettingChanged";
    static constexpr auto fields = std::tuple{
        field("game", &server::SettingChanged::game, Read::required),
        field("key", &server::SettingChanged::key, Read::required),
        field("value", &server::SettingChanged::value, Read::required),
    };
};

template <>
struct RecordOf<server::PlayerSettings> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::PlayerSettings";
    // Here values is required, unlike in ControlSettings, so a reader can tell a message that
    // lacks the values from one whose values are empty.
    static constexpr auto fields = std::tuple{
        field("game", &server::PlayerSettings::game, Read::required),
        field("player_id", &server::PlayerSettings::player_id, Read::required),
        field("values", &server::PlayerSettings::values, Read::required),
    };
};

}  // namespace velvary::protocol
