/*
 * Hands parsing to the protocol library: daemon frames are read with daemon_frame_options, and
 * both plain whole-number readers use the same WholeNumber rule, so they accept the same input.
 */
#include "velvary/local_web/web_messages.hpp"

#include "velvary/protocol/records/playlist.hpp"

namespace velvary::local_web {

Result<ServerMessage> parse_server_message(std::string_view frame) {
    return protocol::parse_server_message_with(frame, daemon_frame_options);
}

Result<std::uint64_t> whole_u64_from_json_value(const Value& node) { return protocol::kind::WholeNumber::read(node); }

Result<std::optional<std::uint64_t>> optional_whole_u64_from_json_value(const Value& node) {
    return protocol::kind::Optional<protocol::kind::WholeNumber>::read(node);
}

Result<std::uint64_t> whole_u64_from_held_value(const Value& node) { return protocol::kind::WholeNumber::read(node); }

}  // namespace velvary::local_web
