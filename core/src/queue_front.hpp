#pragma once
// Shared inside the library only: the front-of-queue step that the overlay
// restart and a replay decision both need.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

namespace velvary::core::detail {

// Puts the game at the front of the queued block (moving it there when it
// is queued already), re-maps the playlist and keeps the warm slot on the
// next game.
void queue_at_front(PartyModel& model, const GameId& game, Effects& effects);

}  // namespace velvary::core::detail
