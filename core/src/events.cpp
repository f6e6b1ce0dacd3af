#include "velvary/core/events.hpp"

#include <array>

namespace velvary::core {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<PartyEvent>> event_names{
    "Participation",   "ControllerInput",   "PresenceTick",     "GameConnected",      "GameDisconnected",
    "JoinParty",       "LeaveParty",        "JoinPhonePlayer",  "SetPhones",          "RenamePlayer",
    "SetPlayerSkinColor", "SetPlayerColor", "SetPlayerAvatar",  "SetPlayerProfile",   "SetCouchPosition",
    "AssignSeat",      "SwapSeats",         "BindController",   "SetPlaylist",        "MovePlaylistEntry",
    "RemovePlaylistEntry", "Next",          "PlayNext",         "QueueNext",          "QueueGame",
    "Pause",           "Resume",            "OverlayOpened",    "OverlayClosed",      "RequestStart",
    "Vote",            "SessionReady",      "SessionFinished",  "Performance",        "SessionProgress",
    "InstallProgress", "NowPlaying",        "MediaControl",     "DeclareSettings",    "SetPlayerSetting",
    "SavePlayerData",  "PlayerStoreSynced", "SetSetting",       "ControlSettings",    "LibraryGameInstalled",
    "WarmFirstGame",   "RestoreParty",      "SetLobby",         "LobbySpeaksApi",
};

}  // namespace

std::string_view event_name(const PartyEvent& event) { return event_names[event.index()]; }

}  // namespace velvary::core
