/*
 * Binds the shelf, launch and lobby structs to the keyed records that are read and written for
 * them. Each struct is paired with a RecordOf specialisation whose field table ties a key to a
 * member and sets how a missing key is read and when a value is left out on writing. LaunchSpec
 * nests inside GameMeta, and PartySnapshot carries lists of GameMeta and LobbyChoice. The key
 * strings are the stored form, so a member can be renamed freely but a key cannot.
 */
#pragma once
// The games the host knows (the shelf), how one is started, and the lobbies
// the host can switch to. GameMeta is also the entry form of the shelf files.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velvary::protocol {

struct LaunchSpec {
    std::string command;
    std::vector<std::string> args;
    // Absent and an empty string are different values: they compare unequal, and only the absent
    // one is left out on writing.
    std::optional<std::string> cwd;
    // Added to the inherited environment; the daemon's handshake variables are set after these.
    std::map<std::string, std::string> env;

    friend bool operator==(const LaunchSpec&, const LaunchSpec&) = default;
};

// A new member needs an entry here as well as in the struct; otherwise operator== would compare a
// value that is lost when the record is written and read back.
template <>
struct RecordOf<LaunchSpec> {
    static constexpr std::string_view expecting = "struct LaunchSpec";
    static constexpr auto fields = std::tuple{
        field("command", &LaunchSpec::command, Read::required),
        field("args", &LaunchSpec::args, Read::defaulted, Write::omit_empty),
        field("cwd", &LaunchSpec::cwd, Read::optional, Write::omit_absent),
        field("env", &LaunchSpec::env, Read::defaulted, Write::omit_empty),
    };
};

struct GameMeta {
    std::string id;
    std::string title;
    std::optional<std::string> tagline;
    std::optional<std::string> cover;
    std::optional<std::string> icon;
    std::optional<std::string> screenshot;
    std::optional<std::string> color;
    std::optional<std::string> emoji;
    std::optional<std::string> players;
    // Absent is not 0: an absent count is left out of the record, while a count of 0 is written
    // and reads back as 0.
    std::optional<std::uint8_t> min_players;
    std::optional<std::uint8_t> max_players;
    std::optional<std::uint8_t> best_players;
    // The writer leaves out the default and the reader accepts a missing key, so changing the
    // default would change the meaning of shelf entries already stored without play_with.
    PlayWith play_with = PlayWith::controller;
    std::optional<std::uint8_t> min_phones;
    std::optional<LaunchSpec> launch;

    friend bool operator==(const GameMeta&, const GameMeta&) = default;
};

template <>
struct RecordOf<GameMeta> {
    static constexpr std::string_view expecting = "struct GameMeta";
    static constexpr auto fields = std::tuple{
        field("id", &GameMeta::id, Read::required),
        field("title", &GameMeta::title, Read::required),
        field("tagline", &GameMeta::tagline, Read::optional, Write::omit_absent),
        field("cover", &GameMeta::cover, Read::optional, Write::omit_absent),
        field("icon", &GameMeta::icon, Read::optional, Write::omit_absent),
        field("screenshot", &GameMeta::screenshot, Read::optional, Write::omit_absent),
        field("color", &GameMeta::color, Read::optional, Write::omit_absent),
        field("emoji", &GameMeta::emoji, Read::optional, Write::omit_absent),
        field("players", &GameMeta::players, Read::optional, Write::omit_absent),
        field("min_players", &GameMeta::min_players, Read::optional, Write::omit_absent),
        field("max_players", &GameMeta::max_players, Read::optional, Write::omit_absent),
        field("best_players", &GameMeta::best_players, Read::optional, Write::omit_absent),
        field("play_with", &GameMeta::play_with, Read::defaulted, Write::omit_default),
        field("min_phones", &GameMeta::min_phones, Read::optional, Write::omit_absent),
        field("launch", &GameMeta::launch, Read::optional, Write::omit_absent),
    };
};

struct LobbyChoice {
    std::string id;
    std::string title;
    // Set on the lobby running now, so at most one choice of a list holds it.
    bool current = false;

    friend bool operator==(const LobbyChoice&, const LobbyChoice&) = default;
};

// A lobby that is not running is written with its id and title alone, and the missing current key
// reads back as false.
template <>
struct RecordOf<LobbyChoice> {
    static constexpr std::string_view expecting = "struct LobbyChoice";
    static constexpr auto fields = std::tuple{
        field("id", &LobbyChoice::id, Read::required),
        field("title", &LobbyChoice::title, Read::required),
        field("current", &LobbyChoice::current, Read::defaulted, Write::omit_false),
    };
};

}  // namespace velvary::protocol
