// players.json as the web server loads it: one memory, then only
// whitespace. What reads is written back and must read the same.
#include "fuzz_support.hpp"

#include "velvary/local_web/player_memory.hpp"

using namespace velvary;
namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto memory = lw::parse_player_memory(text);
    if (!memory) return 0;
    const std::string written = lw::write_player_memory(*memory);
    auto again = lw::parse_player_memory(written);
    fuzz::check(again.has_value(), "written memory does not read", written);
    fuzz::check(*again == *memory, "memory changed on a round trip", written, lw::write_player_memory(*again));
    fuzz::check(lw::write_player_memory(*again) == written, "text changed on a round trip", written);
    if (memory->main_profile) (void)lw::profile_owner_key(*memory->main_profile);
    return 0;
}
