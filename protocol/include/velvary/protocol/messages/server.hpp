#pragma once
// ServerMessage: what the daemon sends. Every variant has a body; the variants
// stand in wire order.

#include "velvary/protocol/messages/commands.hpp"
#include "velvary/protocol/messages/companion.hpp"
#include "velvary/protocol/messages/family.hpp"
#include "velvary/protocol/messages/party_view.hpp"
#include "velvary/protocol/messages/seats.hpp"
#include "velvary/protocol/messages/settings.hpp"

#include <array>
#include <string_view>
#include <variant>

namespace velvary::protocol {

using ServerMessage = std::variant<
    server::ControllerFrame, server::PartyUpdated, server::PlayersUpdated, server::Welcome, server::PartyState,
    server::Prepare, server::Start, server::Pause, server::Resume, server::Dispose, server::SettingsAccepted,
    server::SettingChanged, server::PlayerSettings, server::PlayerData, server::LobbyFocus, server::CompanionMessage,
    server::GameCommand, server::CommandResult, server::ActionTriggered, server::CompanionPresence, server::Error>;

template <>
struct MessageFamily<ServerMessage> {
    static constexpr std::string_view name = "ServerMessage";
    static constexpr std::string_view expecting = "internally tagged enum ServerMessage";
    static constexpr std::array<std::string_view, 21> tags{
        "controller_frame",
        "party_updated",
        "players_updated",
        "welcome",
        "party_state",
        "prepare",
        "start",
        "pause",
        "resume",
        "dispose",
        "settings_accepted",
        "setting_changed",
        "player_settings",
        "player_data",
        "lobby_focus",
        "companion_message",
        "game_command",
        "command_result",
        "action_triggered",
        "companion_presence",
        "error",
    };
};

static_assert(MessageFamilyType<ServerMessage>);

}  // namespace velvary::protocol
