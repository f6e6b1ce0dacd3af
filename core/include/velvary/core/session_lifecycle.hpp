#pragma once
// The two sessions the party drives (the one on screen and the warm one
// prepared behind it) and the host operations around the shelf.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::core {

// A phase change the session rules do not allow.
struct IllegalTransition {
    SessionPhase from = SessionPhase::created;
    SessionPhase to = SessionPhase::created;

    friend bool operator==(const IllegalTransition&, const IllegalTransition&) = default;
};

// "IllegalTransition { from: ready, to: running }"
std::string describe(const IllegalTransition& error);

// Phases only move along preparing -> ready -> running <-> paused, and
// anything but disposed may be disposed.
std::expected<void, IllegalTransition> move_phase(LiveSession& session, SessionPhase to);

// A broken invariant of the session rules is a bug, not an input: it ends
// the process with this message (and the refused transition, when there is one).
[[noreturn]] void broken_session_invariant(std::string_view message, const IllegalTransition* error = nullptr);

// Fills the warm slot when it is empty.
void maybe_warm(PartyModel& model, Effects& effects);
// Acts on `advance_pending`: starts the ready warm session.
void advance_to_warm(PartyModel& model, Effects& effects);
void dispose_warm_session(PartyModel& model, Effects& effects);
void end_active_session(PartyModel& model, Effects& effects);
// Re-checks the warm session after a roster change.
void refresh_warm_session(PartyModel& model, Effects& effects);
// Gives the screen back to the active game, or restarts it for a changed roster.
void return_to_active_game(PartyModel& model, Effects& effects);

// The games the party still needs, each once.
std::vector<GameId> games_in_use(const PartyModel& model);
Effects warm_first_game(PartyModel& model);
void replace_library(PartyModel& model, std::vector<GameMeta> library);
Effects upsert_library_game(PartyModel& model, GameMeta game);

}  // namespace velvary::core
