/*
 * Turns optional limits and the marks they run from into absolute deadlines. Both the next wake-up
 * time and the verdict on what has expired come from one shared list, built afresh at each call,
 * so the two cannot disagree on a due time. No state is kept here; the caller passes limits, marks
 * and the current time.
 */
#include "velvary/net/timeouts.hpp"

#include <array>
#include <utility>

namespace velvary::net {

bool is_loopback(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().is_loopback();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
}

Timeouts timeouts_for_peer(const boost::asio::ip::address& peer, const Timeouts& off_loopback) {
    return is_loopback(peer) ? Timeouts{} : off_loopback;
}

namespace {

// Each timeout with the mark it runs from, in the order ties are reported.
std::array<std::pair<TimeoutKind, std::optional<TimeoutClock::time_point>>, 3> deadlines(const Timeouts& t,
                                                                                       const TimeoutMarks& m) {
    auto due = [](const std::optional<TimeoutClock::duration>& limit, const std::optional<TimeoutClock::time_point>& since)
        -> std::optional<TimeoutClock::time_point> {
        // No limit, or a mark that is not running, means no deadline.
        if (!limit || !since) return std::nullopt;
        return *since + *limit;
    };
    return {{{TimeoutKind::write, due(t.write, m.write_since)},
             {TimeoutKind::read, due(t.read, m.message_since)},
             {TimeoutKind::idle, due(t.idle, m.idle_since)}}};
}

}  // namespace

std::optional<TimeoutClock::time_point> next_deadline(const Timeouts& timeouts, const TimeoutMarks& marks) {
    std::optional<TimeoutClock::time_point> first;
    for (const auto& [kind, due] : deadlines(timeouts, marks)) {
        if (due && (!first || *due < *first)) first = due;
    }
    return first;
}

std::optional<TimeoutKind> expired_timeout(const Timeouts& timeouts, const TimeoutMarks& marks,
                                           TimeoutClock::time_point now) {
    std::optional<std::pair<TimeoutKind, TimeoutClock::time_point>> first;
    for (const auto& [kind, due] : deadlines(timeouts, marks)) {
        // The strict comparison keeps the earlier entry on a tie: write and read both due at 10,
        // with now at 12, report write.
        if (due && *due <= now && (!first || *due < first->second)) first.emplace(kind, *due);
    }
    if (!first) return std::nullopt;
    return first->first;
}

std::string_view timeout_text(TimeoutKind kind) {
    switch (kind) {
        case TimeoutKind::idle: return "idle timeout";
        case TimeoutKind::read: return "read timeout";
        case TimeoutKind::write: return "write timeout";
    }
    return "timeout";
}

}  // namespace velvary::net
