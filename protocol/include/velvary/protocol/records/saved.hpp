#pragma once
// The party carried across a restart of the daemon: the carry itself, each
// player's saved game data, and the record of the resume file around them.
// Read from the file text in text mode; written in the fixed compact form.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::protocol {

// One player's saved data for one game.
struct SavedPlayerData {
    // Any JSON value, null included; held with its object keys ascending.
    Value data;
    std::uint64_t revision = 0;

    void write_json(std::string& out) const;
    static Result<SavedPlayerData> read_json(json::Scanner& sc);

    friend bool operator==(const SavedPlayerData&, const SavedPlayerData&) = default;
};

template <>
struct RecordOf<SavedPlayerData> {
    static constexpr std::string_view expecting = "struct SavedPlayerData";
    static constexpr auto fields = std::tuple{
        field("data", &SavedPlayerData::data, Read::required),
        field("revision", &SavedPlayerData::revision, Read::required),
    };
};

// Owner key -> game id -> setting key -> value.
using CarriedPlayerSettings = std::map<std::string, std::map<std::string, SettingValues>>;
// Owner key -> game id -> saved data.
using CarriedPlayerData = std::map<std::string, std::map<std::string, SavedPlayerData>>;

struct PartyCarry {
    std::vector<Player> players;
    // Nothing depends on the order of these two; they are kept sorted by id.
    std::map<PlayerId, std::string> preferred_colors;
    std::map<PlayerId, std::string> profiles;
    CarriedPlayerSettings player_settings;
    CarriedPlayerData player_data;
    std::vector<Seat> seats;
    // The entries still to come.
    std::vector<PlaylistEntry> playlist;
    std::uint64_t queued = 0;
    // Games of the sessions that ended, oldest first.
    std::vector<std::string> history;
    std::vector<GameSettings> settings;
    // The host's room log; left empty by the party, filled by the host.
    std::vector<ActivityEntry> activity;

    void write_json(std::string& out) const;
    static Result<PartyCarry> read_json(json::Scanner& sc);

    friend bool operator==(const PartyCarry&, const PartyCarry&) = default;
};

template <>
struct RecordOf<PartyCarry> {
    static constexpr std::string_view expecting = "struct PartyCarry";
    static constexpr auto fields = std::tuple{
        field("players", &PartyCarry::players, Read::required),
        field("preferred_colors", &PartyCarry::preferred_colors, Read::defaulted),
        field("profiles", &PartyCarry::profiles, Read::defaulted),
        field("player_settings", &PartyCarry::player_settings, Read::defaulted),
        field("player_data", &PartyCarry::player_data, Read::defaulted, Write::omit_empty),
        field("seats", &PartyCarry::seats, Read::required),
        field("playlist", &PartyCarry::playlist, Read::defaulted),
        field<kind::Index>("queued", &PartyCarry::queued, Read::defaulted),
        field("history", &PartyCarry::history, Read::defaulted),
        field("settings", &PartyCarry::settings, Read::defaulted),
        field("activity", &PartyCarry::activity, Read::defaulted, Write::omit_empty),
    };
};

// The field position (0 to 10) of a carry key, matched byte for byte, or
// none for a key the carry ignores.
std::optional<std::size_t> visit_party_carry_field(std::string_view key);

// The one record of the resume file.
struct Resume {
    PartyCarry party;
    // The web server's carried state (a WebCarry written into a value), or none.
    std::optional<Value> web;
    // The lobby to switch to after the restart.
    std::optional<std::string> lobby;

    void write_json(std::string& out) const;
    // Reads the record at the scanner's position; the caller checks the end of the text.
    static Result<Resume> read_json(json::Scanner& sc);

    friend bool operator==(const Resume&, const Resume&) = default;
};

template <>
struct RecordOf<Resume> {
    static constexpr std::string_view expecting = "struct Resume";
    static constexpr auto fields = std::tuple{
        field("party", &Resume::party, Read::required),
        field("web", &Resume::web, Read::optional, Write::null_absent),
        field("lobby", &Resume::lobby, Read::optional, Write::omit_absent),
    };
};

// The whole text of a resume file: the record, then only whitespace.
Result<Resume> read_resume_text(std::string_view text);
std::string write_resume_text(const Resume& resume);

}  // namespace velvary::protocol
