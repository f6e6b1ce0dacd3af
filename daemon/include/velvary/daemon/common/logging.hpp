#pragma once
// The daemon logs through the set-up it shares with the launcher.

#include "velvary/common/logging.hpp"

namespace velvary::daemon {
namespace logging = common::logging;
}  // namespace velvary::daemon
