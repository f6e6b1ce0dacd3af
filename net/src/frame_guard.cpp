/*
 * Follows the bytes of an incoming WebSocket connection in place, across reads cut at arbitrary
 * points, to find each frame's header. It first looks for the blank line that ends the HTTP
 * request, then alternates between headers, parsed byte by byte, and payloads, skipped in bulk. A
 * frame stating a 64-bit length with its top bit set has those length bytes overwritten with
 * zeros, after which parsing stops for good.
 */
#include "velvary/net/frame_guard.hpp"

namespace velvary::net {

void FrameLengthWatch::pass(std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t& byte = bytes[i];
        switch (phase_) {
            case Phase::request: {
                static constexpr char end[] = "\r\n\r\n";
                if (byte == static_cast<std::uint8_t>(end[request_end_])) {
                    if (++request_end_ == 4) {
                        phase_ = Phase::header;
                        header_seen_ = 0;
                    }
                } else {
                    request_end_ = byte == '\r' ? 1 : 0;
                }
                break;
            }
            case Phase::header: header_byte(byte); break;
            case Phase::payload: {
                std::uint64_t skip = std::min<std::uint64_t>(payload_left_, bytes.size() - i);
                payload_left_ -= skip;
                // The loop's own ++i adds the last step. The payload phase is entered only with a
                // length above zero, so skip is at least 1 here.
                i += skip - 1;
                if (payload_left_ == 0) {
                    phase_ = Phase::header;
                    header_seen_ = 0;
                }
                break;
            }
            case Phase::refused:
                if (zeroing_ > 0) {
                    byte = 0;
                    --zeroing_;
                }
                break;
        }
    }
}

void FrameLengthWatch::header_byte(std::uint8_t& byte) {
    const std::size_t at = header_seen_++;
    if (at == 0) {
        header_size_ = 2;
        length_ = 0;
        return;
    }
    if (at == 1) {
        short_length_ = byte & 0x7f;
        // A second byte of 0xfe gives length code 126 plus the mask bit: 2 + 2 + 4 = 8 header
        // bytes, of which bytes 2 and 3 hold the length, high byte first.
        header_size_ = 2 + (short_length_ == 126 ? 2 : short_length_ == 127 ? 8 : 0) + ((byte & 0x80) ? 4 : 0);
        if (short_length_ < 126) length_ = short_length_;
    } else if (short_length_ >= 126 && at < (short_length_ == 126 ? 4u : 10u)) {
        if (at == 2 && short_length_ == 127 && (byte & 0x80) != 0) {
            // All eight length bytes become zero: a length that needed no
            // eight bytes, which the layer refuses as a protocol error.
            byte = 0;
            zeroing_ = 7;
            phase_ = Phase::refused;
            return;
        }
        length_ = (length_ << 8) | byte;
    }
    if (header_seen_ == header_size_) {
        payload_left_ = length_;
        header_seen_ = 0;
        phase_ = length_ == 0 ? Phase::header : Phase::payload;
    }
}

}  // namespace velvary::net
