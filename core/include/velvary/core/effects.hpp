#pragma once
// What the reducer asks the host to do, in list order. Every effect holds
// copies, so the host may run the list after the model has moved on.

#include "velvary/core/model.hpp"
#include "velvary/protocol/json.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velvary::core {

namespace command {

struct PartyUpdated {
    std::vector<Seat> seats;
    std::vector<Player> players;
    std::vector<PlayerPresence> presence;
    friend bool operator==(const PartyUpdated&, const PartyUpdated&) = default;
};
struct Prepare {
    std::vector<Seat> seats;
    std::vector<Player> players;
    friend bool operator==(const Prepare&, const Prepare&) = default;
};
struct PlayersUpdated {
    std::vector<Player> players;
    friend bool operator==(const PlayersUpdated&, const PlayersUpdated&) = default;
};
struct Start {
    friend bool operator==(const Start&, const Start&) = default;
};
struct Pause {
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
    friend bool operator==(const Resume&, const Resume&) = default;
};
struct Dispose {
    friend bool operator==(const Dispose&, const Dispose&) = default;
};

}  // namespace command

using SessionCommand = std::variant<command::PartyUpdated,    // 0
                                    command::Prepare,         // 1
                                    command::PlayersUpdated,  // 2
                                    command::Start,           // 3
                                    command::Pause,           // 4
                                    command::Resume,          // 5
                                    command::Dispose>;        // 6

namespace effect {

struct ToGame {
    GameId game;
    SessionId session;
    SessionCommand command;
    friend bool operator==(const ToGame&, const ToGame&) = default;
};
struct StateChanged {
    friend bool operator==(const StateChanged&, const StateChanged&) = default;
};
struct Launch {
    GameId game;
    friend bool operator==(const Launch&, const Launch&) = default;
};
struct SettingsAccepted {
    GameId game;
    SessionId session;
    std::uint64_t revision = 0;
    friend bool operator==(const SettingsAccepted&, const SettingsAccepted&) = default;
};
struct SettingChanged {
    GameId game;
    std::string key;
    SettingValue value;
    friend bool operator==(const SettingChanged&, const SettingChanged&) = default;
};
struct MediaControl {
    MediaAction action = MediaAction::play_pause;
    friend bool operator==(const MediaControl&, const MediaControl&) = default;
};
struct PartyOver {
    friend bool operator==(const PartyOver&, const PartyOver&) = default;
};
struct LobbyFocus {
    GameId game;
    bool active = false;
    friend bool operator==(const LobbyFocus&, const LobbyFocus&) = default;
};
struct PlayerSettings {
    GameId game;
    PlayerId player_id;
    SettingValues values;
    friend bool operator==(const PlayerSettings&, const PlayerSettings&) = default;
};
struct PlayerSettingsStored {
    friend bool operator==(const PlayerSettingsStored&, const PlayerSettingsStored&) = default;
};
struct PlayerData {
    GameId game;
    PlayerId player_id;
    json::Value data;
    std::uint64_t revision = 0;
    // The answer to the game's own save, which the host sends only once the
    // store has kept it (or sends the store's refusal in its place); every
    // other `player_data` just shows the party's data.
    bool answers_save = false;
    friend bool operator==(const PlayerData&, const PlayerData&) = default;
};
struct PlayerDataStored {
    std::string owner;
    GameId game;
    friend bool operator==(const PlayerDataStored&, const PlayerDataStored&) = default;
};
struct Reject {
    std::string reason;
    friend bool operator==(const Reject&, const Reject&) = default;
};
// A join_party made this player: how a caller that seats a controller learns who.
struct PlayerJoined {
    PlayerId player_id;
    friend bool operator==(const PlayerJoined&, const PlayerJoined&) = default;
};

}  // namespace effect

using Effect = std::variant<effect::ToGame,                // 0
                            effect::StateChanged,          // 1
                            effect::Launch,                // 2
                            effect::SettingsAccepted,      // 3
                            effect::SettingChanged,        // 4
                            effect::MediaControl,          // 5
                            effect::PartyOver,             // 6
                            effect::LobbyFocus,            // 7
                            effect::PlayerSettings,        // 8
                            effect::PlayerSettingsStored,  // 9
                            effect::PlayerData,            // 10
                            effect::PlayerDataStored,      // 11
                            effect::Reject,                // 12
                            effect::PlayerJoined>;         // 13

using Effects = std::vector<Effect>;

// Appends a Reject with this reason.
void reject(Effects& effects, std::string reason);
// Appends a StateChanged.
void state_changed(Effects& effects);
bool has_state_changed(const Effects& effects);

// One-line forms for logs; they name ids and games, never saved data.
std::string describe(const SessionCommand& command);
std::string describe(const Effect& effect);

}  // namespace velvary::core
