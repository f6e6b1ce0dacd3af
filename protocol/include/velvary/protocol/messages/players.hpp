/*
 * Declares the commands a client sends to add players, change them and remove them, each as a
 * struct with a RecordOf giving its wire fields. JoinParty and JoinPhonePlayer describe a newcomer
 * and so carry no player id; the commands for an existing player name it by PlayerId and change
 * one thing at a time. SetPhones differs in carrying a whole list of players. Absence is written
 * in two ways: the join commands drop the key, while SetPlayerProfile writes a null.
 */
#pragma once
// Joining, leaving and changing players, and the players with a linked phone.

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velvary::protocol::client {

struct JoinParty {
    std::string name;
    // Used when that seat is empty; none leaves the choice to the party.
    std::optional<std::uint8_t> seat;
    // Being optional, it keeps "no colour given" apart from an empty string, and the record leaves
    // the key out in the first case.
    std::optional<std::string> color;
    // Given, even empty, it becomes the player's avatar; none draws a guest face.
    std::optional<std::string> avatar;
    std::vector<std::string> library;
    friend bool operator==(const JoinParty&, const JoinParty&) = default;
};

// Offers less than JoinParty: there is no seat and no library, so a phone player cannot ask for a
// particular seat through this message.
struct JoinPhonePlayer {
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> avatar;
    friend bool operator==(const JoinPhonePlayer&, const JoinPhonePlayer&) = default;
};

struct LeaveParty {
    PlayerId player_id;
    friend bool operator==(const LeaveParty&, const LeaveParty&) = default;
};

struct RenamePlayer {
    PlayerId player_id;
    std::string name;
    friend bool operator==(const RenamePlayer&, const RenamePlayer&) = default;
};

// Kept apart from SetPlayerColor: each command has its own key and carries one of the two colours,
// so changing both takes two messages.
struct SetPlayerSkinColor {
    PlayerId player_id;
    std::string skin_color;
    friend bool operator==(const SetPlayerSkinColor&, const SetPlayerSkinColor&) = default;
};

struct SetPlayerColor {
    PlayerId player_id;
    std::string color;
    friend bool operator==(const SetPlayerColor&, const SetPlayerColor&) = default;
};

// The avatar is a plain string here, not an optional as in the join commands, so this message has
// no way to say "none given".
struct SetPlayerAvatar {
    PlayerId player_id;
    // Empty is an empty drawing.
    std::string avatar;
    friend bool operator==(const SetPlayerAvatar&, const SetPlayerAvatar&) = default;
};

struct SetPlayerProfile {
    PlayerId player_id;
    // Profile key text; none takes the player off any profile.
    std::optional<std::string> profile;
    friend bool operator==(const SetPlayerProfile&, const SetPlayerProfile&) = default;
};

// Sets one player's place only. With three players on the couch, the middle one has position 1 and
// the rightmost has position 2.
struct SetCouchPosition {
    PlayerId player_id;
    // Counted from the left, 0 leftmost.
    std::uint8_t position = 0;
    friend bool operator==(const SetCouchPosition&, const SetCouchPosition&) = default;
};

// To add C to a list of A and B, send A, B and C; sending C alone drops the other two. An empty
// list leaves no player with a linked phone.
struct SetPhones {
    // Replaces the previous list as a whole.
    std::vector<PlayerId> players;
    friend bool operator==(const SetPhones&, const SetPhones&) = default;
};

}  // namespace velvary::protocol::client

namespace velvary::protocol {

template <>
struct RecordOf<client::JoinParty> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::JoinParty";
    // Only the name must be present. An absent seat is not the same as seat 0: the first is left
    // out on writing, the second is sent as a number. An empty library is left out too and reads
    // back as an empty list, so the value survives the round trip unchanged.
    static constexpr auto fields = std::tuple{
        field("name", &client::JoinParty::name, Read::required),
        field("seat", &client::JoinParty::seat, Read::optional, Write::omit_absent),
        field("color", &client::JoinParty::color, Read::optional, Write::omit_absent),
        field("avatar", &client::JoinParty::avatar, Read::optional, Write::omit_absent),
        field("library", &client::JoinParty::library, Read::defaulted, Write::omit_empty),
    };
};

template <>
struct RecordOf<client::JoinPhonePlayer> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::JoinPhonePlayer";
    static constexpr auto fields = std::tuple{
        field("name", &client::JoinPhonePlayer::name, Read::required),
        field("color", &client::JoinPhonePlayer::color, Read::optional, Write::omit_absent),
        field("avatar", &client::JoinPhonePlayer::avatar, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<client::LeaveParty> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::LeaveParty";
    static constexpr auto fields = std::tuple{field("player_id", &client::LeaveParty::player_id, Read::required)};
};

template <>
struct RecordOf<client::RenamePlayer> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::RenamePlayer";
    static constexpr auto fields = std::tuple{
        field("player_id", &client::RenamePlayer::player_id, Read::required),
        field("name", &client::RenamePlayer::name, Read::required),
    };
};

template <>
struct RecordOf<client::SetPlayerSkinColor> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetPlayerSkinColor";
    static constexpr auto fields = std::tuple{
        field("player_id", &client::SetPlayerSkinColor::player_id, Read::required),
        field("skin_color", &client::SetPlayerSkinColor::skin_color, Read::required),
    };
};

template <>
struct RecordOf<client::SetPlayerColor> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetPlayerColor";
    static constexpr auto fields = std::tuple{
        field("player_id", &client::SetPlayerColor::player_id, Read::required),
        field("color", &client::SetPlayerColor::color, Read::required),
    };
};

template <>
struct RecordOf<client::SetPlayerAvatar> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetPlayerAvatar";
    static constexpr auto fields = std::tuple{
        field("player_id", &client::SetPlayerAvatar::player_id, Read::required),
        field("avatar", &client::SetPlayerAvatar::avatar, Read::required),
    };
};

template <>
struct RecordOf<client::SetPlayerProfile> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetPlayerProfile";
    // Having no profile is itself the instruction here, so it is written as an explicit null.
    // Dropping the key, as the join commands do, would make a removal look like a message with a
    // part missing.
    static constexpr auto fields = std::tuple{
        field("player_id", &client::SetPlayerProfile::player_id, Read::required),
        field("profile", &client::SetPlayerProfile::profile, Read::nullable, Write::null_absent),
    };
};

template <>
struct RecordOf<client::SetCouchPosition> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetCouchPosition";
    static constexpr auto fields = std::tuple{
        field("player_id", &client::SetCouchPosition::player_id, Read::required),
        field("position", &client::SetCouchPosition::position, Read::required),
    };
};

template <>
struct RecordOf<client::SetPhones> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetPhones";
    // Required even when empty, because an empty list is a meaningful command and must not be
    // confused with a forgotten key.
    static constexpr auto fields = std::tuple{field("players", &client::SetPhones::players, Read::required)};
};

}  // namespace velvary::protocol
