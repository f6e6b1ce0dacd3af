/*
 * Declares the JSON bodies of the room routes as plain structs and pairs each with a RecordOf
 * specialisation giving its wire names, members and reading rules. The record readers work from
 * those field lists, and a field's place in the list is also its position when a body arrives as
 * an array. SettingsRequest carries a Command, whose own stricter rules apply inside it. Only the
 * shape is settled here: profile, game and key are plain strings, and nothing in these
 * declarations checks that they name something that exists.
 */
#pragma once
// Bodies that steer the room: onboarding, playlist edits and queueing,
// game actions, match settings (with the settings Command) and per-player
// settings.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/settings.hpp"
#include "velvary/protocol/records/web_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velvary::local_web {

using protocol::PlaylistEntry;
using protocol::PlaylistSnapshot;
using protocol::SettingsAction;
using protocol::SettingValue;
using protocol::SettingValues;

// POST /api/onboarding
struct Request {
    std::string ticket;
    std::optional<std::string> game;

    friend bool operator==(const Request&, const Request&) = default;
};

// POST /api/playlist/queue
struct QueueRequest {
    std::string profile;
    std::string game;
    friend bool operator==(const QueueRequest&, const QueueRequest&) = default;
};

// POST /api/playlist/next
struct NextRequest {
    std::string profile;
    std::string game;
    // Read as defaulted, so a body without the key keeps false.
    bool start = false;
    friend bool operator==(const NextRequest&, const NextRequest&) = default;
};

// POST /api/actions
struct ActionRequest {
    std::string profile;
    std::string game;
    std::string key;
    friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

// POST /api/player-settings
struct PlayerSettingRequest {
    std::string profile;
    std::string game;
    std::string key;
    SettingValue value;
    friend bool operator==(const PlayerSettingRequest&, const PlayerSettingRequest&) = default;
};

// A change of one game's match settings; also carried by cloud selections.
struct Command {
    // This initial value serves a Command built in code. On the wire the action is required, so
    // leaving it out is an error and does not mean `set`.
    SettingsAction action = SettingsAction::set;
    json::Uuid instance;
    std::uint64_t expected_revision = 0;
    // May be left out of the body and is then empty.
    SettingValues values;

    friend bool operator==(const Command&, const Command&) = default;
};

// POST /api/settings
struct SettingsRequest {
    std::string profile;
    Command command;
    friend bool operator==(const SettingsRequest&, const SettingsRequest&) = default;
};

// POST /api/playlist, and the `edit` of a cloud selection.
using protocol::MoveRequest;

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::Request> {
    using R = local_web::Request;
    static constexpr std::string_view expecting = "struct Request";
    // A misspelt optional key is caught this way: `{"ticket":"t","gmae":"x"}` fails instead of
    // being read as a request without a game.
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{
        field("ticket", &R::ticket, Read::required),
        field("game", &R::game, Read::nullable),
    };
};

template <>
struct RecordOf<local_web::QueueRequest> {
    using R = local_web::QueueRequest;
    // The type error quotes this text when the body is neither an object nor an array, so changing
    // it changes what callers see.
    static constexpr std::string_view expecting = "struct QueueRequest";
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::required),
        field("game", &R::game, Read::required),
    };
};

template <>
struct RecordOf<local_web::NextRequest> {
    using R = local_web::NextRequest;
    static constexpr std::string_view expecting = "struct NextRequest";
    // As an array, `["p","g",true]` fills profile, game and start in this order. Moving an entry
    // would change what such a body means.
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::required),
        field("game", &R::game, Read::required),
        field("start", &R::start, Read::defaulted),
    };
};

template <>
struct RecordOf<local_web::ActionRequest> {
    using R = local_web::ActionRequest;
    static constexpr std::string_view expecting = "struct ActionRequest";
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::required),
        field("game", &R::game, Read::required),
        field("key", &R::key, Read::required),
    };
};

template <>
struct RecordOf<local_web::PlayerSettingRequest> {
    using R = local_web::PlayerSettingRequest;
    static constexpr std::string_view expecting = "struct PlayerSettingRequest";
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::required),
        field("game", &R::game, Read::required),
        field("key", &R::key, Read::required),
        field("value", &R::value, Read::required),
    };
};

template <>
struct RecordOf<local_web::Command> {
    using R = local_web::Command;
    static constexpr std::string_view expecting = "struct Command";
    // Applies to the command object alone. An extra key beside `command` in a SettingsRequest is
    // skipped, while the same key inside it fails the whole request.
    static constexpr bool refuse_unknown = true;
    // `expected_revision` is required although the member starts at 0, so a sender has to state
    // the revision and cannot get 0 by omission.
    static constexpr auto fields = std::tuple{
        field("action", &R::action, Read::required),
        field("instance", &R::instance, Read::required),
        field("expected_revision", &R::expected_revision, Read::required),
        field("values", &R::values, Read::defaulted),
    };
};

template <>
struct RecordOf<local_web::SettingsRequest> {
    using R = local_web::SettingsRequest;
    // No refusal of unknown keys is declared here, so keys other than these two are passed over.
    static constexpr std::string_view expecting = "struct SettingsRequest";
    static constexpr auto fields = std::tuple{
        field("profile", &R::profile, Read::required),
        field("command", &R::command, Read::required),
    };
};

}  // namespace velvary::protocol
