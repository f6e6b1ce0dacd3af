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
    // From each body's declaration, in variant order.
    static constexpr auto tags = variant_tags<ServerMessage>();
};

static_assert(MessageFamilyType<ServerMessage>);

}  // namespace velvary::protocol
