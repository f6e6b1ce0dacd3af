// Game connections and session reports. Every refusal here is decided
// before anything changes, so a refused report leaves the model as it was.

#include "velvary/core/handlers.hpp"
#include "velvary/core/helpers.hpp"
#include "velvary/core/party_updates.hpp"
#include "velvary/core/session_info.hpp"
#include "velvary/core/session_lifecycle.hpp"
#include "velvary/core/votes.hpp"

#include <limits>

namespace velvary::core {

namespace {

// A new sample may not go backwards: more frames over more time, and the
// slow-frame count and worst frame never shrink.
bool moves_forward(const PerformanceSample& before, const PerformanceSample& after) {
    return after.frames > before.frames && after.elapsed_us > before.elapsed_us &&
           after.slow_frames >= before.slow_frames && after.max_frame_us >= before.max_frame_us;
}

}  // namespace

void handle(PartyModel& model, event::GameConnected&& e, Effects& effects) {
    const bool is_lobby = model.lobby_game && *model.lobby_game == e.game;
    model.connected_games.insert(e.game);
    maybe_warm(model, effects);
    advance_to_warm(model, effects);
    state_changed(effects);
    if (is_lobby) {
        // A reconnected lobby does not know its focus: make the after-step send it.
        bool wanted = model.active_session ? model.overlay_open : true;
        model.lobby_focus_sent = !wanted;
    }
}

void handle(PartyModel& model, event::GameDisconnected&& e, Effects& effects) {
    model.connected_games.erase(e.game);
    // The game is gone: no dispose, and its session ids are not remembered.
    if (model.warm_session && model.warm_session->game == e.game) model.warm_session.reset();
    if (model.active_session && model.active_session->game == e.game) {
        model.history.push_back(model.active_session->game);
        model.active_session.reset();
        close_vote(model.vote);
        model.paused_by_overlay = false;
        model.advance_pending = true;
        advance_to_warm(model, effects);
    }
    if (model.lobby_game && *model.lobby_game == e.game && !model.lobby_api) {
        // The party ends with the lobby.
        model.players.clear();
        model.preferred_colors.clear();
        for (Seat& seat : model.seats) seat.occupant = protocol::SeatEmpty{};
    }
    state_changed(effects);
}

void handle(PartyModel& model, event::Participation&& e, Effects& effects) {
    if (!is_live_session(model, e.game, e.session)) {
        reject(effects, "stale participation session");
        return;
    }
    model.participation[e.session] = e.instant_join;
    send_party_updates(model, effects);
}

void handle(PartyModel& model, event::SessionReady&& e, Effects& effects) {
    if (model.ended_sessions.contains(e.session)) return;
    if (!model.warm_session || model.warm_session->id != e.session ||
        model.warm_session->phase != SessionPhase::preparing) {
        reject(effects, "ready for unknown or non-preparing session");
        return;
    }
    if (auto moved = move_phase(*model.warm_session, SessionPhase::ready); !moved) {
        broken_session_invariant("preparing -> ready", &moved.error());
    }
    // Without a lobby the first game to become ready starts by itself.
    if (!model.active_session && !model.lobby_game) model.advance_pending = true;
    advance_to_warm(model, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::SessionFinished&& e, Effects& effects) {
    auto& active = model.active_session;
    if (!active || active->id != e.session ||
        (active->phase != SessionPhase::running && active->phase != SessionPhase::paused)) {
        reject(effects, "finished for unknown or non-running session");
        return;
    }
    if (active->rounds_reported < std::numeric_limits<std::uint64_t>::max()) ++active->rounds_reported;
    open_vote(model.vote);
    state_changed(effects);
}

void handle(PartyModel& model, event::SessionProgress&& e, Effects& effects) {
    auto& warm = model.warm_session;
    if (!warm || warm->id != e.session) return;
    const std::uint8_t percent = e.percent > 100 ? 100 : e.percent;
    if (warm->progress == percent && warm->progress_label == e.label) return;
    warm->progress = percent;
    warm->progress_label = std::move(e.label);
    state_changed(effects);
}

void handle(PartyModel& model, event::Performance&& e, Effects& effects) {
    auto& active = model.active_session;
    if (!active || active->id != e.session || active->game != e.game || active->phase != SessionPhase::running) {
        reject(effects, "performance for another or inactive session");
        return;
    }
    if (!performance_sample_is_plausible(e.sample) ||
        (active->performance && !moves_forward(*active->performance, e.sample))) {
        reject(effects, "invalid or stale performance sample");
        return;
    }
    // Snapshots pick the sample up; it is no change of its own.
    active->performance = std::move(e.sample);
}

void handle(PartyModel& model, event::RequestStart&& e, Effects& effects) {
    if (model.active_session && model.active_session->game == e.game) {
        if (model.overlay_open || model.paused_by_overlay) return_to_active_game(model, effects);
        return;
    }
    if (model.warm_session && model.warm_session->game == e.game && model.warm_session->phase == SessionPhase::ready) {
        if (model.overlay_open) {
            model.overlay_open = false;
            model.paused_by_overlay = false;
        }
        model.advance_pending = true;
        advance_to_warm(model, effects);
        state_changed(effects);
    }
}

}  // namespace velvary::core
