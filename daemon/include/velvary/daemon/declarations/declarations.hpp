#pragma once
// What games declare for the phones of the room (plain-text requests, action
// buttons, a phone screen) and the traffic between a game and the local web
// server that follows. The checks here read the daemon state but change
// nothing: they return the steps the host then carries out in the same step
// on the state's strand, or the refusal text to send back (the connection stays open).
//
// Use, for a host::Declaration or host::PhoneScreen action:
//   DeclarationView view{state.declared.game_commands, state.declared.game_actions, snapshot, connected};
//   auto steps = decide_declaration(message, sender, view);       // or decide_phone_screen
//   if (!steps) { send_error(outbox, steps.error()); return; }
//   if (steps->change) apply_declaration_change(std::move(*steps->change), tables);
//   if (steps->delivery) queue it (ToGame: that game's outbox; ToOverlays: every open overlay outbox);
//   if (steps->room_log) append it to the room log;
//   if (steps->broadcast) broadcast_party_state(state);
// When a game's connection ends, forget_game_declarations drops its entries.

#include "velvary/core/activity.hpp"
#include "velvary/daemon/connections/router.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/protocol/records/actions.hpp"
#include "velvary/protocol/records/companion.hpp"
#include "velvary/protocol/records/party.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace velvary::daemon {

using GameCommandsTable = std::unordered_map<std::string, protocol::GameCommands>;
using GameActionsTable = std::unordered_map<std::string, protocol::GameActions>;
using CompanionsTable = std::unordered_map<std::string, protocol::CompanionScreen>;

// The refusals of the declaration and relay checks beyond the sender rules
// (those are in `refusal`, next to the router).
namespace declaration_refusal {
inline constexpr std::string_view commands_too_long = "command declaration too long";
inline constexpr std::string_view invalid_game_command = "invalid game command";
inline constexpr std::string_view no_requests = "that game does not accept requests";
inline constexpr std::string_view unknown_player = "unknown player";
inline constexpr std::string_view invalid_actions = "invalid action declaration";
inline constexpr std::string_view no_such_action = "that game has no such action";
inline constexpr std::string_view not_being_played = "that game is not being played";
inline constexpr std::string_view not_connected = "that game is not connected";
inline constexpr std::string_view root_not_absolute = "declare_companion: root must be an absolute directory";
// The root is served to the whole network, so it stays inside the game's
// own folder; a game without a launch spec has none.
inline constexpr std::string_view root_outside_game = "declare_companion: root must lie inside the game's own directory";
inline constexpr std::string_view bad_entry = "declare_companion: entry must be a relative page inside root";
inline constexpr std::string_view bad_app =
    "declare_companion: app needs a name, a package id and an https or in-root download";
inline constexpr std::string_view nothing_declared = "declare_companion needs an entry page, an app, or both";
}  // namespace declaration_refusal

// A message to queue on one game's connection (dropped silently when the
// game has none by then) or on every open overlay connection.
struct ToGame {
    std::string game;
    protocol::ServerMessage message;
    friend bool operator==(const ToGame&, const ToGame&) = default;
};
struct ToOverlays {
    protocol::ServerMessage message;
    friend bool operator==(const ToOverlays&, const ToOverlays&) = default;
};
using Delivery = std::variant<ToGame, ToOverlays>;

namespace declare {
struct SetCommands {
    protocol::GameCommands commands;
    friend bool operator==(const SetCommands&, const SetCommands&) = default;
};
struct SetActions {
    protocol::GameActions actions;
    friend bool operator==(const SetActions&, const SetActions&) = default;
};
struct RemoveActions {
    std::string game;
    friend bool operator==(const RemoveActions&, const RemoveActions&) = default;
};
struct SetCompanion {
    protocol::CompanionScreen screen;
    friend bool operator==(const SetCompanion&, const SetCompanion&) = default;
};
}  // namespace declare

using DeclarationChange =
    std::variant<declare::SetCommands, declare::SetActions, declare::RemoveActions, declare::SetCompanion>;

// What an accepted message asks of the host, in this order.
struct DeclarationSteps {
    std::optional<DeclarationChange> change;
    // Absent: nothing is sent (a relay to a game without a connection).
    std::optional<Delivery> delivery;
    std::optional<core::ActivityLine> room_log;
    bool broadcast = false;
    friend bool operator==(const DeclarationSteps&, const DeclarationSteps&) = default;
};

// What the checks read of the daemon state, on the state's strand.
struct DeclarationView {
    const GameCommandsTable& game_commands;
    const GameActionsTable& game_actions;
    // The party snapshot: its players, library and active session.
    const protocol::PartySnapshot& snapshot;
    // Whether `game_connections` holds the game.
    std::function<bool(const std::string&)> game_connected;
};

// declare_commands, game_command, command_result, declare_actions and
// trigger_action. Any other message is refused with an empty text; the
// router never sends one here.
std::expected<DeclarationSteps, std::string> decide_declaration(const protocol::ClientMessage& message,
                                                                const ConnectionIdentity& sender,
                                                                const DeclarationView& view);

// Puts a change into the tables and writes its info line.
void apply_declaration_change(DeclarationChange change, GameCommandsTable& commands, GameActionsTable& actions,
                              CompanionsTable& companions);

// A game's connection ended: its commands, actions and phone screen go.
void forget_game_declarations(const std::string& game, GameCommandsTable& commands, GameActionsTable& actions,
                              CompanionsTable& companions);

}  // namespace velvary::daemon
