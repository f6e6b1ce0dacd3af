#pragma once
// Watches the bytes a WebSocket peer sends, from the handshake request on,
// frame header by frame header. A 64-bit payload length with its most
// significant bit set is a protocol error the WebSocket layer would
// otherwise accept and wait on for ever; the watch rewrites that length to a
// non-minimal zero, which the layer refuses with close code 1002.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velvary::net {

class FrameLengthWatch {
public:
    // Looks at the next bytes in arrival order, rewriting a refused length.
    void pass(std::span<std::uint8_t> bytes);
    // A length was refused; the connection fails at that frame.
    bool refused() const { return phase_ == Phase::refused; }

private:
    enum class Phase { request, header, payload, refused };
    void header_byte(std::uint8_t& byte);

    Phase phase_ = Phase::request;
    // Request: how much of "\r\n\r\n" was seen last.
    int request_end_ = 0;
    // Header: bytes seen and its full size once known.
    std::size_t header_seen_ = 0;
    std::size_t header_size_ = 2;
    std::uint8_t short_length_ = 0;
    std::uint64_t length_ = 0;
    // Payload bytes still to pass.
    std::uint64_t payload_left_ = 0;
    // Length bytes still to zero after a refusal.
    int zeroing_ = 0;
};

}  // namespace velvary::net
