#pragma once
// Restarts and the hand-off: the launcher's paths, a ready update and when
// the party last looked idle, the onboarding error, and the flag that ends
// the evening.

#include <optional>
#include <string>

#include "velvary/daemon/restarts/resume.hpp"
#include "velvary/daemon/common/clock.hpp"

namespace velvary::daemon {

struct RestartState {
    std::optional<HandOffPaths> hand_off_paths;
    std::optional<std::string> update_ready;
    std::optional<Clock::time_point> update_file_read_at;
    std::optional<Clock::time_point> idle_since;
    std::optional<std::string> onboarding_error;
    std::optional<std::string> dismissed_onboarding_error;
    bool shutdown = false;
};

}  // namespace velvary::daemon
