/*
 * Appends entries to an activity log, giving each new entry an id and dropping the oldest
 * positions once the log exceeds max_activity_entries.
 */
#include "velvary/protocol/records/activity.hpp"

#include <algorithm>

namespace velvary::protocol {

std::uint64_t append_activity(std::vector<ActivityEntry>& log, std::uint64_t at, ActivityKind kind, std::string text,
                              std::optional<std::string> game) {
    std::uint64_t id = 0;
    if (!log.empty()) {
        // Searches for the highest id because the last entry need not hold it: ids 4, 9, 7 give
        // 10.
        const auto highest = std::max_element(log.begin(), log.end(),
                                              [](const auto& a, const auto& b) { return a.id < b.id; });
        id = highest->id + 1;
    }
    log.push_back({id, at, kind, std::move(text), std::move(game)});
    if (log.size() > max_activity_entries)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - max_activity_entries));
    return id;
}

}  // namespace velvary::protocol
