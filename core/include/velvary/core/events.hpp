#pragma once
// Everything that can change the party: messages the role router turns into
// events, and what the host observes itself. The variant's position is the
// event's number.

#include "velvary/core/model.hpp"
#include "velvary/protocol/records/saved.hpp"
#include "velvary/protocol/json.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velvary::core {

namespace event {

struct Participation {
    GameId game;
    SessionId session;
    bool instant_join = false;
};
struct ControllerInput {
    std::optional<GameId> game;
    std::optional<SessionId> session;
    std::string controller;
};
struct PresenceTick {
    // Time since the previous tick; zero when the clock went backwards.
    std::chrono::nanoseconds elapsed{0};
};
struct GameConnected {
    GameId game;
};
struct GameDisconnected {
    GameId game;
};
struct JoinParty {
    std::string name;
    std::optional<std::uint8_t> seat;
    std::optional<std::string> color;
    std::optional<std::string> avatar;
    std::vector<std::string> library;
};
struct LeaveParty {
    PlayerId player_id;
};
struct JoinPhonePlayer {
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> avatar;
};
struct SetPhones {
    std::vector<PlayerId> players;
};
struct RenamePlayer {
    PlayerId player_id;
    std::string name;
};
struct SetPlayerSkinColor {
    PlayerId player_id;
    std::string skin_color;
};
struct SetPlayerColor {
    PlayerId player_id;
    std::string color;
};
struct SetPlayerAvatar {
    PlayerId player_id;
    std::string avatar;
};
struct SetPlayerProfile {
    PlayerId player_id;
    std::optional<std::string> profile;
};
struct SetCouchPosition {
    PlayerId player_id;
    std::uint8_t position = 0;
};
struct AssignSeat {
    std::uint8_t seat = 0;
    SeatOccupant occupant;
};
struct SwapSeats {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
};
struct BindController {
    PlayerId player_id;
    std::string controller;
};
struct SetPlaylist {
    std::vector<PlaylistEntry> entries;
};
struct MovePlaylistEntry {
    PlaylistSnapshot expected;
    std::size_t from = 0;
    std::size_t to = 0;
};
struct RemovePlaylistEntry {
    PlaylistSnapshot expected;
    std::size_t index = 0;
};
struct Next {};
struct PlayNext {
    GameId game;
};
struct QueueNext {
    GameId game;
};
struct QueueGame {
    GameId game;
    bool first = false;
};
struct Pause {};
struct Resume {};
struct OverlayOpened {};
struct OverlayClosed {};
struct RequestStart {
    GameId game;
};
struct Vote {
    PlayerId player_id;
    VoteOption option = VoteOption::replay;
};
struct SessionReady {
    SessionId session;
};
struct SessionFinished {
    SessionId session;
};
struct Performance {
    GameId game;
    SessionId session;
    PerformanceSample sample;
};
struct SessionProgress {
    SessionId session;
    std::uint8_t percent = 0;
    std::optional<std::string> label;
};
struct InstallProgress {
    InstallStatus status;
};
struct NowPlaying {
    std::optional<protocol::NowPlaying> track;
};
struct MediaControl {
    MediaAction action = MediaAction::play_pause;
};
struct DeclareSettings {
    GameId game;
    std::vector<SettingSpec> settings;
};
struct SetPlayerSetting {
    std::optional<GameId> game;
    PlayerId player_id;
    std::string key;
    SettingValue value;
};
struct SavePlayerData {
    GameId game;
    PlayerId player_id;
    json::Value data;
    std::optional<std::uint64_t> expected_revision;
};
struct PlayerStoreSynced {
    PlayerSettingsStore settings;
    PlayerDataStore data;
};
struct SetSetting {
    std::optional<GameId> game;
    std::string key;
    SettingValue value;
};
struct ControlSettings {
    GameId game;
    SessionId session;
    std::uint64_t expected_revision = 0;
    PlayerId player_id;
    protocol::SettingsAction action = protocol::SettingsAction::set;
    SettingValues values;
};
// What the host itself does to the party: a game joining the shelf, the first
// warm-up once the shelf is read, a party carried across a restart, and the
// lobby the evening runs.
struct LibraryGameInstalled {
    GameMeta entry;
};
struct WarmFirstGame {};
struct RestoreParty {
    protocol::PartyCarry carry;
};
struct SetLobby {
    std::optional<GameId> game;
};
struct LobbySpeaksApi {};

}  // namespace event

using PartyEvent = std::variant<event::Participation,        // 0
                                event::ControllerInput,      // 1
                                event::PresenceTick,         // 2
                                event::GameConnected,        // 3
                                event::GameDisconnected,     // 4
                                event::JoinParty,            // 5
                                event::LeaveParty,           // 6
                                event::JoinPhonePlayer,      // 7
                                event::SetPhones,            // 8
                                event::RenamePlayer,         // 9
                                event::SetPlayerSkinColor,   // 10
                                event::SetPlayerColor,       // 11
                                event::SetPlayerAvatar,      // 12
                                event::SetPlayerProfile,     // 13
                                event::SetCouchPosition,     // 14
                                event::AssignSeat,           // 15
                                event::SwapSeats,            // 16
                                event::BindController,       // 17
                                event::SetPlaylist,          // 18
                                event::MovePlaylistEntry,    // 19
                                event::RemovePlaylistEntry,  // 20
                                event::Next,                 // 21
                                event::PlayNext,             // 22
                                event::QueueNext,            // 23
                                event::QueueGame,            // 24
                                event::Pause,                // 25
                                event::Resume,               // 26
                                event::OverlayOpened,        // 27
                                event::OverlayClosed,        // 28
                                event::RequestStart,         // 29
                                event::Vote,                 // 30
                                event::SessionReady,         // 31
                                event::SessionFinished,      // 32
                                event::Performance,          // 33
                                event::SessionProgress,      // 34
                                event::InstallProgress,      // 35
                                event::NowPlaying,           // 36
                                event::MediaControl,         // 37
                                event::DeclareSettings,      // 38
                                event::SetPlayerSetting,     // 39
                                event::SavePlayerData,       // 40
                                event::PlayerStoreSynced,    // 41
                                event::SetSetting,           // 42
                                event::ControlSettings,      // 43
                                event::LibraryGameInstalled, // 44
                                event::WarmFirstGame,        // 45
                                event::RestoreParty,         // 46
                                event::SetLobby,             // 47
                                event::LobbySpeaksApi>;      // 48

// The variant's name, for logs.
std::string_view event_name(const PartyEvent& event);

}  // namespace velvary::core
