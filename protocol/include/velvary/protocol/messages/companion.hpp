#pragma once
// Phone screens of games, the messages and presence relayed between a game
// and its phone screens, and phone buttons.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/player.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velvary::protocol::client {

// Every field may be left out: reading never reports a missing one; the
// daemon judges whether the declaration is usable.
struct DeclareCompanion {
    // Directory on the host holding the phone-screen files.
    std::optional<std::string> root;
    // The page phones open, relative to `root`.
    std::optional<std::string> entry;
    std::optional<CompanionApp> app;
    friend bool operator==(const DeclareCompanion&, const DeclareCompanion&) = default;
};

struct CompanionMessage {
    // Set by the local web server; a game's own id is used for a game sender.
    std::optional<std::string> game;
    // From a game: one player's screen, none for all; from the web server: the sender.
    std::optional<PlayerId> player_id;
    Value data;
    friend bool operator==(const CompanionMessage&, const CompanionMessage&) = default;
};

struct CompanionPresence {
    std::string game;
    PlayerId player_id;
    bool connected = false;
    friend bool operator==(const CompanionPresence&, const CompanionPresence&) = default;
};

// An empty list withdraws the game's buttons.
struct DeclareActions {
    std::vector<GameAction> actions;
    friend bool operator==(const DeclareActions&, const DeclareActions&) = default;
};

struct TriggerAction {
    std::string game;
    PlayerId player_id;
    std::string key;
    friend bool operator==(const TriggerAction&, const TriggerAction&) = default;
};

}  // namespace velvary::protocol::client

namespace velvary::protocol::server {

struct CompanionMessage {
    std::string game;
    std::optional<PlayerId> player_id;
    Value data;
    friend bool operator==(const CompanionMessage&, const CompanionMessage&) = default;
};

// Sent on the game's own connection, so the game is not named.
struct CompanionPresence {
    PlayerId player_id;
    bool connected = false;
    friend bool operator==(const CompanionPresence&, const CompanionPresence&) = default;
};

struct ActionTriggered {
    std::string key;
    PlayerId player_id;
    friend bool operator==(const ActionTriggered&, const ActionTriggered&) = default;
};

}  // namespace velvary::protocol::server

namespace velvary::protocol {

template <>
struct RecordOf<client::DeclareCompanion> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::DeclareCompanion";
    static constexpr auto fields = std::tuple{
        field("root", &client::DeclareCompanion::root, Read::optional, Write::omit_absent),
        field("entry", &client::DeclareCompanion::entry, Read::optional, Write::omit_absent),
        field("app", &client::DeclareCompanion::app, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<client::CompanionMessage> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::CompanionMessage";
    static constexpr auto fields = std::tuple{
        field("game", &client::CompanionMessage::game, Read::optional, Write::omit_absent),
        field("player_id", &client::CompanionMessage::player_id, Read::optional, Write::omit_absent),
        field("data", &client::CompanionMessage::data, Read::required),
    };
};

template <>
struct RecordOf<client::CompanionPresence> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::CompanionPresence";
    static constexpr auto fields = std::tuple{
        field("game", &client::CompanionPresence::game, Read::required),
        field("player_id", &client::CompanionPresence::player_id, Read::required),
        field("connected", &client::CompanionPresence::connected, Read::required),
    };
};

template <>
struct RecordOf<client::DeclareActions> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::DeclareActions";
    static constexpr auto fields = std::tuple{
        field("actions", &client::DeclareActions::actions, Read::defaulted),
    };
};

template <>
struct RecordOf<client::TriggerAction> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::TriggerAction";
    static constexpr auto fields = std::tuple{
        field("game", &client::TriggerAction::game, Read::required),
        field("player_id", &client::TriggerAction::player_id, Read::required),
        field("key", &client::TriggerAction::key, Read::required),
    };
};

template <>
struct RecordOf<server::CompanionMessage> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::CompanionMessage";
    static constexpr auto fields = std::tuple{
        field("game", &server::CompanionMessage::game, Read::required),
        field("player_id", &server::CompanionMessage::player_id, Read::optional, Write::omit_absent),
        field("data", &server::CompanionMessage::data, Read::required),
    };
};

template <>
struct RecordOf<server::CompanionPresence> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::CompanionPresence";
    static constexpr auto fields = std::tuple{
        field("player_id", &server::CompanionPresence::player_id, Read::required),
        field("connected", &server::CompanionPresence::connected, Read::required),
    };
};

template <>
struct RecordOf<server::ActionTriggered> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::ActionTriggered";
    static constexpr auto fields = std::tuple{
        field("key", &server::ActionTriggered::key, Read::required),
        field("player_id", &server::ActionTriggered::player_id, Read::required),
    };
};

}  // namespace velvary::protocol
