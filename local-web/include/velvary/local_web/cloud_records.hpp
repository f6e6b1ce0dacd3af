#pragma once
// What the cloud lobby service replies (registration, ticket, poll with its
// updates, selection, playtests and linked-data drives) and the seat the
// bridge reports back to it.

#include "velvary/local_web/room_requests.hpp"
#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velvary::local_web {

using json::Value;

// Reply to POST /v1/lobbies/register; the token is the bridge's bearer token.
struct Registration {
    std::string token;
    friend bool operator==(const Registration&, const Registration&) = default;
};

// Reply to POST /v1/lobbies/ticket.
struct Ticket {
    std::string ticket;
    friend bool operator==(const Ticket&, const Ticket&) = default;
};

// A seat as the cloud link knows it.
struct CloudSeat {
    std::uint8_t index = 0;
    std::string player;
    std::uint64_t revision = 0;
    friend bool operator==(const CloudSeat&, const CloudSeat&) = default;
};

struct CloudProfile {
    std::optional<std::string> preferred_color;
    std::string display_name;
    std::string skin_color;
    std::string avatar;
    friend bool operator==(const CloudProfile&, const CloudProfile&) = default;
};

// For one seat, the account and the cloud profile of the phone player on it.
struct Update {
    CloudSeat seat;
    std::string account;
    CloudProfile profile;
    std::uint64_t profile_revision = 0;
    friend bool operator==(const Update&, const Update&) = default;
};

// A command text for the running game.
struct GameCommand {
    std::string text;
    friend bool operator==(const GameCommand&, const GameCommand&) = default;
};

// One request a phone made through the service; acted on only while the
// current Unix time in seconds is below `expires`.
struct Selection {
    std::optional<Command> command;
    // A playlist move, kept unread until the playlist step reads it.
    std::optional<Value> edit;
    std::optional<GameCommand> game_command;
    std::string id;
    std::string game;
    CloudSeat seat;
    std::uint64_t expires = 0;
    bool start = false;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// A playtest build offered to the room; `entry` is a catalogue entry kept unread.
struct Playtest {
    Value entry;
    std::map<std::string, std::string> versions;
    friend bool operator==(const Playtest&, const Playtest&) = default;
};

struct ZorbinDrives {
    std::string path;
    std::map<std::string, std::string> drives;
    friend bool operator==(const ZorbinDrives&, const ZorbinDrives&) = default;
};

// Reply to POST /v1/lobbies/poll.
struct Updates {
    std::optional<Selection> selection;
    std::vector<Update> updates;
    std::vector<Value> pending;
    std::string room_code;
    std::vector<Playtest> playtests;
    std::optional<ZorbinDrives> zorbin;
    friend bool operator==(const Updates&, const Updates&) = default;
};

// The seat as a JSON object value: `index`, `player`, `revision`.
Value cloud_seat_value(const CloudSeat& seat);
// The seats as a JSON array value, in order.
Value cloud_seats_value(std::span<const CloudSeat> seats);

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::Registration> {
    static constexpr std::string_view expecting = "struct Registration";
    static constexpr auto fields = std::tuple{field("token", &local_web::Registration::token, Read::required)};
};

template <>
struct RecordOf<local_web::Ticket> {
    static constexpr std::string_view expecting = "struct Ticket";
    static constexpr auto fields = std::tuple{field("ticket", &local_web::Ticket::ticket, Read::required)};
};

template <>
struct RecordOf<local_web::CloudSeat> {
    using R = local_web::CloudSeat;
    static constexpr std::string_view expecting = "struct Seat";
    static constexpr auto fields = std::tuple{
        field("index", &R::index, Read::required),
        field("player", &R::player, Read::required),
        field("revision", &R::revision, Read::required),
    };
};

template <>
struct RecordOf<local_web::CloudProfile> {
    using R = local_web::CloudProfile;
    static constexpr std::string_view expecting = "struct CloudProfile";
    static constexpr auto fields = std::tuple{
        field("preferred_color", &R::preferred_color, Read::optional),
        field("display_name", &R::display_name, Read::required),
        field("skin_color", &R::skin_color, Read::required),
        field("avatar", &R::avatar, Read::required),
    };
};

template <>
struct RecordOf<local_web::Update> {
    using R = local_web::Update;
    static constexpr std::string_view expecting = "struct Update";
    static constexpr auto fields = std::tuple{
        field("seat", &R::seat, Read::required),
        field("account", &R::account, Read::required),
        field("profile", &R::profile, Read::required),
        field("profile_revision", &R::profile_revision, Read::required),
    };
};

template <>
struct RecordOf<local_web::GameCommand> {
    static constexpr std::string_view expecting = "struct GameCommand";
    static constexpr bool refuse_unknown = true;
    static constexpr auto fields = std::tuple{field("text", &local_web::GameCommand::text, Read::required)};
};

template <>
struct RecordOf<local_web::Selection> {
    using R = local_web::Selection;
    static constexpr std::string_view expecting = "struct Selection";
    static constexpr auto fields = std::tuple{
        field("command", &R::command, Read::optional, Write::omit_absent),
        field("edit", &R::edit, Read::optional, Write::omit_absent),
        field("game_command", &R::game_command, Read::optional, Write::omit_absent),
        field("id", &R::id, Read::required),
        field("game", &R::game, Read::required),
        field("seat", &R::seat, Read::required),
        field("expires", &R::expires, Read::required),
        field("start", &R::start, Read::defaulted),
    };
};

template <>
struct RecordOf<local_web::Playtest> {
    using R = local_web::Playtest;
    static constexpr std::string_view expecting = "struct Playtest";
    static constexpr auto fields = std::tuple{
        field("entry", &R::entry, Read::required),
        field("versions", &R::versions, Read::defaulted),
    };
};

template <>
struct RecordOf<local_web::ZorbinDrives> {
    using R = local_web::ZorbinDrives;
    static constexpr std::string_view expecting = "struct ZorbinDrives";
    static constexpr auto fields = std::tuple{
        field("path", &R::path, Read::required),
        field("drives", &R::drives, Read::defaulted),
    };
};

template <>
struct RecordOf<local_web::Updates> {
    using R = local_web::Updates;
    static constexpr std::string_view expecting = "struct Updates";
    static constexpr auto fields = std::tuple{
        field("selection", &R::selection, Read::optional, Write::omit_absent),
        field("updates", &R::updates, Read::required),
        field("pending", &R::pending, Read::defaulted),
        field("room_code", &R::room_code, Read::defaulted),
        field("playtests", &R::playtests, Read::defaulted),
        field("zorbin", &R::zorbin, Read::optional, Write::omit_absent),
    };
};

}  // namespace velvary::protocol
