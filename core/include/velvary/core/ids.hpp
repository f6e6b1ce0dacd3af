#pragma once
// Where new player and session ids come from. The reducer draws no other
// randomness, so tests hand the model a seeded source and get the same ids
// on every run.

#include "velvary/protocol/records/player.hpp"

#include <cstdint>
#include <memory>

namespace velvary::core {

using Uuid = json::Uuid;

class IdSource {
public:
    virtual ~IdSource() = default;
    // A version-4 UUID with the RFC 4122 variant bits.
    virtual Uuid next() = 0;
};

// Random ids from the operating system's generator.
std::shared_ptr<IdSource> random_id_source();

// A repeatable sequence of version-4 ids for a seed.
std::shared_ptr<IdSource> seeded_id_source(std::uint64_t seed);

}  // namespace velvary::core
