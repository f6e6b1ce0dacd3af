#pragma once
// ClientMessage: what games, the lobby, overlays and the local web server send
// to the daemon. The variants stand in wire order, which is also the order of
// the tags listed when a tag names none of them.

#include "velvary/protocol/messages/commands.hpp"
#include "velvary/protocol/messages/companion.hpp"
#include "velvary/protocol/messages/connection.hpp"
#include "velvary/protocol/messages/family.hpp"
#include "velvary/protocol/messages/players.hpp"
#include "velvary/protocol/messages/playlist.hpp"
#include "velvary/protocol/messages/seats.hpp"
#include "velvary/protocol/messages/settings.hpp"

#include <array>
#include <string_view>
#include <variant>

namespace velvary::protocol {

using ClientMessage = std::variant<
    client::LobbyReady, client::QuitParty, client::RetryLobby, client::ApplyUpdate, client::SwitchLobby,
    client::SetPhones, client::ControllerFrame, client::Participation, client::Rumble, client::ControllerInput,
    client::Hello, client::JoinParty, client::JoinPhonePlayer, client::LeaveParty, client::RenamePlayer,
    client::SetPlayerSkinColor, client::SetPlayerColor, client::SetPlayerAvatar, client::SetPlayerProfile,
    client::SetCouchPosition, client::AssignSeat, client::SwapSeats, client::BindController, client::SetPlaylist,
    client::MovePlaylistEntry, client::RemovePlaylistEntry, client::Next, client::PlayNext, client::QueueNext,
    client::QueueGame, client::Pause, client::Resume, client::OpenOverlay, client::CloseOverlay, client::Vote,
    client::MediaControl, client::SetSetting, client::SetPlayerSetting, client::SavePlayerData,
    client::ControlSettings, client::PlayerStoreDrives, client::Playtests, client::Ready, client::Finished,
    client::RoomLog, client::Performance, client::Progress, client::RequestOverlay, client::RequestStart,
    client::DeclareSettings, client::DeclareCompanion, client::CompanionMessage, client::DeclareCommands,
    client::GameCommand, client::CommandResult, client::DeclareActions, client::TriggerAction,
    client::CompanionPresence>;

template <>
struct MessageFamily<ClientMessage> {
    static constexpr std::string_view name = "ClientMessage";
    static constexpr std::string_view expecting = "internally tagged enum ClientMessage";
    // From each body's declaration, in variant order.
    static constexpr auto tags = variant_tags<ClientMessage>();
};

static_assert(MessageFamilyType<ClientMessage>);

}  // namespace velvary::protocol
