#pragma once
// Hex digits, hex text and percent-encoding and -decoding, shared by every
// reader and writer of such text.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velvary::protocol {

// 0..15 for a hex digit of either case, -1 for anything else.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case hex digits per byte, appended to `out`.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string hex_text(std::span<const std::uint8_t> bytes);
// The same for a text's bytes.
std::string hex_text(std::string_view bytes);

// `%XX` becomes its byte; a `%` not followed by two hex digits stays as
// written. A form-encoded text also reads `+` as a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The bytes percent-encoding writes as `%XX`: every byte outside printable
// ASCII (below 0x20, 0x7F and above) and the printable characters added.
class PercentEncodeSet {
public:
    // Only the bytes outside printable ASCII.
    constexpr PercentEncodeSet() = default;

    // Every byte but the unreserved A-Z a-z 0-9 - . _ ~ and the `kept` ones:
    // what a query value or a path segment of our own needs.
    static constexpr PercentEncodeSet all_but_unreserved(std::string_view kept = {}) {
        PercentEncodeSet set;
        for (unsigned c = first; c <= last; ++c) {
            const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                    c == '-' || c == '.' || c == '_' || c == '~';
            set.printable_[c - first] = !unreserved && kept.find(static_cast<char>(c)) == std::string_view::npos;
        }
        return set;
    }

    // This set with the printable `chars` encoded too.
    constexpr PercentEncodeSet with(std::string_view chars) const {
        PercentEncodeSet set = *this;
        for (char ch : chars) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= first && c <= last) set.printable_[c - first] = true;
        }
        return set;
    }

    constexpr bool encodes(unsigned char c) const { return c < first || c > last || printable_[c - first]; }

private:
    static constexpr unsigned first = 0x20, last = 0x7E;
    std::array<bool, last - first + 1> printable_{};
};

// The URL standard's sets, each holding the one it is built on.
inline constexpr PercentEncodeSet url_c0_set{};
inline constexpr PercentEncodeSet url_fragment_set = url_c0_set.with(" \"<>`");
inline constexpr PercentEncodeSet url_query_set = url_c0_set.with(" \"#<>");
inline constexpr PercentEncodeSet url_special_query_set = url_query_set.with("'");
inline constexpr PercentEncodeSet url_path_set = url_query_set.with("?`{}");
inline constexpr PercentEncodeSet url_userinfo_set = url_path_set.with("/:;=@[\\]^|");
// A query value of our own: only the unreserved characters stay.
inline constexpr PercentEncodeSet uri_component_set = PercentEncodeSet::all_but_unreserved();

// Each byte of the set as `%` and two upper-case hex digits, the others as
// they are, appended to `out`.
void append_percent_encoded(std::string& out, std::string_view text, const PercentEncodeSet& set);
std::string percent_encode(std::string_view text, const PercentEncodeSet& set);

}  // namespace velvary::protocol
