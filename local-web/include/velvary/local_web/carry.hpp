#pragma once
// The web server's state carried across a daemon restart (read back from
// the restart file's `web` value with from_json_value) and the
// selectable-game check of the playlist step.

#include "velvary/local_web/profile.hpp"
#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velvary::local_web {

using protocol::WebCarry;

// True when one element is an object whose `id` is the string `game`, byte
// for byte, and whose `selectable` is the boolean true.
bool is_selectable_entry(std::span<const json::Value> games, std::string_view game);

}  // namespace velvary::local_web
