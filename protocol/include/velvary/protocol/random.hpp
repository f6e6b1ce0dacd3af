#pragma once
// The one source of randomness: the kernel's generator through getrandom(2),
// which reads no file and needs no library. Ids, keys, nonces, temporary names
// and jitter all draw from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velvary::protocol {

// Fills `out` with random bytes. Without randomness ids and keys could
// repeat, so a generator that fails aborts the program.
void fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
    std::array<std::uint8_t, N> bytes{};
    fill_random(bytes);
    return bytes;
}

std::uint64_t random_u64();

// A number from 0 to `bound` - 1, each equally likely; 0 when `bound` is 0.
std::uint64_t random_below(std::uint64_t bound);

}  // namespace velvary::protocol
