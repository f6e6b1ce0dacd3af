/*
 * Holds the bodies of the messages about seats and controllers as plain structs, and pairs each
 * with a RecordOf declaration from which the record layer derives its reader and JSON writer. The
 * structs carry data and equality only; values are checked while reading, by the kind that follows
 * from each member's type. The order of fields in a declaration is also the element order when a
 * body is read from an array, so reordering them changes what such input means.
 */
#pragma once
// Seats, controller bindings, controller frames and rumble.

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velvary::protocol::client {

struct AssignSeat {
    std::uint8_t seat = 0;
    // The initialiser serves code that builds the struct; a message without the occupant key is
    // refused, not read as an empty seat.
    SeatOccupant occupant = SeatEmpty{};
    // Defaulted, so a member added later joins the comparison by itself; if its type has no ==,
    // this operator becomes deleted.
    friend bool operator==(const AssignSeat&, const AssignSeat&) = default;
};

struct SwapSeats {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    friend bool operator==(const SwapSeats&, const SwapSeats&) = default;
};

struct BindController {
    PlayerId player_id;
    std::string controller;
    friend bool operator==(const BindController&, const BindController&) = default;
};

struct ControllerInput {
    // None when the sender runs no session (the lobby, an overlay).
    std::optional<SessionId> session;
    std::string controller;
    friend bool operator==(const ControllerInput&, const ControllerInput&) = default;
};

struct Rumble {
    SessionId session;
    std::uint8_t seat = 0;
    std::uint16_t weak = 0;
    std::uint16_t strong = 0;
    std::uint32_t ms = 0;
    friend bool operator==(const Rumble&, const Rumble&) = default;
};

// Refused from every client; read so that the refusal can name it.
struct ControllerFrame {
    std::vector<ControllerState> controllers;
    friend bool operator==(const ControllerFrame&, const ControllerFrame&) = default;
};

}  // namespace velvary::protocol::client

namespace velvary::protocol::server {

struct ControllerFrame {
    std::vector<ControllerState> controllers;
    friend bool operator==(const ControllerFrame&, const ControllerFrame&) = default;
};

}  // namespace velvary::protocol::server

namespace velvary::protocol {

template <>
struct RecordOf<client::AssignSeat> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::AssignSeat";
    static constexpr auto fields = std::tuple{
        field("seat", &client::AssignSeat::seat, Read::required),
        field("occupant", &client::AssignSeat::occupant, Read::required),
    };
};

template <>
struct RecordOf<client::SwapSeats> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SwapSeats";
    static constexpr auto fields = std::tuple{
        field("a", &client::SwapSeats::a, Read::required),
        field("b", &client::SwapSeats::b, Read::required),
    };
};

template <>
struct RecordOf<client::BindController> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::BindController";
    static constexpr auto fields = std::tuple{
        field("player_id", &client::BindController::player_id, Read::required),
        field("controller", &client::BindController::controller, Read::required),
    };
};

template <>
struct RecordOf<client::ControllerInput> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::ControllerInput";
    // With no session the writer still emits the key, with null; the reader takes null or a
    // missing key as none. In array form the place must be filled, because controller comes after
    // it: in a one-element array the controller's text would be read as the session.
    static constexpr auto fields = std::tuple{
        field("session", &client::ControllerInput::session, Read::optional, Write::null_absent),
        field("controller", &client::ControllerInput::controller, Read::required),
    };
};

template <>
struct RecordOf<client::Rumble> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Rumble";
    // weak and strong have the same type, so exchanging their lines would compile and silently
    // swap them in array input. An array of four elements is refused with length 4, expected 5
    // elements.
    static constexpr auto fields = std::tuple{
        field("session", &client::Rumble::session, Read::required),
        field("seat", &client::Rumble::seat, Read::required),
        field("weak", &client::Rumble::weak, Read::required),
        field("strong", &client::Rumble::strong, Read::required),
        field("ms", &client::Rumble::ms, Read::required),
    };
};

template <>
struct RecordOf<client::ControllerFrame> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::ControllerFrame";
    static constexpr auto fields = std::tuple{
        field("controllers", &client::ControllerFrame::controllers, Read::required),
    };
};

template <>
struct RecordOf<server::ControllerFrame> {
    // ServerMessage takes its wire tag from the text after the last "::", so ControllerFrame gives
    // controller_frame; editing this text changes the protocol as well as the errors.
    static constexpr std::string_view expecting = "struct variant ServerMessage::ControllerFrame";
    static constexpr auto fields = std::tuple{
        field("controllers", &server::ControllerFrame::controllers, Read::required),
    };
};

}  // namespace velvary::protocol
