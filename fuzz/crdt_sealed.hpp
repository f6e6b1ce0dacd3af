#pragma once
// A document blob around any body, with its checksum made to fit, so that a
// target reaches the reader past the checksum.
#include <cstdint>
#include <span>
#include <vector>

#include "velvary/zorbin/blake3.hpp"

// Version 1 blobs hold changes only; version 2 ones a folded state first.
inline std::vector<std::uint8_t> sealed(std::span<const std::uint8_t> body, std::uint8_t kind, std::uint8_t version = 1) {
    std::vector<std::uint8_t> out{'Q', 'U', 'I', 'L', version, kind};
    auto hash = velvary::zorbin::Blake3().update(body).finalize();
    out.insert(out.end(), hash.begin(), hash.begin() + 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
