/*
 * Checks that UUID text is read in several spellings and printed in one, that each malformed text
 * gets its exact error, and that version 4 ids carry the right marker bits. Parsing gives either a
 * value or an error text, so the tests check for success before they look at bytes or messages,
 * except where a literal is known to parse.
 */
#include <gtest/gtest.h>

#include <set>

#include "velvary/protocol/json.hpp"

using namespace velvary::json;

TEST(Uuid, AcceptedForms) {
    const std::string canonical_text = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    // Hyphenated and plain digits are accepted in either case, as are braces and the `urn:uuid:`
    // prefix around the hyphenated form. All print as lower case with hyphens.
    const std::string_view forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (auto f : forms) {
        auto u = Uuid::parse(f);
        ASSERT_TRUE(u) << f << ": " << u.error();
        EXPECT_EQ(u->to_string(), canonical_text);
        EXPECT_EQ(u->bytes[0], 0x67);
        EXPECT_EQ(u->bytes[15], 0xc8);
    }
    EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
    EXPECT_FALSE(Uuid::parse(canonical_text)->is_nil());
    // Ordering starts at the first byte: the left id differs only in its last byte and the right
    // one in its first, so comparing from the other end would reverse the result.
    EXPECT_LT(*Uuid::parse("00000000-0000-0000-0000-000000000001"), *Uuid::parse("10000000-0000-0000-0000-000000000000"));
}

TEST(Uuid, Refusals) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Character positions count from 1 over the whole text, prefix included: after the nine
    // characters of `urn:uuid:` a bad digit is at 10. Group numbers count from 0. A bad character
    // is reported ahead of any length or group problem, and the group count ahead of group
    // lengths, of which the first wrong one is named. The prefix matches in lower case only, and
    // braces need the hyphenated form.
    const Case cases[] = {
        {"", "UUID parsing failed: invalid length: found 0"},
        {"67e5504410b1426f9247bb680e5fe0c", "UUID parsing failed: invalid length: found 31"},
        {"67e5504410b1426f9247bb680e5fe0c8a", "UUID parsing failed: invalid length: found 33"},
        {"g7e55044-10b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid character: found `g` at 1"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cZ", "UUID parsing failed: invalid character: found `Z` at 36"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", "UUID parsing failed: invalid character: found `x` at 37"},
        {"urn:uuid:x7e55044-10b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid character: found `x` at 10"},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid character: found `U` at 1"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9", "UUID parsing failed: invalid character: found `\xc3\xa9` at 36"},
        {"Alice", "UUID parsing failed: invalid character: found `l` at 2"},
        {"67e55044-10b1-426f-9247bb680e5fe0c8", "UUID parsing failed: invalid group count: expected 5, found 4"},
        {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "UUID parsing failed: invalid group count: expected 5, found 6"},
        {"{67e5504410b1426f9247bb680e5fe0c8}", "UUID parsing failed: invalid group count: expected 5, found 1"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b-1426f-9247-bb680e5fe0c8", "UUID parsing failed: invalid group length in group 1: expected 4, found 3"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", "UUID parsing failed: invalid group length in group 4: expected 12, found 11"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}", "UUID parsing failed: invalid group length in group 4: expected 12, found 13"},
    };
    for (const auto& c : cases) {
        auto u = Uuid::parse(c.text);
        ASSERT_FALSE(u) << c.text;
        EXPECT_EQ(u.error(), c.error) << c.text;
    }
}

// Only six bits are forced: the high half of byte 6 becomes 4 and the top two bits of byte 8
// become binary 10. So ff turns into 4f and bf, and 00 into 40 and 80, with the other bytes kept.
TEST(Uuid, VersionFourBitsOverAnyBytes) {
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xff);
    EXPECT_EQ(Uuid::v4(ones).to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(Uuid::v4({}).to_string(), "00000000-0000-4000-8000-000000000000");
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::random_v4();
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        EXPECT_EQ(id.bytes[8] >> 6, 2);
        // insert reports false for an id already in the set, so a repeat among the 100 fails here.
        EXPECT_TRUE(seen.insert(id).second) << id.to_string();
    }
}
