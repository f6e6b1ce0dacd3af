#pragma once
// The room log: the short sentences every screen shows as `activity`, with
// the rules that keep them few (200 lines, no phone or controller line right
// after a join, one line per game every 2 s).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/core/activity.hpp"
#include "velvary/protocol/records/activity.hpp"
#include "velvary/protocol/records/party.hpp"

namespace velvary::daemon {

using RoomLogClock = std::chrono::steady_clock;

inline constexpr std::size_t room_log_capacity = 200;

struct RoundCount {
    protocol::SessionId session;
    std::uint32_t round = 0;
};

// When a line is pushed: the monotonic instant for the rate rules and the
// Unix seconds it carries.
struct RoomLogNow {
    RoomLogClock::time_point monotonic;
    std::uint64_t unix_seconds = 0;
};

// The system clock's whole seconds since the epoch, 0 before it.
std::uint64_t unix_seconds_now();

struct RoomLog {
    // Compared against the next snapshot; kept without its library (artwork).
    std::optional<protocol::PartySnapshot> last_snapshot;
    // Oldest first.
    std::vector<protocol::ActivityEntry> entries;
    std::optional<RoundCount> last_round;
    std::map<std::string, RoomLogClock::time_point> game_line_times;
    std::map<protocol::PlayerId, RoomLogClock::time_point> join_times;
    std::uint64_t next_id = 0;
};

// Adds the line unless a join has just covered it.
void push_room_log_line(RoomLog& log, core::ActivityLine line, RoomLogNow now);

// The party-model snapshot's differences from the last one, as lines.
void log_snapshot_changes(RoomLog& log, const protocol::PartySnapshot& snapshot, RoomLogNow now);
// The same in two steps, for a caller that uses the snapshot in between:
// the lines, then the snapshot kept as the last one.
void log_snapshot_lines(RoomLog& log, const protocol::PartySnapshot& snapshot, RoomLogNow now);
void keep_last_snapshot(RoomLog& log, protocol::PartySnapshot snapshot);

// "Round N over in <title>": N counts the session's finished reports.
void log_round_over(RoomLog& log, const protocol::SessionId& session, const std::string& game,
                    std::string_view title, RoomLogNow now);

// A free text from a game; false when it is empty after clipping or the
// game's last line is less than 2 s old.
bool log_game_line(RoomLog& log, const std::string& game, std::string_view text, RoomLogNow now);

// Entries carried across a restart; numbering continues after the highest.
void restore_room_log(RoomLog& log, std::vector<protocol::ActivityEntry> entries);

}  // namespace velvary::daemon
