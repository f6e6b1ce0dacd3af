// Plugin trigger records: the event's exact JSON, the trigger's field names and the table keys.
#include "velvary/zorbin/plugin_triggers.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

std::string written(const PluginEvent& e) {
    std::string out;
    e.serialize(out);
    return out;
}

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

    std::string key_only;
    e.key.serialize(key_only);
    EXPECT_EQ(key_only, R"({"drive":"zorbin:drive","plugin":"chess"})");
}

TEST(PluginTrigger, FieldNames) {
    using F = PluginTrigger::Field;
    const std::pair<std::string_view, F> cases[] = {
        {"query", F::Query},           {"on_enter", F::OnEnter},     {"on_leave", F::OnLeave},
        {"auto_apply", F::AutoApply},  {"last_error", F::LastError}, {"run_as", F::RunAs},
        {"pending_verdict", F::PendingVerdict}, {"Query", F::Ignore}, {"newer_field", F::Ignore},
        {"", F::Ignore},               {"query ", F::Ignore},
    };
    for (const auto& [name, field] : cases) EXPECT_EQ(PluginTrigger::field_from_name(name), field) << name;
    EXPECT_EQ(static_cast<int>(F::PendingVerdict), 6);
}

TEST(PluginTriggerKey, Split) {
    auto split = [](std::string_view key) {
        return split_plugin_trigger_key(
            std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    };
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(split(std::string_view("drive\0plugin", 12)).value(), (Pair{"drive", "plugin"}));
    EXPECT_EQ(split(std::string_view("\0plugin", 7)).value(), (Pair{"", "plugin"}));
    EXPECT_EQ(split(std::string_view("drive\0", 6)).value(), (Pair{"drive", ""}));
    EXPECT_EQ(split(std::string_view("a\0b\0c", 5)).value(), (Pair{"a", std::string("b\0c", 3)}));
    EXPECT_EQ(split(std::string_view("\xff" "a\0b\xc3", 5)).value(), (Pair{"\xEF\xBF\xBD" "a", "b\xEF\xBF\xBD"}));
    for (std::string_view bad : {std::string_view("drive-plugin"), std::string_view()}) {
        auto r = split(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ZorbinError::other_error("Malformed plugin trigger key"));
    }
}

}  // namespace
}  // namespace velvary::zorbin
