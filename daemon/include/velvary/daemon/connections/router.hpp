#pragma once
// Who may send what. Every message an admitted connection sends is sorted
// here, off the state's strand and without looking at the daemon state,
// into one of four roads:
//   - a party event for `dispatch`;
//   - a host action that the message handler carries out itself (some of
//     them after a check of the daemon state, see `host_action_refusal`);
//   - a refusal text, sent back as an "error" message (the connection stays
//     open);
//   - nothing at all (a rumble request from a party screen).
//
// Use:
//   auto road = sort_client_message(std::move(message), identity);
//   if (auto* refusal = std::get_if<Refusal>(&road)) send_error(outbox, refusal->text);
//   else if (auto* event = std::get_if<core::PartyEvent>(&road)) { on the strand: dispatch(...); }
//   else if (auto* action = std::get_if<HostAction>(&road)) {
//       on the strand: if (auto text = host_action_refusal(*action, view)) send_error(outbox, *text);
//       else carry the action out;
//   }

#include "velvary/core/events.hpp"
#include "velvary/protocol/messages.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velvary::daemon {

using protocol::ClientMessage;
using protocol::ClientRole;

// What an admitted connection is; kept by its connection task.
struct ConnectionIdentity {
    ClientRole role = ClientRole::overlay;
    // Role game or lobby: the id the hello named.
    std::string game;
    // Role overlay: the connection id given at admission.
    std::uint64_t overlay = 0;
    // Role overlay: its hello carried the daemon's overlay key, so it is the
    // daemon's own web server. Messages only that server may send need it.
    bool web_server = false;

    static ConnectionIdentity for_game(std::string id) { return {ClientRole::game, std::move(id), 0, false}; }
    static ConnectionIdentity for_lobby(std::string id) { return {ClientRole::lobby, std::move(id), 0, false}; }
    static ConnectionIdentity for_overlay(std::uint64_t id, bool web_server) {
        return {ClientRole::overlay, {}, id, web_server};
    }
    friend bool operator==(const ConnectionIdentity&, const ConnectionIdentity&) = default;
};

// The texts with which messages are refused.
namespace refusal {
// Handled by the host itself.
inline constexpr std::string_view only_selected_lobby = "only the selected lobby can send this command";
inline constexpr std::string_view quit_needs_lobby = "quit is only available through the lobby or its recovery screen";
inline constexpr std::string_view retry_needs_party_ui = "only a local party UI can retry a replacement lobby";
inline constexpr std::string_view only_lobby_updates = "only the lobby can apply an update";
inline constexpr std::string_view only_lobby_switches = "only the lobby can switch lobbies";
inline constexpr std::string_view host_publishes_frames = "only the host publishes controller frames";
inline constexpr std::string_view only_web_server_drives = "only the local web server hands over account drives";
inline constexpr std::string_view only_web_server_playtests = "only the local web server reports playtests";
inline constexpr std::string_view only_played_game_logs = "only the game being played adds to the room log";
// Sender checks of the declaration and phone-screen handlers.
inline constexpr std::string_view only_games_answer_requests = "only games declare and answer requests";
inline constexpr std::string_view only_web_server_commands = "only the local web server sends game commands";
inline constexpr std::string_view only_games_declare_actions = "only games declare actions";
inline constexpr std::string_view only_games_declare_screen = "only games declare a phone screen";
inline constexpr std::string_view phone_message_needs_target = "companion_message from a phone needs game and player_id";
inline constexpr std::string_view only_web_server_screens = "only the local web server reports phone screens";
// The role router.
inline constexpr std::string_view lobby_lifecycle = "lobby lifecycle requires dedicated routing";
inline constexpr std::string_view party_commands = "games cannot send party commands";
inline constexpr std::string_view controller_frames = "controller frames require lobby routing";
inline constexpr std::string_view only_games_participate = "only games declare participation";
inline constexpr std::string_view rumble_routing = "rumble requires input routing";
inline constexpr std::string_view already_said_hello = "already said hello";
inline constexpr std::string_view only_games_save = "only games save player data";
inline constexpr std::string_view store_routing = "account drives and playtests require dedicated routing";
inline constexpr std::string_view only_games_session_state = "only games report session state";
inline constexpr std::string_view room_log_routing = "room log lines require dedicated routing";
inline constexpr std::string_view only_games_performance = "only games report performance";
inline constexpr std::string_view only_games_request_overlay =
    "only games request the overlay; overlays open it directly";
inline constexpr std::string_view only_games_request_start =
    "only games report being switched to; overlays use next/play_next";
inline constexpr std::string_view only_games_declare_settings = "only games declare settings";
inline constexpr std::string_view phone_screen_routing = "phone screens require dedicated routing";
inline constexpr std::string_view game_command_routing = "game commands require dedicated routing";
}  // namespace refusal

struct Refusal {
    std::string text;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A message that is dropped without an answer.
struct Ignored {
    friend bool operator==(const Ignored&, const Ignored&) = default;
};

// The messages the handler carries out itself. Each says only that the
// sender's role may send it; the checks against the daemon state follow in
// `host_action_refusal`.
namespace host {
// From the lobby: delete the update splash file, dispatch GameConnected.
struct LobbyReady {
    std::string lobby;
};
// From the lobby: end the evening, nothing sent.
struct QuitParty {};
// From an overlay: allowed only while the recovery screen is up; answered
// with the full snapshot, then the evening ends.
struct RecoveryQuit {};
// From the lobby or an overlay, while a replacement lobby is in recovery.
struct RetryLobby {};
struct ApplyUpdate {};
struct SwitchLobby {
    std::string lobby;
};
// From a game; the controller is looked up on the state's strand.
struct Rumble {
    std::string game;
    protocol::client::Rumble request;
};
// From the daemon's own web server.
struct PlayerStoreDrives {
    protocol::client::PlayerStoreDrives drives;
};
struct Playtests {
    protocol::client::Playtests playtests;
};
// From a game: allowed only for the party's active session of that game.
struct RoomLog {
    std::string game;
    protocol::SessionId session;
    std::string text;
};
// declare_commands, game_command, command_result, declare_actions,
// trigger_action: the sender passed its handler's first check.
struct Declaration {
    ClientMessage message;
};
// declare_companion, companion_message, companion_presence, likewise. A
// game's companion_message carries the sender's own id as `game`.
struct PhoneScreen {
    ClientMessage message;
};
}  // namespace host

using HostAction = std::variant<host::LobbyReady, host::QuitParty, host::RecoveryQuit, host::RetryLobby,
                                host::ApplyUpdate, host::SwitchLobby, host::Rumble, host::PlayerStoreDrives,
                                host::Playtests, host::RoomLog, host::Declaration, host::PhoneScreen>;

using MessageRoad = std::variant<Refusal, Ignored, core::PartyEvent, HostAction>;

// The role router: a message that the handler does not take itself becomes a
// party event or a refusal. A game's event always names the game itself.
std::expected<core::PartyEvent, std::string> route_by_role(ClientMessage message, const ConnectionIdentity& sender);

// The message handler's sorting: the host's own messages (with their sender
// rules), then everything else through `route_by_role`.
MessageRoad sort_client_message(ClientMessage message, const ConnectionIdentity& sender);

// What the host actions are checked against, read on the state's strand.
struct HostView {
    bool lobby_api = false;
    bool lobby_recovery = false;
    // The party's active session: its game and id.
    std::optional<std::string> active_game;
    std::optional<protocol::SessionId> active_session;
};

// The refusal text for a host action the daemon state does not allow now.
std::optional<std::string_view> host_action_refusal(const HostAction& action, const HostView& view);

// The action's name, for logs.
std::string_view host_action_name(const HostAction& action);

}  // namespace velvary::daemon
