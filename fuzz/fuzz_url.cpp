// Absolute URLs: subjects, server addresses, links from outside.
#include "fuzz_support.hpp"

#include "velvary/zorbin/url.hpp"

using namespace velvary;

// Parses the input as a URL and requires the serialised text to parse and serialise to itself. The
// input may be spelled differently, so the comparison starts from the first serialised text, not
// the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    (void)zorbin::normalize_url(text);
    auto url = zorbin::Url::parse(text);
    if (!url) return 0;
    (void)url->path();
    std::string written = url->serialize();
    auto again = zorbin::Url::parse(written);
    if (!again) fuzz::fail("serialised URL does not parse", written, again.error());
    fuzz::check(again->serialize() == written, "URL changed on a round trip", written, again->serialize());
    return 0;
}
