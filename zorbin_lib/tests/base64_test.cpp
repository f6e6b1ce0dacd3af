/*
 * Pins down one encoder for each Base64 alphabet and two decoders, a strict one for the standard
 * alphabet with exact padding and a lenient one for keys. The tests are tables of texts with the
 * exact bytes or error messages expected.
 */
#include "velvary/zorbin/base64.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, EncodesBothAlphabets) {
    struct Case {
        std::string_view input;
        std::string_view standard;
        std::string_view url;
    };
    // The last two rows use the two symbols in which the alphabets differ: FB FF BF splits into
    // the six-bit groups 62, 63, 62, 63, which is +/+/ in one and -_-_ in the other.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(encode_base64(bytes(c.input)), c.standard);
        EXPECT_EQ(encode_base64_url(c.input), c.url);
        EXPECT_EQ(decode_base64_strict(c.standard).value(), bytes(c.input));
        EXPECT_EQ(decode_base64_lenient(c.url).value(), bytes(c.input));
        EXPECT_EQ(decode_base64_lenient(c.standard).value(), bytes(c.input));
    }
}

TEST(Base64, StrictDecoderRefusals) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Symbols are reported as decimal byte values, so 61 is the equals sign, and offsets count
    // from zero. The length is counted without the closing padding, so AAAAA=== reports 5. A last
    // symbol is refused if its unused bits are not zero: in AAF= the F is 5, binary 000101, and
    // its low two bits are left over.
    const Case cases[] = {
        {"AAE", "Invalid padding"},
        {"AA=", "Invalid padding"},
        {"AAA==", "Invalid padding"},
        {"AAAA=", "Invalid symbol 61, offset 4."},
        {"A", "Invalid input length: 1"},
        {"AAAAA===", "Invalid input length: 5"},
        {"AA==AAAA", "Invalid symbol 61, offset 2."},
        {"AA=A", "Invalid symbol 61, offset 2."},
        {"Zg== ", "Invalid symbol 32, offset 4."},
        {" Zg==", "Invalid symbol 32, offset 0."},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"-_8=", "Invalid symbol 45, offset 0."},
        {"AAF=", "Invalid last symbol 70, offset 2."},
        {"Zh==", "Invalid last symbol 104, offset 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_base64_strict(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    // Here E is 4, binary 000100, so the two unused bits are zero and the text is accepted.
    EXPECT_EQ(decode_base64_strict("AAE=").value(), (Bytes{0x00, 0x01}));
}

TEST(Base64, LenientDecoderTakesAnySpellingAndPrefixesItsErrors) {
    const Bytes key = {0xfb, 0xff, 0xbf, 0x00};
    // Both alphabets may be mixed in one text, and the padding may be absent, too short or too
    // long.
    for (std::string_view text : {"+/+/AA==", "-_-_AA", "-_-_AA==", "+/+/AA", "-_-_AA=====", "+_-/AA="}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode_base64_lenient(text).value(), key);
    }
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Padding is ignored only at the end, so AA=A still fails, and unused bits must be zero here
    // too, as Zh shows.
    const Case cases[] = {
        {"A", "Invalid key. Not valid Base64. Invalid input length: 1"},
        {"ab!d", "Invalid key. Not valid Base64. Invalid symbol 33, offset 2."},
        {"Zh", "Invalid key. Not valid Base64. Invalid last symbol 104, offset 1."},
        {"AA=A", "Invalid key. Not valid Base64. Invalid symbol 61, offset 2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_base64_lenient(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_EQ(r.error().error_type, ZorbinErrorType::OtherError);
        EXPECT_FALSE(r.error().subject.has_value());
    }
}

}  // namespace
}  // namespace velvary::zorbin
