#pragma once
// The command line of a game started on Windows: every argument quoted so that
// the system's argument splitter gives the game back exactly its arguments.

#include <span>
#include <string>
#include <string_view>

#include "velvary/platform/error.hpp"

namespace velvary::platform {

// Fails with "Missing game executable" when there is no first argument or it
// is empty, and with "NUL in launch argument" when any argument holds a NUL.
Result<void> check_launch_arguments(std::span<const std::string> args);

// The arguments, the executable first, each wrapped in double quotes and
// separated by single spaces. Backslashes are doubled only where they come
// before a double quote (written as backslash and quote) or the closing quote.
Result<std::u16string> windows_command_line(std::span<const std::u16string> args);

}  // namespace velvary::platform
