#pragma once
// The two message families of the party protocol, read from and written to
// the JSON text of one message.
//
// A message is one object: `type` holds the tag, the other keys are the
// body's fields. The array form (the tag, then the fields by position) is read
// too. Reading refuses envelope faults (syntax, nesting, tag, trailing text)
// with the position where reading stood; a body's own refusals come bare.
//
// A variant is a body struct (namespace client or server) declared as a
// record, its expecting text "struct variant ClientMessage::Name" ("unit
// variant ..." with no fields), listed in the family's std::variant and its
// tag in MessageFamily<...>::tags at the same position. The record rules do
// the rest: reading both forms, the texts of its errors, the writer.

#include "velvary/protocol/json.hpp"
#include "velvary/protocol/messages/client.hpp"
#include "velvary/protocol/messages/server.hpp"

#include <string>
#include <string_view>

namespace velvary::protocol {

Result<ClientMessage> parse_client_message(std::string_view text);
Result<ServerMessage> parse_server_message(std::string_view text);
// The same reader with the caller's nesting budget; a reader that hosts the
// daemon's messages elsewhere (the web side) states its own.
Result<ServerMessage> parse_server_message_with(std::string_view text, json::ParseOptions options);
// The readers above take a message in object form straight from its text and
// fall back to these, which buffer every member first, for anything else;
// both must give the same value or the same error (the fuzz targets compare).
Result<ClientMessage> parse_client_message_buffered(std::string_view text);
Result<ServerMessage> parse_server_message_buffered(std::string_view text);

// Compact JSON: `type` first, then the body's fields in declaration order.
std::string client_message_to_json(const ClientMessage& message);
std::string server_message_to_json(const ServerMessage& message);

}  // namespace velvary::protocol
