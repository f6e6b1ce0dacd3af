#include "velvary/protocol/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velvary::protocol {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Up to 256 bytes come whole; a signal may cut a longer request short.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fputs("the system's random source failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
}

std::uint64_t random_u64() {
    const auto bytes = random_bytes<8>();
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) value = value << 8 | b;
    return value;
}

std::uint64_t random_below(std::uint64_t bound) {
    if (bound == 0) return 0;
    // Values in the last, partial run of `bound` would favour small numbers.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        const std::uint64_t value = random_u64();
        if (value < limit) return value % bound;
    }
}

}  // namespace velvary::protocol
