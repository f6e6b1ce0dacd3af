#pragma once
// The restart file's record with the party carried in it, and the install
// record kept beside an installed game or runtime, with the check that tells
// whether a download is installed.

#include "velvary/protocol/record.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::local_web {

using protocol::PlayerId;

// A player's saved data for one game.
struct SavedPlayerData {
    json::Value data;
    std::uint64_t revision = 0;
    friend bool operator==(const SavedPlayerData&, const SavedPlayerData&) = default;
};

// The party kept across a restart. The outer keys of `player_settings` and
// `player_data` are owner keys: the player's profile, else "party:<id>".
struct PartyCarry {
    std::vector<protocol::Player> players;
    std::map<PlayerId, std::string> preferred_colors;
    std::map<PlayerId, std::string> profiles;
    std::map<std::string, std::map<std::string, protocol::SettingValues>> player_settings;
    std::map<std::string, std::map<std::string, SavedPlayerData>> player_data;
    std::vector<protocol::Seat> seats;
    std::vector<protocol::PlaylistEntry> playlist;
    std::uint64_t queued = 0;
    std::vector<std::string> history;
    std::vector<protocol::GameSettings> settings;
    std::vector<protocol::ActivityEntry> activity;
    friend bool operator==(const PartyCarry&, const PartyCarry&) = default;
};

// The restart file: the party, the web server's carried state (kept as a
// value) and the lobby to start after the restart.
struct Resume {
    PartyCarry party;
    std::optional<json::Value> web;
    std::optional<std::string> lobby;
    friend bool operator==(const Resume&, const Resume&) = default;
};

// `.velvary-install.json`: what was installed and from where.
struct Marker {
    std::string sha256;
    std::string url;
    friend bool operator==(const Marker&, const Marker&) = default;
};

inline constexpr std::string_view install_record_name = ".velvary-install.json";

// The parts of a catalogue download the install check looks at.
struct InstallSource {
    std::string_view url;
    std::string_view sha256;
    std::optional<std::string_view> entrypoint;
};

// The entry file a download runs, relative to its install directory: the
// entrypoint, else the last piece of the URL, else "game". None when it
// would lie outside the install directory (absolute, or a `..` step).
std::optional<std::filesystem::path> entry_file_of(const InstallSource& download);

// The installed entry file's path when the install record reads, its digest
// equals the download's (ASCII case ignored) and the entry file is a
// regular file; otherwise none. Blocking: run it off the event loop.
std::optional<std::filesystem::path> read_install_record(const std::filesystem::path& install_dir,
                                                         const InstallSource& download);

template <class Download>
    requires requires(const Download& d) {
        d.url;
        d.sha256;
        d.entrypoint;
    }
std::optional<std::filesystem::path> read_install_record(const std::filesystem::path& install_dir,
                                                         const Download& download) {
    InstallSource source{download.url, download.sha256, std::nullopt};
    if (download.entrypoint) source.entrypoint = std::string_view(*download.entrypoint);
    return read_install_record(install_dir, source);
}

}  // namespace velvary::local_web

namespace velvary::protocol {

template <>
struct RecordOf<local_web::SavedPlayerData> {
    using R = local_web::SavedPlayerData;
    static constexpr std::string_view expecting = "struct SavedPlayerData";
    static constexpr auto fields = std::tuple{
        field("data", &R::data, Read::required),
        field("revision", &R::revision, Read::required),
    };
};

template <>
struct RecordOf<local_web::PartyCarry> {
    using R = local_web::PartyCarry;
    static constexpr std::string_view expecting = "struct PartyCarry";
    static constexpr auto fields = std::tuple{
        field("players", &R::players, Read::required),
        field("preferred_colors", &R::preferred_colors, Read::defaulted),
        field("profiles", &R::profiles, Read::defaulted),
        field("player_settings", &R::player_settings, Read::defaulted),
        field("player_data", &R::player_data, Read::defaulted),
        field("seats", &R::seats, Read::required),
        field("playlist", &R::playlist, Read::defaulted),
        // The playlist's queued count, a position-sized integer.
        field<kind::Index>("queued", &R::queued, Read::defaulted),
        field("history", &R::history, Read::defaulted),
        field("settings", &R::settings, Read::defaulted),
        field("activity", &R::activity, Read::defaulted),
    };
};

template <>
struct RecordOf<local_web::Resume> {
    using R = local_web::Resume;
    static constexpr std::string_view expecting = "struct Resume";
    static constexpr auto fields = std::tuple{
        field("party", &R::party, Read::required),
        field("web", &R::web, Read::optional, Write::omit_absent),
        field("lobby", &R::lobby, Read::optional, Write::omit_absent),
    };
};

template <>
struct RecordOf<local_web::Marker> {
    using R = local_web::Marker;
    static constexpr std::string_view expecting = "struct Marker";
    static constexpr auto fields = std::tuple{
        field("sha256", &R::sha256, Read::required),
        field("url", &R::url, Read::required),
    };
};

}  // namespace velvary::protocol
