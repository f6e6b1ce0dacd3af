// The bytes a WebSocket peer sends, as the connection library's frame watch
// sees them from the handshake request on. Whatever the pieces the bytes
// arrive in, the watch must rewrite them the same way; a line's checks must
// agree with each other.
#include "fuzz_support.hpp"

#include <vector>

#include "velvary/net/frame_guard.hpp"
#include "velvary/net/text.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of the pieces.
    const std::size_t piece = data[0] % 16 + 1;
    std::vector<std::uint8_t> whole(data + 1, data + size);
    std::vector<std::uint8_t> split = whole;

    net::FrameLengthWatch at_once;
    at_once.pass(whole);
    net::FrameLengthWatch in_pieces;
    for (std::size_t i = 0; i < split.size(); i += piece) {
        in_pieces.pass({split.data() + i, std::min(piece, split.size() - i)});
    }
    const std::string_view a(reinterpret_cast<const char*>(whole.data()), whole.size());
    const std::string_view b(reinterpret_cast<const char*>(split.data()), split.size());
    fuzz::check(a == b, "pieces changed the rewritten bytes", a, b);
    fuzz::check(at_once.refused() == in_pieces.refused(), "pieces changed the verdict");
    if (!at_once.refused()) fuzz::check(a == fuzz::as_text(data + 1, size - 1), "bytes rewritten without a refusal");

    const std::string_view line = fuzz::as_text(data + 1, size - 1);
    if (net::is_blank_line(line)) fuzz::check(protocol::is_valid_utf8(line), "a blank line that is not UTF-8", line);
    return 0;
}
