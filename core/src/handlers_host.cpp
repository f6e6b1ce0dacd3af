// The host's own changes to the party. The first warm-up and the restore
// keep their functions in library.cpp and party_carry.cpp; here they become
// events.

#include "velvary/core/handlers.hpp"
#include "velvary/core/party_carry.hpp"
#include "velvary/core/session_lifecycle.hpp"

#include <utility>

namespace velvary::core {

namespace {

void append(Effects& effects, Effects more) {
    effects.insert(effects.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

void handle(PartyModel& model, event::WarmFirstGame&&, Effects& effects) { append(effects, warm_first_game(model)); }

void handle(PartyModel& model, event::RestoreParty&& e, Effects& effects) {
    append(effects, restore_party_carry(model, std::move(e.carry)));
}

void handle(PartyModel& model, event::LobbySpeaksApi&&, Effects&) { model.lobby_api = true; }

}  // namespace velvary::core
