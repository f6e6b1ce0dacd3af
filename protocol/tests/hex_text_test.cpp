#include "velvary/protocol/hex_text.hpp"

#include <gtest/gtest.h>

namespace velvary::protocol {
namespace {

TEST(HexText, DigitValues) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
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

}  // namespace
}  // namespace velvary::protocol
