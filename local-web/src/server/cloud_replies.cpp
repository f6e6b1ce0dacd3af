/*
 * Turns raw text from the cloud into typed values: a model's reply, a ticket, or one frame for a
 * phone's companion connection. The readers keep no state between calls and report text they
 * cannot use as an empty optional, so callers have a single failure to check. A model reply's
 * content array is kept whole for the history and also split by the two block collectors into
 * spoken text and tool calls.
 */
#include "velvary/local_web/server/cloud_replies.hpp"

#include <utility>

#include "velvary/local_web/codec.hpp"

namespace velvary::local_web {

namespace {

// A block whose type is missing or not a string simply matches nothing, so one odd block is passed
// over without spoiling the rest of the reply.
bool is_type(const json::Value& block, std::string_view type) {
    const json::Value* t = block.find("type");
    return t && t->is_string() && t->as_string() == type;
}

// The loop variable is unsigned char on purpose: where plain char is signed, the bytes of a UTF-8
// letter (0x80 and up) would be negative and count as below 0x20.
bool holds_control_character(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

// Keeps the order of the blocks and also keeps empty texts, which later become empty lines in the
// joined reply.
std::vector<std::string> collect_text_blocks(const json::Array& blocks) {
    std::vector<std::string> texts;
    for (const json::Value& block : blocks) {
        if (!is_type(block, "text")) continue;
        const json::Value* text = block.find("text");
        if (text && text->is_string()) texts.push_back(text->as_string());
    }
    return texts;
}

json::Array collect_tool_use_blocks(const json::Array& blocks) {
    json::Array uses;
    for (const json::Value& block : blocks) {
        if (is_type(block, "tool_use")) uses.push_back(block);
    }
    return uses;
}

// Only text that is not JSON gives no reply; JSON without a content array gives an empty one. For
// content of text "a", a tool_use and text "b", the result holds all three blocks in content,
// "a\nb" as text and one entry in tool_uses.
std::optional<ModelReply> read_model_reply(std::string_view body) {
    auto value = json::parse(body);
    if (!value) return std::nullopt;
    // The content goes back to the cloud in the history and its tool inputs
    // on to the game: free-form values, held with their keys sorted.
    *value = json::sort_keys(std::move(*value));
    ModelReply reply;
    if (const json::Value* content = value->find("content"); content && content->is_array())
        reply.content = content->as_array();
    const auto texts = collect_text_blocks(reply.content);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator depends on the index and not on whether reply.text is empty, so the texts
        // "" and "x" join to "\nx" and no block boundary is lost.
        if (i > 0) reply.text += '\n';
        reply.text += texts[i];
    }
    reply.tool_uses = collect_tool_use_blocks(reply.content);
    return reply;
}

std::optional<Ticket> read_ticket_reply(std::string_view body) {
    auto ticket = read_json_text<Ticket>(body);
    // The ticket ends up in a link that pages show and hand on; a control
    // character has no business there.
    if (!ticket || holds_control_character(ticket->ticket)) return std::nullopt;
    return std::move(*ticket);
}

std::optional<CloudCompanionFrame> read_cloud_companion_frame(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    const json::Value* connection = value->find("connection");
    // An id of exactly cloud_connection_id_bytes still passes; one byte more drops the whole
    // frame.
    if (!connection || !connection->is_string() || connection->as_string().size() > cloud_connection_id_bytes)
        return std::nullopt;
    const json::Value* type = value->find("type");
    if (!type || !type->is_string()) return std::nullopt;
    // Starts as a connect frame without player or data; the branches below change only what their
    // kind needs.
    CloudCompanionFrame frame{CloudCompanionFrame::Kind::connect, connection->as_string(), std::nullopt, {}};
    const std::string& kind = type->as_string();
    if (kind == "connect") {
        if (const json::Value* player = value->find("player"); player && player->is_string()) {
            // A player that is not a UUID leaves frame.player empty, and the frame still counts as
            // a connect.
            if (auto id = json::Uuid::parse(player->as_string())) frame.player = *id;
        }
    } else if (kind == "message") {
        frame.kind = CloudCompanionFrame::Kind::message;
        // Passed on to the game as it is, so held with its keys sorted.
        if (const json::Value* data = value->find("data")) frame.data = json::sort_keys(*data);
    } else if (kind == "disconnect") {
        frame.kind = CloudCompanionFrame::Kind::disconnect;
    } else {
        // An unknown kind is refused here, as the frame would otherwise go out as the connect it
        // was set up as.
        return std::nullopt;
    }
    return frame;
}

}  // namespace velvary::local_web
