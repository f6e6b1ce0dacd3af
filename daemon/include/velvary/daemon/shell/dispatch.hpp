#pragma once
// The one road by which the party changes: `dispatch` does the daemon's own
// bookkeeping around an event, lets the reducer apply it and carries the
// effects out with `run_effects` (effects.hpp). Both run on the state's
// strand, never wait and only queue texts, signal processes and start tasks.

#include <optional>

#include "velvary/core/events.hpp"
#include "velvary/daemon/shell/state.hpp"

namespace velvary::daemon {

// What the reducer said about an event beyond what its effects carry out.
struct Dispatched {
    // The player the event made, when it made one.
    std::optional<core::PlayerId> joined;
};

// Applies the event with the reducer and carries out its effects. A refusal
// of the reducer goes back on `requester` when there is one: the outbox of
// the connection whose message became the event.
Dispatched dispatch(DaemonState& state, core::PartyEvent event, const ConnectionOutbox* requester = nullptr);

}  // namespace velvary::daemon
