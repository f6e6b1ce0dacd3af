#pragma once
// Readers of what the cloud lobby service sends back to the room's cloud
// features: a model step's reply, a pairing ticket, and the frames of the
// phone-screen socket. None of them trusts the shape it is given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velvary/local_web/cloud_records.hpp"
#include "velvary/protocol/json.hpp"
#include "velvary/protocol/records/player.hpp"

namespace velvary::local_web {

// The "text" strings of the blocks of type "text", in order.
std::vector<std::string> collect_text_blocks(const json::Array& blocks);
// The blocks of type "tool_use", in order.
json::Array collect_tool_use_blocks(const json::Array& blocks);

// What one model step reply asks for: the texts joined with "\n" and the
// tool uses; a reply without a "content" array has neither. None for a
// body that is not JSON. The content is held with its keys sorted, a
// repeated key keeping its later value.
struct ModelReply {
    json::Array content;
    std::string text;
    json::Array tool_uses;
};
std::optional<ModelReply> read_model_reply(std::string_view body);

// The cloud's ticket reply: one Ticket object, trailing white space allowed;
// a ticket holding a control character is refused.
std::optional<Ticket> read_ticket_reply(std::string_view body);

// A frame from the cloud's phone-screen socket; none for one that is
// ignored before the connection table is looked at (not JSON, no text
// "connection" of at most 64 bytes, no known "type").
inline constexpr std::size_t cloud_connection_id_bytes = 64;
struct CloudCompanionFrame {
    enum class Kind { connect, message, disconnect } kind;
    std::string connection;
    std::optional<protocol::PlayerId> player;  // connect: a UUID "player"
    json::Value data;                          // message: "data" with its keys sorted, null when absent
};
std::optional<CloudCompanionFrame> read_cloud_companion_frame(std::string_view text);

}  // namespace velvary::local_web
