#pragma once
// Routes what the test device backends report (rumble played, media actions
// taken, the media key pressed) into the daemon's log, at info level.

#include <string>

#include "velvary/platform/controllers.hpp"

namespace velvary::daemon {

inline constexpr std::string_view lobby_input_target = "velvary_daemon::lobby_input";
inline constexpr std::string_view media_platform_target = "velvary_daemon::nowplaying::platform";

platform::NoteSink log_device_notes(std::string target);

}  // namespace velvary::daemon
