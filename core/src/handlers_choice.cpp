// Game choice, pause and overlay.

#include "velvary/core/choice.hpp"
#include "velvary/core/handlers.hpp"
#include "velvary/core/party_updates.hpp"
#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_lifecycle.hpp"


namespace velvary::core {

namespace {

// Pause and resume only ever move between running and paused, which the
// phase rules allow.
void move_active_phase(PartyModel& model, SessionPhase to) {
    // Dereferences active_session, so the caller must already have checked that there is one.
    if (auto moved = move_phase(*model.active_session, to); !moved) {
        broken_session_invariant("pause or resume", &moved.error());
    }
}

void to_active_game(PartyModel& model, SessionCommand command, Effects& effects) {
    effects.push_back(effect::ToGame{model.active_session->game, model.active_session->id, std::move(command)});
}

}  // namespace

void handle(PartyModel& model, event::Next&&, Effects& effects) {
    // Set before the call, because advance_to_warm also runs when a game connects or a session
    // becomes ready, and the request has to be in the model by then.
    model.advance_pending = true;
    advance_to_warm(model, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::PlayNext&& e, Effects& effects) {
    // PlayNext and QueueNext share one path and differ in this flag alone.
    play_or_queue_next(model, e.game, true, effects);
}

void handle(PartyModel& model, event::QueueNext&& e, Effects& effects) {
    play_or_queue_next(model, e.game, false, effects);
}

void handle(PartyModel& model, event::QueueGame&& e, Effects& effects) {
    if (!find_game(model, e.game)) {
        reject(effects, "unknown game");
        return;
    }
    // The lobby is refused with the same reason as a game the party cannot play.
    if ((model.lobby_game && *model.lobby_game == e.game) || !party_can_play(model, e.game)) {
        reject(effects, std::string(cannot_fit_party));
        return;
    }
    insert_queued_game(model, e.game, e.first, effects);
    // Cleared after the insert, so no earlier request to advance stays pending once the game is
    // queued.
    model.advance_pending = false;
    state_changed(effects);
}

void handle(PartyModel& model, event::Pause&&, Effects& effects) {
    // Checked before anything is touched, so a second Pause is rejected and leaves the model as it
    // was.
    if (!model.active_session || model.active_session->phase != SessionPhase::running) {
        reject(effects, "nothing running to pause");
        return;
    }
    move_active_phase(model, SessionPhase::paused);
    to_active_game(model, command::Pause{}, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::Resume&&, Effects& effects) {
    if (!model.active_session || model.active_session->phase != SessionPhase::paused) {
        reject(effects, "nothing paused to resume");
        return;
    }
    move_active_phase(model, SessionPhase::running);
    // An explicit resume also ends the overlay's claim on the pause.
    model.paused_by_overlay = false;
    to_active_game(model, command::Resume{}, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::OverlayOpened&&, Effects& effects) {
    // Opening an overlay that is already open sends no second Pause, but still reports a state
    // change.
    if (!model.overlay_open) {
        model.overlay_open = true;
        if (model.active_session && model.active_session->phase == SessionPhase::running) {
            move_active_phase(model, SessionPhase::paused);
            // Marks the pause as the overlay's own. A session that was already paused does not
            // come through here and does not get the mark.
            model.paused_by_overlay = true;
            to_active_game(model, command::Pause{}, effects);
        }
    }
    state_changed(effects);
}

// RequestStart for the game that is already active goes through the same function.
void handle(PartyModel& model, event::OverlayClosed&&, Effects& effects) { return_to_active_game(model, effects); }

}  // namespace velvary::core
