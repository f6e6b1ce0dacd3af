#pragma once
// What the daemon sends over a daemon link, as the web server reads it: one
// `ServerMessage` per text frame, and the party records inside it read from
// the held value tree. The web side accepts exactly what the daemon's own
// readers accept, so these are the protocol's readers under the web side's
// settings, not a second set of rules.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages.hpp"
#include "velvary/protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velvary::local_web {

using json::Result;
using json::Value;
using protocol::ServerMessage;

// A frame may nest 127 levels, the message itself counted and held members
// included.
inline constexpr json::ParseOptions daemon_frame_options{.max_depth = 128};

// One complete frame: the message, or an error whose text names the fault.
Result<ServerMessage> parse_server_message(std::string_view frame);

// A record, list, enumeration or tagged value from one value of a held tree
// (a member of a message read earlier), by the protocol's declarations.
template <class T>
Result<T> read_held(const Value& node) {
    return protocol::read<T>(node);
}

// The playlist's counters: any JSON number, passed through a double, that is
// whole and within 0..2^64 (2^64 saturating). A parsed JSON document and a
// held tree are the same kind of tree here, so the first and the last agree.
Result<std::uint64_t> whole_u64_from_json_value(const Value& node);
Result<std::optional<std::uint64_t>> optional_whole_u64_from_json_value(const Value& node);
Result<std::uint64_t> whole_u64_from_held_value(const Value& node);

}  // namespace velvary::local_web
