/*
 * Checks hex digits, hex text and percent coding against literal expectations. The append variants
 * run on a string that already holds something, so overwriting it would show. The encoding test
 * sends one text through each set and back through percent_decode, which ties the two directions
 * together.
 */
#include "velvary/protocol/hex_text.hpp"

#include <gtest/gtest.h>

namespace velvary::protocol {
namespace {

TEST(HexText, DigitValues) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // Most of these stand right beside a digit range: '/' and ':' around 0-9, '@' before 'A', '`'
    // before 'a', and the two g's after f. '\x80' is negative where char is signed, so a lookup
    // must not use it as a raw index.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\x80'}) EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

TEST(HexText, LowerCaseDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_text(bytes), "000fa5ff");
    EXPECT_EQ(hex_text(std::span<const std::uint8_t>{}), "");
    EXPECT_EQ(hex_text(std::string_view("\x01\xfe", 2)), "01fe");
    std::string out = "#";
    append_hex(out, bytes);
    EXPECT_EQ(out, "#000fa5ff");
}

TEST(HexText, PercentDecoding) {
    struct Case {
        std::string_view text;
        bool plus_is_space;
        std::string_view decoded;
    };
    // A malformed escape is copied as it stands and decoding goes on behind it: "%zz%41" keeps
    // "%zz" and still turns "%41" into "A". An escaped plus stays a plus even when plus_is_space
    // is set. The last case needs its length, since a view made from the bare literal would end at
    // the NUL.
    const Case cases[] = {
        {"a%20b%2fc%2F", false, "a b/c/"},
        {"a+b", false, "a+b"},
        {"a+b%2B", true, "a b+"},
        {"100%", false, "100%"},
        {"%4", false, "%4"},
        {"%zz%41", false, "%zzA"},
        {"%41", false, "A"},
        {"%00", false, std::string_view("\0", 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_is_space), c.decoded) << c.text;
}

// Every printable character, two control bytes, DEL and a two-byte letter,
// through each caller's set: the URL parser's six, a query value's, and a
// subject's last resort that keeps its slashes.
TEST(HexText, PercentEncodingSets) {
    const std::string text = std::string(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`") +
                             "abcdefghijklmnopqrstuvwxyz{|}~\x01\x1f\x7f\xc3\xa9";
    struct Case {
        std::string_view name;
        PercentEncodeSet set;
        std::string_view encoded;
    };
    // Bytes below 0x20 and from 0x7f up are encoded by each set. The query set is no superset of
    // the fragment set: it adds '#' but leaves '`' alone.
    const Case cases[] = {
        {"c0", url_c0_set,
         " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
         "%01%1F%7F%C3%A9"},
        {"fragment", url_fragment_set,
         "%20!%22#$%&'()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz{|}~"
         "%01%1F%7F%C3%A9"},
        {"query", url_query_set,
         "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
         "%01%1F%7F%C3%A9"},
        {"special query", url_special_query_set,
         "%20!%22%23$%&%27()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
         "%01%1F%7F%C3%A9"},
        {"path", url_path_set,
         "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E%3F@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz"
         "%7B|%7D~%01%1F%7F%C3%A9"},
        {"userinfo", url_userinfo_set,
         "%20!%22%23$%&'()*+,-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60"
         "abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%01%1F%7F%C3%A9"},
        {"component", uri_component_set,
         "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C"
         "%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%01%1F%7F%C3%A9"},
        {"component keeping slashes", PercentEncodeSet::all_but_unreserved("/"),
         "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-./0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C"
         "%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%01%1F%7F%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(text, c.set), c.encoded) << c.name;
        // Most of these sets leave '%' unencoded, so the round trip holds only because the '%' in
        // the text is followed by '&' or its escape, never by two hex digits. A literal "%41" in
        // the text would come back as "A".
        EXPECT_EQ(percent_decode(percent_encode(text, c.set)), text) << c.name;
        std::string out = "x=";
        append_percent_encoded(out, "a b", c.set);
        // Of the sets in the table, c0 alone leaves the space as it is.
        EXPECT_EQ(out, c.set.encodes(' ') ? "x=a%20b" : "x=a b") << c.name;
    }
    EXPECT_EQ(percent_encode("", uri_component_set), "");
}

}  // namespace
}  // namespace velvary::protocol
