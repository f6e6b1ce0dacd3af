#pragma once
// A broken internal rule of the party is a bug, not an input: stop the
// process with the message rather than run on with a corrupt party.

#include <string_view>

namespace velvary::core {

[[noreturn]] void broken_invariant(std::string_view message);

}  // namespace velvary::core
