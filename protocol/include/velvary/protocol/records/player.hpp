/*
 * Models players, their presence, their seats and their controller input as plain comparable
 * values with key tables for reading and writing. PlayerId ties them together: presence entries
 * and occupied seats name a Player by id and hold no copy, so code that removes a player has those
 * entries to update separately. A seat's occupant is a variant, read by its tag and then by the
 * table of the alternative that the tag picks.
 */
#pragma once
// Who is in the party, where each person sits, whether they are still active
// and what each controller does in one frame.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/shared_text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velvary::protocol {

using PlayerId = json::Uuid;

struct Player {
    PlayerId id;
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> skin_color;
    // Large and rarely changed: shared by the copies of the party's players.
    std::optional<SharedText> avatar;
    // An empty list is left out on writing and a missing key reads as an empty list, so the two
    // cannot be told apart after a round trip.
    std::vector<std::string> library;
    std::optional<std::string> profile_key;
    std::optional<std::uint8_t> couch;

    friend bool operator==(const Player&, const Player&) = default;
};

template <>
struct RecordOf<Player> {
    static constexpr std::string_view expecting = "struct Player";
    static constexpr auto fields = std::tuple{
        field("id", &Player::id, Read::required),
        field("name", &Player::name, Read::required),
        field("color", &Player::color, Read::optional, Write::omit_absent),
        field("skin_color", &Player::skin_color, Read::optional, Write::omit_absent),
        field("avatar", &Player::avatar, Read::optional, Write::omit_absent),
        field("library", &Player::library, Read::defaulted, Write::omit_empty),
        field("profile_key", &Player::profile_key, Read::optional, Write::omit_absent),
        field("couch", &Player::couch, Read::optional, Write::omit_absent),
    };
};

struct PlayerPresence {
    PlayerId player_id;
    // Only the starting value of an entry built in code: the key is required on reading, so a
    // missing state is not read as active.
    PresenceState state = PresenceState::active;

    friend bool operator==(const PlayerPresence&, const PlayerPresence&) = default;
};

template <>
struct RecordOf<PlayerPresence> {
    static constexpr std::string_view expecting = "struct PlayerPresence";
    static constexpr auto fields = std::tuple{
        field("player_id", &PlayerPresence::player_id, Read::required),
        field("state", &PlayerPresence::state, Read::required),
    };
};

// The variants of SeatOccupant; `remote` is carried like `local` and has no
// behaviour of its own.
struct SeatLocal {
    PlayerId player_id;
    friend bool operator==(const SeatLocal&, const SeatLocal&) = default;
};
// Has the same member as SeatLocal but is a separate alternative. Variants compare which
// alternative they hold first, so a local and a remote seat with the same player_id are unequal.
struct SeatRemote {
    PlayerId player_id;
    friend bool operator==(const SeatRemote&, const SeatRemote&) = default;
};
// Without members any two values are equal; the tag alone carries the meaning.
struct SeatAi {
    friend bool operator==(const SeatAi&, const SeatAi&) = default;
};
struct SeatEmpty {
    friend bool operator==(const SeatEmpty&, const SeatEmpty&) = default;
};

template <>
struct RecordOf<SeatLocal> {
    static constexpr std::string_view expecting = "struct variant SeatOccupant::Local";
    static constexpr auto fields = std::tuple{field("player_id", &SeatLocal::player_id, Read::required)};
};
template <>
struct RecordOf<SeatRemote> {
    static constexpr std::string_view expecting = "struct variant SeatOccupant::Remote";
    static constexpr auto fields = std::tuple{field("player_id", &SeatRemote::player_id, Read::required)};
};
template <>
struct RecordOf<SeatAi> {
    static constexpr std::string_view expecting = "unit variant SeatOccupant::Ai";
    static constexpr auto fields = std::tuple{};
};
template <>
struct RecordOf<SeatEmpty> {
    static constexpr std::string_view expecting = "unit variant SeatOccupant::Empty";
    static constexpr auto fields = std::tuple{};
};

using SeatOccupant = std::variant<SeatLocal, SeatRemote, SeatAi, SeatEmpty>;

template <>
struct TaggedOf<SeatOccupant> {
    static constexpr std::string_view tag = "kind";
    // Matched to the alternatives of SeatOccupant by position: index 2 is both "ai" and SeatAi.
    // Insert or reorder in both lists together, or occupants get the wrong tag. A local seat
    // carries kind "local" next to its player_id, an AI seat only kind "ai".
    static constexpr std::array<std::string_view, 4> names{"local", "remote", "ai", "empty"};
    static constexpr std::string_view expecting = "internally tagged enum SeatOccupant";
};

struct Seat {
    std::uint8_t index = 0;
    // Set explicitly because a default-built variant holds its first alternative, which here would
    // be SeatLocal, a seat that counts as taken.
    SeatOccupant occupant = SeatEmpty{};
    std::optional<std::string> controller;

    friend bool operator==(const Seat&, const Seat&) = default;
};

template <>
struct RecordOf<Seat> {
    static constexpr std::string_view expecting = "struct Seat";
    static constexpr auto fields = std::tuple{
        field("index", &Seat::index, Read::required),
        field("occupant", &Seat::occupant, Read::required),
        field("controller", &Seat::controller, Read::optional, Write::omit_absent),
    };
};

struct ControllerState {
    std::string controller;
    // Left stick X, Y, right stick X, Y, left trigger, right trigger.
    std::array<std::int16_t, 6> axes{};
    std::uint32_t buttons = 0;

    friend bool operator==(const ControllerState&, const ControllerState&) = default;
};

// A reader needs all three keys even for a controller at rest, which is six zero axes and buttons
// 0.
template <>
struct RecordOf<ControllerState> {
    static constexpr std::string_view expecting = "struct ControllerState";
    static constexpr auto fields = std::tuple{
        field("controller", &ControllerState::controller, Read::required),
        field("axes", &ControllerState::axes, Read::required),
        field("buttons", &ControllerState::buttons, Read::required),
    };
};

// The tag decides what else is needed: kind "empty" gives SeatEmpty with no further key, while
// kind "remote" also requires player_id.
inline Result<SeatOccupant> read_seat_occupant(const Value& node) { return read<SeatOccupant>(node); }

}  // namespace velvary::protocol
