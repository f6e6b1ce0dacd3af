#pragma once
// Per-game profile keys: a stable, one-way key for a person that differs
// from game to game, so a game can keep a person's data without learning who
// the person is.

#include <string>
#include <string_view>

namespace velvary::protocol {

// Every host must use this label, or every person gets other keys.
inline constexpr std::string_view profile_key_label = "velvary-profile-key/v1";

// 32 lower-case hex digits: the first 16 bytes of
// SHA-256(label 0x00 game 0x00 profile). Both texts are taken byte for byte.
std::string profile_key(std::string_view game, std::string_view profile);

}  // namespace velvary::protocol
