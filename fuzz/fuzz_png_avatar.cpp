// Shelf art files (small PNGs) and the PNG data addresses made of them.
#include "fuzz_support.hpp"

#include "velvary/catalog/validate.hpp"
#include "velvary/protocol/avatar.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    // As an address: the bytes it carries must make the same address again.
    if (auto decoded = catalog::decode_png_data_uri(text)) {
        std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
        if (auto again = protocol::check_png_avatar(bytes)) {
            auto back = catalog::decode_png_data_uri(*again);
            fuzz::check(back && *back == *decoded, "PNG data address changed on a round trip", text, *again);
        }
    }
    // As a file.
    if (auto address = protocol::check_png_avatar(text)) {
        auto back = catalog::decode_png_data_uri(*address);
        if (!back) fuzz::fail("PNG data address of an accepted file does not read back", *address);
        fuzz::check(std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) == text,
                    "PNG bytes changed on a round trip", *address);
    }
    return 0;
}
