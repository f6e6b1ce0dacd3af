/*
 * Binds the shared envelope templates to ServerMessage. Parsing tries the fast path before the
 * reference reader, except in the buffered variant; parse_server_message_with passes the caller's
 * scanner options to both readers.
 */
#include "envelope.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::protocol {

Result<ServerMessage> parse_server_message(std::string_view text) { return detail::parse_message<ServerMessage>(text); }

Result<ServerMessage> parse_server_message_with(std::string_view text, json::ParseOptions options) {
    return detail::parse_message<ServerMessage>(text, options);
}

Result<ServerMessage> parse_server_message_buffered(std::string_view text) {
    return detail::parse_message_buffered<ServerMessage>(text);
}

std::string server_message_to_json(const ServerMessage& message) { return detail::write_message(message); }

}  // namespace velvary::protocol
