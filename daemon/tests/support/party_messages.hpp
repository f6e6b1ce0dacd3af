#pragma once
// What the tests look for in the daemon's messages.

#include <variant>

#include "velvary/protocol/messages.hpp"

namespace velvary::daemon::testing {

// The party a welcome or a party_state carries; none for any other message.
inline const protocol::PartySnapshot* party_of(const protocol::ServerMessage& message) {
    if (auto* welcome = std::get_if<protocol::server::Welcome>(&message)) return &welcome->party;
    if (auto* state = std::get_if<protocol::server::PartyState>(&message)) return &state->party;
    return nullptr;
}

}  // namespace velvary::daemon::testing
