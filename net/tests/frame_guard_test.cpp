/*
 * Runs byte streams, an HTTP upgrade request followed by client WebSocket frames, through a
 * FrameLengthWatch and compares the bytes that come out. The watch edits the buffer in place and
 * keeps its position between calls, so one watch sees a whole stream in pieces. Pieces of 1 and 3
 * bytes split headers, while 4096 bytes holds a whole stream. A 64-bit length with its top bit set
 * must come out as zeros with `refused` set; the other streams must come out unchanged.
 */
#include "velvary/net/frame_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velvary::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string request = "Host: x\r\nUpgrade: websocket\r\n\r\n";

Bytes with_request(const Bytes& frames) {
    Bytes out(request.begin(), request.end());
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

struct Pass {
    Bytes bytes;
    bool refused = false;
};

Pass watch_all(Bytes bytes, std::size_t piece) {
    FrameLengthWatch watch;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        // The last piece may be shorter: 10 bytes in pieces of 3 go as 3, 3, 3 and 1.
        std::size_t n = std::min(piece, bytes.size() - i);
        watch.pass({bytes.data() + i, n});
    }
    return {bytes, watch.refused()};
}

TEST(FrameLengthWatch, RewritesOnlyALengthWithItsTopBitSet) {
    const Bytes mask = {1, 2, 3, 4};
    auto frame = [&](Bytes header, std::size_t payload) {
        header.insert(header.end(), mask.begin(), mask.end());
        header.insert(header.end(), payload, 0x55);
        return header;
    };
    struct Case {
        std::string name;
        Bytes in;
        Bytes out;
        bool refused;
    };
    // 0xFF is the mask bit plus 127, which announces eight length bytes; the 0x80 after it is the
    // first of these and carries the top bit.
    const Bytes huge = {0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1};
    const Bytes huge_zeroed = {0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    // 0x81 0xFF 0x80 inside a payload is data, not a header.
    const Bytes data_like = frame({0x81, 0x8A}, 0);
    // 0x8A is the mask bit plus 10, so the ten bytes added next are exactly this frame's payload.
    Bytes data_payload = data_like;
    data_payload.insert(data_payload.end(), {0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1});
    const Bytes medium = frame({0x81, 0xFE, 0x01, 0x00}, 256);
    Bytes long_clear = {0x82, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 3};
    long_clear.insert(long_clear.end(), mask.begin(), mask.end());
    long_clear.insert(long_clear.end(), {9, 9, 9});
    Bytes then_huge = frame({0x89, 0x80}, 0);  // an empty ping first
    then_huge.insert(then_huge.end(), huge.begin(), huge.end());
    Bytes then_huge_zeroed = frame({0x89, 0x80}, 0);
    then_huge_zeroed.insert(then_huge_zeroed.end(), huge_zeroed.begin(), huge_zeroed.end());
    Bytes after_medium = medium;
    after_medium.insert(after_medium.end(), huge.begin(), huge.end());
    Bytes after_medium_zeroed = medium;
    after_medium_zeroed.insert(after_medium_zeroed.end(), huge_zeroed.begin(), huge_zeroed.end());

    const std::vector<Case> cases = {
        {"short text frame", frame({0x81, 0x83}, 3), frame({0x81, 0x83}, 3), false},
        {"16-bit length", medium, medium, false},
        {"64-bit length, top bit clear", long_clear, long_clear, false},
        {"64-bit length, top bit set", huge, huge_zeroed, true},
        {"header bytes inside a payload", data_payload, data_payload, false},
        {"top bit set after a ping", then_huge, then_huge_zeroed, true},
        {"top bit set after a 16-bit frame", after_medium, after_medium_zeroed, true},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            Pass got = watch_all(with_request(c.in), piece);
            EXPECT_EQ(got.bytes, with_request(c.out));
            EXPECT_EQ(got.refused, c.refused);
        }
    }
}

TEST(FrameLengthWatch, TheRequestIsNeverTouched) {
    // The request ends at the first blank line, also when "\r" repeats.
    Bytes in = {'G', '\r', '\r', '\n', '\r', '\n', 0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    Pass got = watch_all(in, 1);
    EXPECT_TRUE(got.refused);
    // Six request bytes and the two bytes before the length stay as they were; the zeroing begins
    // at index 8.
    EXPECT_EQ(Bytes(got.bytes.begin(), got.bytes.begin() + 8), Bytes(in.begin(), in.begin() + 8));
    // No blank line comes here, so the request has not ended and these bytes must not be read as a
    // frame.
    Bytes header_like = {0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, '\r', '\n'};
    Pass request_only = watch_all(header_like, 2);
    EXPECT_FALSE(request_only.refused);
    EXPECT_EQ(request_only.bytes, header_like);
}

}  // namespace
}  // namespace velvary::net
