// Game choice, pause and overlay.

#include "velvary/core/choice.hpp"
#include "velvary/core/handlers.hpp"
#include "velvary/core/party_updates.hpp"
#include "velvary/core/playlist_plan.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <algorithm>

namespace velvary::core {

namespace {

void to_active_game(PartyModel& model, SessionCommand command, Effects& effects) {
    effects.push_back(effect::ToGame{model.active_session->game, model.active_session->id, std::move(command)});
}

bool same_player_ids(const std::vector<Player>& a, const std::vector<Player>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Player& x, const Player& y) { return x.id == y.id; });
}

}  // namespace

void return_to_active_game(PartyModel& model, Effects& effects) {
    if (model.active_session && model.overlay_open && model.paused_by_overlay) {
        GameId game = model.active_session->game;
        bool same_roster = seats_for_game(model, game) == model.active_sent_seats &&
                           same_player_ids(model.players, model.active_sent_players);
        if (!same_roster) {
            // The game was held with another roster: it starts again as a new session.
            bool fits = party_can_play(model, game);
            dispose_warm_session(model, effects);
            end_active_session(model, effects);
            if (fits) play_or_queue_next(model, game, true, effects);
            model.advance_pending = true;
            maybe_warm(model, effects);
            advance_to_warm(model, effects);
            state_changed(effects);
            return;
        }
    }
    if (model.overlay_open) {
        model.overlay_open = false;
        if (model.paused_by_overlay) {
            model.paused_by_overlay = false;
            if (model.active_session && model.active_session->phase == SessionPhase::paused) {
                model.active_session->phase = SessionPhase::running;
                to_active_game(model, command::Resume{}, effects);
            }
        }
    }
    state_changed(effects);
}

void handle(PartyModel& model, event::Next&&, Effects& effects) {
    model.advance_pending = true;
    advance_to_warm(model, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::PlayNext&& e, Effects& effects) {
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
    if ((model.lobby_game && *model.lobby_game == e.game) || !party_can_play(model, e.game)) {
        reject(effects, std::string(cannot_fit_party));
        return;
    }
    insert_queued_game(model, e.game, e.first, effects);
    model.advance_pending = false;
    state_changed(effects);
}

void handle(PartyModel& model, event::Pause&&, Effects& effects) {
    if (!model.active_session || model.active_session->phase != SessionPhase::running) {
        reject(effects, "nothing running to pause");
        return;
    }
    model.active_session->phase = SessionPhase::paused;
    to_active_game(model, command::Pause{}, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::Resume&&, Effects& effects) {
    if (!model.active_session || model.active_session->phase != SessionPhase::paused) {
        reject(effects, "nothing paused to resume");
        return;
    }
    model.active_session->phase = SessionPhase::running;
    model.paused_by_overlay = false;
    to_active_game(model, command::Resume{}, effects);
    state_changed(effects);
}

void handle(PartyModel& model, event::OverlayOpened&&, Effects& effects) {
    if (!model.overlay_open) {
        model.overlay_open = true;
        if (model.active_session && model.active_session->phase == SessionPhase::running) {
            model.active_session->phase = SessionPhase::paused;
            model.paused_by_overlay = true;
            to_active_game(model, command::Pause{}, effects);
        }
    }
    state_changed(effects);
}

void handle(PartyModel& model, event::OverlayClosed&&, Effects& effects) { return_to_active_game(model, effects); }

}  // namespace velvary::core
