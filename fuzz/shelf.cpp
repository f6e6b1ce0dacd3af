// The shelf and lobby list files (the launcher's library, bundled lobbies, local games).
#include "fuzz_support.hpp"

#include "velvary/protocol/lobby_entries.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entries = protocol::read_lobby_file(fuzz::as_text(data, size));
    if (!entries) return 0;
    fuzz::check_text_round_trip(*entries, [](std::string_view text) { return protocol::read_lobby_file(text); });
    return 0;
}
