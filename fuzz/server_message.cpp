// Messages the daemon sends, as games and overlays read them.
#include "fuzz_support.hpp"

#include "velvary/protocol/messages.hpp"

using namespace velvary;

// Parses a message, writes it and repeats both steps, so that two texts and two messages can be
// compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = protocol::parse_server_message(fuzz::as_text(data, size));
    if (!message) return 0;
    std::string text = protocol::server_message_to_json(*message);
    auto again = protocol::parse_server_message(text);
    if (!again) fuzz::fail("written server message does not read back", text, again.error().text());
    std::string text2 = protocol::server_message_to_json(*again);
    // Comparing the texts as well catches a difference in writing that message equality might not
    // see.
    fuzz::check(text == text2, "server message text changed on a round trip", text, text2);
    fuzz::check(*again == *message, "server message changed on a round trip", text, text2);
    return 0;
}
