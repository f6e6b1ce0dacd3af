#pragma once
// The party in memory: one PartyModel, changed only by the reducer and by
// the few host operations named beside it. No clock and no I/O here.

#include "velvary/core/ids.hpp"
#include "velvary/core/saved_data.hpp"
#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/records/game.hpp"
#include "velvary/protocol/records/install.hpp"
#include "velvary/protocol/records/player.hpp"
#include "velvary/protocol/records/playlist.hpp"
#include "velvary/protocol/records/session.hpp"
#include "velvary/protocol/records/settings.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velvary::core {

using protocol::GameMeta;
using protocol::GameSettings;
using protocol::InstallState;
using protocol::InstallStatus;
using protocol::MediaAction;
using protocol::NowPlaying;
using protocol::PerformanceSample;
using protocol::Player;
using protocol::PlayerId;
using protocol::PlayerPresence;
using protocol::PlaylistEntry;
using protocol::PlaylistSnapshot;
using protocol::PresenceState;
using protocol::Seat;
using protocol::SeatOccupant;
using protocol::SessionId;
using protocol::SessionPhase;
using protocol::SettingKind;
using protocol::SettingSpec;
using protocol::SettingValue;
using protocol::SettingValues;
using protocol::VoteOption;

using GameId = std::string;

// Marks a warm session whose playlist entry no longer exists.
inline constexpr std::uint64_t no_playlist_position = std::numeric_limits<std::uint64_t>::max();

// The model's record of one game session.
struct LiveSession {
    GameId game;
    SessionId id;
    SessionPhase phase = SessionPhase::preparing;
    std::uint64_t playlist_index = 0;
    std::optional<std::uint8_t> progress;
    std::optional<std::string> progress_label;
    std::optional<PerformanceSample> performance;
    std::uint64_t active_ms = 0;
    std::uint64_t paused_ms = 0;
    std::uint64_t rounds_reported = 0;

    friend bool operator==(const LiveSession&, const LiveSession&) = default;
};

struct PresenceEntry {
    // Time since the player last used a controller.
    std::chrono::nanoseconds idle{0};
    PresenceState state = PresenceState::active;

    friend bool operator==(const PresenceEntry&, const PresenceEntry&) = default;
};

struct VoteState {
    std::map<PlayerId, VoteOption> positions;
    std::optional<VoteOption> decided;
    bool open = false;

    friend bool operator==(const VoteState&, const VoteState&) = default;
};

// One item of a playlist plan: where the entry stood before (none for a new one).
struct PlanItem {
    std::optional<std::size_t> old_index;
    PlaylistEntry entry;

    friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

// The ids of the newest disposed sessions, oldest first; late reports for
// them are ignored.
class EndedSessions {
public:
    static constexpr std::size_t capacity = 64;

    void add(const SessionId& id);
    bool contains(const SessionId& id) const;
    const std::deque<SessionId>& ids() const { return ids_; }
    std::size_t size() const { return ids_.size(); }

    friend bool operator==(const EndedSessions&, const EndedSessions&) = default;

private:
    std::deque<SessionId> ids_;
};

// Per-player values: owner key -> game id -> setting key -> value.
using PlayerSettingsStore = std::map<std::string, std::map<GameId, SettingValues>>;
// Saved data: owner key -> game id -> data.
using PlayerDataStore = std::map<std::string, std::map<GameId, SavedPlayerData>>;

struct PartyModel {
    std::vector<PlaylistEntry> playlist;
    std::optional<std::size_t> current;
    std::uint64_t queued = 0;
    std::optional<std::size_t> pinned_next;
    std::vector<Player> players;
    std::vector<PlayerId> phones;
    std::vector<Seat> seats;
    std::vector<Seat> warm_sent_seats;
    std::vector<Player> warm_sent_players;
    std::vector<Seat> active_sent_seats;
    std::vector<Player> active_sent_players;
    std::map<PlayerId, std::string> active_sent_profiles;
    EndedSessions ended_sessions;
    std::vector<GameId> history;
    std::vector<GameMeta> library;
    std::vector<GameSettings> settings;
    std::map<GameId, SettingValues> settings_undo;
    std::vector<InstallStatus> installs;
    std::optional<LiveSession> active_session;
    std::optional<LiveSession> warm_session;
    std::optional<GameId> lobby_game;
    std::optional<NowPlaying> now_playing;
    VoteState vote;
    std::map<PlayerId, std::string> preferred_colors;
    std::map<PlayerId, std::string> profiles;
    std::map<PlayerId, PresenceEntry> presence;
    std::map<SessionId, bool> participation;
    std::set<GameId> connected_games;
    PlayerSettingsStore player_settings;
    PlayerDataStore player_data;
    bool advance_pending = false;
    bool overlay_open = false;
    bool paused_by_overlay = false;
    bool lobby_api = false;
    bool lobby_focus_sent = true;

    // New player and session ids; shared by copies of the model.
    std::shared_ptr<IdSource> ids;
};

// A party with `seat_count` empty seats (indexes from 0, no controllers).
// Without an id source the model draws random ids.
PartyModel new_party(std::size_t seat_count = 4, std::shared_ptr<IdSource> ids = nullptr);

// A fresh version-4 id from the model's source.
Uuid new_random_id(PartyModel& model);

void set_lobby_game(PartyModel& model, std::optional<GameId> game);

// True when no player has a presence entry other than sleeping.
bool all_players_asleep(const PartyModel& model);
// True while the overlay is open, or no session is active, or it has ended.
bool no_live_session(const PartyModel& model);
// The warm session when it is ready.
const LiveSession* ready_warm_session(const PartyModel& model);
// The controller bound to a seat as the running active session was sent it.
std::optional<std::string> seat_controller_for_session(const PartyModel& model, std::string_view game,
                                                       const SessionId& session, std::uint8_t seat);

// The player with this id, or null.
const Player* find_player(const PartyModel& model, const PlayerId& id);
Player* find_player(PartyModel& model, const PlayerId& id);
// The shelf entry with this id (first match), or null.
const GameMeta* find_game(const PartyModel& model, std::string_view id);
// The declared settings of a game, or null.
const GameSettings* find_settings(const PartyModel& model, std::string_view game);
GameSettings* find_settings(PartyModel& model, std::string_view game);

// The player on a seat, for local and remote occupants.
std::optional<PlayerId> seat_player(const SeatOccupant& occupant);

// The key a player's settings and saved data are stored under: the profile
// text, else "party:" and the id.
std::string owner_key(const PartyModel& model, const PlayerId& player);

}  // namespace velvary::core
