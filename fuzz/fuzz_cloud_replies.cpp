// What the cloud lobby service sends back to the room's cloud features: a
// model step's reply, a pairing ticket and a phone-screen socket frame.
// None may crash, and what each accepts must hold its promises: tool uses
// are blocks of type "tool_use", a ticket has no control character, a
// connection id is at most 64 bytes, the content and data passed on are
// held with their keys sorted.
#include "fuzz_support.hpp"

#include "velvary/local_web/server/cloud_replies.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (auto reply = lw::read_model_reply(text)) {
        for (const json::Value& use : reply->tool_uses) {
            const json::Value* type = use.find("type");
            fuzz::check(type && type->is_string() && type->as_string() == "tool_use", "a tool use of another type",
                        json::to_string(use));
        }
        fuzz::check(reply->tool_uses.size() <= reply->content.size(), "more tool uses than blocks");
        const json::Value content(reply->content);
        fuzz::check(json::sort_keys(content) == content, "a model reply held unsorted", json::to_string(content));
    }
    if (auto ticket = lw::read_ticket_reply(text)) {
        for (unsigned char c : ticket->ticket) fuzz::check(c >= 0x20 && c != 0x7f, "a control character in a ticket", ticket->ticket);
    }
    if (auto frame = lw::read_cloud_companion_frame(text)) {
        fuzz::check(frame->connection.size() <= lw::cloud_connection_id_bytes, "a connection id too long", frame->connection);
        fuzz::check(json::sort_keys(frame->data) == frame->data, "frame data held unsorted", json::to_string(frame->data));
    }
    return 0;
}
