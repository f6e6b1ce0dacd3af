#pragma once
// Pixel avatars: a player's face on a small canvas, carried as JSON text, and
// the guest face generated from a player's id. Any program holding the seed
// draws the same face, so palettes and layout must never change.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvary::protocol {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb", lower-case.
std::string to_hex(Rgb colour);

// Each channel times 0.72 in single precision, rounded half away from zero.
Rgb dark_shade(Rgb colour);

struct Avatar {
    // Row by row from the top-left corner; entry y * w + x is pixel (x, y).
    // An absent colour is a transparent pixel.
    std::vector<std::optional<Rgb>> px;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    // Pixel (x, y); transparent outside the canvas or beyond the list.
    std::optional<Rgb> at(std::uint32_t x, std::uint32_t y) const;

    // {"v":1,"w":W,"h":H,"px":[...]}: exactly w * h entries, each "#rrggbb"
    // or null (a pixel missing from the list is written as transparent).
    std::string encode() const;

    friend bool operator==(const Avatar&, const Avatar&) = default;
};

namespace guest_face {

inline constexpr std::uint32_t canvas_size = 48;

// Canvas conventions consumers draw by: the head circle, in the player's skin
// colour, lies under the avatar, which never holds skin.
inline constexpr std::uint32_t head_centre_x = 24;
inline constexpr std::uint32_t head_centre_y = 28;
inline constexpr std::uint32_t head_radius = 12;

// Indexed by seed byte 0 modulo 5.
inline constexpr std::array<std::string_view, 5> hair_colours = {"#30231d", "#6b3926", "#c07832", "#efd078",
                                                                 "#dce3ef"};
// Indexed by the two low bits of seed byte 1.
inline constexpr std::array<std::string_view, 4> hat_colours = {"#d64c64", "#437bd1", "#7552b8", "#36a69a"};
inline constexpr std::string_view white = "#ffffff";
inline constexpr std::string_view ink = "#1a1a1a";

// A 48 x 48 face from the first five seed bytes (the other eleven have no
// effect): byte 0 hair colour, 1 hat colour, 2 shape, 3 eyes, 4 mouth.
Avatar avatar(const std::array<std::uint8_t, 16>& seed);

}  // namespace guest_face

// The names the party code uses for the same two operations.
inline Avatar generate_avatar(const std::array<std::uint8_t, 16>& seed) { return guest_face::avatar(seed); }
inline std::string avatar_to_json(const Avatar& avatar) { return avatar.encode(); }

// Shelf art: the bytes of a small PNG file as "data:image/png;base64,...",
// or none when they are not one (33 to 262,144 bytes, PNG signature, "IHDR"
// at byte 12, width and height each 1 to 1024).
std::optional<std::string> check_png_avatar(std::string_view bytes);

}  // namespace velvary::protocol
