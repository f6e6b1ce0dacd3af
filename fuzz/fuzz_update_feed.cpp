// The update feed's files: the first byte picks the reader. 0: releases.json
// of a feed folder; 1: install.json of an installation; 2: two version texts
// split at the first NUL, whose order must not depend on the side.
#include "fuzz_support.hpp"

#include "velvary/platform/update_framework.hpp"

using namespace velvary;

// Takes the first byte modulo 3 as the choice of reader, so 5 selects the version comparison, and
// passes on the rest. Release lists and installations that are accepted must be equal after
// writing and reading again; refused ones end the run without complaint.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            if (auto releases = platform::read_release_list(text)) {
                const std::string written = fuzz::write_text(*releases);
                auto again = platform::read_release_list(written);
                if (!again) fuzz::fail("written release list does not read back", written, again.error());
                fuzz::check(*again == *releases, "release list changed on a round trip", written, fuzz::write_text(*again));
                for (const auto& release : *releases) {
                    // Accepted names must hold no "/" and not be ".." itself; a name such as
                    // "a..b" passes.
                    fuzz::check(release.file.find('/') == std::string::npos && release.file != "..",
                                "package name leaves the feed", release.file);
                }
            }
            break;
        case 1:
            if (auto installation = platform::read_installation(text)) {
                const std::string written = fuzz::write_text(*installation);
                auto again = platform::read_installation(written);
                if (!again) fuzz::fail("written installation does not read back", written, again.error());
                fuzz::check(*again == *installation, "installation changed on a round trip", written);
            }
            break;
        default: {
            const auto nul = text.find('\0');
            const std::string_view a = text.substr(0, nul);
            // Without a NUL, the first text is the whole input and the second is empty. The case
            // needs its own branch because npos + 1 wraps to 0 and would yield the whole input
            // again.
            const std::string_view b = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
            const int ab = platform::compare_versions(a, b);
            // Swapping the sides must negate the exact number, not just its sign: 1 one way and -2
            // the other fails.
            fuzz::check(ab == -platform::compare_versions(b, a), "version order depends on the side", a, b);
            fuzz::check(platform::compare_versions(a, a) == 0, "version differs from itself", a);
            break;
        }
    }
    return 0;
}
