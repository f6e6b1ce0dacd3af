#pragma once
// Room codes of local rooms.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velvary::local_web {

// No I, O, 0 or 1: a code read aloud or off a screen has no look-alikes.
inline constexpr std::string_view join_code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// One character per byte: the byte's low five bits index the alphabet. A room
// gets the first 6 bytes of a fresh random UUID.
std::string encode_join_code(std::span<const std::uint8_t> bytes);

}  // namespace velvary::local_web
