#pragma once
// The host daemon from its start byte to the end of the serve loop.

#include <expected>
#include <optional>
#include <string>

#include "velvary/platform/error.hpp"

namespace velvary::daemon {

inline constexpr std::string_view default_listen_addr = "127.0.0.1:7912";

// Reads the environment, builds the shelf, reads the resume file, binds the
// listener and serves. The error's description (its kind and message) is
// what "Error: " is followed by.
platform::Result<void> daemon_main(const std::optional<std::string>& listen_arg);

}  // namespace velvary::daemon
