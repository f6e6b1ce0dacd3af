/*
 * Converts bytes to base64 text and back. One encoder serves both alphabets, the standard one with
 * padding and the URL one without. The decoder reads the padded standard form only: it first
 * checks symbols and padding, then gathers bits into bytes, and last checks the bits left over. It
 * thus accepts just the text encode_base64 would produce, and answers other input with an error
 * text.
 */
#include "velvary/protocol/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace velvary::protocol {

namespace {

constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_SAFE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into 24 bits and cuts them into four 6-bit indices, highest first. The bytes
// of "Man" give 19, 22, 5 and 46, which is "TWFu".
std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters; unpadded output may use fewer.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    // One left-over byte fills two symbols and two bytes fill three, with zero bits at the end:
    // "M" alone gives "TQ==".
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = bytes[i] << 16;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        if (pad) out.push_back('=');
    }
    return out;
}

// Knows the standard alphabet only, so "-", "_" and "=" all give -1.
int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(c), offset);
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) { return encode(bytes, STANDARD, true); }

std::string encode_base64_url(std::span<const std::uint8_t> bytes) { return encode(bytes, URL_SAFE, false); }

std::string encode_base64_url(std::string_view bytes) {
    return encode_base64_url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text) {
    // Data symbols end at the first "="; everything after it must be padding.
    std::size_t data_len = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // While data_len equals the text's size no "=" has been seen, so only the first one
            // sets it.
            if (data_len == text.size()) data_len = i;
            continue;
        }
        if (symbol_value(c) < 0) return std::unexpected(invalid_symbol(c, i));
        // A symbol after padding: the padding was in the wrong place.
        if (data_len != text.size()) return std::unexpected(invalid_symbol('=', data_len));
    }
    std::size_t padding = text.size() - data_len;
    std::size_t tail = data_len % 4;
    // A single symbol in the last group carries 6 bits, too few for a byte.
    if (tail == 1) return std::unexpected(fmt::format("Invalid input length: {}", data_len));
    if (tail == 0 && padding > 0) return std::unexpected(invalid_symbol('=', data_len));
    // Two symbols in the last group need two "=", three need one; missing padding is refused just
    // like surplus padding.
    std::size_t wanted = tail == 0 ? 0 : 4 - tail;
    if (padding != wanted) return std::unexpected(std::string("Invalid padding"));

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    // Holds the bits not yet written out. The count runs 6, 12, 10, 8 within a group, leaving 4, 2
    // and 0 after the bytes taken.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Left-over bits belong to no byte; a canonical encoding leaves them zero.
    if (bits > 0 && acc != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned>(static_cast<unsigned char>(text[data_len - 1])),
                                           data_len - 1));
    }
    return out;
}

}  // namespace velvary::protocol
