/*
 * Tests genesis certificates, the signed records from which new subjects are made. Minting fills a
 * certificate, turns it into bytes and signs them, and the signature in base64 after "zorbin:"
 * becomes the subject. The byte layout is therefore part of a subject's identity, so the tests fix
 * its offsets, its length limits and the errors for malformed input. The last test verifies
 * signatures and derives an agent's personal drive, whose certificate has fixed contents so that
 * the same key gives the same subject again.
 */
#include "velvary/zorbin/genesis.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

TEST(GenesisMint, FreshSubjectsFromTheSignature) {
    Agent agent = Agent::generate(std::nullopt);
    // Both calls get the same agent, time, parent and drive, so the random nonce is what keeps the
    // two subjects apart.
    auto a = GenesisCertificate::mint(agent, 1000, "did:qv:parent", "did:qv:drive").value();
    auto b = GenesisCertificate::mint(agent, 1000, "did:qv:parent", "did:qv:drive").value();
    EXPECT_NE(a.second, b.second) << "the nonces differ";
    // Minting rewrites the did:qv: prefix to zorbin: before signing, so the signed bytes hold the
    // new spelling.
    EXPECT_EQ(a.first.parent, "zorbin:parent");
    EXPECT_EQ(a.first.drive, "zorbin:drive");
    // Seven characters for "zorbin:" and 86 for a 64-byte signature in unpadded base64.
    ASSERT_EQ(a.second.size(), 7u + 86u);
    EXPECT_TRUE(a.second.starts_with("zorbin:"));
    for (char c : a.second.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    auto bytes = a.first.to_bytes().value();
    // An empty certificate takes 62 bytes. To that come 13 for "zorbin:parent" and 12 for
    // "zorbin:drive".
    EXPECT_EQ(bytes.size(), 62u + 13u + 12u);
    EXPECT_TRUE(verify_message(std::string(bytes.begin(), bytes.end()), a.second.substr(7), agent.public_key));

    Agent wrong = agent;
    // The agent keeps its public key but gets another agent's private key, and minting refuses the
    // pair instead of producing a subject that would not verify.
    wrong.private_key = Agent::generate(std::nullopt).private_key;
    EXPECT_EQ(GenesisCertificate::mint(wrong, 1, "", "").error().message,
              "Genesis signer pubkey does not match the signing key");
    GenesisCertificate long_parent;
    // Lengths are stored in two bytes, so 65,535 is the largest and this is one more.
    long_parent.parent = std::string(65536, 'p');
    EXPECT_EQ(long_parent.to_bytes().error().message, "genesis parent subject exceeds 65535 bytes");
}

// Makes a certificate with known contents, with no signing and no randomness. The key runs from
// 0xA0 to 0xBF, the nonce from 1 to 16, and the bytes of the time from 8 down to 1 when stored, so
// a field that is shifted or reversed shows up in the tests of single bytes.
GenesisCertificate sample(std::string parent = "", std::string drive = "") {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::array<std::uint8_t, 16> nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i + 1);
    return GenesisCertificate::make(key, 0x0102030405060708, nonce, std::nullopt, parent, drive);
}

TEST(GenesisCertificateBytes, LayoutAndRoundTrip) {
    Bytes empty = sample().to_bytes().value();
    // The 62 bytes are version 1, flags 1, key 32, time 8, nonce 16 and two lengths of 2 bytes
    // each. The offsets checked below follow from this order.
    ASSERT_EQ(empty.size(), 62u);
    EXPECT_EQ(empty[0], 1);
    EXPECT_EQ(empty[1], 0);
    EXPECT_EQ(empty[2], 0xA0);
    EXPECT_EQ(empty[33], 0xA0 + 31);
    // created_at, little-endian
    EXPECT_EQ((Bytes(empty.begin() + 34, empty.begin() + 42)), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(empty[42], 1);
    EXPECT_EQ(empty[57], 16);
    EXPECT_EQ((Bytes(empty.begin() + 58, empty.end())), (Bytes{0, 0, 0, 0}));

    GenesisCertificate with = sample("did:qv:p", "zorbin:dr");
    EXPECT_EQ(with.parent, "zorbin:p");
    // The extension sits between the nonce and the parent length, at bytes 58 to 89, and moves
    // everything after it by 32. The parent length is then at 90, its text at 92 to 99 and the
    // drive length at 100.
    with.extension = std::array<std::uint8_t, 32>{};
    with.extension->fill(0xEE);
    Bytes full = with.to_bytes().value();
    ASSERT_EQ(full.size(), 94u + 8u + 9u);
    EXPECT_EQ(full[1], 1);
    EXPECT_EQ(full[58], 0xEE);
    EXPECT_EQ(full[90], 8);
    EXPECT_EQ(full[91], 0);
    EXPECT_EQ(std::string(full.begin() + 92, full.begin() + 100), "zorbin:p");
    EXPECT_EQ(full[100], 9);
    auto back = GenesisCertificate::from_bytes(full).value();
    EXPECT_EQ(back.to_bytes().value(), full);
    EXPECT_EQ(back.extension, with.extension);

    // Flags: only bit 0 matters.
    Bytes flags2 = empty;
    flags2[1] = 2;
    EXPECT_FALSE(GenesisCertificate::from_bytes(flags2)->extension);
    // Version 2 reads as the same record and writes as version 1.
    Bytes v2 = empty;
    v2[0] = 2;
    EXPECT_EQ(GenesisCertificate::from_bytes(v2)->to_bytes().value(), empty);

    // The limit applies to each text separately, and the largest permitted length must still be
    // written. When both texts are too long, the parent is the one reported.
    GenesisCertificate longest;
    longest.parent = std::string(65535, 'p');
    EXPECT_EQ(longest.to_bytes()->size(), 62u + 65535u);
    longest.drive = std::string(65536, 'd');
    EXPECT_EQ(longest.to_bytes().error().message, "genesis drive subject exceeds 65535 bytes");
    longest.parent.push_back('p');
    EXPECT_EQ(longest.to_bytes().error().message, "genesis parent subject exceeds 65535 bytes");
}

TEST(GenesisCertificateBytes, Refusals) {
    // This certificate has 70 bytes: the parent length 8 at offset 58, its text at 60 to 67 and an
    // empty drive's length at 68 and 69. The changes below use these offsets.
    const Bytes good = sample("zorbin:p", "").to_bytes().value();
    // Works on a copy, so one row's damage does not reach the next.
    const auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        std::string name;
        Bytes bytes;
        std::string error;
    };
    // The order of the checks shows in the errors. One byte is truncated whatever its version, but
    // two bytes are enough to report an unknown version. Setting bit 0 of the flags asks for 32
    // extension bytes where only 12 remain. In the UTF-8 rows the index counts from the start of
    // the parent: offset 60 is index 0, while 0xC3 at offset 67 begins a two-byte character that
    // the parent's end cuts off, hence index 7.
    const Case cases[] = {
        {"empty", {}, "Genesis certificate is truncated"},
        {"one byte", {1}, "Genesis certificate is truncated"},
        {"one byte of an unknown version", {9}, "Genesis certificate is truncated"},
        {"unknown version", {3, 0}, "Unsupported genesis certificate version 3"},
        {"version zero", with([](Bytes& b) { b[0] = 0; }), "Unsupported genesis certificate version 0"},
        {"cut in the key", Bytes(good.begin(), good.begin() + 20), "Genesis certificate is truncated"},
        {"cut before the drive", Bytes(good.begin(), good.end() - 1), "Genesis certificate is truncated"},
        {"extension flag without extension", with([](Bytes& b) { b[1] = 3; }), "Genesis certificate is truncated"},
        {"trailing byte", with([](Bytes& b) { b.push_back(0); }), "Genesis certificate has trailing bytes"},
        {"parent longer than the rest", with([](Bytes& b) { b[58] = 200; }), "Genesis certificate is truncated"},
        {"parent with a stray byte", with([](Bytes& b) { b[60] = 0xFF; }),
         "Genesis parent is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"parent cut inside a character", with([](Bytes& b) { b[67] = 0xC3; }),
         "Genesis parent is not valid UTF-8: incomplete utf-8 byte sequence from index 7"},
        {"v2 did:qv: parent", [] {
             // Written by hand, because the constructor would rewrite the prefix. Cutting at 58
             // keeps everything up to the nonce; then come the parent's length with the low byte
             // first, its text and a zero length for the drive.
             Bytes b = sample().to_bytes().value();
             b.resize(58);
             b[0] = 2;
             const std::string parent = "did:qv:x";
             b.push_back(static_cast<std::uint8_t>(parent.size()));
             b.push_back(0);
             b.insert(b.end(), parent.begin(), parent.end());
             b.push_back(0);
             b.push_back(0);
             return b;
         }(),
         "Genesis certificate v2 parent must use the zorbin: scheme, got did:qv:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = GenesisCertificate::from_bytes(c.bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.error);
    }
    // The same did:qv: parent is fine in version 1.
    Bytes v1(good.begin(), good.begin() + 58);
    const std::string parent = "did:qv:x";
    v1.push_back(static_cast<std::uint8_t>(parent.size()));
    v1.push_back(0);
    v1.insert(v1.end(), parent.begin(), parent.end());
    v1.push_back(0);
    v1.push_back(0);
    // Reading leaves the old prefix as it was stored, unlike making a certificate. Rewriting it
    // here would change the bytes that were signed.
    EXPECT_EQ(GenesisCertificate::from_bytes(v1)->parent, "did:qv:x");
}

TEST(GenesisSignatures, VerifyAndPersonalDrive) {
    Agent agent = Agent::generate(std::nullopt);
    auto [certificate, subject] = GenesisCertificate::mint(agent, 7, "", "").value();
    // Dropping the seven characters of "zorbin:" leaves the signature itself.
    const std::string signature = subject.substr(7);
    Bytes bytes = certificate.to_bytes().value();
    EXPECT_TRUE(verify_genesis_signature(certificate, bytes, signature));
    EXPECT_TRUE(certificate.verify_signature(signature));
    Bytes other = bytes;
    // Byte 40 lies in the creation time, at offsets 34 to 41. One flipped bit there is enough to
    // make the signature invalid, even though the certificate object passed along is unchanged.
    other[40] ^= 1;
    EXPECT_EQ(verify_genesis_signature(certificate, other, signature).error().message,
              "Genesis certificate signature is invalid");
    // Signatures one byte short and one byte long are refused for their length, before any
    // comparison with the certificate.
    EXPECT_EQ(verify_genesis_signature(certificate, bytes, encode_base64_url(Bytes(63, 1))).error().message,
              "Ed25519 signature must be 64 bytes");
    EXPECT_EQ(verify_genesis_signature(certificate, bytes, encode_base64_url(Bytes(65, 1))).error().message,
              "Ed25519 signature must be 64 bytes");
    // The signer key is taken from the certificate, so replacing it with 32 bytes that encode no
    // curve point fails while the key is read, with the bytes and signature still good.
    GenesisCertificate off_curve = certificate;
    off_curve.signer_key.fill(0);
    off_curve.signer_key[0] = 2;
    EXPECT_EQ(verify_genesis_signature(off_curve, bytes, signature).error().message,
              "Invalid genesis signer pubkey: signature error: Cannot decompress Edwards point");

    // One fixed subject per agent, whatever the key's spelling.
    const std::string drive = personal_drive_subject(*agent.private_key).value();
    EXPECT_EQ(drive.size(), 7u + 86u);
    EXPECT_TRUE(drive.starts_with("zorbin:"));
    const Bytes seed = decode_base64_lenient(*agent.private_key).value();
    // The decoded key is written again with the other base64 encoder and must lead to the same
    // drive.
    EXPECT_EQ(personal_drive_subject(encode_base64(seed)).value(), drive);
    EXPECT_NE(personal_drive_subject(*Agent::generate(std::nullopt).private_key).value(), drive);
    auto fixed = personal_drive_certificate({});
    EXPECT_EQ(fixed.created_at, 0);
    EXPECT_TRUE(fixed.parent.empty() && fixed.drive.empty() && !fixed.extension);
    // SHA-256("zorbin-personal-drive-v1"), first 16 bytes.
    const std::array<std::uint8_t, 16> nonce{0x84, 0xb8, 0x4a, 0xc1, 0x18, 0x04, 0x12, 0xd3,
                                             0x0f, 0x37, 0xad, 0x5e, 0xbf, 0xed, 0x46, 0x11};
    EXPECT_EQ(fixed.nonce, nonce);
    EXPECT_EQ(personal_drive_subject(encode_base64_url(Bytes(31, 1))).error().message,
              "Ed25519 private key must be 32 bytes");
}

}  // namespace
}  // namespace velvary::zorbin
