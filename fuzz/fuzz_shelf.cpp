// The shelf (the launcher's library file) and the lobby list files (bundled
// lobbies, local games): arrays of GameMeta read straight from the text.
#include "fuzz_support.hpp"

#include "velvary/protocol/lobby_entries.hpp"
#include "velvary/protocol/text_reader.hpp"

using namespace velvary;

using Shelf = std::vector<protocol::GameMeta>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    if (auto shelf = protocol::from_json_text<Shelf>(text)) {
        fuzz::check_text_round_trip(*shelf, [](std::string_view written) { return protocol::from_json_text<Shelf>(written); });
    }
    if (auto entries = protocol::read_lobby_file(text)) {
        fuzz::check_text_round_trip(*entries, [](std::string_view written) { return protocol::read_lobby_file(written); });
    }
    return 0;
}
