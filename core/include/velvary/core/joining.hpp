#pragma once
// How people enter the party, and the two party-wide rules every roster
// change ends in: distinct colours and a gapless couch.

#include "velvary/core/effects.hpp"
#include "velvary/core/model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::core {

inline constexpr std::array<std::string_view, 8> party_palette = {"#4daf7c", "#e36c76", "#648cdd", "#d7ad43",
                                                                  "#a67bdd", "#49b8bc", "#d88950", "#cf7aaf"};

// Picked by the id's sixth byte modulo 6.
inline constexpr std::array<std::string_view, 6> skin_tones = {"#f5e9be", "#efc39a", "#d99b72",
                                                               "#bf855b", "#905c40", "#654332"};

// The colour handed out once the palette is used up: "#" and the low 24
// bits of k * 0x9E3779 (taken on 32 bits), six lower-case hex digits.
std::string generated_colour(std::uint32_t k);

// "#" followed by six hexadecimal digits of either case.
bool is_hex_colour(std::string_view text);

std::string ascii_lower(std::string_view text);

// "party:" and the id: where a player without a profile keeps their values.
std::string guest_owner_key(const PlayerId& player);
inline constexpr std::string_view guest_owner_prefix = "party:";

// Gives every player a colour no other player holds: preferred colours
// first (earlier players win), then a player's own colour, then the palette,
// then generated colours.
void assign_party_colour(PartyModel& model);

struct CouchMove {
    PlayerId player;
    std::uint8_t place = 0;
};
// Renumbers couch places 0, 1, 2, ... in couch order, first moving one
// player when asked; players past the 256th get no place.
void arrange_couch(PartyModel& model, const std::optional<CouchMove>& move = std::nullopt);

// Adds one player (fresh id, colour, skin tone and avatar when none given),
// seats them on the requested or first empty seat, and refreshes the warm
// session. Never refuses. Returns the new id.
PlayerId join_player(PartyModel& model, std::string name, std::optional<std::uint8_t> seat,
                     std::optional<std::string> color, std::optional<std::string> avatar,
                     std::vector<std::string> library, Effects& effects);

}  // namespace velvary::core
