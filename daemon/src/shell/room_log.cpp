/*
 * Turns party changes, finished rounds and games' own lines into a bounded list of activity
 * entries. Each new entry goes through push_room_log_line, which may drop it, then numbers it and
 * trims the list. Party changes are found by comparing a snapshot with the last one kept, so the
 * lines must be made before the new snapshot is kept.
 */
#include "velvary/daemon/shell/room_log.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velvary::daemon {

namespace {

// Whole seconds, rounded down, never negative.
std::int64_t seconds_between(RoomLogClock::time_point earlier, RoomLogClock::time_point later) {
    if (later <= earlier) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

// Drops from the front, where the oldest entries are: were the capacity 3, a list of 5 would lose
// its first 2.
void trim(std::vector<protocol::ActivityEntry>& entries) {
    if (entries.size() > room_log_capacity) {
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - room_log_capacity));
    }
}

}  // namespace

std::uint64_t unix_seconds_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A system clock set before 1970 gives 0 rather than wrapping round to a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void push_room_log_line(RoomLog& log, core::ActivityLine line, RoomLogNow now) {
    using protocol::ActivityKind;
    if (line.player) {
        if (line.kind == ActivityKind::joined) {
            // Joins 10 seconds old or more can no longer hold a line back, so they go here and the
            // map stays small.
            std::erase_if(log.join_times,
                          [&](const auto& entry) { return seconds_between(entry.second, now.monotonic) >= 10; });
            log.join_times[*line.player] = now.monotonic;
        } else if (line.kind == ActivityKind::controller || line.kind == ActivityKind::phone) {
            auto joined = log.join_times.find(*line.player);
            // A device line this soon after the same player's join is dropped before it takes an
            // id. Seconds are rounded down, so 9.9 seconds counts as 9 and drops the line, while
            // 10.0 lets it through.
            if (joined != log.join_times.end() && seconds_between(joined->second, now.monotonic) < 10) return;
        }
    }
    protocol::ActivityEntry entry;
    entry.id = log.next_id++;
    entry.at = now.unix_seconds;
    entry.kind = line.kind;
    entry.text = std::move(line.text);
    entry.game = std::move(line.game);
    log.entries.push_back(std::move(entry));
    trim(log.entries);
}

void log_snapshot_changes(RoomLog& log, const protocol::PartySnapshot& snapshot, RoomLogNow now) {
    log_snapshot_lines(log, snapshot, now);
    keep_last_snapshot(log, snapshot);
}

void log_snapshot_lines(RoomLog& log, const protocol::PartySnapshot& snapshot, RoomLogNow now) {
    // With no earlier snapshot there is nothing to compare, so nothing is logged.
    if (!log.last_snapshot) return;
    for (auto& line : core::format_activity_line(*log.last_snapshot, snapshot)) {
        push_room_log_line(log, std::move(line), now);
    }
}

void keep_last_snapshot(RoomLog& log, protocol::PartySnapshot snapshot) {
    snapshot.library.clear();
    // Only the party's own parts are compared.
    snapshot.activity.clear();
    log.last_snapshot = std::move(snapshot);
}

void log_round_over(RoomLog& log, const protocol::SessionId& session, const std::string& game,
                    std::string_view title, RoomLogNow now) {
    std::uint32_t round = 1;
    // Only the latest session is remembered: rounds count 1, 2, 3 while it stays the same, and
    // going back to an earlier session starts at 1 again.
    if (log.last_round && log.last_round->session == session) round = log.last_round->round + 1;
    log.last_round = RoundCount{session, round};
    push_room_log_line(log,
                       core::ActivityLine{protocol::ActivityKind::round,
                                          fmt::format("Round {} over in {}", round, title), game, std::nullopt},
                       now);
}

bool log_game_line(RoomLog& log, const std::string& game, std::string_view text, RoomLogNow now) {
    auto clipped = core::clip_activity_text(text);
    if (!clipped) return false;
    // A refused line leaves the recorded time alone, so a game that sends without pause still gets
    // a line in once 2 seconds have passed since its last accepted one.
    if (auto last = log.game_line_times.find(game);
        last != log.game_line_times.end() && seconds_between(last->second, now.monotonic) < 2) {
        return false;
    }
    log.game_line_times[game] = now.monotonic;
    push_room_log_line(log, core::ActivityLine{protocol::ActivityKind::game, std::move(*clipped), game, std::nullopt},
                       now);
    return true;
}

void restore_room_log(RoomLog& log, std::vector<protocol::ActivityEntry> entries) {
    // Numbering goes on past the highest id in whatever order the entries come: ids 4, 9 and 7
    // make the next one 10, and an empty list starts at 0.
    std::uint64_t highest_next = 0;
    for (const auto& entry : entries) highest_next = std::max(highest_next, entry.id + 1);
    log.next_id = highest_next;
    log.entries = std::move(entries);
    trim(log.entries);
}

}  // namespace velvary::daemon
