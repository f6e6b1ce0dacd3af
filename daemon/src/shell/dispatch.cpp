/*
 * Applies one party event to the daemon's state and carries out what follows from it. Work that
 * needs the party as it was, such as the round's log line or finding the game a `next` leads to,
 * comes before the reducer changes the model. The resulting effects then go to `run_effects`, and
 * last come the music update for the games and the party size for prewarming. The order matters,
 * since the event is moved into the reducer and cannot be read afterwards.
 */
#include "velvary/daemon/shell/dispatch.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "velvary/core/activity.hpp"
#include "velvary/core/reducer.hpp"
#include "velvary/core/snapshot.hpp"
#include "velvary/daemon/shell/broadcast.hpp"
#include "velvary/daemon/shell/effects.hpp"
#include "velvary/daemon/shell/event_log.hpp"
#include "velvary/logging/logging.hpp"

namespace velvary::daemon {

namespace e = core::event;

namespace {

// The game the event names when it asks for a game to be played.
const core::GameId* requested_game(const core::PartyEvent& event) {
    if (auto* m = std::get_if<e::PlayNext>(&event)) return &m->game;
    if (auto* m = std::get_if<e::QueueNext>(&event)) return &m->game;
    if (auto* m = std::get_if<e::QueueGame>(&event)) return &m->game;
    if (auto* m = std::get_if<e::RequestStart>(&event)) return &m->game;
    return nullptr;
}

// Covers a subset of the events `requested_game` knows, leaving out `RequestStart`. `dispatch`
// depends on this: when it returns true, `asked_for` is not null and may be dereferenced.
bool plays_a_catalogue_game(const core::PartyEvent& event) {
    return std::holds_alternative<e::PlayNext>(event) || std::holds_alternative<e::QueueNext>(event) ||
           std::holds_alternative<e::QueueGame>(event);
}

// The game a `next` moves to: the warm session's, else the one warming up.
std::optional<core::GameId> game_next_moves_to(const core::PartyModel& party) {
    auto snapshot = core::build_party_snapshot(party);
    if (snapshot.warm_session) return snapshot.warm_session->game;
    if (snapshot.warming) return snapshot.warming->game;
    return std::nullopt;
}

void log_round_line(RoomLog& room_log, const core::PartyModel& party, const ClockSource& now,
                    const protocol::SessionId& session) {
    const auto& active = party.active_session;
    // A finish for a session other than the active one, or one repeated after the session has
    // gone, writes no line.
    if (!active || active->id != session) return;
    const core::GameId game = active->game;
    const std::string title = core::game_title_or_id(core::build_party_snapshot(party), game);
    log_round_over(room_log, session, game, title, room_log_now(now));
}

// Running games learn the host's music only through their own view.
void tell_games_about_music(DaemonState& state) {
    for (const auto& [game, outbox] : state.connections.game_connections) {
        if (state.connections.lobby_connections.contains(game)) continue;
        // The view is built for each game separately, so the text cannot be shared between
        // outboxes.
        outbox.send_snapshot(std::make_shared<const std::string>(
            protocol::server_message_to_json(protocol::server::PartyState{game_view_snapshot(state, game)})));
    }
}

}  // namespace

// `requester` is the connection the event came from, or null when there is none, as with
// controller input. Rejections and answers to a save go back to it through `run_effects`. The
// result carries the id of a player who joined, if any.
Dispatched dispatch(DaemonState& state, core::PartyEvent event, const ConnectionOutbox* requester) {
    logging::debug("dispatch", {logging::field("command", describe_event(event))});

    // The lobby's controller input takes a Back press right after this as the
    // same request.
    if (requester && std::holds_alternative<e::OverlayOpened>(event) &&
        !core::build_party_snapshot(state.party).overlay_open) {
        // Stamped only when the overlay was closed; a repeated open request leaves an earlier
        // stamp alone.
        state.devices.overlay_opened_at = state.now();
    }

    // Points into `event`, so it must not be used once the event is moved into the reducer below.
    const core::GameId* asked_for = requested_game(event);
    const bool moves_on = asked_for || std::holds_alternative<e::Next>(event);
    if (moves_on && state.restarts.onboarding_error) {
        // Every screen drops the error before the event itself is applied.
        state.restarts.dismissed_onboarding_error = std::move(state.restarts.onboarding_error);
        // A moved-from optional still counts as holding a value, so without the reset the error
        // would remain set.
        state.restarts.onboarding_error.reset();
        run_effects(state, {core::effect::StateChanged{}});
    }

    // Read while the party still has the finished session as its active one; applying the event
    // may take it away.
    if (auto* finished = std::get_if<e::SessionFinished>(&event)) log_round_line(state.room_log, state.party, state.now, finished->session);

    // A copy, because the reducer changes the party in place and the comparison below needs the
    // old value.
    const std::optional<protocol::NowPlaying> music_before = state.party.now_playing;

    if (asked_for) {
        // The old issue and the closed mark go before the effects run, as one of those may launch
        // this very game.
        state.processes.game_issues.erase(*asked_for);
        if (state.processes.closed_games.erase(*asked_for) > 0) {
            logging::info("the party asked for it again \xe2\x80\x94 it may start",
                          {logging::field("game", *asked_for)});
        }
    } else if (std::holds_alternative<e::Next>(event) && !state.processes.closed_games.empty()) {
        // Asked before the event is applied, since moving on changes which session is warm. The
        // snapshot is built only if some game is marked closed.
        if (auto next = game_next_moves_to(state.party)) {
            state.processes.closed_games.erase(*next);
            state.processes.game_issues.erase(*next);
        }
    }

    if (plays_a_catalogue_game(event) && !state.processes.launch_specs.contains(*asked_for) && state.services.prewarm) {
        logging::info("playing an uninstalled catalogue game \xe2\x80\x94 bumping the prewarm queue",
                      {logging::field("game", *asked_for)});
        state.services.prewarm->prioritize(*asked_for);
    }

    // Both flags are taken now because the event is gone after the move.
    const bool restores = std::holds_alternative<e::RestoreParty>(event);
    const bool warms_first = std::holds_alternative<e::WarmFirstGame>(event);
    core::Effects effects = core::apply_party_event(state.party, std::move(event));
    // Said before the launch it leads to.
    if (warms_first && !effects.empty()) logging::info("pre-warming the first game for the shelf");
    if (restores) {
        // The room log's last look at the party is the restored one, so the
        // restore itself writes no lines.
        auto snapshot = core::build_party_snapshot(state.party);
        snapshot.library.clear();
        // Set before `run_effects`, so the restored party is already the point of comparison when
        // the restore's effects are carried out.
        state.room_log.last_snapshot = std::move(snapshot);
    }
    Dispatched outcome;
    // Picked out here because the effects are moved away next, and `run_effects` does nothing with
    // `PlayerJoined`.
    for (const auto& effect : effects) {
        if (auto* joined = std::get_if<core::effect::PlayerJoined>(&effect)) outcome.joined = joined->player_id;
    }
    run_effects(state, std::move(effects), requester);

    if (state.party.now_playing != music_before) tell_games_about_music(state);

    if (state.services.prewarm) {
        const auto players = state.party.players.size();
        // Capped before narrowing: 300 players give 255, where a bare cast to eight bits would
        // wrap to 44. The prewarmer is told only when the capped size differs from the last one
        // sent.
        const auto size = static_cast<std::uint8_t>(std::min<std::size_t>(players, 255));
        if (state.services.prewarm_party_size != size) {
            state.services.prewarm_party_size = size;
            state.services.prewarm->set_party_size(size);
        }
    }
    return outcome;
}

}  // namespace velvary::daemon
