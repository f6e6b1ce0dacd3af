#pragma once
// SHA-256 (FIPS 180-4), written here so that the record layer's users (the
// per-game profile key) need no crypto library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velvary::protocol {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything given; the object is spent afterwards.
    Sha256Digest finish();

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes given so far
};

Sha256Digest sha256(std::string_view bytes);

}  // namespace velvary::protocol
