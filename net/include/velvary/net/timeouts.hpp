#pragma once
// Read, write and idle timeouts of one connection. Peers on the loopback
// interface run on this PC and get none; callers switch them on for peers
// off it (phones on the LAN), whose links drop without a word.

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace velvary::net {

using TimeoutClock = std::chrono::steady_clock;

struct Timeouts {
    // Nothing received for this long, between messages.
    std::optional<TimeoutClock::duration> idle = std::nullopt;
    // A message whose first bytes came in is not complete after this long.
    std::optional<TimeoutClock::duration> read = std::nullopt;
    // A write toward the peer has not completed after this long.
    std::optional<TimeoutClock::duration> write = std::nullopt;

    bool any() const { return idle || read || write; }
};

// True for 127.0.0.0/8, ::1 and the IPv4-mapped loopback.
bool is_loopback(const boost::asio::ip::address& address);

// `off_loopback` for a peer elsewhere, none for one on this PC.
Timeouts timeouts_for_peer(const boost::asio::ip::address& peer, const Timeouts& off_loopback);

enum class TimeoutKind { idle, read, write };

// What the connection is doing, as the times each state began.
struct TimeoutMarks {
    // Waiting for the next message since then.
    std::optional<TimeoutClock::time_point> idle_since;
    // The current message's first bytes came then.
    std::optional<TimeoutClock::time_point> message_since;
    // The pending write started then.
    std::optional<TimeoutClock::time_point> write_since;
};

// The earliest instant at which a switched-on timeout runs out, if any.
std::optional<TimeoutClock::time_point> next_deadline(const Timeouts& timeouts, const TimeoutMarks& marks);
// The timeout that has run out at `now`, the earliest first.
std::optional<TimeoutKind> expired_timeout(const Timeouts& timeouts, const TimeoutMarks& marks,
                                           TimeoutClock::time_point now);
// The error a read or write reports after it: "idle timeout", "read timeout", "write timeout".
std::string_view timeout_text(TimeoutKind kind);

}  // namespace velvary::net
