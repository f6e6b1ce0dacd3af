#pragma once
// The two message families of the party protocol, read from and written to
// the JSON text of one message.
//
// A message is one object: `type` holds the tag, the other keys are the
// body's fields. The array form (the tag, then the fields by position) is read
// too. Reading refuses envelope faults (syntax, nesting, tag, trailing text)
// with the position where reading stood; a body's own refusals come bare.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages/client.hpp"
#include "velvary/protocol/messages/server.hpp"

#include <string>
#include <string_view>

namespace velvary::protocol {

Result<ClientMessage> parse_client_message(std::string_view text);
Result<ServerMessage> parse_server_message(std::string_view text);

// Compact JSON: `type` first, then the body's fields in declaration order.
std::string client_message_to_json(const ClientMessage& message);
std::string server_message_to_json(const ServerMessage& message);

}  // namespace velvary::protocol
