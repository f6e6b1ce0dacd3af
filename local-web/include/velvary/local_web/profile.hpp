#pragma once
// A player profile as the profile routes take and return it and as the
// player-memory file keeps it (declared with the carried web state).

#include "velvary/protocol/records/web_state.hpp"

#include <string>

namespace velvary::local_web {

using protocol::Profile;

inline constexpr std::string_view default_skin_color = "#f5e9be";

// Compact text: `preferred_color` only when there is one.
std::string write_profile(const Profile& profile);

}  // namespace velvary::local_web
