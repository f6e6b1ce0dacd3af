/*
 * Declares the commands for the playlist, the choice of the next game, votes and media keys, as
 * structs paired with RecordOf field lists. SetPlaylist sends the full list, whereas moving or
 * removing an entry sends positions together with the snapshot they refer to. The commands that
 * choose a game name it by a string and carry no snapshot. Every field in these records is
 * required, so the defaults in the structs only serve values built in code.
 */
#pragma once
// Playlist edits, what plays next, votes and the host's media keys.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace velvary::protocol::client {

struct SetPlaylist {
    // Replaces the whole playlist, in playing order.
    std::vector<PlaylistEntry> entries;
    friend bool operator==(const SetPlaylist&, const SetPlaylist&) = default;
};

// `expected` is the playlist as the sender saw it: the party refuses an edit
// made against a playlist that changed since.
struct MovePlaylistEntry {
    PlaylistSnapshot expected;
    // Both positions refer to the list in `expected`. They are unsigned, so a negative number
    // cannot be used to mean the end of the list.
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    friend bool operator==(const MovePlaylistEntry&, const MovePlaylistEntry&) = default;
};

// The entry is named by its place and not by its content, which is why the snapshot comes along.
// Once an entry ahead of it is gone, the same index would point to the next one along.
struct RemovePlaylistEntry {
    PlaylistSnapshot expected;
    std::uint64_t index = 0;
    friend bool operator==(const RemovePlaylistEntry&, const RemovePlaylistEntry&) = default;
};

struct PlayNext {
    std::string game;
    friend bool operator==(const PlayNext&, const PlayNext&) = default;
};

// Has the same shape as PlayNext, so the type, and on the wire the tag, is all that tells the two
// commands apart.
struct QueueNext {
    std::string game;
    friend bool operator==(const QueueNext&, const QueueNext&) = default;
};

struct QueueGame {
    std::string game;
    // True: first among the games to come; false: at the end of the players' queue.
    bool first = false;
    friend bool operator==(const QueueGame&, const QueueGame&) = default;
};

struct Vote {
    PlayerId player_id;
    VoteOption option = VoteOption::replay;
    friend bool operator==(const Vote&, const Vote&) = default;
};

struct MediaControl {
    MediaAction action = MediaAction::play_pause;
    friend bool operator==(const MediaControl&, const MediaControl&) = default;
};

}  // namespace velvary::protocol::client

namespace velvary::protocol {

template <>
struct RecordOf<client::SetPlaylist> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::SetPlaylist";
    static constexpr auto fields = std::tuple{field("entries", &client::SetPlaylist::entries, Read::required)};
};

template <>
struct RecordOf<client::MovePlaylistEntry> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::MovePlaylistEntry";
    // `kind::Index` is given by hand because a std::uint64_t member does not reveal by its type
    // that it is a position. Keep it on both ends of the move so that they are read alike.
    static constexpr auto fields = std::tuple{
        field("expected", &client::MovePlaylistEntry::expected, Read::required),
        field<kind::Index>("from", &client::MovePlaylistEntry::from, Read::required),
        field<kind::Index>("to", &client::MovePlaylistEntry::to, Read::required),
    };
};

template <>
struct RecordOf<client::RemovePlaylistEntry> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::RemovePlaylistEntry";
    static constexpr auto fields = std::tuple{
        field("expected", &client::RemovePlaylistEntry::expected, Read::required),
        field<kind::Index>("index", &client::RemovePlaylistEntry::index, Read::required),
    };
};

template <>
struct RecordOf<client::PlayNext> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::PlayNext";
    static constexpr auto fields = std::tuple{field("game", &client::PlayNext::game, Read::required)};
};

template <>
struct RecordOf<client::QueueNext> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::QueueNext";
    static constexpr auto fields = std::tuple{field("game", &client::QueueNext::game, Read::required)};
};

template <>
struct RecordOf<client::QueueGame> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::QueueGame";
    // `first` has to be stated. A message without it is incomplete and does not quietly become a
    // request for the end of the queue.
    static constexpr auto fields = std::tuple{
        field("game", &client::QueueGame::game, Read::required),
        field("first", &client::QueueGame::first, Read::required),
    };
};

template <>
struct RecordOf<client::Vote> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::Vote";
    // Requiring the option keeps a vote that lacks it from counting as replay, the struct's
    // default.
    static constexpr auto fields = std::tuple{
        field("player_id", &client::Vote::player_id, Read::required),
        field("option", &client::Vote::option, Read::required),
    };
};

template <>
struct RecordOf<client::MediaControl> {
    static constexpr std::string_view expecting = "struct variant ClientMessage::MediaControl";
    // The action is required for the same reason: an incomplete message must not act as
    // play_pause.
    static constexpr auto fields = std::tuple{field("action", &client::MediaControl::action, Read::required)};
};

}  // namespace velvary::protocol
