#pragma once
// Restarts with the party: the daemon never replaces itself. For an update
// or another lobby it writes the party to the resume file, sets its shutdown
// flag and ends with success; the launcher starts it again. These are the
// checks that decide whether that may happen now, the writing, and the
// polling of the files the launcher writes.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velvary/core/model.hpp"
#include "velvary/daemon/restarts/resume.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/game.hpp"

namespace velvary::daemon {

using RestartClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds update_file_interval{5};
inline constexpr std::chrono::seconds unattended_update_idle{60};
inline constexpr std::size_t max_update_ready_bytes = 4096;
inline constexpr std::size_t max_onboarding_bytes = 8192;
inline constexpr std::size_t max_onboarding_error_chars = 300;

// The `version` string of the update-ready file; none when the file cannot
// be read, is too long, is not JSON or has no string `version`.
std::optional<std::string> read_update_ready_version(const std::filesystem::path& file);

struct UpdateReadiness {
    std::optional<std::string> update_ready;
    std::optional<RestartClock::time_point> read_at;
};

// One pass of the update-ready poll (the file is read at most every 5 s).
// True when `update_ready` changed: the caller broadcasts the party state.
bool watch_update_readiness(UpdateReadiness& readiness, const std::optional<HandOffPaths>& paths,
                            RestartClock::time_point now);

// Between games: no live session, or the lobby's program holds the
// foreground (its launch command and the foreground image path name the
// same file once made canonical). Any failure there counts as not between.
bool host_between_games(bool no_live_session, const std::optional<protocol::LaunchSpec>& lobby_spec,
                        const std::optional<std::filesystem::path>& foreground_path);

struct UnattendedFacts {
    bool update_ready = false;
    bool all_players_asleep = false;
    bool between_games = false;
    bool shutdown = false;
};

// One pass of the unattended-update rule: true when the room has been idle
// for 60 s straight and the update should be tried now. The caller then
// calls restart_into_update and, on a refusal, unattended_update_refused.
bool unattended_update_due(std::optional<RestartClock::time_point>& idle_since, const UnattendedFacts& facts,
                           RestartClock::time_point now);

// Logs the refusal and starts the 60 s over.
void unattended_update_refused(std::optional<RestartClock::time_point>& idle_since, const std::string& error);

// Writes the resume record {party carry with the room log as its activity,
// no web state, the next lobby} and sets `shutdown`.
std::expected<void, std::string> save_party_for_restart(const std::optional<HandOffPaths>& paths,
                                                        const core::PartyModel& party,
                                                        std::span<const protocol::ActivityEntry> room_log,
                                                        const std::optional<std::string>& next_lobby, bool& shutdown);

// The restart into a downloaded update, when one is ready and the host is
// between games.
std::expected<void, std::string> restart_into_update(const std::optional<HandOffPaths>& paths,
                                                     const std::optional<std::string>& update_ready,
                                                     bool between_games, const core::PartyModel& party,
                                                     std::span<const protocol::ActivityEntry> room_log,
                                                     bool& shutdown);

// The lobby list as shown: `current` marks the running lobby; a single
// choice is no choice. The new list when it differs from `shown` (the
// caller then stores it and broadcasts), otherwise none.
std::optional<std::vector<protocol::LobbyChoice>> refresh_lobby_list(
    std::vector<protocol::LobbyChoice> loaded, const std::optional<std::string>& lobby_game,
    const std::vector<protocol::LobbyChoice>& shown);

enum class LobbySave { saved, not_installable };
// Records the chosen lobby in the lobby configuration; an error text otherwise.
using SaveSelectedLobby = std::function<std::expected<LobbySave, std::string>(const std::string& lobby)>;

struct LobbySwitchFacts {
    bool has_lobby_config = false;
    // After refresh_lobby_list.
    std::span<const protocol::LobbyChoice> lobbies;
    bool no_live_session = false;
};

// The switch to another lobby, after the caller refreshed the list: saves
// the choice, then restarts with the party when this host can.
std::expected<void, std::string> switch_lobby(const LobbySwitchFacts& facts, const std::string& lobby,
                                              const SaveSelectedLobby& save_selected,
                                              const std::optional<HandOffPaths>& paths,
                                              const core::PartyModel& party,
                                              std::span<const protocol::ActivityEntry> room_log, bool& shutdown);

// The error of the onboarding state file: the first 300 characters of
// `error` when `complete` is false and `game` and `error` are strings;
// none otherwise (or when unreadable, too long, not JSON).
std::optional<std::string> read_onboarding_error(const std::filesystem::path& file);

struct OnboardingNotice {
    std::optional<std::string> onboarding_error;
    std::optional<std::string> dismissed_onboarding_error;
};

// One poll of the onboarding file; true when the shown error changed (the
// caller runs StateChanged).
bool poll_onboarding_file(OnboardingNotice& notice, const std::filesystem::path& file);

}  // namespace velvary::daemon
