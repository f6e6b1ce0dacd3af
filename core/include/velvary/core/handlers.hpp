#pragma once
// One case per event, grouped by family; each family lives in its own
// handlers_<family>.cpp, so a family is filled without touching the frame.
// A case changes the model and appends effects; a refusal appends a Reject.
// The frame runs the after-step afterwards, so no case runs it itself.

#include "velvary/core/effects.hpp"
#include "velvary/core/events.hpp"
#include "velvary/core/model.hpp"

#include <string_view>

namespace velvary::core {

// Game connections and session reports: handlers_games.cpp
void handle(PartyModel&, event::GameConnected&&, Effects&);
void handle(PartyModel&, event::GameDisconnected&&, Effects&);
void handle(PartyModel&, event::Participation&&, Effects&);
void handle(PartyModel&, event::SessionReady&&, Effects&);
void handle(PartyModel&, event::SessionFinished&&, Effects&);
void handle(PartyModel&, event::SessionProgress&&, Effects&);
void handle(PartyModel&, event::Performance&&, Effects&);
void handle(PartyModel&, event::RequestStart&&, Effects&);

// Players and profiles: handlers_players.cpp
void handle(PartyModel&, event::JoinParty&&, Effects&);
void handle(PartyModel&, event::LeaveParty&&, Effects&);
void handle(PartyModel&, event::JoinPhonePlayer&&, Effects&);
void handle(PartyModel&, event::SetPhones&&, Effects&);
void handle(PartyModel&, event::RenamePlayer&&, Effects&);
void handle(PartyModel&, event::SetPlayerSkinColor&&, Effects&);
void handle(PartyModel&, event::SetPlayerColor&&, Effects&);
void handle(PartyModel&, event::SetPlayerAvatar&&, Effects&);
void handle(PartyModel&, event::SetPlayerProfile&&, Effects&);
void handle(PartyModel&, event::SetCouchPosition&&, Effects&);

// Seats and controllers: handlers_seats.cpp
void handle(PartyModel&, event::ControllerInput&&, Effects&);
void handle(PartyModel&, event::AssignSeat&&, Effects&);
void handle(PartyModel&, event::SwapSeats&&, Effects&);
void handle(PartyModel&, event::BindController&&, Effects&);

// Playlist edits: handlers_playlist.cpp
void handle(PartyModel&, event::SetPlaylist&&, Effects&);
void handle(PartyModel&, event::MovePlaylistEntry&&, Effects&);
void handle(PartyModel&, event::RemovePlaylistEntry&&, Effects&);

// Game choice, pause and overlay: handlers_choice.cpp
void handle(PartyModel&, event::Next&&, Effects&);
void handle(PartyModel&, event::PlayNext&&, Effects&);
void handle(PartyModel&, event::QueueNext&&, Effects&);
void handle(PartyModel&, event::QueueGame&&, Effects&);
void handle(PartyModel&, event::Pause&&, Effects&);
void handle(PartyModel&, event::Resume&&, Effects&);
void handle(PartyModel&, event::OverlayOpened&&, Effects&);
void handle(PartyModel&, event::OverlayClosed&&, Effects&);

// Votes: handlers_votes.cpp
void handle(PartyModel&, event::Vote&&, Effects&);

// Presence, installs and media: handlers_presence.cpp
void handle(PartyModel&, event::PresenceTick&&, Effects&);
void handle(PartyModel&, event::InstallProgress&&, Effects&);
void handle(PartyModel&, event::NowPlaying&&, Effects&);
void handle(PartyModel&, event::MediaControl&&, Effects&);

// Match settings: handlers_settings.cpp
void handle(PartyModel&, event::DeclareSettings&&, Effects&);
void handle(PartyModel&, event::SetSetting&&, Effects&);
void handle(PartyModel&, event::ControlSettings&&, Effects&);

// Per-player settings and saved data: handlers_player_data.cpp
void handle(PartyModel&, event::SetPlayerSetting&&, Effects&);
void handle(PartyModel&, event::SavePlayerData&&, Effects&);
void handle(PartyModel&, event::PlayerStoreSynced&&, Effects&);

// The host's own changes: the shelf, the lobby and a restored party: handlers_host.cpp
void handle(PartyModel&, event::WarmFirstGame&&, Effects&);
void handle(PartyModel&, event::RestoreParty&&, Effects&);
void handle(PartyModel&, event::LobbySpeaksApi&&, Effects&);

}  // namespace velvary::core
