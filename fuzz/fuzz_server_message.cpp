// Messages the daemon sends, as games and overlays read them.
#include "fuzz_support.hpp"

#include "velvary/protocol/messages.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    auto message = protocol::parse_server_message(input);
    // Object-form messages are read straight from the text; the buffered
    // reader is the reference, and any difference in value or error is a find.
    auto reference = protocol::parse_server_message_buffered(input);
    if (message.has_value() != reference.has_value()) {
        fuzz::fail("server message: text and buffered readers disagree on success", input,
                   message ? reference.error().text() : message.error().text());
    }
    if (!message) {
        fuzz::check(message.error().text() == reference.error().text(), "server message: error texts differ",
                    message.error().text(), reference.error().text());
        return 0;
    }
    fuzz::check(*message == *reference, "server message: text and buffered readers give different values",
                protocol::server_message_to_json(*message), protocol::server_message_to_json(*reference));
    std::string text = protocol::server_message_to_json(*message);
    auto again = protocol::parse_server_message(text);
    if (!again) fuzz::fail("written server message does not read back", text, again.error().text());
    std::string text2 = protocol::server_message_to_json(*again);
    fuzz::check(text == text2, "server message text changed on a round trip", text, text2);
    fuzz::check(*again == *message, "server message changed on a round trip", text, text2);
    return 0;
}
