/*
 * Binds the shared envelope templates to ClientMessage. Plain parsing tries the fast path first,
 * while the buffered variant goes directly to the reference reader.
 */
#include "envelope.hpp"
#include "velvary/protocol/messages.hpp"

namespace velvary::protocol {

Result<ClientMessage> parse_client_message(std::string_view text) { return detail::parse_message<ClientMessage>(text); }

Result<ClientMessage> parse_client_message_buffered(std::string_view text) {
    return detail::parse_message_buffered<ClientMessage>(text);
}

std::string client_message_to_json(const ClientMessage& message) { return detail::write_message(message); }

}  // namespace velvary::protocol
