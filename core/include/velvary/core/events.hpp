/*
 * Gives each kind of change its own small struct and joins them in the `PartyEvent` variant, the
 * single type the reducer takes in. An event goes to the `handle` overload for its struct, which
 * receives it as an rvalue and may therefore move strings, lists and JSON out instead of copying
 * them; read nothing from an event after handing it over. Fields are ids and values, not
 * references into the model, so an event can be out of date by the time it is handled. A new event
 * needs a struct with a `log_name`, a place in the variant and a `handle` overload. Put it at the
 * end of the variant, because inserting it earlier shifts the number of those behind it.
 */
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
#include <string_view>
#include <variant>
#include <vector>

namespace velvary::core {

// Each event declares its name in logs (log_name) beside its fields.
namespace event {

// Names both game and session, the pair `is_live_session` compares, so a report about a session
// that has since been replaced can be told from one about the live session.
struct Participation {
    static constexpr std::string_view log_name = "Participation";
    GameId game;
    SessionId session;
    bool instant_join = false;
};
struct ControllerInput {
    static constexpr std::string_view log_name = "ControllerInput";
    // Game and session are separately optional: input can be reported with neither, while the
    // controller is a plain field and is present in any case.
    std::optional<GameId> game;
    std::optional<SessionId> session;
    std::string controller;
};
// Carries a span and not a time of day, so the reducer needs no clock of its own and a test can
// feed exact steps: two ticks 250 ms apart give 250,000,000 here.
struct PresenceTick {
    static constexpr std::string_view log_name = "PresenceTick";
    // Time since the previous tick; zero when the clock went backwards.
    std::chrono::nanoseconds elapsed{0};
};
struct GameConnected {
    static constexpr std::string_view log_name = "GameConnected";
    GameId game;
};
struct GameDisconnected {
    static constexpr std::string_view log_name = "GameDisconnected";
    GameId game;
};
// Holds no player id, since `join_player` makes a fresh one; the caller learns it from the
// `PlayerJoined` effect. An empty optional means no wish was stated, and `join_player` then fills
// in the colour, the avatar or the first empty seat itself.
struct JoinParty {
    static constexpr std::string_view log_name = "JoinParty";
    std::string name;
    std::optional<std::uint8_t> seat;
    std::optional<std::string> color;
    std::optional<std::string> avatar;
    std::vector<std::string> library;
};
struct LeaveParty {
    static constexpr std::string_view log_name = "LeaveParty";
    PlayerId player_id;
};
// Unlike `JoinParty`, has no field for a seat or a library.
struct JoinPhonePlayer {
    static constexpr std::string_view log_name = "JoinPhonePlayer";
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> avatar;
};
struct SetPhones {
    static constexpr std::string_view log_name = "SetPhones";
    // The whole list, not an addition to it. It may name ids the party does not know:
    // `phone_player_ids` keeps only the party's own, in list order, so x, y, z with y unknown
    // gives x, z.
    std::vector<PlayerId> players;
};
struct RenamePlayer {
    static constexpr std::string_view log_name = "RenamePlayer";
    PlayerId player_id;
    std::string name;
};
struct SetPlayerSkinColor {
    static constexpr std::string_view log_name = "SetPlayerSkinColor";
    PlayerId player_id;
    std::string skin_color;
};
struct SetPlayerColor {
    static constexpr std::string_view log_name = "SetPlayerColor";
    PlayerId player_id;
    // A wish rather than a guarantee: `assign_party_colour` keeps colours distinct and lets
    // earlier players win, so a colour someone else holds may not be granted.
    std::string color;
};
struct SetPlayerAvatar {
    static constexpr std::string_view log_name = "SetPlayerAvatar";
    PlayerId player_id;
    std::string avatar;
};
struct SetPlayerProfile {
    static constexpr std::string_view log_name = "SetPlayerProfile";
    PlayerId player_id;
    // None means the player has no profile, and their values are then kept under
    // `guest_owner_key`. A profile has one holder at a time; `release_profile` takes it from the
    // others.
    std::optional<std::string> profile;
};
struct SetCouchPosition {
    static constexpr std::string_view log_name = "SetCouchPosition";
    PlayerId player_id;
    // Couch places are renumbered without gaps, so this is a wish for an order, not a lasting
    // number: among four players the places end up as 0 to 3, even if 9 was sent.
    std::uint8_t position = 0;
};
struct AssignSeat {
    static constexpr std::string_view log_name = "AssignSeat";
    std::uint8_t seat = 0;
    SeatOccupant occupant;
};
struct SwapSeats {
    static constexpr std::string_view log_name = "SwapSeats";
    std::uint8_t a = 0;
    std::uint8_t b = 0;
};
struct BindController {
    static constexpr std::string_view log_name = "BindController";
    PlayerId player_id;
    std::string controller;
};
struct SetPlaylist {
    static constexpr std::string_view log_name = "SetPlaylist";
    std::vector<PlaylistEntry> entries;
};
// The indices mean something only against a particular list, so that list travels with them. If
// the entry at 1 went away in the meantime, a `from` of 3 would point at the neighbour of the game
// that was meant.
struct MovePlaylistEntry {
    static constexpr std::string_view log_name = "MovePlaylistEntry";
    PlaylistSnapshot expected;
    std::size_t from = 0;
    std::size_t to = 0;
};
struct RemovePlaylistEntry {
    static constexpr std::string_view log_name = "RemovePlaylistEntry";
    PlaylistSnapshot expected;
    std::size_t index = 0;
};
struct Next {
    static constexpr std::string_view log_name = "Next";
};
struct PlayNext {
    static constexpr std::string_view log_name = "PlayNext";
    GameId game;
};
struct QueueNext {
    static constexpr std::string_view log_name = "QueueNext";
    GameId game;
};
struct QueueGame {
    static constexpr std::string_view log_name = "QueueGame";
    GameId game;
    // The same choice as `front` in `insert_queued_game`: with A and B queued, adding C gives C,
    // A, B when true and A, B, C when false.
    bool first = false;
};
// The request to the party; `command::Pause` is the separate type that tells a game.
struct Pause {
    static constexpr std::string_view log_name = "Pause";
};
struct Resume {
    static constexpr std::string_view log_name = "Resume";
};
struct OverlayOpened {
    static constexpr std::string_view log_name = "OverlayOpened";
};
struct OverlayClosed {
    static constexpr std::string_view log_name = "OverlayClosed";
};
struct RequestStart {
    static constexpr std::string_view log_name = "RequestStart";
    GameId game;
};
struct Vote {
    static constexpr std::string_view log_name = "Vote";
    PlayerId player_id;
    VoteOption option = VoteOption::replay;
};
struct SessionReady {
    static constexpr std::string_view log_name = "SessionReady";
    SessionId session;
};
struct SessionFinished {
    static constexpr std::string_view log_name = "SessionFinished";
    SessionId session;
};
struct Performance {
    static constexpr std::string_view log_name = "Performance";
    GameId game;
    SessionId session;
    PerformanceSample sample;
};
struct SessionProgress {
    static constexpr std::string_view log_name = "SessionProgress";
    SessionId session;
    // The type admits values up to 255, so the struct itself does not hold this to 100.
    std::uint8_t percent = 0;
    std::optional<std::string> label;
};
struct InstallProgress {
    static constexpr std::string_view log_name = "InstallProgress";
    InstallStatus status;
};
struct NowPlaying {
    static constexpr std::string_view log_name = "NowPlaying";
    // None stands for no track. The `protocol::` is needed, because a bare `NowPlaying` inside
    // this struct would name the struct itself.
    std::optional<protocol::NowPlaying> track;
};
// Has the same shape as `effect::MediaControl`: this one asks the reducer, that one asks the host
// to act.
struct MediaControl {
    static constexpr std::string_view log_name = "MediaControl";
    MediaAction action = MediaAction::play_pause;
};
struct DeclareSettings {
    static constexpr std::string_view log_name = "DeclareSettings";
    GameId game;
    std::vector<SettingSpec> settings;
};
struct SetPlayerSetting {
    static constexpr std::string_view log_name = "SetPlayerSetting";
    std::optional<GameId> game;
    PlayerId player_id;
    std::string key;
    SettingValue value;
};
struct SavePlayerData {
    static constexpr std::string_view log_name = "SavePlayerData";
    GameId game;
    PlayerId player_id;
    json::Value data;
    // None and 0 differ: none states no expectation, while 0 is a revision like any other. A save
    // that expects 4 when the data stands at 5 was made from older data. The reply is a
    // `PlayerData` effect with `answers_save` set, which the host holds back until the store has
    // kept the data.
    std::optional<std::uint64_t> expected_revision;
};
// Brings both stores in one event, so no other event can be handled between the new settings and
// the new data.
struct PlayerStoreSynced {
    static constexpr std::string_view log_name = "PlayerStoreSynced";
    PlayerSettingsStore settings;
    PlayerDataStore data;
};
struct SetSetting {
    static constexpr std::string_view log_name = "SetSetting";
    std::optional<GameId> game;
    std::string key;
    SettingValue value;
};
struct ControlSettings {
    static constexpr std::string_view log_name = "ControlSettings";
    GameId game;
    SessionId session;
    // Not optional, unlike in `SavePlayerData`: a sender that leaves it alone expects revision 0.
    // `SettingsAccepted` reports a revision together with the same game and session.
    std::uint64_t expected_revision = 0;
    PlayerId player_id;
    protocol::SettingsAction action = protocol::SettingsAction::set;
    SettingValues values;
};
// What the host itself does to the party: the first warm-up once the shelf
// is read, a party carried across a restart, and the lobby showing that it
// speaks the lobby protocol. Which game is the lobby is recorded at start-up
// without a step (set_lobby_game), so that recording it plans and launches
// nothing before the lobby itself is launched. A game joining the shelf is
// no event: the host runs upsert_library_game's own effects, and the install
// report that follows it is the event that tells the games.
struct WarmFirstGame {
    static constexpr std::string_view log_name = "WarmFirstGame";
};
struct RestoreParty {
    static constexpr std::string_view log_name = "RestoreParty";
    protocol::PartyCarry carry;
};
// Names no game, because which one is the lobby is already recorded in the model by then.
struct LobbySpeaksApi {
    static constexpr std::string_view log_name = "LobbySpeaksApi";
};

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
                                event::WarmFirstGame,        // 44
                                event::RestoreParty,         // 45
                                event::LobbySpeaksApi>;      // 46

// The event's declared name, for logs.
std::string_view event_name(const PartyEvent& event);

}  // namespace velvary::core
