/*
 * Supplies UUIDs through one interface, either random or repeatable from a seed. The seeded source
 * keeps a single 64-bit state and advances it twice per id, so an id depends on the seed and on
 * how many were drawn before it. Code sharing one source therefore shares one sequence.
 */
#include "velvary/core/ids.hpp"

namespace velvary::core {

namespace {

class RandomIds final : public IdSource {
public:
    Uuid next() override { return Uuid::random_v4(); }
};

class SeededIds final : public IdSource {
public:
    explicit SeededIds(std::uint64_t seed) : state_(seed) {}

    Uuid next() override {
        std::array<std::uint8_t, 16> bytes{};
        for (int half = 0; half < 2; ++half) {
            std::uint64_t word = step();
            for (int i = 0; i < 8; ++i) {
                // The first word fills bytes 0 to 7 and the second 8 to 15, lowest byte first.
                // Shifting rather than copying memory gives the same ids on any byte order.
                bytes[static_cast<std::size_t>(half * 8 + i)] = static_cast<std::uint8_t>(word >> (8 * i));
            }
        }
        return Uuid::v4(bytes);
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
