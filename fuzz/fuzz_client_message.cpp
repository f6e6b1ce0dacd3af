// Messages that games, overlays and the lobby send to the daemon.
#include "fuzz_support.hpp"

#include "velvary/protocol/messages.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    auto message = protocol::parse_client_message(input);
    // Object-form messages are read straight from the text; the buffered
    // reader is the reference, and any difference in value or error is a find.
    auto reference = protocol::parse_client_message_buffered(input);
    if (message.has_value() != reference.has_value()) {
        fuzz::fail("client message: text and buffered readers disagree on success", input,
                   message ? reference.error().text() : message.error().text());
    }
    if (!message) {
        fuzz::check(message.error().text() == reference.error().text(), "client message: error texts differ",
                    message.error().text(), reference.error().text());
        return 0;
    }
    fuzz::check(*message == *reference, "client message: text and buffered readers give different values",
                protocol::client_message_to_json(*message), protocol::client_message_to_json(*reference));
    std::string text = protocol::client_message_to_json(*message);
    auto again = protocol::parse_client_message(text);
    if (!again) fuzz::fail("written client message does not read back", text, again.error().text());
    std::string text2 = protocol::client_message_to_json(*again);
    fuzz::check(text == text2, "client message text changed on a round trip", text, text2);
    fuzz::check(*again == *message, "client message changed on a round trip", text, text2);
    return 0;
}
