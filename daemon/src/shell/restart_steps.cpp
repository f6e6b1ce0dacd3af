/*
 * Connects the daemon's state to the rules for updates, onboarding and lobby switches: each
 * function gathers facts, calls a rule that knows just those facts, and stores or passes on the
 * result. A requested update and an unattended one go through the same restart_into_update and so
 * through the same between-games test. Functions with a bool result leave it to their caller to
 * act on a change.
 */
#include "velvary/daemon/shell/restart_steps.hpp"

#include <utility>

#include "velvary/core/model.hpp"
#include "velvary/daemon/games/lobby_list.hpp"
#include "velvary/daemon/restarts/restarts.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/daemon/shell/effects.hpp"
#include "velvary/daemon/shell/focus_watch.hpp"

namespace velvary::daemon {

namespace fs = std::filesystem;

bool watch_update_readiness_of(RestartState& restarts, const ClockSource& now) {
    // The rule works on a copy of the two fields. Both are written back whatever it returns, so
    // that anything it noted without reporting a change is kept.
    UpdateReadiness readiness{restarts.update_ready, restarts.update_file_read_at};
    const bool changed = watch_update_readiness(readiness, restarts.hand_off_paths, now());
    restarts.update_ready = std::move(readiness.update_ready);
    restarts.update_file_read_at = readiness.read_at;
    return changed;
}

bool host_between_games(const core::PartyModel& party, const Processes& processes,
                        const std::optional<fs::path>& foreground_path) {
    // Stays empty both when no lobby is chosen and when the chosen one has no launch spec.
    std::optional<protocol::LaunchSpec> lobby_spec;
    if (party.lobby_game) {
        if (auto it = processes.launch_specs.find(*party.lobby_game); it != processes.launch_specs.end()) lobby_spec = it->second;
    }
    // Not a recursion: the arguments pick the overload that takes plain facts.
    return host_between_games(core::no_live_session(party), lobby_spec, foreground_path);
}

std::expected<void, std::string> restart_into_update(RestartState& restarts, const core::PartyModel& party,
                                                     const Processes& processes, const RoomLog& room_log,
                                                     const std::optional<fs::path>& foreground_path) {
    // Another overload, chosen by its arguments. Whether the host is between games is worked out
    // here at the time of the restart, so a caller's earlier answer is not relied on.
    return restart_into_update(restarts.hand_off_paths, restarts.update_ready, host_between_games(party, processes, foreground_path),
                               party, room_log.entries, restarts.shutdown);
}

void try_unattended_update_of(RestartState& restarts, const core::PartyModel& party, const Processes& processes,
                              const RoomLog& room_log, const ClockSource& now, const std::optional<fs::path>& foreground_path) {
    const UnattendedFacts facts{
        .update_ready = restarts.update_ready.has_value(),
        .all_players_asleep = core::all_players_asleep(party),
        .between_games = host_between_games(party, processes, foreground_path),
        .shutdown = restarts.shutdown,
    };
    // Called on each pass, even when a fact already speaks against the update, because idle_since
    // carries what the rule remembers from one pass to the next.
    if (!unattended_update_due(restarts.idle_since, facts, now())) return;
    // There is no sender to answer here, so a refusal is handed on together with idle_since.
    if (auto restarted = restart_into_update(restarts, party, processes, room_log, foreground_path); !restarted)
        unattended_update_refused(restarts.idle_since, restarted.error());
}

bool poll_onboarding_file_of(RestartState& restarts, const fs::path& file) {
    // Copied in and written back in the same way as the update readiness above.
    OnboardingNotice notice{restarts.onboarding_error, restarts.dismissed_onboarding_error};
    const bool changed = poll_onboarding_file(notice, file);
    restarts.onboarding_error = std::move(notice.onboarding_error);
    restarts.dismissed_onboarding_error = std::move(notice.dismissed_onboarding_error);
    return changed;
}

void refresh_lobbies(DaemonState& state) {
    if (!state.lobby.lobby_config) return;
    auto changed = refresh_lobby_list(lobby_choices(*state.lobby.lobby_config), state.party.lobby_game, state.lobby.lobbies);
    // An empty result means that the list is the same, so the party gets no needless broadcast.
    if (!changed) return;
    state.lobby.lobbies = std::move(*changed);
    broadcast_party_state(state);
}

std::expected<void, std::string> switch_lobby_of(DaemonState& state, const std::string& lobby) {
    // Must come before the facts are gathered, so that the requested lobby is checked against the
    // current list and not against one from an earlier pass.
    refresh_lobbies(state);
    const LobbySwitchFacts facts{
        .has_lobby_config = state.lobby.lobby_config.has_value(),
        .lobbies = state.lobby.lobbies,
        .no_live_session = core::no_live_session(state.party),
    };
    // Passed as a function, so that switch_lobby decides whether the choice is written at all. It
    // dereferences lobby_config unchecked, so it may be called only when has_lobby_config is true.
    const SaveSelectedLobby save = [&](const std::string& id) -> std::expected<LobbySave, std::string> {
        auto saved = save_selected_lobby(*state.lobby.lobby_config, id);
        if (!saved) return std::unexpected(saved.error());
        // Only written counts as saved; any other successful result becomes not_installable.
        return *saved == LobbySaved::written ? LobbySave::saved : LobbySave::not_installable;
    };
    return switch_lobby(facts, lobby, save, state.restarts.hand_off_paths, state.party, state.room_log.entries, state.restarts.shutdown);
}

void try_unattended_update(RestartState& restarts, const core::PartyModel& party, const Processes& processes,
                           const RoomLog& room_log, const Devices& devices, const ClockSource& now) {
    // Without a ready update the rule cannot fire, so the foreground is only
    // looked at when it can matter.
    std::optional<std::filesystem::path> foreground_path;
    if (restarts.update_ready) foreground_path = foreground_canonical_path(devices);
    // Called even without a ready update, with an empty path, so that the idle rule still gets its
    // pass.
    try_unattended_update_of(restarts, party, processes, room_log, now, foreground_path);
}

}  // namespace velvary::daemon
