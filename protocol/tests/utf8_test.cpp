/*
 * Checks UTF-8 validation, decoding, encoding and white-space trimming on literal byte strings.
 * One rule runs through the cases: a broken sequence is handled byte by byte, so each bad byte is
 * one replacement character when decoding and one character when counting, and it is never taken
 * for white space. Most tests walk a table and print the input on failure, since rows have no
 * names.
 */
#include "velvary/protocol/utf8.hpp"

#include <gtest/gtest.h>

#include <set>

#include "velvary/protocol/white_space.hpp"

namespace velvary::protocol {
namespace {

TEST(Utf8, WellFormedTextOnly) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The rows sit on the edges of the valid ranges: F4 8F BF BF is the highest code point and F4
    // 90 80 80 the first one past it. Overlong forms have well-shaped continuation bytes, so a
    // check of lead and continuation patterns alone would accept them.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9", true},              // U+00E9
        {"\xe2\x82\xac", true},          // U+20AC
        {"\xf0\x9f\x98\x80", true},      // U+1F600
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
        {"\xc0\xaf", false},             // overlong
        {"\xe0\x80\xaf", false},         // overlong
        {"\xe0\x80\xa0", false},         // overlong
        {"\xed\xa0\x80", false},         // surrogate
        {"\xf4\x90\x80\x80", false},     // above U+10FFFF
        {"\xe2\x82", false},             // cut short
        {"\x80", false},                 // lone continuation
        {"a\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
        // The same bytes go through the span overload, which must agree with the string_view one.
        // The span only borrows the literal's storage.
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(is_valid_utf8(bytes), c.valid) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, WhiteSpaceIsExactlyUnicodesList) {
    // The set is the full list of 25 code points, and the scan below tests both directions: a
    // listed one that is missed and an unlisted one that is accepted.
    const std::set<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Every one lies below U+3001; past it a few that look alike.
    for (char32_t c = 0; c <= 0x3100; ++c) ASSERT_EQ(is_white_space(c), white.contains(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : {0x180E, 0x200B, 0xFEFF, 0xFFFD, 0x1F600, 0x10FFFF}) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Utf8, BlankHoldsWhiteSpaceAlone) {
    struct Case {
        std::string_view text;
        bool blank;
    };
    // Empty text counts as blank, as nothing in it is not white space. C0 A0 would give 0x20, a
    // plain space, if its payload bits were joined without an overlong check.
    const Case cases[] = {
        {"", true},
        {" \t\n\r\v\f", true},
        {"\u3000\u00a0\u2028\u0085", true},
        {" a ", false},
        {"\u200b", false},  // zero-width space is no white space
        {"\xc2", false},    // a broken sequence is no white space
        {"\xc0\xa0", false},  // nor is an overlong space
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << testing::PrintToString(std::string(c.text));
}

// Trimming works on whole sequences and stops at the first thing that is not white space, so in
// `\xc2 x\xc2` the inner space stays. In the last row the complete E3 80 80 goes from the front
// while the cut E3 80 stays.
TEST(Utf8, TrimTakesUnicodesWhiteSpaceOffBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"\u3000", ""},                                   // ideographic space
        {"\u00a0 hi\u2028", "hi"},                        // no-break space, line separator
        {"\u2003a b\u3000\u205f", "a b"},                 // white space inside stays
        {"\u200bhi\u200b", "\u200bhi\u200b"},              // zero-width space is none
        {"\xc2 x\xc2", "\xc2 x\xc2"},                       // a broken byte is no white space
        {" \xe3\x80", "\xe3\x80"},                         // nor is a cut ideographic space
        {"\xe3\x80\x80\xe3\x80", "\xe3\x80"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim_white_space(text), trimmed) << testing::PrintToString(std::string(text));
    EXPECT_EQ(trim_leading_white_space("\u3000 a \u3000"), "a \u3000");
    EXPECT_EQ(trim_leading_white_space("\u2029"), "");
}

TEST(Utf8, SequenceReportsTheBreakingByte) {
    // 99 is an index that no failing call below expects, so a call that left `bad` untouched would
    // show.
    std::size_t bad = 99;
    EXPECT_EQ(utf8_sequence("x\xe2\x82\xac", 1, bad), 3u);
    EXPECT_EQ(utf8_sequence("\xe2\x28\xac", 0, bad), 0u);
    EXPECT_EQ(bad, 1u);
    // The text ends before the third byte, so the reported index is 2, the text's length and not a
    // readable position.
    EXPECT_EQ(utf8_sequence("\xe2\x82", 0, bad), 0u);
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(utf8_sequence("\xff", 0, bad), 0u);
    EXPECT_EQ(bad, 0u);
}

TEST(Utf8, DecodesAndReplacesEachBrokenByte) {
    std::string_view text = "a\xc3\xa9\xf0\x9f\x98\x80\xed\xa0\x80";
    std::size_t i = 0;
    EXPECT_EQ(decode_utf8(text, i), U'a');
    EXPECT_EQ(decode_utf8(text, i), U'\u00e9');
    EXPECT_EQ(decode_utf8(text, i), U'\U0001F600');
    // ED A0 80 is a surrogate, so only its first byte is consumed: 1 + 2 + 4 + 1 gives the index 8
    // checked next, with two bytes still unread.
    EXPECT_EQ(decode_utf8(text, i), U'\uFFFD');
    EXPECT_EQ(i, 8u);
    EXPECT_EQ(lossy_utf8("ok\xe2\x82!\xc3\xa9"), "ok\xef\xbf\xbd\xef\xbf\xbd!\xc3\xa9");
    std::string out;
    // One code point for each encoded length, from one byte to four.
    for (char32_t c : {U'$', U'\u00a2', U'\u20ac', U'\U00010348'}) append_utf8(out, c);
    EXPECT_EQ(out, "$\xc2\xa2\xe2\x82\xac\xf0\x90\x8d\x88");
}

// A count past the end gives the whole text. In `\xe2\x82!` the two broken bytes use up a count of
// 2, so the `!` is left out.
TEST(Utf8, FirstCharsCountsCodePoints) {
    struct Case {
        std::string_view text;
        std::size_t count;
        std::string_view first;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 9, "abc"},
        {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},
        {"\xf0\x9f\x98\x80\xe2\x82\xac!", 2, "\xf0\x9f\x98\x80\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
        // A broken sequence counts byte by byte.
        {"\xe2\x82!", 2, "\xe2\x82"},
        {"\xff\xfe\xfd", 2, "\xff\xfe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_chars(c.text, c.count), c.first) << testing::PrintToString(std::string(c.text)) << " " << c.count;
}

}  // namespace
}  // namespace velvary::protocol
