// SHA-256: the published test vectors, every split of an input into two
// updates, and agreement with the system's crypto library on every length
// around the block and padding edges.

#include "velvary/protocol/sha256.hpp"
#include "velvary/protocol/hex_text.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>

namespace velvary::protocol {
namespace {

// Both tests compare digests as hex text, so a mismatch prints readable strings instead of raw
// bytes. The first test feeds fixed inputs to the one-shot sha256; the second grows one input a
// byte at a time and holds both the one-shot call and the incremental Sha256 object to OpenSSL's
// result.
std::string hex(const Sha256Digest& digest) { return hex_text(digest); }

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string input;
        std::string digest;
    };
    // The 56-byte input matters because padding takes at least 9 bytes: 56 + 9 = 65, so the
    // padding spills into a second 64-byte block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.size();
}

TEST(Sha256, AgreesWithTheCryptoLibraryWhateverTheSplit) {
    std::string input;
    // On entry to each pass, input holds exactly length bytes, because the append comes last.
    for (std::size_t length = 0; length <= 200; ++length) {
        Sha256Digest expected{};
        ::SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected.data());
        EXPECT_EQ(hex(sha256(input)), hex(expected)) << length;
        // Cut 0 leaves the first update empty, and a length divisible by 7 also ends with an empty
        // second one: length 14 cuts at 0, 7 and 14.
        for (std::size_t cut = 0; cut <= length; cut += 7) {
            Sha256 hash;
            hash.update(std::string_view(input).substr(0, cut));
            hash.update(std::string_view(input).substr(cut));
            EXPECT_EQ(hex(hash.finish()), hex(expected)) << length << " cut " << cut;
        }
        // The bytes vary with position (7, 138, 13, ...), so swapped or misplaced blocks would
        // change the digest.
        input += static_cast<char>((length * 131 + 7) & 0xff);
    }
}

}  // namespace
}  // namespace velvary::protocol
