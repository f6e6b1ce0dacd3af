/*
 * Tests generated guest faces, the JSON text of avatars and the check that turns PNG bytes into a
 * data URL. The face tests build seeds from five chosen bytes and compare colour counts, single
 * pixels, distinct faces and text sizes with fixed expectations. The PNG tests build a minimal
 * header, then alter or pad it to reach each limit. Most tests run through a table whose
 * description is printed when a case fails.
 */
#include "velvary/protocol/avatar.hpp"

#include "velvary/protocol/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velvary::protocol {
namespace {

using Seed = std::array<std::uint8_t, 16>;

// Aggregate initialisation sets the remaining eleven bytes to zero.
Seed seed_of(std::uint8_t s0, std::uint8_t s1, std::uint8_t s2, std::uint8_t s3, std::uint8_t s4) {
    return Seed{s0, s1, s2, s3, s4};
}

// Painted pixels per colour text.
std::map<std::string, int> colour_counts(const Avatar& avatar) {
    std::map<std::string, int> counts;
    for (const auto& pixel : avatar.px) {
        // Transparent pixels are empty optionals and are left out, so the counts do not add up to
        // the canvas size.
        if (pixel) ++counts[to_hex(*pixel)];
    }
    return counts;
}

int painted(const Avatar& avatar) {
    int total = 0;
    for (const auto& [colour, count] : colour_counts(avatar)) total += count;
    return total;
}

std::string pixel_text(const Avatar& avatar, std::uint32_t x, std::uint32_t y) {
    const auto pixel = avatar.at(x, y);
    // Colour texts start with '#', so "none" cannot be mistaken for one.
    return pixel ? to_hex(*pixel) : "none";
}

TEST(GuestFace, ColourCountsFollowTheShapesEyesAndMouth) {
    struct Case {
        const char* what;
        Seed seed;
        std::map<std::string, int> counts;
        int total;
    };
    // The counts are sums of parts. Closed eyes take 16 dark pixels and the three-row mouth 20,
    // giving 36; an odd mouth byte drops 4. Open eyes are two 5 x 5 white squares with 6 pupil
    // pixels painted over each, leaving 50 - 12 = 38 white and 12 dark. A cap adds a 3 x 3 white
    // badge, hence 38 + 9 = 47.
    const std::vector<Case> cases = {
        {"all zero: swept hair, closed eyes, three-row mouth", seed_of(0, 0, 0, 0, 0),
         {{"#30231d", 237}, {"#231915", 5}, {"#1a1a1a", 36}}, 278},
        {"odd mouth byte drops the third row", seed_of(0, 0, 0, 0, 1),
         {{"#30231d", 237}, {"#231915", 5}, {"#1a1a1a", 32}}, 274},
        {"open eyes: pupils paint over the whites", seed_of(0, 0, 0, 1, 0),
         {{"#30231d", 237}, {"#231915", 5}, {"#ffffff", 38}, {"#1a1a1a", 32}}, 312},
        {"tuft with its dark edge", seed_of(1, 1, 1, 1, 1),
         {{"#6b3926", 72}, {"#4d291b", 8}, {"#ffffff", 38}, {"#1a1a1a", 28}}, 146},
        {"cap with badge and brim", seed_of(2, 2, 2, 2, 2),
         {{"#7552b8", 197}, {"#543b84", 27}, {"#ffffff", 47}, {"#1a1a1a", 32}}, 303},
        {"beanie with pompom, band and cuff", seed_of(3, 3, 3, 3, 3),
         {{"#36a69a", 152}, {"#27786f", 54}, {"#ffffff", 40}, {"#1a1a1a", 32}}, 278},
        {"bytes are taken modulo their table sizes", seed_of(9, 7, 4, 5, 6),
         {{"#dce3ef", 237}, {"#9ea3ac", 5}, {"#ffffff", 38}, {"#1a1a1a", 32}}, 312},
        {"hat byte 4 and shape byte 6 wrap around", seed_of(4, 4, 6, 0, 0),
         {{"#d64c64", 197}, {"#9a3748", 27}, {"#ffffff", 9}, {"#1a1a1a", 36}}, 269},
    };
    for (const auto& c : cases) {
        const Avatar face = guest_face::avatar(c.seed);
        EXPECT_EQ(face.w, 48u) << c.what;
        EXPECT_EQ(face.h, 48u) << c.what;
        // 48 x 48 pixels, with transparent ones stored too.
        EXPECT_EQ(face.px.size(), 2304u) << c.what;
        EXPECT_EQ(colour_counts(face), c.counts) << c.what;
        // The total repeats the sum of the expected counts, which guards the table against a
        // mistyped number.
        EXPECT_EQ(painted(face), c.total) << c.what;
    }
}

TEST(GuestFace, PixelsLandWhereTheLayoutPutsThem) {
    struct Probe {
        std::uint32_t x, y;
        const char* colour;
    };
    struct Case {
        const char* what;
        Seed seed;
        std::vector<Probe> probes;
    };
    // Many probes sit on both sides of an edge, so a shape shifted by one pixel fails. The third
    // mouth row, for example, is painted at x 26 and 29 but not at 25 and 30, which makes it four
    // pixels wide.
    const std::vector<Case> cases = {
        {"swept hair, closed eyes", seed_of(0, 0, 0, 0, 0),
         {{0, 0, "none"}, {19, 18, "#231915"}, {18, 18, "#30231d"}, {20, 18, "#30231d"}, {19, 19, "#30231d"},
          {19, 13, "#30231d"}, {17, 13, "none"}, {12, 30, "#30231d"}, {12, 31, "none"}, {35, 21, "#30231d"},
          {36, 21, "none"}, {22, 22, "none"}, {22, 27, "#1a1a1a"}, {25, 28, "#1a1a1a"}, {26, 27, "none"},
          {30, 27, "#1a1a1a"}, {33, 28, "#1a1a1a"}, {24, 26, "none"}, {24, 33, "#1a1a1a"}, {31, 34, "#1a1a1a"},
          {26, 35, "#1a1a1a"}, {29, 35, "#1a1a1a"}, {25, 35, "none"}, {30, 35, "none"}, {47, 47, "none"}}},
        {"cap, open eyes, two-row mouth", seed_of(0, 0, 2, 1, 1),
         {{27, 16, "#ffffff"}, {26, 15, "#ffffff"}, {25, 16, "#d64c64"}, {29, 17, "#d64c64"}, {38, 21, "#d64c64"},
          {38, 22, "#9a3748"}, {12, 22, "#9a3748"}, {39, 22, "none"}, {11, 22, "none"}, {34, 14, "none"},
          {22, 25, "#ffffff"}, {24, 26, "#1a1a1a"}, {25, 28, "#1a1a1a"}, {24, 25, "#ffffff"}, {26, 29, "#ffffff"},
          {27, 27, "none"}, {30, 25, "#ffffff"}, {32, 26, "#1a1a1a"}, {34, 29, "#ffffff"}, {26, 35, "none"}}},
        {"beanie", seed_of(0, 0, 3, 0, 1),
         {{22, 8, "#ffffff"}, {25, 11, "#ffffff"}, {21, 8, "none"}, {22, 7, "none"}, {11, 20, "#9a3748"},
          {12, 20, "#ffffff"}, {35, 20, "#ffffff"}, {36, 20, "#9a3748"}, {11, 19, "none"}, {12, 19, "#d64c64"},
          {36, 22, "#9a3748"}, {37, 22, "none"}, {11, 23, "none"}}},
    };
    for (const auto& c : cases) {
        const Avatar face = guest_face::avatar(c.seed);
        for (const auto& p : c.probes) {
            EXPECT_EQ(pixel_text(face, p.x, p.y), p.colour) << c.what << " at (" << p.x << ", " << p.y << ")";
        }
    }
}

TEST(GuestFace, OnlyTheFirstFiveBytesMatter) {
    const Seed base = seed_of(3, 1, 2, 4, 5);
    Seed tail = base;
    // Fills bytes 5 to 15 with 0xa5 to 0xaf, all different from the zeros in base.
    for (std::size_t i = 5; i < 16; ++i) tail[i] = static_cast<std::uint8_t>(0xa0 + i);
    Seed hair_plus_five = base;
    // 3 + 5 = 8, which is 3 again modulo the five hair colours.
    hair_plus_five[0] = 8;
    EXPECT_EQ(guest_face::avatar(base), guest_face::avatar(base));
    EXPECT_EQ(guest_face::avatar(base).encode(), guest_face::avatar(tail).encode());
    // Shape 0 paints in the hair colour, so a wrong wrap from 5 to 0 would show in this pair. The
    // base seed has shape 2, which is painted in hat colours.
    EXPECT_EQ(guest_face::avatar(seed_of(0, 0, 0, 0, 0)), guest_face::avatar(seed_of(5, 0, 0, 0, 0)));
    EXPECT_EQ(guest_face::avatar(base), guest_face::avatar(hair_plus_five));
    // Without a pair that must differ, a generator that ignored its seed would pass the
    // comparisons above.
    EXPECT_NE(guest_face::avatar(seed_of(0, 0, 0, 0, 0)), guest_face::avatar(seed_of(1, 0, 0, 0, 0)));
}

TEST(GuestFace, SeedsGiveSeventyTwoFacesWithinTheDocumentedTextSizes) {
    std::set<std::string> faces;
    std::size_t shortest = SIZE_MAX;
    std::size_t longest = 0;
    // The loops cover one full cycle of each byte: 5 x 4 x 4 x 3 x 2 = 480 seeds.
    for (int s0 = 0; s0 < 5; ++s0)
        for (int s1 = 0; s1 < 4; ++s1)
            for (int s2 = 0; s2 < 4; ++s2)
                for (int s3 = 0; s3 < 3; ++s3)
                    for (int s4 = 0; s4 < 2; ++s4) {
                        const std::string text =
                            guest_face::avatar(seed_of(s0, s1, s2, s3, s4)).encode();
                        shortest = std::min(shortest, text.size());
                        longest = std::max(longest, text.size());
                        faces.insert(text);
                    }
    // Shapes 0 and 1 show only the hair colour, giving 2 x 5 = 10 looks, and shapes 2 and 3 only
    // the hat colour, giving 2 x 4 = 8. Those 18 times two distinct eye drawings and two mouths
    // make 72; two of the three eye values draw the same eyes.
    EXPECT_EQ(faces.size(), 72u);
    // A text takes 11548 characters plus 5 for each painted pixel. The smallest face is a tuft
    // with closed eyes and a two-row mouth: 80 + 16 + 16 = 112 pixels, so 11548 + 560 = 12108.
    EXPECT_EQ(shortest, 12108u);
    // The largest is a beanie with open eyes and a three-row mouth: 246 + 50 + 20 = 316 pixels, so
    // 11548 + 1580 = 13128.
    EXPECT_EQ(longest, 13128u);
}

TEST(GuestFace, PaletteShadesAreTheDocumentedOnes) {
    const std::vector<std::string> hair_shades = {"#231915", "#4d291b", "#8a5624", "#ac9656", "#9ea3ac"};
    const std::vector<std::string> hat_shades = {"#9a3748", "#305996", "#543b84", "#27786f"};
    for (std::size_t i = 0; i < hair_shades.size(); ++i) {
        // Shape 0 paints its strand at (19, 14) in the dark hair colour.
        const Avatar face = guest_face::avatar(seed_of(static_cast<std::uint8_t>(i), 0, 0, 0, 0));
        // The neighbour of the strand shows the plain colour, which proves that the seed byte
        // chose the expected palette entry before its shade is compared.
        EXPECT_EQ(pixel_text(face, 18, 14), guest_face::hair_colours[i]) << i;
        EXPECT_EQ(pixel_text(face, 19, 14), hair_shades[i]) << i;
    }
    for (std::size_t i = 0; i < hat_shades.size(); ++i) {
        // Shape 2 paints its brim in the dark hat colour.
        const Avatar face = guest_face::avatar(seed_of(0, static_cast<std::uint8_t>(i), 2, 0, 0));
        EXPECT_EQ(pixel_text(face, 14, 15), guest_face::hat_colours[i]) << i;
        EXPECT_EQ(pixel_text(face, 20, 22), hat_shades[i]) << i;
    }
    struct Channel {
        std::uint8_t in, out;
    };
    // The pairs fit a factor of 0.72 rounded to the nearest integer: 255 gives 183.6 and so 184,
    // and 1 gives 0.72 and so 1, where truncation would give 0.
    for (const auto& [in, out] : std::vector<Channel>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {100, 72}, {255, 184}}) {
        EXPECT_EQ(dark_shade(Rgb{in, in, in}), (Rgb{out, out, out})) << int(in);
    }
}

TEST(AvatarText, WritesVersionSizeAndEveryPixel) {
    struct Case {
        const char* what;
        Avatar avatar;
        std::string text;
    };
    // The canvas size, not the length of the pixel list, decides how many entries are written: one
    // colour on a 3 x 1 canvas is followed by two nulls, and two colours on a 1 x 1 canvas yield
    // one entry.
    const std::vector<Case> cases = {
        {"colours in lower-case hex, null for transparent",
         Avatar{{Rgb{0xab, 0x0c, 0xff}, std::nullopt, Rgb{0, 0, 0}, Rgb{255, 255, 255}}, 2, 2},
         R"({"v":1,"w":2,"h":2,"px":["#ab0cff",null,"#000000","#ffffff"]})"},
        {"a short pixel list is padded with transparent pixels", Avatar{{Rgb{1, 2, 3}}, 3, 1},
         R"({"v":1,"w":3,"h":1,"px":["#010203",null,null]})"},
        {"extra pixels beyond the canvas are not written", Avatar{{Rgb{1, 2, 3}, Rgb{4, 5, 6}}, 1, 1},
         R"({"v":1,"w":1,"h":1,"px":["#010203"]})"},
        {"an empty canvas", Avatar{}, R"({"v":1,"w":0,"h":0,"px":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.avatar.encode(), c.text) << c.what;
}

TEST(AvatarText, GeneratedFaceHasTheDocumentedShape) {
    const std::string text = avatar_to_json(generate_avatar(seed_of(0, 0, 0, 0, 0)));
    const std::string head = R"({"v":1,"w":48,"h":48,"px":[null,)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // With each pixel null there are 2304 x 4 characters, 2303 commas and 29 for the frame,
    // together 11548. A quoted colour takes 9 characters instead of 4, hence 5 more per painted
    // pixel.
    EXPECT_EQ(text.size(), 11548u + 5u * 278u);  // 2304 entries, 278 of them colours

    const auto parsed = json::parse(text);
    // Assertions stop the test here and below, because the lines after them dereference or index
    // what was checked.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    ASSERT_TRUE(parsed->is_object());
    const auto& object = parsed->as_object();
    ASSERT_EQ(object.size(), 4u);
    // The object is read by position, so the order of the keys is tested along with their names.
    const std::vector<std::string> keys = {object[0].first, object[1].first, object[2].first, object[3].first};
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "w", "h", "px"}));
    EXPECT_EQ(object[0].second, json::Value(1));
    EXPECT_EQ(object[1].second, json::Value(48));
    EXPECT_EQ(object[2].second, json::Value(48));
    ASSERT_TRUE(object[3].second.is_array());
    const auto& px = object[3].second.as_array();
    ASSERT_EQ(px.size(), 2304u);
    EXPECT_TRUE(px[0].is_null());
    // Pixels are stored row by row, so the index is y * 48 + x; this is (19, 18), which the layout
    // test probes as well.
    EXPECT_EQ(px[18 * 48 + 19], json::Value("#231915"));
    EXPECT_EQ(px[35 * 48 + 26], json::Value("#1a1a1a"));
    EXPECT_TRUE(px[35 * 48 + 25].is_null());
}

// The 13 bytes of an IHDR chunk body after the width and height, and a CRC
// (which the check does not look at).
std::string png_head(std::uint32_t width, std::uint32_t height) {
    // The explicit length is needed because the literal contains zero bytes, at which the string
    // would otherwise end. It covers 8 signature bytes, 4 of chunk length and 4 of chunk type.
    std::string bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
    for (std::uint32_t v : {width, height}) {
        // PNG stores integers with the highest byte first, so 1025 becomes 00 00 04 01.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift & 0xff));
    }
    // Five remaining header bytes and four of CRC bring the total to 33, the smallest size the
    // check accepts.
    bytes.append("\x08\x06\x00\x00\x00\x1f\x15\xc4\x89", 9);
    return bytes;
}

std::string padded(std::string bytes, std::size_t size) {
    // Growing appends filler after the header, which stays intact as long as size is not below its
    // length.
    bytes.resize(size, 'x');
    return bytes;
}

TEST(PngDataUrl, AcceptsOnlySmallPngFilesWithinTheSizeLimits) {
    // Each altered copy differs from a valid header in one byte, so a refusal can be traced to
    // that byte: offset 1 lies in the signature, 12 is the first letter of IHDR and 8 the top byte
    // of the chunk length.
    std::string bad_signature = png_head(1, 1);
    bad_signature[1] = 'p';
    std::string bad_chunk = png_head(1, 1);
    bad_chunk[12] = 'i';
    std::string long_chunk_length = png_head(1, 1);
    long_chunk_length[8] = '\x7f';  // the chunk length is not examined
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    // Limits are tested on both sides: 33 and 32 bytes, 262144 and 262145 bytes, 1024 and 1025
    // pixels. The width 0x01000001 would look like 1 to code that dropped the top byte, so it must
    // be refused.
    const std::vector<Case> cases = {
        {"33 bytes, 1 x 1", png_head(1, 1), true},
        {"32 bytes with a valid header", png_head(1, 1).substr(0, 32), false},
        {"empty", "", false},
        {"largest size 262144", padded(png_head(64, 64), 262'144), true},
        {"one byte over 262144", padded(png_head(64, 64), 262'145), false},
        {"1024 x 1024", png_head(1024, 1024), true},
        {"width 0", png_head(0, 10), false},
        {"height 0", png_head(10, 0), false},
        {"width 1025", png_head(1025, 10), false},
        {"height 1025", png_head(10, 1025), false},
        {"width beyond 24 bits", png_head(0x01000001, 10), false},
        {"bad signature", bad_signature, false},
        {"no IHDR at byte 12", bad_chunk, false},
        {"odd chunk length", long_chunk_length, true},
        {"a JPEG file", padded("\xff\xd8\xff\xe0", 100), false},
    };
    for (const auto& c : cases) {
        const auto url = check_png_avatar(c.bytes);
        EXPECT_EQ(url.has_value(), c.accepted) << c.what;
        if (url) {
            const std::string prefix = "data:image/png;base64,";
            EXPECT_EQ(url->substr(0, prefix.size()), prefix) << c.what;
            // Base64 turns each started group of three bytes into four characters: 33 bytes give
            // 44 after the 22-character prefix, so 66 in total.
            EXPECT_EQ(url->size(), prefix.size() + 4 * ((c.bytes.size() + 2) / 3)) << c.what;
        }
    }
}

TEST(PngDataUrl, EncodesAllBytesInPaddedStandardBase64) {
    struct Case {
        std::string bytes;
        std::string url;
    };
    // Lengths of 33, 34 and 35 bytes leave remainders 0, 1 and 2, which need no padding, two signs
    // and one. The bytes fb ff encode to "+/8=", which tells the standard alphabet from the
    // URL-safe one with '-' and '_'.
    const std::vector<Case> cases = {
        {png_head(1, 1), "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ"},
        {png_head(1, 1) + "A", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJQQ=="},
        {png_head(1, 1) + "AB", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJQUI="},
        {png_head(1, 1) + "\xfb\xff", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ+/8="},
    };
    // Comparing the optional-like result directly also fails the case when the bytes are refused.
    for (const auto& c : cases) EXPECT_EQ(check_png_avatar(c.bytes), c.url) << c.bytes.size();
}

}  // namespace
}  // namespace velvary::protocol
