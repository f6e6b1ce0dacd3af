/*
 * Declares message bodies for the client and server families, each a plain struct paired with a
 * RecordOf specialization that drives its reading and writing. The specialization's tuple binds
 * each JSON key to a member and sets what a missing key means and when a key is left out on
 * writing. Tuple order is wire order. Commands and saved data appear on both sides, as distinct
 * types even where their fields match.
 */
#pragma once
// Plain-text requests to games and their answers, saved player data, the
// player store's drives and the preview builds the room may play.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/player.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velvary::protocol::client {

struct DeclareCommands {
    std::string description;
    std::vector<std::string> examples;
    // A file naming the game's local tool address and token; requests then go there.
    std::optional<std::string> mcp;
    friend bool operator==(const DeclareCommands&, const DeclareCommands&) = default;
};

// `text` is for the game alone to interpret; nothing here runs it.
struct GameCommand {
    std::string game;
    PlayerId player_id;
    std::string id;
    std::string text;
    friend bool operator==(const GameCommand&, const GameCommand&) = default;
};

// Carries no game id, so `id`, the one field it shares with GameCommand, ties the answer to its
// request; server::CommandResult adds the game.
struct CommandResult {
    std::string id;
    // A result built in code counts as failed until this is set.
    bool ok = false;
    std::string message;
    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

struct SavePlayerData {
    PlayerId player_id;
    // Opaque to the system; null is a value.
    Value data;
    // When given, the save applies only while the stored revision still equals it.
    std::optional<std::uint64_t> expected_revision;
    // `data` compares structurally, entries in the order held: {"a":1,"b":2} and {"b":2,"a":1} are
    // unequal.
    friend bool operator==(const SavePlayerData&, const SavePlayerData&) = default;
};

struct PlayerStoreDrives {
    // The hub the player store syncs these drives with.
    std::string url;
    // Iterates in ascending key order, not in the order the drives were added.
    std::map<std::string, std::string> drives;
    friend bool operator==(const PlayerStoreDrives&, const PlayerStoreDrives&) = default;
};

struct Playtests {
    std::vector<Playtest> playtests;
    friend bool operator==(const Playtests&, const Playtests&) = default;
};

}  // namespace velvary::protocol::client

namespace velvary::protocol::server {

struct GameCommand {
    std::string game;
    PlayerId player_id;
    std::string id;
    std::string text;
    friend bool operator==(const GameCommand&, const GameCommand&) = default;
};

// The answering game's id in front of what it answered.
struct CommandResult {
    std::string game;
    std::string id;
    bool ok = false;
    std::string message;
    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

struct PlayerData {
    std::string game;
    PlayerId player_id;
    Value data;
    // Raised by one with each applied save; the first save gives 1.
    std::uint64_t revision = 0;
    friend bool operator==(const PlayerData&, const PlayerData&) = default;
};

}  // namespace velvary::protocol::server

namespace velvary::protocol {

// Has to follow the struct, since naming its members needs the complete type, and to come before
// the variant's tag list, which client.hpp computes from these declarations at compile time.
template <>
struct RecordOf<client::DeclareCommands> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::DeclareCommands";
    // An empty `examples` is left out and a missing one reads as empty, so the two policies undo
    // each other; making the key required would refuse messages this declaration itself wrote.
    static constexpr auto fields = std::tuple{
        field("description", &client::DeclareCommands::description, Read::required),
        field("examples", &client::DeclareCommands::examples, Read::defaulted, Write::omit_empty),
        field("mcp", &client::DeclareCommands::mcp, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<client::GameCommand> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::GameCommand";
    // With the tag at index 0, the array form holds game at 1, player_id at 2, id at 3 and text at
    // 4; moving an entry changes what senders of that form mean.
    static constexpr auto fields = std::tuple{
        field("game", &client::GameCommand::game, Read::required),
        field("player_id", &client::GameCommand::player_id, Read::required),
        field("id", &client::GameCommand::id, Read::required),
        field("text", &client::GameCommand::text, Read::required),
    };
};

template <>
struct RecordOf<client::CommandResult> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::CommandResult";
    static constexpr auto fields = std::tuple{
        field("id", &client::CommandResult::id, Read::required),
        field("ok", &client::CommandResult::ok, Read::required),
        field("message", &client::CommandResult::message, Read::required),
    };
};

template <>
struct RecordOf<client::SavePlayerData> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SavePlayerData";
    // A client that last saw revision 3 sends expected_revision 3; once that save applies the
    // store stands at 4, and a second save still expecting 3 does not apply. Without the key the
    // save is unconditional.
    static constexpr auto fields = std::tuple{
        field("player_id", &client::SavePlayerData::player_id, Read::required),
        field("data", &client::SavePlayerData::data, Read::required),
        field("expected_revision", &client::SavePlayerData::expected_revision, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<client::PlayerStoreDrives> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::PlayerStoreDrives";
    static constexpr auto fields = std::tuple{
        field("url", &client::PlayerStoreDrives::url, Read::required),
        field("drives", &client::PlayerStoreDrives::drives, Read::defaulted),
    };
};

template <>
struct RecordOf<client::Playtests> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Playtests";
    static constexpr auto fields = std::tuple{
        field("playtests", &client::Playtests::playtests, Read::defaulted),
    };
};

template <>
struct RecordOf<server::GameCommand> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::GameCommand";
    static constexpr auto fields = std::tuple{
        field("game", &server::GameCommand::game, Read::required),
        field("player_id", &server::GameCommand::player_id, Read::required),
        field("id", &server::GameCommand::id, Read::required),
        field("text", &server::GameCommand::text, Read::required),
    };
};

template <>
struct RecordOf<server::CommandResult> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::CommandResult";
    // The leading game shifts the other fields by one against the client's form: in an array, `ok`
    // stands at index 3 here and at 2 there.
    static constexpr auto fields = std::tuple{
        field("game", &server::CommandResult::game, Read::required),
        field("id", &server::CommandResult::id, Read::required),
        field("ok", &server::CommandResult::ok, Read::required),
        field("message", &server::CommandResult::message, Read::required),
    };
};

template <>
struct RecordOf<server::PlayerData> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::PlayerData";
    // Every key is required, so null data has to be written out, and the struct's initial revision
    // of 0 never stands in for a missing key.
    static constexpr auto fields = std::tuple{
        field("game", &server::PlayerData::game, Read::required),
        field("player_id", &server::PlayerData::player_id, Read::required),
        field("data", &server::PlayerData::data, Read::required),
        field("revision", &server::PlayerData::revision, Read::required),
    };
};

}  // namespace velvary::protocol
