#pragma once
// The web server's state carried across a daemon restart (read back from
// the restart file's `web` value with protocol::read_web_carry).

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

}  // namespace velvary::local_web
