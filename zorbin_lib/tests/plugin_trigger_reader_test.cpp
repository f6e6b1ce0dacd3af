/*
 * Builds MessagePack records byte by byte, runs them through decode_plugin_trigger and compares
 * the decoded fields, or the full error text, with what is expected. The helpers turn text and
 * byte lists into fragments, and the shared query and grant fragments are spliced into larger
 * records whose leading byte states the element count. One test covers the accepted shapes: arrays
 * of different lengths, maps keyed by name and maps keyed by position. The other walks a table of
 * malformed records and stops at the first one that decodes.
 */
#include "velvary/zorbin/query/plugin_trigger_reader.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Joins the parts end to end and adds no header, so the count in a leading byte such as 0x95
// (array of five) has to match the parts that follow it by hand.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Writes the MessagePack short string form, whose single header byte is 0xA0 plus the length. It
// holds only up to 31 bytes: "internal:/d" has 11 and gives 0xAB, while 32 would give 0xC0, which
// is nil.
Bytes str(std::string_view text) { return cat({Bytes{static_cast<std::uint8_t>(0xA0 + text.size())}, bytes_of(text)}); }

// [filters [[p, nil, Equal]], sort_by nil, drive]
const Bytes kQuery = cat({Bytes{0x93, 0x91, 0x93}, str("p"), Bytes{0xC0}, str("Equal"), Bytes{0xC0}, str("internal:/d")});
// A grant as an array of three: the agent, the signed byte 0xFF that reads as -1, and nil for the
// source. The struct has five elements, and the last two may be left out.
const Bytes kGrant3 = cat({Bytes{0x93}, str("agent"), Bytes{0xD0, 0xFF, 0xC0}});

Result<PluginTrigger> decode(const Bytes& b) { return decode_plugin_trigger(b); }

TEST(PluginTriggerReader, ReadsArraysAndMaps) {
    // Five elements are enough: the query, true, false, and nil for auto_apply and last_error.
    // run_as and pending_verdict are absent and come out empty.
    auto five = decode(cat({Bytes{0x95}, kQuery, Bytes{0xC3, 0xC2, 0xC0, 0xC0}})).value();
    EXPECT_TRUE(five.on_enter);
    EXPECT_FALSE(five.on_leave);
    EXPECT_FALSE(five.auto_apply);
    EXPECT_FALSE(five.run_as);
    EXPECT_EQ(five.query.drive.fmt(), "internal:/d");
    ASSERT_EQ(five.query.filters.size(), 1u);
    EXPECT_EQ(five.query.filters[0].property, "p");

    // All seven positions are filled. last_error arrives as a two-byte bin value and is still read
    // as text, and the 0x01 0x02 after the seventh element is left unread without an error.
    auto seven = decode(cat({Bytes{0x97}, kQuery, Bytes{0xC2, 0xC3}, kGrant3, Bytes{0xC4, 0x02, 'e', 'r'}, str("me"),
                             str("ok"), Bytes{0x01, 0x02}}))
                     .value();
    ASSERT_TRUE(seven.auto_apply);
    EXPECT_EQ(seven.auto_apply->agent, "agent");
    EXPECT_EQ(seven.auto_apply->granted_at, -1);
    EXPECT_FALSE(seven.auto_apply->source);
    EXPECT_EQ(seven.last_error, "er");
    EXPECT_EQ(seven.run_as, "me");
    EXPECT_EQ(seven.pending_verdict, "ok");

    // Map entries may come in any order. The unknown name "colour" is skipped together with its
    // whole array, and so is the integer key 9, which lies past the last field.
    auto by_name = decode(cat({Bytes{0x85}, str("query"), kQuery, str("on_leave"), Bytes{0xC3}, str("colour"),
                               Bytes{0x92, 0x01, 0x02}, str("on_enter"), Bytes{0xC2, 0x09, 0xC0}}))
                       .value();
    EXPECT_TRUE(by_name.on_leave);
    EXPECT_FALSE(by_name.last_error);
    // Integer keys stand for field positions: 0 is the query, 1 is on_enter and 2 is on_leave.
    auto by_position = decode(cat({Bytes{0x83, 0x00}, kQuery, Bytes{0x01, 0xC2, 0x02, 0xC3}})).value();
    EXPECT_EQ(by_position.query, by_name.query);
    EXPECT_TRUE(by_position.on_leave);
}

TEST(PluginTriggerReader, Refusals) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // Every refusal starts with this prefix, so the table spells out just the part that differs.
    const std::string p = "Failed to decode PluginTrigger: ";
    // The number in "invalid length" is the zero-based position of the first missing field that
    // may not be left out, not the count of elements sent. With three elements, auto_apply at
    // position 3 is tolerated and last_error at position 4 is reported, hence "invalid length 4",
    // the same as with four elements. For a boolean, nil and integers give "invalid type", while
    // strings, bins, arrays, maps and ext values are named by their marker. The grantedAt case
    // sends 2^63, one above the largest i64.
    std::vector<Case> cases = {
        {"eight elements", cat({Bytes{0x98}, kQuery, Bytes{0xC3, 0xC2, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}}),
         p + "array had incorrect length, expected 7"},
        {"three elements", cat({Bytes{0x93}, kQuery, Bytes{0xC3, 0xC2}}),
         p + "invalid length 4, expected struct PluginTrigger with 7 elements"},
        {"four elements", cat({Bytes{0x94}, kQuery, Bytes{0xC3, 0xC2, 0xC0}}),
         p + "invalid length 4, expected struct PluginTrigger with 7 elements"},
        {"one element", cat({Bytes{0x91}, kQuery}), p + "invalid length 1, expected struct PluginTrigger with 7 elements"},
        {"empty bin", Bytes{0xC4, 0x00}, p + "invalid length 0, expected struct PluginTrigger with 7 elements"},
        {"map without on_leave", cat({Bytes{0x82}, str("query"), kQuery, str("on_enter"), Bytes{0xC3}}),
         p + "missing field `on_leave`"},
        {"map with query twice", cat({Bytes{0x82}, str("query"), kQuery, str("query"), kQuery}),
         p + "duplicate field `query`"},
        {"on_enter nil", cat({Bytes{0x95}, kQuery, Bytes{0xC0, 0xC2, 0xC0, 0xC0}}),
         p + "invalid type: unit value, expected a boolean"},
        {"on_enter 1", cat({Bytes{0x95}, kQuery, Bytes{0x01, 0xC2, 0xC0, 0xC0}}),
         p + "invalid type: integer `1`, expected a boolean"},
        {"on_enter text", cat({Bytes{0x95}, kQuery, str("t"), Bytes{0xC2, 0xC0, 0xC0}}),
         p + "wrong msgpack marker FixStr(1)"},
        {"on_leave bin", cat({Bytes{0x95}, kQuery, Bytes{0xC3, 0xC4, 0x01, 0x01, 0xC0, 0xC0}}),
         p + "wrong msgpack marker Bin8"},
        {"on_enter array", cat({Bytes{0x95}, kQuery, Bytes{0x91, 0xC3, 0xC2, 0xC0, 0xC0}}),
         p + "wrong msgpack marker FixArray(1)"},
        {"on_leave map", cat({Bytes{0x95}, kQuery, Bytes{0xC3, 0xDE, 0x00, 0x00, 0xC0, 0xC0}}),
         p + "wrong msgpack marker Map16"},
        {"on_enter ext", cat({Bytes{0x95}, kQuery, Bytes{0xD4, 0x01, 0x00, 0xC2, 0xC0, 0xC0}}),
         p + "wrong msgpack marker FixExt1"},
        {"on_enter 0xC1", cat({Bytes{0x95}, kQuery, Bytes{0xC1, 0xC2, 0xC0, 0xC0}}), p + "wrong msgpack marker Reserved"},
        {"key in a signed form", cat({Bytes{0x83, 0xD0, 0x00}, kQuery, Bytes{0x01, 0xC2, 0x02, 0xC3}}),
         p + "invalid type: integer `0`, expected field identifier"},
        {"negative key", cat({Bytes{0x83, 0xFF, 0xC0, 0x00}, kQuery, Bytes{0x01, 0xC2, 0x02, 0xC3}}),
         p + "invalid type: integer `-1`, expected field identifier"},
        {"key 0xC1", cat({Bytes{0x83, 0xC1, 0xC0, 0x00}, kQuery, Bytes{0x01, 0xC2}}), p + "wrong msgpack marker Reserved"},
        {"grant key 0xC1", cat({Bytes{0x95}, kQuery, Bytes{0xC3, 0xC3, 0x81, 0xC1, 0xC0, 0xC0, 0xC0}}),
         p + "wrong msgpack marker Reserved"},
        {"record 0xC1", Bytes{0xC1}, p + "wrong msgpack marker Reserved"},
        {"drive first", cat({Bytes{0x95, 0x93}, str("internal:/d"), Bytes{0x90, 0xC0, 0xC3, 0xC2, 0xC0, 0xC0}}),
         p + "invalid type: string \"internal:/d\", expected a sequence"},
        {"a number", Bytes{0x07}, p + "invalid type: integer `7`, expected struct PluginTrigger"},
        {"grantedAt too big",
         cat({Bytes{0x95}, kQuery, Bytes{0xC3, 0xC3, 0x93}, str("a"), Bytes{0xCF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xC0}}),
         p + "invalid value: integer `9223372036854775808`, expected i64"},
        {"grant too short", cat({Bytes{0x95}, kQuery, Bytes{0xC3, 0xC3, 0x92}, str("a"), Bytes{0x01, 0xC0}}),
         p + "invalid length 2, expected struct AutoApplyGrant with 5 elements"},
        {"cut off", cat({Bytes{0x95}, kQuery, Bytes{0xC3}}),
         p + "IO error while reading marker: failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        auto r = decode(c.bytes);
        // Needed before error() is read. A failure here ends the whole test, so the name is
        // printed to show which record decoded.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

}  // namespace
}  // namespace velvary::zorbin
