#pragma once
// The one-line form of a party event for the "dispatch" debug log. It names
// the event and its ids; profile texts and saved player data appear only as
// their lengths in bytes.

#include "velvary/core/events.hpp"

#include <string>

namespace velvary::daemon {

std::string describe_event(const core::PartyEvent& event);

}  // namespace velvary::daemon
