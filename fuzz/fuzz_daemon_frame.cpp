// The daemon's frames as the web server reads them over its daemon link.
#include "fuzz_support.hpp"

#include "velvary/local_web/web_messages.hpp"
#include "velvary/protocol/messages.hpp"

using namespace velvary;

// Parses the input as a server message with the web server's reader, writes it with the protocol's
// own writer and parses that again. The messages must be equal, which ties reader and writer
// together; refused input is skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = local_web::parse_server_message(fuzz::as_text(data, size));
    if (!message) return 0;
    std::string text = protocol::server_message_to_json(*message);
    auto again = local_web::parse_server_message(text);
    if (!again) fuzz::fail("written frame does not read back", text, again.error().text());
    fuzz::check(*again == *message, "frame changed on a round trip", text, protocol::server_message_to_json(*again));
    return 0;
}
