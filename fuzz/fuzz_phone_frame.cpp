// A phone screen's text frames as the relay reads them: one JSON value,
// re-written with sorted keys inside the message to the daemon. What is
// accepted reads back through the daemon's own reader unchanged.
#include "fuzz_support.hpp"

#include "velvary/local_web/server/companion.hpp"
#include "velvary/protocol/messages.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    static const auto player = *json::Uuid::parse("00000000-0000-4000-8000-00000000000a");
    auto message = local_web::phone_frame_message(text, "quiz", player);
    if (!message) return 0;
    const std::string written = protocol::client_message_to_json(*message);
    auto again = protocol::parse_client_message(written);
    if (!again) fuzz::fail("relayed message does not read back", written, again.error().text());
    fuzz::check(*again == *message, "relayed message changed on reading", written);
    auto* relayed = std::get_if<protocol::client::CompanionMessage>(&*again);
    fuzz::check(relayed && relayed->game == "quiz" && relayed->player_id == player, "relayed for someone else", written);
    fuzz::check(protocol::client_message_to_json(*again) == written, "relayed text changed", written);
    return 0;
}
