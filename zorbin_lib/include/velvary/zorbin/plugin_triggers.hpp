#pragma once
// The records of plugin triggers: the event the store writes when a trigger
// fires (under "plugin-event/v1/<id>"), a stored trigger (read by
// query/plugin_trigger_reader.hpp), and the keys of the trigger table (drive,
// a zero byte, plugin).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velvary/protocol/record.hpp"
#include "velvary/zorbin/error.hpp"
#include "velvary/zorbin/query/query_filter.hpp"

namespace velvary::zorbin {

inline constexpr std::string_view plugin_event_key_prefix = "plugin-event/v1/";

struct PluginEventKey {
    std::string drive;
    std::string plugin;

    void serialize(std::string& out) const;
};

enum class PluginEdge : std::uint8_t { Enter, Leave };

struct PluginEvent {
    std::string id;
    PluginEventKey key;
    std::string subject;
    PluginEdge edge = PluginEdge::Enter;
    std::int64_t at = 0;
    std::optional<std::string> verdict;
    bool waiting_for_review = false;
    std::optional<std::string> authorization;

    // Compact JSON, members in their fixed order, absent texts as null.
    void serialize(std::string& out) const;
    std::string storage_key() const { return std::string(plugin_event_key_prefix) + id; }
};

// Kept with a stored trigger; nothing acts on it.
struct AutoApplyGrant {
    std::string agent;
    std::int64_t granted_at = 0;
    std::optional<std::string> reviewed_run;
    std::optional<std::string> source;
    std::optional<std::string> release;
    friend bool operator==(const AutoApplyGrant&, const AutoApplyGrant&) = default;
};

// One plugin_trigger value: the filter followed, and which edges the plugin hears of.
struct PluginTrigger {
    QueryFilter query;
    bool on_enter = false;
    bool on_leave = false;
    std::optional<AutoApplyGrant> auto_apply;
    std::optional<std::string> last_error;
    std::optional<std::string> run_as;
    std::optional<std::string> pending_verdict;
};

// "Malformed plugin trigger key" without a zero byte; both halves read lossily as UTF-8.
Result<std::pair<std::string, std::string>> split_plugin_trigger_key(std::span<const std::uint8_t> key);

}  // namespace velvary::zorbin

namespace velvary::protocol {

template <>
struct EnumOf<zorbin::PluginEdge> {
    static constexpr std::array<std::string_view, 2> names{"enter", "leave"};
};
template <>
struct RecordOf<zorbin::PluginEventKey> {
    static constexpr std::string_view expecting = "struct PluginEventKey";
    static constexpr auto fields = std::tuple{
        field("drive", &zorbin::PluginEventKey::drive, Read::required),
        field("plugin", &zorbin::PluginEventKey::plugin, Read::required),
    };
};
template <>
struct RecordOf<zorbin::PluginEvent> {
    static constexpr std::string_view expecting = "struct PluginEvent";
    static constexpr auto fields = std::tuple{
        field("id", &zorbin::PluginEvent::id, Read::required),
        field("key", &zorbin::PluginEvent::key, Read::required),
        field("subject", &zorbin::PluginEvent::subject, Read::required),
        field("edge", &zorbin::PluginEvent::edge, Read::required),
        field("at", &zorbin::PluginEvent::at, Read::required),
        field("verdict", &zorbin::PluginEvent::verdict, Read::nullable, Write::null_absent),
        field("waiting_for_review", &zorbin::PluginEvent::waiting_for_review, Read::required),
        field("authorization", &zorbin::PluginEvent::authorization, Read::nullable, Write::null_absent),
    };
};

}  // namespace velvary::protocol
