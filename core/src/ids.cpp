#include "velvary/core/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velvary::core {

Uuid make_v4(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid{bytes};
}

namespace {

class RandomIds final : public IdSource {
public:
    Uuid next() override {
        std::array<std::uint8_t, 16> bytes{};
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            // The kernel's generator; 16 bytes come whole unless a signal cuts in.
            const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Without randomness ids could repeat, which breaks every session rule.
                std::fputs("random source failed\n", stderr);
                std::abort();
            }
            filled += static_cast<std::size_t>(n);
        }
        return make_v4(bytes);
    }
};

class SeededIds final : public IdSource {
public:
    explicit SeededIds(std::uint64_t seed) : state_(seed) {}

    Uuid next() override {
        std::array<std::uint8_t, 16> bytes{};
        for (int half = 0; half < 2; ++half) {
            std::uint64_t word = step();
            for (int i = 0; i < 8; ++i) {
                bytes[static_cast<std::size_t>(half * 8 + i)] = static_cast<std::uint8_t>(word >> (8 * i));
            }
        }
        return make_v4(bytes);
    }

private:
    // splitmix64: every seed gives a full-period, well-mixed sequence.
    std::uint64_t step() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
};

}  // namespace

std::shared_ptr<IdSource> random_id_source() { return std::make_shared<RandomIds>(); }

std::shared_ptr<IdSource> seeded_id_source(std::uint64_t seed) { return std::make_shared<SeededIds>(seed); }

}  // namespace velvary::core
