// Plugin trigger records: the event's exact JSON, the stored trigger's field names and the table keys.
#include "velvary/zorbin/plugin_triggers.hpp"

#include <gtest/gtest.h>

#include "velvary/zorbin/query/plugin_trigger_reader.hpp"

namespace velvary::zorbin {
namespace {

// Starts from an empty string so that the result holds this one event and nothing before it.
std::string written(const PluginEvent& e) {
    std::string out;
    e.serialize(out);
    return out;
}

// Compares whole strings, which pins the field order, the absence of spaces and the fact that
// unset optional fields are written as null instead of being dropped.
TEST(PluginEvent, ExactJson) {
    PluginEvent e;
    e.id = "ev-1";
    e.key = {"zorbin:drive", "chess"};
    e.subject = "zorbin:abc";
    e.edge = PluginEdge::Leave;
    e.at = 42;
    EXPECT_EQ(written(e),
              R"({"id":"ev-1","key":{"drive":"zorbin:drive","plugin":"chess"},"subject":"zorbin:abc","edge":"leave",)"
              R"("at":42,"verdict":null,"waiting_for_review":false,"authorization":null})");
    EXPECT_EQ(e.storage_key(), "plugin-event/v1/ev-1");

    e.edge = PluginEdge::Enter;
    e.at = -1700000000000;
    e.verdict = "allow \"all\"";
    e.waiting_for_review = true;
    e.authorization = "line\nbreak";
    e.subject = "\x01";
    EXPECT_EQ(written(e),
              R"({"id":"ev-1","key":{"drive":"zorbin:drive","plugin":"chess"},"subject":"\u0001","edge":"enter",)"
              R"("at":-1700000000000,"verdict":"allow \"all\"","waiting_for_review":true,"authorization":"line\nbreak"})");

    // The key serialized alone gives the same object that appears nested under "key" in the event.
    std::string key_only;
    e.key.serialize(key_only);
    EXPECT_EQ(key_only, R"({"drive":"zorbin:drive","plugin":"chess"})");
}

// A stored trigger read by its field names: exact and case-sensitive, any
// other name skipped with its value.
TEST(PluginTrigger, FieldNames) {
    // Short string form with the length in the header byte, so names and values here must stay
    // under 32 bytes.
    auto str = [](std::string_view text) {
        Bytes out{static_cast<std::uint8_t>(0xA0 + text.size())};
        out.insert(out.end(), text.begin(), text.end());
        return out;
    };
    // 0x8D announces a map of 13 entries, which must equal the number of add calls below. Adding
    // or removing a call means changing this byte too.
    Bytes record{0x8D};
    auto add = [&](std::string_view name, const Bytes& value) {
        for (const Bytes& part : {str(name), value}) record.insert(record.end(), part.begin(), part.end());
    };
    // [filters [[p, nil, Equal]], sort_by nil, drive]
    Bytes query{0x93, 0x91, 0x93};
    for (const Bytes& part : {str("p"), Bytes{0xC0}, str("Equal"), Bytes{0xC0}, str("internal:/d")})
        query.insert(query.end(), part.begin(), part.end());
    // The lookalike names come before the real ones and carry a 7, which is no valid query. If one
    // of them matched, decoding would fail on its value or on the duplicate field.
    add("Query", Bytes{0x07});
    add("query ", Bytes{0x07});
    add("", Bytes{0x07});
    add("ON_ENTER", Bytes{0xC2});
    add("query", query);
    add("on_enter", Bytes{0xC3});
    add("on_leave", Bytes{0xC2});
    add("auto_apply", Bytes{0xC0});
    add("last_error", str("e"));
    add("run_as", str("r"));
    add("pending_verdict", str("v"));
    // The unknown value is an array, so skipping has to consume both of its elements; otherwise
    // 0x01 would be taken as the next key.
    add("newer_field", Bytes{0x92, 0x01, 0x02});
    // Comes after the real run_as, whose value must stay "r".
    add("Run_As", str("x"));
    auto trigger = decode_plugin_trigger(record);
    ASSERT_TRUE(trigger) << trigger.error().message;
    EXPECT_EQ(trigger->query.drive.fmt(), "internal:/d");
    EXPECT_TRUE(trigger->on_enter);
    EXPECT_FALSE(trigger->on_leave);
    EXPECT_FALSE(trigger->auto_apply);
    EXPECT_EQ(trigger->last_error, "e");
    EXPECT_EQ(trigger->run_as, "r");
    EXPECT_EQ(trigger->pending_verdict, "v");
}

TEST(PluginTriggerKey, Split) {
    auto split = [](std::string_view key) {
        return split_plugin_trigger_key(
            std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    };
    using Pair = std::pair<std::string, std::string>;
    // The explicit length is needed because a view built from a plain literal would end at the
    // zero byte: 5 + 1 + 6 = 12.
    EXPECT_EQ(split(std::string_view("drive\0plugin", 12)).value(), (Pair{"drive", "plugin"}));
    EXPECT_EQ(split(std::string_view("\0plugin", 7)).value(), (Pair{"", "plugin"}));
    EXPECT_EQ(split(std::string_view("drive\0", 6)).value(), (Pair{"drive", ""}));
    // The split is at the first zero byte; later ones stay in the plugin part.
    EXPECT_EQ(split(std::string_view("a\0b\0c", 5)).value(), (Pair{"a", std::string("b\0c", 3)}));
    // Bytes that are not valid UTF-8 are each replaced by U+FFFD (EF BF BD) and do not make the
    // key fail. The literal is written in two pieces because "\xffa" would be read as one longer
    // hex escape.
    EXPECT_EQ(split(std::string_view("\xff" "a\0b\xc3", 5)).value(), (Pair{"\xEF\xBF\xBD" "a", "b\xEF\xBF\xBD"}));
    // Without a zero byte there is no boundary, so the empty key is refused too, although either
    // side of the separator may be empty.
    for (std::string_view bad : {std::string_view("drive-plugin"), std::string_view()}) {
        auto r = split(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ZorbinError::other_error("Malformed plugin trigger key"));
    }
}

}  // namespace
}  // namespace velvary::zorbin
