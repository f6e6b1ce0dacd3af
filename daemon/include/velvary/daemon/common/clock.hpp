#pragma once
// The daemon's monotonic clock; tests put in their own.

#include <chrono>
#include <functional>
#include <string>

namespace velvary::daemon {

using GameId = std::string;
using Clock = std::chrono::steady_clock;
using ClockSource = std::function<Clock::time_point()>;

}  // namespace velvary::daemon
