#pragma once
// Message text in, the message as written back (or "error: " and the error as
// shown) out. Every message that reads is written, read again and compared.

#include "velvary/protocol/messages.hpp"

#include <string>
#include <string_view>

namespace velvary::protocol::testing {

template <class Message, class Parse, class Write>
std::string message_outcome(std::string_view text, Parse parse, Write write) {
    Result<Message> message = parse(text);
    if (!message) return "error: " + message.error().text();
    std::string written = write(*message);
    Result<Message> back = parse(written);
    if (!back) return "written text does not read back: " + written + ": " + back.error().text();
    if (!(*back == *message)) return "read back differs: " + written;
    return written;
}

inline std::string client_outcome(std::string_view text) {
    return message_outcome<ClientMessage>(text, parse_client_message, client_message_to_json);
}

inline std::string server_outcome(std::string_view text) {
    return message_outcome<ServerMessage>(text, parse_server_message, server_message_to_json);
}

inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The smallest party snapshot there is, as its writer gives it.
inline constexpr std::string_view empty_party =
    R"({"players":[],"seats":[],"playlist":{"entries":[],"queued":0},"history":[],)"
    R"("vote":{"open":false,"positions":[]},"overlay_open":false,"library":[],"connected_games":[]})";

}  // namespace velvary::protocol::testing
