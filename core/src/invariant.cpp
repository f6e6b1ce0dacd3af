/*
 * Prints the message to stderr, flushes it and aborts the process, so callers never get control
 * back.
 */
#include "velvary/core/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace velvary::core {

void broken_invariant(std::string_view message) {
    // The explicit length is needed because a string_view may lack a closing null.
    std::fprintf(stderr, "party invariant broken: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace velvary::core
