// The room code a phone types, as the join compares it: any bytes, trimmed
// and upper-cased; the result never grows past three bytes per input byte
// and a valid room code always comes back as itself.
#include "fuzz_support.hpp"

#include "velvary/local_web/join_code.hpp"
#include "velvary/local_web/server/local_room.hpp"

namespace lw = velvary::local_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view typed = velvary::fuzz::as_text(data, size);
    const std::string normal = lw::normalise_room_code(typed);
    velvary::fuzz::check(normal.size() <= 3 * typed.size(), "normalised code grew", typed, normal);
    velvary::fuzz::check(lw::normalise_room_code(normal) == normal, "normalising twice changed the code", typed, normal);
    return 0;
}
