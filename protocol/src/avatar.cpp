/*
 * Draws a small pixel face from a 16-byte seed, writes pixel grids as JSON text, and checks PNG
 * bytes before wrapping them in a data URL. A face starts as an empty grid, and seed bytes 0 to 4
 * choose hair colour, hat colour, shape, eyes and one last row. Rectangles are painted in order
 * and later ones overwrite earlier ones, so the drawing order matters. The result depends on
 * nothing but the seed, so equal seeds give equal faces.
 */
#include "velvary/protocol/avatar.hpp"

#include "velvary/protocol/base64.hpp"
#include "velvary/protocol/hex_text.hpp"

#include <cmath>
#include <cstdlib>

#include "velvary/protocol/json.hpp"

namespace velvary::protocol {

namespace {

// Expects a "#" and six hex digits, as neither the length nor the digits are checked here. The
// channels start at 1, 3 and 5: "#1aff00" gives 1 * 16 + 10 = 26 for red.
constexpr Rgb parse_hex(std::string_view text) {
    auto channel = [&](std::size_t at) {
        return static_cast<std::uint8_t>(hex_digit_value(text[at]) * 16 + hex_digit_value(text[at + 1]));
    };
    return Rgb{channel(1), channel(3), channel(5)};
}

// Darkens to 72 percent, rounded to nearest: 200 gives 144, and 255 gives 183.6 and so 184. The
// clamp keeps the cast within a byte should the factor ever go above 1.
std::uint8_t shade_channel(std::uint8_t c) {
    const float scaled = static_cast<float>(c) * 0.72f;
    const long rounded = std::lround(scaled);
    return static_cast<std::uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// Which colour a rectangle takes: hair, dark hair, hat, dark hat, white, ink.
enum class Paint : std::uint8_t { hair, hair_dark, hat, hat_dark, white, ink };

// Inclusive pixel ranges.
struct Rect {
    // Coordinates must lie inside the grid being painted, since fill indexes the pixels without a
    // bounds check.
    std::uint8_t x0, x1, y0, y1;
    Paint paint;
};

// The four shapes chosen by seed byte 2; rectangles within a shape never overlap.
constexpr Rect swept_hair[] = {
    {18, 29, 12, 13, Paint::hair}, {14, 18, 14, 17, Paint::hair}, {19, 19, 14, 18, Paint::hair_dark},
    {20, 33, 14, 17, Paint::hair}, {12, 18, 18, 18, Paint::hair}, {20, 35, 18, 18, Paint::hair},
    {12, 35, 19, 21, Paint::hair}, {12, 21, 22, 22, Paint::hair}, {12, 15, 23, 30, Paint::hair},
};
constexpr Rect tuft[] = {
    {22, 25, 7, 8, Paint::hair},
    {22, 24, 9, 16, Paint::hair},
    {25, 25, 9, 16, Paint::hair_dark},
    {20, 27, 17, 21, Paint::hair},
};
// The lower rows run on to x 38, past the 35 where the row above them ends, so this shape is wider
// on the right.
constexpr Rect cap[] = {
    {18, 29, 12, 13, Paint::hat}, {14, 33, 14, 14, Paint::hat},   {14, 25, 15, 17, Paint::hat},
    {26, 28, 15, 17, Paint::white}, {29, 33, 15, 17, Paint::hat}, {12, 35, 18, 19, Paint::hat},
    {12, 38, 20, 21, Paint::hat},  {12, 38, 22, 22, Paint::hat_dark},
};
constexpr Rect beanie[] = {
    {22, 25, 8, 11, Paint::white},   {18, 29, 12, 13, Paint::hat},      {14, 33, 14, 17, Paint::hat},
    {12, 35, 18, 19, Paint::hat},    {11, 11, 20, 20, Paint::hat_dark}, {12, 35, 20, 20, Paint::white},
    {36, 36, 20, 20, Paint::hat_dark}, {11, 36, 21, 22, Paint::hat_dark},
};

struct Palette {
    Rgb hair, hair_dark, hat, hat_dark, white, ink;

    Rgb operator[](Paint paint) const {
        switch (paint) {
            case Paint::hair: return hair;
            case Paint::hair_dark: return hair_dark;
            case Paint::hat: return hat;
            case Paint::hat_dark: return hat_dark;
            case Paint::white: return white;
            case Paint::ink: return ink;
        }
        // Reached only by a value outside the enumerators; running off the end of this function
        // would be undefined behaviour.
        std::abort();
    }
};

// Overwrites whatever is there, at row-major index y * w + x. The counters are wider than the
// byte-sized ends, so the inclusive loops also stop for an end of 255.
void fill(Avatar& avatar, const Palette& palette, const Rect& rect) {
    const Rgb colour = palette[rect.paint];
    for (std::uint32_t y = rect.y0; y <= rect.y1; ++y) {
        for (std::uint32_t x = rect.x0; x <= rect.x1; ++x) avatar.px[y * avatar.w + x] = colour;
    }
}

}  // namespace

// Gives the seven-character lower-case form that parse_hex reads back.
std::string to_hex(Rgb colour) {
    std::string text = "#";
    const std::uint8_t channels[] = {colour.r, colour.g, colour.b};
    append_hex(text, channels);
    return text;
}

Rgb dark_shade(Rgb colour) {
    return Rgb{shade_channel(colour.r), shade_channel(colour.g), shade_channel(colour.b)};
}

// An empty result means either a place outside the grid or a pixel with no colour; the caller
// cannot tell which.
std::optional<Rgb> Avatar::at(std::uint32_t x, std::uint32_t y) const {
    if (x >= w || y >= h) return std::nullopt;
    // Widened before the multiplication, so the product is formed in size_t.
    const std::size_t index = static_cast<std::size_t>(y) * w + x;
    return index < px.size() ? px[index] : std::nullopt;
}

// Writes w * h entries row by row whatever the length of px: absent ones become null, surplus ones
// are left out. A 2 by 1 grid whose only entry is red ends in "px":["#ff0000",null].
std::string Avatar::encode() const {
    const std::size_t count = static_cast<std::size_t>(w) * h;
    std::string out;
    // Worst case is a colour in every entry: 9 bytes plus a comma.
    out.reserve(32 + count * 10);
    out += "{\"v\":1,\"w\":";
    out += std::to_string(w);
    out += ",\"h\":";
    out += std::to_string(h);
    out += ",\"px\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out.push_back(',');
        const std::optional<Rgb> pixel = i < px.size() ? px[i] : std::nullopt;
        if (pixel) {
            json::write_escaped_json_string(out, to_hex(*pixel));
        } else {
            out += "null";
        }
    }
    out += "]}";
    return out;
}

namespace guest_face {

// Remainders turn seed bytes into choices. A seed starting 7, 6, 5, 3, 1 takes hair colour 2, hat
// colour 2, the tuft, closed eyes and no last row.
Avatar avatar(const std::array<std::uint8_t, 16>& seed) {
    Avatar face;
    face.w = canvas_size;
    face.h = canvas_size;
    face.px.assign(static_cast<std::size_t>(canvas_size) * canvas_size, std::nullopt);

    // The divisors here and below must not exceed the number of entries in the colour tables.
    const Rgb hair = parse_hex(hair_colours[seed[0] % 5]);
    const Rgb hat = parse_hex(hat_colours[seed[1] % 4]);
    const Palette palette{hair, dark_shade(hair), hat, dark_shade(hat), parse_hex(white), parse_hex(ink)};

    switch (seed[2] % 4) {
        case 0: for (const Rect& r : swept_hair) fill(face, palette, r); break;
        case 1: for (const Rect& r : tuft) fill(face, palette, r); break;
        case 2: for (const Rect& r : cap) fill(face, palette, r); break;
        default: for (const Rect& r : beanie) fill(face, palette, r); break;
    }

    const bool eyes_open = seed[3] % 3 != 0;
    // The left edge of an eye. Sums with x0 are int, so the casts are needed for brace
    // initialisation, which refuses narrowing.
    for (std::uint8_t x0 : {22, 30}) {
        if (eyes_open) {
            // The pupil paints over the eye white.
            fill(face, palette, Rect{x0, static_cast<std::uint8_t>(x0 + 4), 25, 29, Paint::white});
            fill(face, palette, Rect{static_cast<std::uint8_t>(x0 + 2), static_cast<std::uint8_t>(x0 + 3), 26, 28, Paint::ink});
        } else {
            fill(face, palette, Rect{x0, static_cast<std::uint8_t>(x0 + 3), 27, 28, Paint::ink});
        }
    }

    fill(face, palette, Rect{24, 31, 33, 34, Paint::ink});
    if (seed[4] % 2 == 0) fill(face, palette, Rect{26, 29, 35, 35, Paint::ink});
    return face;
}

}  // namespace guest_face

// Looks at the size, the signature, the first chunk's type and the dimensions; the remaining bytes
// go into the URL as they are.
std::optional<std::string> check_png_avatar(std::string_view bytes) {
    // The 8-byte signature plus a whole IHDR chunk of 4 + 4 + 13 + 4 bytes. Testing the size first
    // keeps the fixed offsets below within the input.
    static constexpr std::size_t min_size = 33;
    static constexpr std::size_t max_size = 262'144;
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < min_size || bytes.size() > max_size) return std::nullopt;
    if (bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR") return std::nullopt;

    // Most significant byte first: 00 00 01 00 gives 256. Without the unsigned cast, bytes above
    // 0x7F could sign-extend and spoil the higher bits.
    auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    const std::uint32_t width = big_endian(16);
    const std::uint32_t height = big_endian(20);
    if (width < 1 || width > 1024 || height < 1 || height > 1024) return std::nullopt;

    static constexpr std::string_view prefix = "data:image/png;base64,";
    std::string url(prefix);
    url += encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return url;
}

}  // namespace velvary::protocol
