#pragma once
// The room log: the host's short history of the evening that phones read back.

#include "velvary/protocol/enums.hpp"
#include "velvary/protocol/record.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velvary::protocol {

// The longest room log the host publishes; older lines are dropped first.
inline constexpr std::size_t max_activity_entries = 200;

struct ActivityEntry {
    // Sequence number, one more than the line before.
    std::uint64_t id = 0;
    // Unix seconds.
    std::uint64_t at = 0;
    ActivityKind kind = ActivityKind::joined;
    std::string text;
    // The game the line is about, for game lines.
    std::optional<std::string> game;

    friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

template <>
struct RecordOf<ActivityEntry> {
    static constexpr std::string_view expecting = "struct ActivityEntry";
    static constexpr auto fields = std::tuple{
        field("id", &ActivityEntry::id, Read::required),
        field("at", &ActivityEntry::at, Read::required),
        field("kind", &ActivityEntry::kind, Read::required),
        field("text", &ActivityEntry::text, Read::required),
        field("game", &ActivityEntry::game, Read::optional, Write::omit_absent),
    };
};

// Appends a line numbered one past the highest in the log (0 for an empty
// log, so a log carried over a restart continues its numbering) and drops the
// oldest lines beyond max_activity_entries. Gives the new line's id.
std::uint64_t append_activity(std::vector<ActivityEntry>& log, std::uint64_t at, ActivityKind kind, std::string text,
                              std::optional<std::string> game = std::nullopt);

inline Result<ActivityEntry> read_activity_entry(const Value& node) { return read<ActivityEntry>(node); }

}  // namespace velvary::protocol
