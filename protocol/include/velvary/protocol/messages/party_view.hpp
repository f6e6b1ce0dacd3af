/*
 * Declares messages that go from the daemon to a connection, each as a plain struct with a
 * matching RecordOf that lists its wire fields. Welcome and PartyState carry a whole party
 * snapshot, while PartyUpdated and PlayersUpdated carry selected lists tied to one session.
 * Prepare hands over the game, seats and players. Start, Pause, Resume and Dispose then name only
 * a session, so the receiver has to match them by id to what Prepare gave it.
 */
#pragma once
// What the daemon shows a connection of the party, and the commands that
// drive a game's session from prepare to dispose.

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/party.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velvary::protocol::server {

struct Welcome {
    // Zero is what a default-built Welcome holds. The key is required on reading, so a missing
    // version is not taken for version 0.
    std::uint32_t protocol_version = 0;
    PartySnapshot party;
    // Version of the client library for Godot games that ships with the host.
    std::uint32_t godot_sdk = 0;
    // Subject of the player store's agent; only ever given to overlays.
    std::optional<std::string> store_agent;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

// Holds the same snapshot type as Welcome, so a client can feed both messages to one routine that
// takes in the party.
struct PartyState {
    PartySnapshot party;
    friend bool operator==(const PartyState&, const PartyState&) = default;
};

// The three lists are separate vectors, and nothing in this type ties their lengths or order
// together. Do not assume that the same position in each refers to the same player.
struct PartyUpdated {
    SessionId session;
    std::vector<Seat> seats;
    std::vector<Player> players;
    std::vector<PlayerPresence> presence;
    friend bool operator==(const PartyUpdated&, const PartyUpdated&) = default;
};

// Says nothing about seats or presence, so a receiver should not read their absence as those lists
// being empty.
struct PlayersUpdated {
    SessionId session;
    std::vector<Player> players;
    friend bool operator==(const PlayersUpdated&, const PlayersUpdated&) = default;
};

// The commands that follow repeat none of this, so a game has to keep what it needs. Seats and
// players use the same element types as PartyUpdated, which lets one routine read them from either
// message.
struct Prepare {
    SessionId session;
    std::string game;
    std::vector<Seat> seats;
    std::vector<Player> players;
    friend bool operator==(const Prepare&, const Prepare&) = default;
};

struct Start {
    SessionId session;
    friend bool operator==(const Start&, const Start&) = default;
};

// Shares its name with the client message in connection.hpp but not its shape: this one says which
// session to pause. The same holds for Resume below.
struct Pause {
    SessionId session;
    friend bool operator==(const Pause&, const Pause&) = default;
};

struct Resume {
    SessionId session;
    friend bool operator==(const Resume&, const Resume&) = default;
};

struct Dispose {
    SessionId session;
    friend bool operator==(const Dispose&, const Dispose&) = default;
};

// Carries no session, since it describes the lobby's place on the screen and not a step of a game.
struct LobbyFocus {
    // True while the lobby has the screen.
    bool active = false;
    friend bool operator==(const LobbyFocus&, const LobbyFocus&) = default;
};

// Text only: there is no error code and no field naming the command concerned, so a client cannot
// match an error to a request from its contents.
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace velvary::protocol::server

namespace velvary::protocol {

template <>
struct RecordOf<server::Welcome> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::Welcome";
    // Only the first two keys must be present. A Welcome without godot_sdk still reads and leaves
    // it at its default of 0. An absent store_agent is dropped on writing, so connections that are
    // not given one see no such key.
    static constexpr auto fields = std::tuple{
        field("protocol_version", &server::Welcome::protocol_version, Read::required),
        field("party", &server::Welcome::party, Read::required),
        field("godot_sdk", &server::Welcome::godot_sdk, Read::defaulted),
        field("store_agent", &server::Welcome::store_agent, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<server::PartyState> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::PartyState";
    static constexpr auto fields = std::tuple{
        field("party", &server::PartyState::party, Read::required),
    };
};

template <>
struct RecordOf<server::PartyUpdated> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::PartyUpdated";
    // All four keys are required, so an empty list has to be sent as an empty array. Leaving out
    // players is an incomplete message, not a party without players.
    static constexpr auto fields = std::tuple{
        field("session", &server::PartyUpdated::session, Read::required),
        field("seats", &server::PartyUpdated::seats, Read::required),
        field("players", &server::PartyUpdated::players, Read::required),
        field("presence", &server::PartyUpdated::presence, Read::required),
    };
};

template <>
struct RecordOf<server::PlayersUpdated> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::PlayersUpdated";
    static constexpr auto fields = std::tuple{
        field("session", &server::PlayersUpdated::session, Read::required),
        field("players", &server::PlayersUpdated::players, Read::required),
    };
};

template <>
struct RecordOf<server::Prepare> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::Prepare";
    static constexpr auto fields = std::tuple{
        field("session", &server::Prepare::session, Read::required),
        field("game", &server::Prepare::game, Read::required),
        field("seats", &server::Prepare::seats, Read::required),
        field("players", &server::Prepare::players, Read::required),
    };
};

template <>
struct RecordOf<server::Start> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::Start";
    static constexpr auto fields = std::tuple{field("session", &server::Start::session, Read::required)};
};

// Separate from the record of client::Pause, whose field list is empty. The expecting text names
// ServerMessage, so an error shows which direction was being read.
template <>
struct RecordOf<server::Pause> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::Pause";
    static constexpr auto fields = std::tuple{field("session", &server::Pause::session, Read::required)};
};

template <>
struct RecordOf<server::Resume> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::Resume";
    static constexpr auto fields = std::tuple{field("session", &server::Resume::session, Read::required)};
};

template <>
struct RecordOf<server::Dispose> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::Dispose";
    static constexpr auto fields = std::tuple{field("session", &server::Dispose::session, Read::required)};
};

template <>
struct RecordOf<server::LobbyFocus> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::LobbyFocus";
    static constexpr auto fields = std::tuple{field("active", &server::LobbyFocus::active, Read::required)};
};

template <>
struct RecordOf<server::Error> {
    static constexpr std::string_view expecting = "struct variant ServerMessage::Error";
    static constexpr auto fields = std::tuple{field("message", &server::Error::message, Read::required)};
};

}  // namespace velvary::protocol
